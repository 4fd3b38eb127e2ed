#include "batch/Batch.h"
#include "batch/Cmdline.h"
#include "commands/Session.h"
#include "link/Settings.h"
#include "shell/Shell.h"

int main(int argc, char** argv) {
    hideSecretArguments(argc, argv);
    settings::loadOrExit(argc > 0 ? argv[0] : nullptr);
    if (cliMode(argc, argv))
        taloncli(argc, argv);
    else
        executeCommands(parseCmdline(argc, argv));
    if (hdev != nullptr) hdev->disconnect();
    return 0;
}
