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


using namespace shell;

namespace {

// --- The shell ------------------------------------------------------------

volatile sig_atomic_t idleTimedOut = 0;

int idleSeconds() {
    // Tests shorten the wait through the environment; 600 s otherwise.
    const char* text = std::getenv("TALON_TEST_IDLE_SECONDS");
    const long s = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return s > 0 && s < 600 ? static_cast<int>(s) : 600;
}

int onIdle(struct cli_def*) {
    std::fprintf(stderr, "\nNo activity for %d seconds.  Exiting.\n", 600);
    idleTimedOut = 1;
    return CLI_QUIT;
}

void printToStdout(struct cli_def*, const char* text) {
    std::fputs(text, stdout);
    std::fputs("\r\n", stdout);
    std::fflush(stdout);
}

// Runs the commands of `in`, one per line, as the library's file reader
// does ("#" starts a comment, blank lines skipped, "quit" ends), answering a
// "?" word at a command position with the "?" help and running nothing.
void runPipedCommands(struct cli_def* cli, std::FILE* in) {
    char* buffer = nullptr;
    size_t capacity = 0;
    while (getline(&buffer, &capacity, in) >= 0) {
        std::string line = buffer;
        line = line.substr(0, line.find_first_of("#\r\n"));
        const std::vector<std::string> words = splitWords(line);
        if (words.empty()) continue;
        if (words.size() == 1 && strcasecmp(words[0].c_str(), "quit") == 0) break;
        std::string parent, question;
        if (questionAtCommandWord(words, parent, question)) {
            auto print = [](const std::string& text) { printToStdout(nullptr, text.c_str()); };
            for (const std::string& match : questionHelp(print, parent, question, false)) print(match);
            continue;
        }
        const size_t first = line.find_first_not_of(" \t"), last = line.find_last_not_of(" \t");
        if (cli_run_command(cli, line.substr(first, last - first + 1).c_str()) == CLI_QUIT) break;
    }
    std::free(buffer);
}

struct cli_def* buildShell() {
    struct cli_def* cli = cli_init();
    cli_set_banner(cli, "TALON Utility");
    cli_set_hostname(cli, "TALON");
    cli_set_promptchar(cli, "> ");
    // The library's own exit, logout and help give way to the program's.
    for (const char* name : {"exit", "logout", "help", "enable", "disable"}) cli_unregister_command(cli, name);
    cli_register_command(cli, nullptr, "help", helpCommand, PRIVILEGE_UNPRIVILEGED, MODE_EXEC, "Show available commands");
    std::vector<std::pair<std::string, struct cli_command*>> registered;
    for (const Command& c : commands()) {
        if (c.library) continue;
        std::string full = c.name;
        size_t space = full.rfind(' ');
        struct cli_command* parent = nullptr;
        if (space != std::string::npos) {
            const std::string parentName = full.substr(0, space);
            for (const auto& r : registered)
                if (r.first == parentName) parent = r.second;
        }
        const std::string word = space == std::string::npos ? full : full.substr(space + 1);
        struct cli_command* made = cli_register_command(cli, parent, word.c_str(), c.action ? dispatch : nullptr,
                                                        PRIVILEGE_UNPRIVILEGED, MODE_EXEC, c.help);
        registered.emplace_back(full, made);
        if (full == "login")
            cli_register_command(cli, nullptr, "li", dispatch, PRIVILEGE_UNPRIVILEGED, MODE_EXEC, c.help);
    }
    cli_set_idle_timeout_callback(cli, static_cast<unsigned>(idleSeconds()), onIdle);
    return cli;
}

}  // namespace

int taloncli(int argc, char** argv) {
    // Start-up switches are parsed before the terminal is touched: a parser
    // error ends the program with the terminal as it was.
    s_Cmdline* switches = argc - 1 > 1 ? parseCmdline(argc, argv) : nullptr;
    struct cli_def* cli = buildShell();
    if (argc - 1 == 1) {
        // A lone address: the password from the environment when given,
        // otherwise asked for.
        const char* password = environmentPassword();
        const int r = withLineInput([&] { return login_command(argv[1], LIVENESS_TIMEOUT_MS, true, password); });
        if (r == 0)
            setPromptForLogin(cli);
        else
            commandFailed = true;
    } else if (switches != nullptr) {
        const int status = executeCommands(switches);
        if (!loggedIn) {
            cli_done(cli);
            return status;
        }
        setPromptForLogin(cli);
    }
    const bool piped = !isatty(STDIN_FILENO);
    if (!piped) {
        rawTerminal();
        cli_telnet_protocol(cli, 0);
        cli_loop(cli, dup(STDIN_FILENO));
    } else {
        // Piped commands: run one per line, ending at the end of the input.
        cli_print_callback(cli, printToStdout);
        runPipedCommands(cli, stdin);
    }
    cli_done(cli);
    restoreTerminal();
    // A script fed to the shell learns whether all its commands succeeded.
    return piped && commandFailed ? kExitFailed : kExitDone;
}

#ifdef TALON_LIBCLI_HOOKED
// The library's own function in a static program (cmake/LibcliHook.cmake).
extern "C" void talon_libcli_get_completions(struct cli_def* cli, const char* command, char lastchar,
                                             struct cli_comphelp* comphelp);
#endif

// The library answers "?" typed at the end of a line from its completion
// function and offers no hook of its own for it. The program's definition of
// that function comes first for the linker (the executable exports it; in a
// static program the library's is weak), so the library's line editor calls
// this one: for a "?" where a command word is expected it prints the header
// and the listing and hands back the matching commands as the lines to show;
// everything else goes on to the library's own function.
extern "C" void cli_get_completions(struct cli_def* cli, const char* command, char lastchar,
                                    struct cli_comphelp* comphelp) {
#ifndef TALON_LIBCLI_HOOKED
    using Completions = void (*)(struct cli_def*, const char*, char, struct cli_comphelp*);
    static const auto library = reinterpret_cast<Completions>(dlsym(RTLD_NEXT, "cli_get_completions"));
#endif
    std::string parent, question;
    if (lastchar == '?' && command != nullptr &&
        questionAtCommandWord(splitWords(std::string(command) + "?"), parent, question)) {
        // The library ends the typed line and each returned line itself.
        auto print = [](const std::string& text) {
            std::fputs(("\r\n" + text).c_str(), stdout);
            std::fflush(stdout);
        };
        std::vector<std::string> matches = questionHelp(print, parent, question, isatty(STDIN_FILENO) != 0);
        if (matches.empty()) matches.push_back("  ");  // a line, so that the prompt comes back
        for (const std::string& match : matches) cli_add_comphelp_entry(comphelp, match.c_str());
        return;
    }
#ifdef TALON_LIBCLI_HOOKED
    talon_libcli_get_completions(cli, command, lastchar, comphelp);
#else
    if (library != nullptr) library(cli, command, lastchar, comphelp);
#endif
}

