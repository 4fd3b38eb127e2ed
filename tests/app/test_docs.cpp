// Each program's --help, manual page and bash completion name the same
// options: all three are made from one table, and this holds them to it.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "receiver/Figures.h"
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
    // An option name: a hyphen, then letters, digits and hyphens.
    auto nameAt = [](const std::string& text, size_t at) {
        size_t end = at;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
        return text.substr(at, end - at);
    };
    for (std::string line; std::getline(lines, line);) {
        if (entry) {
            const std::string text = unroff(line);
            if (text.compare(0, 3, ".B ") == 0 && text.size() > 3 && text[3] == '-') out.insert(nameAt(text, 3));
            for (size_t at = text.find("\\fB-"); at != std::string::npos; at = text.find("\\fB-", at + 1))
                out.insert(nameAt(text, at + 3));
        }
        entry = line == ".TP";
    }
    return out;
}

// The option names of a GNU-style --help list ("  --check, -H ADDRESS  ...").
Names helpNames(const std::string& help) {
    Names out;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // "  --name, -n ARG   help": names from the third column, separated by ", ".
        if (line.compare(0, 3, "  -") != 0) continue;
        size_t at = 2;
        while (at < line.size() && line[at] == '-') {
            size_t end = at;
            while (end < line.size() && line[end] != ',' && line[end] != ' ') ++end;
            out.insert(line.substr(at, end - at));
            if (end + 2 < line.size() && line.compare(end, 2, ", ") == 0) at = end + 2;
            else break;
        }
    }
    return out;
}

TEST(Docs, HelpManualAndCompletionNameTheSameOptions) {
    const std::string build = TALON_BUILD_DIR;
    struct Program {
        const char* name;
        const char* binary;
        const char* section;
    } programs[] = {{"talon-monitor", TALON_MONITOR_BIN, "OPTIONS"},
                    {"talon-sim", TALON_SIM_BIN, "OPTIONS"},
                    {"talon-fleet", TALON_FLEET_BIN, "OPTIONS"}};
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
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' '), colon = line.find(": ");
        if (start != std::string::npos && line[start] == '-' && colon != std::string::npos && colon > start &&
            line.find(' ', start) == colon + 1)
            switches.insert(line.substr(start, colon - start));
    }
    EXPECT_GT(switches.size(), 50u);
    EXPECT_EQ(manualNames(fileText(build + "/talon.1"), "SWITCHES"), switches);
    EXPECT_EQ(completionWords(fileText(build + "/talon.bash")), switches);
}

// Every figure row in talon-monitor's --help field list and in its manual
// page's JSON FIELDS and METRICS.
TEST(Docs, EveryFigureRowIsDocumented) {
    const std::string help = runProcess(TALON_MONITOR_BIN, {"--help"}).out;
    const std::string page = unroff(fileText(std::string(TALON_BUILD_DIR) + "/talon-monitor.1"));
    auto section = [&page](const std::string& name) {
        const size_t from = page.find(".SH " + name + "\n");
        EXPECT_NE(from, std::string::npos) << name;
        return page.substr(from, page.find("\n.SH ", from + 1) - from);
    };
    const std::string fields = section("JSON FIELDS"), metrics = section("METRICS");
    for (const figures::Figure& f : figures::rows()) {
        SCOPED_TRACE(f.key);
        std::string key = f.key;
        EXPECT_TRUE(help.find(key + ",") != std::string::npos || help.find(key + ";") != std::string::npos) << help;
        EXPECT_NE(fields.find(".B " + key + "\n"), std::string::npos);
        if (f.metric.name != nullptr) {
            EXPECT_NE(metrics.find(std::string(".BR ") + f.metric.name + " "), std::string::npos);
        }
    }
}

}  // namespace
