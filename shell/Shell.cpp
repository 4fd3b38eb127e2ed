#include "shell/Shell.h"

#include <cstdio>

#include "app/Batch.h"
#include "app/Cmdline.h"
#include "commands/Session.h"

int taloncli(int argc, char** argv) {
    // Switches given at start are parsed and run first; without a receiver
    // logged in afterwards the shell does not open.
    if (argc - 1 > 1) {
        executeCommands(parseCmdline(argc, argv));
        if (!loggedIn) return 0;
    }
    std::fprintf(stderr, "talon: the interactive shell is not available in this build\n");
    return 0;
}
