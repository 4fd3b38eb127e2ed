#include "app/Batch.h"

#include <cstdio>

void executeCommands(s_Cmdline* cmdline) {
    if (cmdline->help) {
        verboseUsage();
        return;
    }
    // Listing, login and the switch table are acted on by the command layer,
    // which this build does not contain yet.
    if (cmdline->list) return;
    if (!(cmdline->ip && cmdline->pw)) {
        std::printf("\nMissing IP address or password for connection to Tarsin receiver.\n");
        std::printf("\nLogin unsuccessful.\n\n");
        return;
    }
}
