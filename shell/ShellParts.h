// What the parts of the shell share: the words of a command, the command
// rows, the terminal's modes and the help listing. Internal to shell/.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "link/Anchored.h"

extern "C" {
#include <libcli.h>
}

namespace shell {

// --- Terminal (Terminal.cpp) ------------------------------------------------
void restoreTerminal();
void onFatalSignal(int signal);
void onStop(int);
void rawTerminal();
// Runs `prompting` (which reads a password line) with the terminal's own
// settings, then returns to the shell's.
int withLineInput(const std::function<int()>& prompting);
extern bool terminalSaved;

// --- Words (Words.cpp) ------------------------------------------------------
struct Words {
    char** argv;
    int argc;
    const char* at(int i) const { return i >= 0 && i < argc ? argv[i] : nullptr; }
    bool asksForUsage() const { return argc > 0 && argv[0][0] == '?'; }
};
// An integer argument (0 when missing or malformed) and whether it was one.
int intWord(const Words& w, int i, bool* valid = nullptr);
// The text of words 1 and 2 joined (at most 63 characters), or word 1 alone.
std::string joinedModcod(const Words& w);
// Whether a command's operation failed since the shell started.
extern bool commandFailed;

// --- Command rows (Commands.cpp) -------------------------------------------
struct Command {
    const char* name;   // the full name, words from the root
    const char* after;  // the command the help listing shows it after ("" first); nullptr: not listed there
    const char* help;   // nullptr: a container
    const char* usage;  // printed for a "?" word; nullptr: none
    std::function<int(struct cli_def*, const Words&)> action;
    bool listed = true;
    // Fewer (or, with maxWords, more) argument words print the usage instead.
    int minWords = 0;
    int maxWords = -1;
    // The usage is not offered with the command's listed help.
    bool usageUnlisted = false;
    // One of the shell library's own commands (help, quit, history): listed,
    // never registered here.
    bool library = false;
};
const std::vector<Command>& commands();
const Command* findCommand(const char* name);
int dispatch(struct cli_def* cli, const char* name, char* argv[], int argc);
void setPromptForLogin(struct cli_def* cli);
void setPromptLoggedOut(struct cli_def* cli);

// --- Help (Help.cpp) ---------------------------------------------------------
// The help listing's order (indices into commands()), from each listed row's
// anchor, with any problem of the anchors.
anchored::Order listingOrder();
void printListing(const std::function<void(const std::string&)>& line, bool pager);
void printListing(struct cli_def* cli, bool pager);
bool questionAtCommandWord(const std::vector<std::string>& words, std::string& parent, std::string& question);
std::vector<std::string> questionHelp(const std::function<void(const std::string&)>& line, const std::string& parent,
                                      const std::string& word, bool pager);
std::vector<std::string> splitWords(const std::string& text);
int helpCommand(struct cli_def* cli, const char*, char*[], int);

}  // namespace shell
