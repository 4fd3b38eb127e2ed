#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch/Batch.h"
#include "batch/Cmdline.h"
#include "commands/Session.h"
#include "link/Settings.h"
#include "link/Version.h"
#include "shell/Shell.h"

namespace {

// Scripts written when talon always exited 0 can ask for that rule back.
bool alwaysExitZero() {
    const char* value = std::getenv("TALON_ALWAYS_EXIT_ZERO");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    settings::keepSecretsInProcess();
    // The conventional long options, alone on the command line.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout, false);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("talon %s\n", TALON_VERSION);
        return 0;
    }
    // --lock-wait SECONDS, for scripts: how long a login waits for another
    // talon on this host to release the receiver. Taken off before the switches.
    if (argc >= 3 && std::strcmp(argv[1], "--lock-wait") == 0) {
        char* end = nullptr;
        const long seconds = std::strtol(argv[2], &end, 10);
        if (*argv[2] == '\0' || *end != '\0' || seconds < 0 || seconds > 86400) {
            std::fprintf(stderr, "talon: --lock-wait takes whole seconds from 0 to 86400, not '%s'\n", argv[2]);
            return kExitCommandLine;
        }
        setLockWaitSeconds(static_cast<int>(seconds));
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    hideSecretArguments(argc, argv);
    takeEnvironmentPassword();
    settings::loadOrExit(argc > 0 ? argv[0] : nullptr);
    const int status = cliMode(argc, argv) ? taloncli(argc, argv) : executeCommands(parseCmdline(argc, argv));
    if (hdev != nullptr) hdev->disconnect();
    return alwaysExitZero() ? kExitDone : status;
}
