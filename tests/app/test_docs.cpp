// Each program's --help, manual page and bash completion name the same
// options: all three are made from one table, and this holds them to it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/Process.h"

namespace {

using Names = std::set<std::string>;

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Roff's escaped hyphens as hyphens.
std::string unroff(std::string text) {
    for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    return text;
}

// The words of the completion's last word list (every option name).
Names completionWords(const std::string& script) {
    const size_t at = script.rfind("compgen -W \"");
    EXPECT_NE(at, std::string::npos);
    const size_t from = at + 12;
    std::istringstream words(script.substr(from, script.find('"', from) - from));
    Names out;
    for (std::string w; words >> w;) out.insert(w);
    return out;
}

// Every name in bold in the manual page's option entries (".TP" then the
// entry's first line), between `section` and the next section.
Names manualNames(const std::string& page, const std::string& section) {
    const size_t from = page.find(".SH " + section + "\n");
    EXPECT_NE(from, std::string::npos) << section;
    const size_t to = page.find("\n.SH ", from + 1);
    std::istringstream lines(page.substr(from, to - from));
    Names out;
    bool entry = false;
    const std::regex bold(R"((?:\\fB|^\.B )(-[-A-Za-z0-9]+))");
    for (std::string line; std::getline(lines, line);) {
        if (entry) {
            const std::string text = unroff(line);
            for (std::sregex_iterator m(text.begin(), text.end(), bold), end; m != end; ++m) out.insert((*m)[1]);
        }
        entry = line == ".TP";
    }
    return out;
}

// The option names of a GNU-style --help list ("  --check, -H ADDRESS  ...").
Names helpNames(const std::string& help) {
    Names out;
    std::istringstream lines(help);
    const std::regex head(R"(^  (-[-a-z]+(?:, -[-a-zA-Z]+)*)(?: |$))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, head)) continue;
        std::istringstream names(m[1].str());
        for (std::string n; std::getline(names, n, ',');) out.insert(n.substr(n.find('-')));
    }
    return out;
}

TEST(Docs, HelpManualAndCompletionNameTheSameOptions) {
    const std::string build = TALON_BUILD_DIR;
    struct Program {
        const char* name;
        const char* binary;
        const char* section;
    } programs[] = {{"talon-monitor", TALON_MONITOR_BIN, "OPTIONS"}, {"talon-sim", TALON_SIM_BIN, "OPTIONS"}};
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        const Names help = helpNames(runProcess(p.binary, {"--help"}).out);
        EXPECT_GT(help.size(), 5u);
        EXPECT_EQ(manualNames(fileText(build + "/" + p.name + ".1"), p.section), help);
        EXPECT_EQ(completionWords(fileText(build + "/" + p.name + ".bash")), help);
    }
    // talon's switches: "  -ip: ..." in its help.
    Names switches;
    std::istringstream lines(runProcess(TALON_BIN, {"--help"}).out);
    const std::regex row(R"(^ *(-[A-Za-z]+): )");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row)) switches.insert(m[1]);
    }
    EXPECT_GT(switches.size(), 50u);
    EXPECT_EQ(manualNames(fileText(build + "/talon.1"), "SWITCHES"), switches);
    EXPECT_EQ(completionWords(fileText(build + "/talon.bash")), switches);
}

}  // namespace
