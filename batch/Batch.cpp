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

// The PID map rule: address, port, then PIDs, each mapped (or unmapped) at once.
void mapPids(char** values, int count, const char* option, int (*operation)(int, const char*, int, bool)) {
    int port = 0;
    if (!leadingNumber(values[1], port)) {
        out("Invalid port value specified for %s switch.\n", option);
        return;
    }
    for (int i = 2; i < count; ++i) {
        int pid = 0;
        if (!leadingNumber(values[i], pid)) {
            out("Invalid PID value specified for %s switch.\n", option);
            continue;
        }
        operation(pid, values[0], port, true);
    }
}

// The video forwarding rule: address, port, program, scrambled indicator,
// PMT, video, audio and PCR PIDs, and an optional telex PID.
void addVideo(char** v, int count) {
    const bool scrambled = v[3][0] == 'S' || v[3][0] == 's';
    addvidwiz_command(v[0], std::atoi(v[1]), std::atoi(v[2]), scrambled, std::atoi(v[4]), std::atoi(v[5]),
                      std::atoi(v[6]), std::atoi(v[7]), count > 8 ? std::atoi(v[8]) : 0);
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
    if (c->del) delpidmpe_command(c->delValues, c->delCount);
    if (c->add) addpidmpe_command(c->addValues, c->addCount);
    if (c->shpid) showpids_command();
    if (c->shtraf) showtraffic_command();
    if (c->setpassword) setpassword_command(c->setpasswordValue);
    if (c->mpid) mapPids(c->mpidValues, c->mpidCount, "-mpid", mappid_command);
    if (c->umpid) mapPids(c->umpidValues, c->umpidCount, "-umpid", unmappid_command);
    if (c->shmap) showmap_command();
    if (c->addpat) addpat_command(c->addpatValues[0], c->addpatValues[1], true);
    if (c->delpat)
        for (int i = 0; i < c->delpatCount; ++i) delpat_command(c->delpatValues[i], true);
    if (c->shpat) showpat_command();
    if (c->addcam)
        for (int i = 0; i < c->addcamCount; ++i) addcam_command(c->addcamValues[i], true);
    if (c->delcam)
        for (int i = 0; i < c->delcamCount; ++i) delcam_command(c->delcamValues[i], true);
    if (c->shcam) showcam_command();
    if (c->save) save_command(c->saveValue);
    if (c->load) load_command(c->loadValue);
    if (c->addvid) addVideo(c->addvidValues, c->addvidCount);
    if (c->delvid) delvideoprogram_command(c->delvidValues[0], std::atoi(c->delvidValues[1]), std::atoi(c->delvidValues[2]));
    if (c->shvid) showvideo_command();
    if (c->reboot) reboot_command();
    out("\n");
    if (c->xmlstatus) xmlStatus_command();
    if (c->addvprog) addVProgram_command(std::atoi(c->addvprogValues[0]), c->addvprogValues[1], std::atoi(c->addvprogValues[2]));
    if (c->delvprog) delVProgram_command(std::atoi(c->delvprogValues[0]), c->delvprogValues[1], std::atoi(c->delvprogValues[2]));
    if (c->adddprog) addVProgram_command(c->adddprogValue, "0.0.0.0", 0);
    if (c->deldprog) delVProgram_command(c->deldprogValue, "0.0.0.0", 0);
    if (c->shvprog) showPrograms_command();
    if (c->shguide) showGuide_command();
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
    if (c->setcipherkey) setCipher_command(c->setcipherkeyValue);
    if (c->setcipheriter) setCipherIterations_command(c->setcipheriterValue);
    if (c->shcipher) showcipher_command();
    if (c->updatefirmware) updateFirmware_command(c->updatefirmwareValue);
}
