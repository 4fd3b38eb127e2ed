#include "app/Batch.h"

#include <string>

#include "commands/ReceiverSettings.h"
#include "commands/Reports.h"
#include "commands/Session.h"

namespace {

// The on/off rule: "on..." is true, "off..." false; anything else is
// reported and the switch is skipped.
bool onOff(const char* value, bool& on) {
    if (startsWithWord(value, "on")) {
        on = true;
        return true;
    }
    if (startsWithWord(value, "off")) {
        on = false;
        return true;
    }
    out("Error: must specify <on> or <off>\n");
    return false;
}

}  // namespace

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
    // An address change ends the login: nothing else is acted on.
    if (c->setip) {
        setip_command(c->setipValues[0], c->setipValues[1]);
        return;
    }

    // The switches are acted on in this fixed order, whatever their order on
    // the command line; a failing operation never stops the ones after it.
    bool on = false;
    if (c->gway) gateway_command(c->gwayValue);
    if (c->igmp) igmp_command(c->igmpValue);
    if (c->shlan) showlaninterface_command();
    if (c->shsat) showsatelliteinterface_command();
    if (c->shtun) showsatelliteinterface_command();
    if (c->shlnb) showlnb_command();
    if (c->shdev) showdevice_command();
    if (c->bsp) bsp_command(c->bspValue);
    if (c->usp) usp_command(c->uspValue);
    if (c->usa) usa_command(c->usaValue);
    if (c->sym) sym_command(c->symValue);
    if (c->rfreq) rfreq_command(c->rfreqValue);
    if (c->lnbpwr && onOff(c->lnbpwrValue, on)) lnbpower_command(on);
    if (c->lnbv) lnbvoltage_command(c->lnbvValue);
    if (c->lnblc && onOff(c->lnblcValue, on)) linecompensation_command(on);
    if (c->lnbpol) lnbpolarization_command(c->lnbpolValue);
    if (c->lnbt && onOff(c->lnbtValue, on)) lnbtone_command(on);
    if (c->lnbtf) lnbtonefreq_command(c->lnbtfValue);
    if (c->recm) receivermode_command(c->recmValue);
    if (c->shtraf) showtraffic_command();
    out("\n");
    if (c->goldcode) setGoldCode_command(c->goldcodeValue);
    if (c->camwatchdog) setCAMWatchdog_command(c->camwatchdogValue);
    if (c->isi && onOff(c->isiValue, on)) isi_command(on);
    if (c->setisi) setISI_command(c->setisiValue);
    if (c->modcod) {
        // One value, or two joined without separator ("3/4" "8PSK": "3/48PSK").
        std::string text = c->modcodValues[0];
        if (c->modcodCount > 1) text += c->modcodValues[1];
        modcod_command(text.c_str());
    }
}
