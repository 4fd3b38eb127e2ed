// The shell's help: the paged listing with its notes, and "?" at a command
// word.
#include "shell/Shell.h"
#include "shell/ShellParts.h"

#include <algorithm>

#include <dlfcn.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libcli.h>
}

#include "batch/Batch.h"
#include "batch/Cmdline.h"
#include "link/Version.h"
#include "commands/Maintenance.h"
#include "commands/PidTables.h"
#include "commands/ProgramTables.h"
#include "commands/ReceiverSettings.h"
#include "commands/Reports.h"
#include "commands/Session.h"
#include "discovery/ReceiverSearch.h"


namespace shell {

// --- Help listing ---------------------------------------------------------

anchored::Order listingOrder() {
    std::vector<std::string> names, after;
    std::vector<size_t> index;  // of each listed row in commands()
    for (size_t i = 0; i < commands().size(); ++i) {
        const Command& c = commands()[i];
        if (c.after == nullptr) continue;
        names.push_back(c.name);
        after.push_back(c.after);
        index.push_back(i);
    }
    anchored::Order order = anchored::order(names, after);
    for (size_t& row : order.rows) row = index[row];
    return order;
}

// The commands of the help listing, in its order (each row's anchor).
std::vector<const Command*> listed() {
    std::vector<const Command*> rows;
    for (size_t i : listingOrder().rows) rows.push_back(&commands()[i]);
    return rows;
}

void waitForKey() {
    std::fflush(stdout);
    unsigned char key;
    if (::read(STDIN_FILENO, &key, 1) < 0) return;
}

// Prints the listing one line at a time through `line`; with `pager`, waits
// for a key after every 19 counted entries.
void printListing(const std::function<void(const std::string&)>& line, bool pager) {
    int counted = 0;
    for (const Command* c : listed()) {
        const char* name = c->name;
        const char* help = c->help;
        char head[64];
        std::snprintf(head, sizeof head, "  %-25s", name);
        std::string text = head;
        const char* p = help;
        while (*p != '\0') {
            while (*p == ' ') ++p;
            if (*p == '\0') break;
            const char* end = p;
            while (*end != '\0' && *end != ' ') ++end;
            const std::string word(p, end);
            if (text.size() + 1 + word.size() > 80) {
                line(text);
                text = std::string(27, ' ');
                text += word;
            } else {
                text += " " + word;
            }
            p = end;
        }
        line(text);
        counted += std::strlen(help) > 40 ? 2 : 1;
        if (pager && counted > 18) {
            counted = 0;
            line("-- More --");
            waitForKey();
        }
    }
}

void printListing(struct cli_def* cli, bool pager) {
    printListing([cli](const std::string& text) { cli_print(cli, "%s", text.c_str()); }, pager);
}

// --- "?" help ---------------------------------------------------------------

// The commands at one position of the tree: the built-in commands and the
// program's, in registration order, with `li` after `login`.
struct Choice {
    std::string word;
    std::string help;
};

std::vector<Choice> choicesBelow(const std::string& parent) {
    std::vector<Choice> choices;
    for (const Command& c : commands()) {
        const std::string full = c.name;
        const size_t space = full.rfind(' ');
        const std::string above = space == std::string::npos ? std::string() : full.substr(0, space);
        if (above != parent) continue;
        const std::string word = space == std::string::npos ? full : full.substr(space + 1);
        choices.push_back({word, c.help ? c.help : ""});
        if (full == "login") choices.push_back({"li", c.help});
    }
    return choices;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool isQuestion(const std::string& word) { return !word.empty() && word.front() == '?' && word.back() == '?'; }

// Finds a "?" word where a command word is expected: walks `words` down the
// tree while they name containers; true with the container (`parent`, "" for
// the root) and the word when one begins and ends with "?". A word that names
// a command with an action, or nothing, ends the walk: what follows are
// arguments (a "?" there asks the command for its usage).
bool questionAtCommandWord(const std::vector<std::string>& words, std::string& parent, std::string& question) {
    parent.clear();
    for (const std::string& word : words) {
        if (isQuestion(word)) {
            question = word;
            return true;
        }
        std::vector<Choice> matches;
        for (const Choice& c : choicesBelow(parent)) {
            if (strcasecmp(c.word.c_str(), word.c_str()) == 0) {
                matches = {c};
                break;
            }
            if (startsWithNoCase(c.word, word)) matches.push_back(c);
        }
        if (matches.size() != 1) return false;
        const std::string full = parent.empty() ? matches[0].word : parent + " " + matches[0].word;
        bool container = false;
        for (const Command& c : commands()) container = container || (c.help == nullptr && full == c.name);
        if (!container) return false;
        parent = full;
    }
    return false;
}

// "?" help for a word at a command position: the header and the listing
// without its notes, through `line`; returns the lines of the commands there
// that begin with the word less its last character ("  " and the word in 20
// columns, a space and the help text, empty for containers).
std::vector<std::string> questionHelp(const std::function<void(const std::string&)>& line, const std::string& parent,
                                      const std::string& word, bool pager) {
    line("");
    line("Commands available:");
    printListing(line, pager);
    std::vector<std::string> matches;
    const std::string prefix = word.substr(0, word.size() - 1);
    for (const Choice& c : choicesBelow(parent)) {
        if (!startsWithNoCase(c.word, prefix)) continue;
        char text[512];
        std::snprintf(text, sizeof text, "  %-20s %s", c.word.c_str(), c.help.c_str());
        matches.push_back(text);
    }
    return matches;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        if (at >= text.size()) break;
        size_t end = at;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

int helpCommand(struct cli_def* cli, const char*, char*[], int) {
    cli_print(cli, "\nCommands available:");
    printListing(cli, isatty(STDIN_FILENO) != 0);
    cli_print(cli, "\nNote 1: Only available on Tovik-Xtra, TovikQ, Velmar-Xtra and VelmarQ receivers.");
    cli_print(cli, "Note 2: Only available on TovikQ and VelmarQ receivers.");
    cli_print(cli, "Note 3: Only available on VelmarH and VelmarHQ receivers.");
    cli_print(cli, "Note 4: Only available on Kalvo receivers.");
    cli_print(cli, "Note 5: Only available on VelmarQ-Y receivers.");
    return CLI_OK;
}

}  // namespace shell
