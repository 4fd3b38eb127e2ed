#include "batch/Batch.h"

#include <cstdlib>
#include <string>

#include "commands/Maintenance.h"
#include "commands/PidTables.h"
#include "commands/ProgramTables.h"
#include "commands/ReceiverSettings.h"
#include "commands/Reports.h"
#include "commands/Session.h"

namespace {

// The on/off rule; a value that is neither is reported and the switch skipped.
bool onOff(const char* value, bool& on) { return onOffWord(value, on, "Error: must specify <on> or <off>\n"); }

// A number read with the base-0 rules, characters after it ignored; false
// when there is no digit at all.
bool leadingNumber(const char* text, int& value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (end == text) return false;
    value = static_cast<int>(v);
    return true;
}

// The PID map rule: address, port, then PIDs, each mapped (or unmapped) at
// once. -1 when the port or any PID was skipped or any operation failed.
int mapPids(char** values, int count, const char* option, int (*operation)(int, const char*, int, bool)) {
    int port = 0;
    if (!leadingNumber(values[1], port)) {
        out("Invalid port value specified for %s switch.\n", option);
        return -1;
    }
    int result = 0;
    for (int i = 2; i < count; ++i) {
        int pid = 0;
        if (!leadingNumber(values[i], pid)) {
            out("Invalid PID value specified for %s switch.\n", option);
            result = -1;
            continue;
        }
        if (operation(pid, values[0], port, true) != 0) result = -1;
    }
    return result;
}

// The video forwarding rule: address, port, program, scrambled indicator,
// PMT, video, audio and PCR PIDs, and an optional telex PID.
int addVideo(char** v, int count) {
    const bool scrambled = v[3][0] == 'S' || v[3][0] == 's';
    return addvidwiz_command(v[0], std::atoi(v[1]), std::atoi(v[2]), scrambled, std::atoi(v[4]), std::atoi(v[5]),
                      std::atoi(v[6]), std::atoi(v[7]), count > 8 ? std::atoi(v[8]) : 0);
}

}  // namespace

int executeCommands(s_Cmdline* c) {
    if (c->help) {
        verboseUsage();
        return kExitDone;
    }
    if (c->list) {
        list_command();
        return kExitDone;
    }
    const char* password = c->pw ? c->pwValue : environmentPassword();
    if (c->ip && password != nullptr)
        login_command(c->ipValue, c->timeoutValue, false, password);
    else
        out("\nMissing IP address or password for connection to Tarsin receiver.\n");
    if (!loggedIn) {
        out("\nLogin unsuccessful.\n\n");
        return kExitNoSession;
    }
    // An address change ends the login: nothing else is acted on.
    if (c->setip) return operationFailed(setip_command(c->setipValues[0], c->setipValues[1])) ? kExitFailed : kExitDone;

    // The switches are acted on in this fixed order, whatever their order on
    // the command line; a failing operation never stops the ones after it,
    // and any failure (a skipped switch included) makes the status 3. Once
    // the receiver has not answered a liveness check, the operations after it
    // fail at once instead of each waiting for it again.
    struct Latch {
        Latch() { latchLivenessFailure(true); }
        ~Latch() { latchLivenessFailure(false); }
    } latch;
    bool failed = false;
    auto did = [&failed](int result) {
        if (operationFailed(result)) failed = true;
    };
    bool on = false;
    if (c->gway) did(gateway_command(c->gwayValue));
    if (c->igmp) did(igmp_command(c->igmpValue));
    if (c->shlan) did(showlaninterface_command());
    if (c->shsat) did(showsatelliteinterface_command());
    if (c->shtun) did(showsatelliteinterface_command());
    if (c->shlnb) did(showlnb_command());
    if (c->shdev) did(showdevice_command());
    if (c->bsp) did(bsp_command(c->bspValue));
    if (c->usp) did(usp_command(c->uspValue));
    if (c->usa) did(usa_command(c->usaValue));
    if (c->sym) did(sym_command(c->symValue));
    if (c->rfreq) did(rfreq_command(c->rfreqValue));
    if (c->lnbpwr) did(onOff(c->lnbpwrValue, on) ? lnbpower_command(on) : -1);
    if (c->lnbv) did(lnbvoltage_command(c->lnbvValue));
    if (c->lnblc) did(onOff(c->lnblcValue, on) ? linecompensation_command(on) : -1);
    if (c->lnbpol) did(lnbpolarization_command(c->lnbpolValue));
    if (c->lnbt) did(onOff(c->lnbtValue, on) ? lnbtone_command(on) : -1);
    if (c->lnbtf) did(lnbtonefreq_command(c->lnbtfValue));
    if (c->recm) did(receivermode_command(c->recmValue));
    if (c->del) did(delpidmpe_command(c->delValues, c->delCount));
    if (c->add) did(addpidmpe_command(c->addValues, c->addCount));
    if (c->shpid) did(showpids_command());
    if (c->shtraf) did(showtraffic_command());
    if (c->setpassword) did(setpassword_command(c->setpasswordValue));
    if (c->mpid) did(mapPids(c->mpidValues, c->mpidCount, "-mpid", mappid_command));
    if (c->umpid) did(mapPids(c->umpidValues, c->umpidCount, "-umpid", unmappid_command));
    if (c->shmap) did(showmap_command());
    if (c->addpat) did(addpat_command(c->addpatValues[0], c->addpatValues[1], true));
    if (c->delpat)
        for (int i = 0; i < c->delpatCount; ++i) did(delpat_command(c->delpatValues[i], true));
    if (c->shpat) did(showpat_command());
    if (c->addcam)
        for (int i = 0; i < c->addcamCount; ++i) did(addcam_command(c->addcamValues[i], true));
    if (c->delcam)
        for (int i = 0; i < c->delcamCount; ++i) did(delcam_command(c->delcamValues[i], true));
    if (c->shcam) did(showcam_command());
    if (c->save) did(save_command(c->saveValue));
    if (c->load) did(load_command(c->loadValue));
    if (c->addvid) did(addVideo(c->addvidValues, c->addvidCount));
    if (c->delvid)
        did(delvideoprogram_command(c->delvidValues[0], std::atoi(c->delvidValues[1]), std::atoi(c->delvidValues[2])));
    if (c->shvid) did(showvideo_command());
    if (c->reboot) did(reboot_command());
    out("\n");
    if (c->xmlstatus) did(xmlStatus_command());
    if (c->addvprog)
        did(addVProgram_command(std::atoi(c->addvprogValues[0]), c->addvprogValues[1], std::atoi(c->addvprogValues[2])));
    if (c->delvprog)
        did(delVProgram_command(std::atoi(c->delvprogValues[0]), c->delvprogValues[1], std::atoi(c->delvprogValues[2])));
    if (c->adddprog) did(addVProgram_command(c->adddprogValue, "0.0.0.0", 0));
    if (c->deldprog) did(delVProgram_command(c->deldprogValue, "0.0.0.0", 0));
    if (c->shvprog) did(showPrograms_command());
    if (c->shguide) did(showGuide_command());
    if (c->goldcode) did(setGoldCode_command(c->goldcodeValue));
    if (c->camwatchdog) did(setCAMWatchdog_command(c->camwatchdogValue));
    if (c->isi) did(onOff(c->isiValue, on) ? isi_command(on) : -1);
    if (c->setisi) did(setISI_command(c->setisiValue));
    if (c->modcod) {
        // One value, or two joined without separator ("3/4" "8PSK": "3/48PSK").
        std::string text = c->modcodValues[0];
        if (c->modcodCount > 1) text += c->modcodValues[1];
        did(modcod_command(text.c_str()));
    }
    if (c->setcipherkey) did(setCipher_command(c->setcipherkeyValue));
    if (c->setcipheriter) did(setCipherIterations_command(c->setcipheriterValue));
    if (c->shcipher) did(showcipher_command());
    if (c->updatefirmware) did(updateFirmware_command(c->updatefirmwareValue));
    return failed ? kExitFailed : kExitDone;
}
