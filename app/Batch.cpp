#include "app/Batch.h"

#include "commands/Reports.h"
#include "commands/Session.h"

void executeCommands(s_Cmdline* c) {
    if (c->help) {
        verboseUsage();
        return;
    }
    if (c->list) {
        list_command();
        return;
    }
    if (c->ip && c->pw)
        login_command(c->ipValue, c->timeoutValue, false, c->pwValue);
    else
        out("\nMissing IP address or password for connection to Tarsin receiver.\n");
    if (!loggedIn) {
        out("\nLogin unsuccessful.\n\n");
        return;
    }

    // The switches are acted on in this fixed order, whatever their order on
    // the command line. The settings switches are not available in this
    // build yet and are not acted on.
    if (c->shlan) showlaninterface_command();
    if (c->shsat) showsatelliteinterface_command();
    if (c->shtun) showsatelliteinterface_command();
    if (c->shlnb) showlnb_command();
    if (c->shdev) showdevice_command();
    if (c->shtraf) showtraffic_command();
    out("\n");
}
