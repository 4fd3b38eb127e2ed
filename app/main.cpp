#include "app/Batch.h"
#include "app/Cmdline.h"
#include "shell/Shell.h"

int main(int argc, char** argv) {
    if (cliMode(argc, argv))
        taloncli(argc, argv);
    else
        executeCommands(parseCmdline(argc, argv));
    return 0;
}
