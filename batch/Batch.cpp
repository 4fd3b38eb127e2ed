#include "batch/Batch.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/Maintenance.h"
#include "commands/PidTables.h"
#include "commands/ProgramTables.h"
#include "commands/ReceiverSettings.h"
#include "commands/Reports.h"
#include "commands/Session.h"

namespace {

// The on/off rule; a value that is neither is reported and the switch skipped.
int onOff(const char* value, int (*operation)(bool)) {
    bool on = false;
    if (!onOffWord(value, on, "Error: must specify <on> or <off>\n")) return -1;
    return operation(on);
}

// A switch acted on before the others (help, list, the login, -setip).
int none() { return 0; }

// An operation for each value of a list; -1 when any failed.
int eachValue(const int* values, int count, int (*operation)(int)) {
    int result = 0;
    for (int i = 0; i < count; ++i)
        if (operationFailed(operation(values[i]))) result = -1;
    return result;
}
int delpatOne(int program) { return delpat_command(program, true); }
int addcamOne(int program) { return addcam_command(program, true); }
int delcamOne(int program) { return delcam_command(program, true); }

// One MODCOD value, or two joined without separator ("3/4" "8PSK": "3/48PSK").
int modcod(char** values, int count) {
    std::string text = values[0];
    if (count > 1) text += values[1];
    return modcod_command(text.c_str());
}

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
    // Each switch given, in the table's order; the reports after -reboot
    // start on a new line, whatever was given.
#define TALON_ACT(kind, f, name, min, max, ranged, low, high, pause, help, extra, after, action) \
    if (c->f && operationFailed(action)) failed = true;                                           \
    if (std::strcmp(name, "-reboot") == 0) out("\n");
    TALON_SWITCHES(TALON_ACT)
#undef TALON_ACT
    return failed ? kExitFailed : kExitDone;
}
