// The shell's command rows and their handlers: each row names its command,
// its place in the help listing, its help and usage and what it does.
#include "shell/Shell.h"
#include "shell/ShellParts.h"

#include <algorithm>

#include <dlfcn.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libcli.h>
}

#include "batch/Batch.h"
#include "batch/Cmdline.h"
#include "link/Version.h"
#include "commands/Maintenance.h"
#include "commands/PidTables.h"
#include "commands/ProgramTables.h"
#include "commands/ReceiverSettings.h"
#include "commands/Reports.h"
#include "commands/Session.h"
#include "discovery/ReceiverSearch.h"


namespace shell {

// --- The receiver menu of `list` --------------------------------------------


int receiverMenu(struct cli_def* cli) {
    // Searches for local receivers, prints a numbered menu and logs in to the one chosen. Every
    // path returns 0, so an empty search, a choice of 0 and a failed login all look alike to
    // dispatch.
    ReceiverSearch search;
    ReceiverList list;
    search.discoverLocal(&list);
    if (list.count() == 0) {
        out("No local receivers found.\n");
        return 0;
    }
    // The menu counts from 1 while the list counts from 0, which leaves 0 free to mean exit. Three
    // receivers are shown as 1 to 3 and sit at indexes 0 to 2.
    for (int k = 0; k < list.count(); ++k) {
        Receiver* r = list.getReceiver(k);
        out("%d. %s\tIP address: %s\tMAC: %s\n", k + 1,
            r->enumToString(DEVICE_TYPE, r->getParameter(DEVICE_TYPE, CURRENT_SET)->asShort()).c_str(),
            r->getParameter(RECEIVER_IP, CURRENT_SET)->asString().c_str(),
            r->getParameter(RECEIVER_MAC, CURRENT_SET)->asString().c_str());
    }
    out("\nSelect receiver by number to connect to or 0 to exit: ");
    char line[5] = "";
    size_t n = 0;
    // Stops at a line end, at end of input or after four characters, which leaves the fifth place
    // for the terminator. The length test comes first, so no further character is consumed once
    // the buffer is full; the rest of a longer line stays in stdin. c is an int so that EOF stays
    // distinct from every character.
    for (int c; n < 4 && (c = std::getchar()) != EOF && c != '\n' && c != '\r';) line[n++] = static_cast<char>(c);
    line[n] = '\0';
    // atoi gives 0 for an empty line or one that doesn't start with a number, so Enter, end of
    // input and letters all mean exit. "2x" still selects 2.
    const int choice = std::atoi(line);
    out("%d\n", choice);
    if (choice >= 1 && choice <= list.count()) {
        std::string ip = list.getReceiver(choice - 1)->getParameter(RECEIVER_IP, CURRENT_SET)->asString();
        // The login result is not used here. setPromptForLogin reads loggedIn instead, so it has
        // to come after this call.
        withLineInput([&] { return login_command(ip.c_str(), LIVENESS_TIMEOUT_MS, true, nullptr); });
        out("\n");
        setPromptForLogin(cli);
    }
    return 0;
}

// --- The command tree -----------------------------------------------------


Command library(const char* name, const char* after, const char* help) {
    Command c{name, after, help, nullptr, nullptr};
    c.library = true;
    return c;
}

// Rows whose usage stands in for missing (or surplus) arguments.
Command needsWords(Command c, int minWords, int maxWords = -1) {
    // dispatch checks these limits only for a row that has a usage text, because it prints that
    // text in place of running the handler. A negative maxWords means no upper limit. Handlers
    // that index argv directly depend on the minimum set here.
    c.minWords = minWords;
    c.maxWords = maxWords;
    return c;
}
// Demands one word and marks the usage as unlisted: dispatch still prints it when the word is
// missing, but forEachShellCommand hands out a null usage for the row.
Command unlistedUsage(Command c) {
    c.minWords = 1;
    c.usageUnlisted = true;
    return c;
}

// Builds the prompt from the shared login state, so it must run after a login attempt has settled
// loggedIn and deviceIPStr. The receiver's address is added only while logged in.
void setPromptForLogin(struct cli_def* cli) {
    std::string host = loggedIn ? std::string("TALON ") + deviceIPStr : std::string("TALON");
    cli_set_hostname(cli, host.c_str());
}

// Sets the bare prompt without looking at loggedIn, so it can be called before the logout itself,
// as onLogout does.
void setPromptLoggedOut(struct cli_def* cli) { cli_set_hostname(cli, "TALON"); }

// Turns the first word into a bool for operation. When onOffWord refuses the word, the result is
// -1 and operation is not called.
int onOffCommand(const Words& w, int (*operation)(bool)) {
    bool on = false;
    if (!onOffWord(w.at(0), on, "\nMust specify either \"on\" or \"off\".\n")) return -1;
    return operation(on);
}

// Unlike the number adapter, this asks intWord whether the first word held a valid number, and
// returns -1 without calling operation when it did not.
int portCommand(const Words& w, int (*operation)(int)) {
    bool valid = false;
    const int port = intWord(w, 0, &valid);
    if (!valid) {
        out("\nNo port specified\n");
        return -1;
    }
    return operation(port);
}

// The numbers of words 1 to 16; `each` runs per number, stopping at the first failure.
int listCommand(const Words& w, const char* none, int emptyResult, const std::function<int(int*, int)>& run) {
    // run is called once and receives the whole list with its length; callbacks that work number
    // by number loop through eachOf. The list belongs to this function and is freed as soon as run
    // returns, so run must not keep the pointer.
    int* list = nullptr;
    const int n = mygetIntOpts(w.argc, w.argv, 0, &list, 1, 16);
    // list starts as null and freeing null does nothing, so this path holds whether or not
    // mygetIntOpts allocated. The caller decides through emptyResult what an empty list returns:
    // -1 for the MPE commands, 0 for the CAM commands.
    if (n <= 0) {
        std::free(list);
        out("%s", none);
        return emptyResult;
    }
    const int r = run(list, n);
    std::free(list);
    return r;
}

// Calls operation for one number after another and returns the first nonzero result. Nothing is
// rolled back: with 5, 6 and 7, if 6 fails, 5 has already been handled, 7 is never tried and the
// result is the one 6 gave.
int eachOf(int* list, int n, int (*operation)(int, bool)) {
    for (int i = 0; i < n; ++i) {
        const int r = operation(list[i], true);
        if (r != 0) return r;
    }
    return 0;
}

// Word 0 is the address, word 1 the port and each word from 2 on a PID, with one call of operation
// per PID. For a port of 5000 and PIDs 100 and 101, operation runs for 100 and then for 101, both
// with the same address and port. A failure ends the loop and leaves the earlier PIDs as they were
// handled.
int mapCommand(const Words& w, int (*operation)(int, const char*, int, bool)) {
    const int port = intWord(w, 1);
    // argv[0] is read directly and the loop needs a word at index 2 to do anything, which is why
    // both rows that lead here demand at least three words.
    for (int i = 2; i < w.argc; ++i) {
        const int r = operation(intWord(w, i), w.argv[0], port, true);
        if (r != 0) return r;
    }
    return 0;
}

const char* kMapUsage =
    "\nmap pid <ip-address> <port> <pid1> [<pid2>...]\nConfigure receiver to forward a stream identified by <pid> \nto the "
    "provided IP address and port.\n";
const char* kUnmapUsage =
    "\nunmap pid <ip-address> <port> <pid1> [<pid2>...]\nConfigure receiver to stop forwarding a stream identified by \na "
    "PID, IP address and port combination.\n";

// --- Handlers ------------------------------------------------------------
// A command that calls one operation names it through an adapter for how it
// takes its words; the others have handlers of their own below.

using Handler = std::function<int(struct cli_def*, const Words&)>;
// The adapters capture the function pointer by value, so the handler kept in the table stays valid
// after the adapter has returned. This one ignores the words typed after the command.
Handler plain(int (*operation)()) {
    return [operation](struct cli_def*, const Words&) { return operation(); };
}
// Passes the word on as typed. A missing word reaches operation as a null pointer unless the row
// demands one, as "cipher key" does.
Handler firstWord(int (*operation)(const char*)) {
    return [operation](struct cli_def*, const Words& w) { return operation(w.at(0)); };
}
Handler onOff(int (*operation)(bool)) {
    return [operation](struct cli_def*, const Words& w) { return onOffCommand(w, operation); };
}
Handler port(int (*operation)(int)) {
    return [operation](struct cli_def*, const Words& w) { return portCommand(w, operation); };
}
// Passes on whatever intWord returns without asking whether the word was valid, so operation
// cannot tell a missing number from that value.
Handler number(int (*operation)(int)) {
    return [operation](struct cli_def*, const Words& w) { return operation(intWord(w, 0)); };
}

// The prompt follows the result: 0 shows the receiver's address, anything else the bare prompt,
// because the previous login is gone by then.
int onLogin(struct cli_def* cli, const Words& w) {
    // A missing address is refused before the current login is dropped.
    if (w.at(0) == nullptr) {
        out("Invalid receiver IP address specified: .\n");
        return -1;
    }
    const int r = withLineInput([&] { return login_command(w.at(0), LIVENESS_TIMEOUT_MS, true, nullptr); });
    if (r == 0)
        setPromptForLogin(cli);
    else
        setPromptLoggedOut(cli);
    return r;
}

// The password is always typed without echo: a word given on the command
// line would be on the screen and in the history, and is not used.
int onSetPassword(struct cli_def*, const Words&) { return withLineInput([] { return setpassword_command(nullptr); }); }

// CLI_QUIT makes libcli end its command loop. dispatch leaves this value out of its failure test,
// so a plain exit does not mark the session as failed.
int onExit(struct cli_def*, const Words&) { return CLI_QUIT; }

// The prompt is reset first and does not depend on the outcome, so it is bare even when
// logout_command reports an error.
int onLogout(struct cli_def* cli, const Words&) {
    setPromptLoggedOut(cli);
    return logout_command();
}

int onShowVersion(struct cli_def*, const Words&) {
    // TALON_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time. The joined text is the format argument of out, so a percent sign in the version would
    // start a conversion.
    out("\nTALON Version " TALON_VERSION "\n");
    return 0;
}

// The prompt goes back to the bare one whatever reboot_command returns; the result itself is still
// passed to dispatch.
int onReboot(struct cli_def* cli, const Words&) {
    const int r = reboot_command();
    setPromptLoggedOut(cli);
    return r;
}

int onList(struct cli_def* cli, const Words&) { return receiverMenu(cli); }

int onIpAddress(struct cli_def* cli, const Words& w) {
    const int r = setip_command(w.at(0), w.at(1));
    // After a successful change the address in the prompt is out of date, so the prompt is reset.
    // On failure the receiver keeps its address and the prompt stays as it was.
    if (r == 0) setPromptLoggedOut(cli);
    return r;
}

int onSymbolrate(struct cli_def*, const Words& w) {
    // AUTO has to be tested before the number is parsed, since it is not a number itself. It is
    // sent as a rate of 0, the value that stands for automatic detection in the value rules.
    if (startsWithWord(w.at(0), "AUTO")) return sym_command(0.0f);
    float value = 0;
    // mygetFloatOpt returns 0 on success. On any other result value is not used and nothing is
    // sent to the receiver.
    if (mygetFloatOpt(w.argc, w.argv, 0, &value, false) != 0) {
        out("\nInvalid symbol rate specified.\n");
        return -1;
    }
    return sym_command(value);
}

// Works as onSymbolrate does but has no automatic setting: the word must parse as a number, or the
// command returns -1 before rfreq_command is called.
int onFrequency(struct cli_def*, const Words& w) {
    float value = 0;
    if (mygetFloatOpt(w.argc, w.argv, 0, &value, false) != 0) {
        out("\nInvalid receive frequency specified.\n");
        return -1;
    }
    return rfreq_command(value);
}

// addpidmpe_command takes the whole list in a single call, unlike the CAM commands, which go
// through eachOf. An empty list returns -1.
int onAddPidMpe(struct cli_def*, const Words& w) {
    return listCommand(w, "\nNo valid packet identifiers specified.\n", -1, addpidmpe_command);
}

int onDeletePidMpe(struct cli_def*, const Words& w) {
    return listCommand(w, "\nNo valid packet identifiers specified.\n", -1, delpidmpe_command);
}

// Mapping and unmapping read their words in the same way, so a map line can be undone by repeating
// its words after "unmap pid".
int onMapPid(struct cli_def*, const Words& w) { return mapCommand(w, mappid_command); }

int onUnmapPid(struct cli_def*, const Words& w) { return mapCommand(w, unmappid_command); }

// Without a valid program number the command returns -1 and prints nothing of its own. A wrong
// count of words does not get this far, because the row demands exactly two and dispatch prints
// the usage instead.
int onAddPat(struct cli_def*, const Words& w) {
    bool valid = false;
    const int program = intWord(w, 0, &valid);
    if (!valid) return -1;
    return addpat_command(program, intWord(w, 1), true);
}

// Only the program number is needed to remove an entry; the PMT PID given when it was added plays
// no part.
int onDeletePat(struct cli_def*, const Words& w) {
    bool valid = false;
    const int program = intWord(w, 0, &valid);
    if (!valid) return -1;
    return delpat_command(program, true);
}

// Each program number is a separate addcam_command call, so a failure halfway leaves the earlier
// numbers added. A list without valid numbers prints the message but returns 0.
int onAddCam(struct cli_def*, const Words& w) {
    return listCommand(w, "\nNo valid packet identifiers specified.\n", 0,
                       [](int* list, int n) { return eachOf(list, n, addcam_command); });
}

// Follows the same path as onAddCam, with delcam_command run per number and the first failure
// ending the loop.
int onDeleteCam(struct cli_def*, const Words& w) {
    return listCommand(w, "\nNo valid program numbers specified.\n", 0,
                       [](int* list, int n) { return eachOf(list, n, delcam_command); });
}

int onAddVideo(struct cli_def*, const Words& w) {
    // argv[3] is read without a check, which holds only because the row demands eight words and
    // dispatch prints the usage for fewer. Lowering that minimum below four would read past the
    // words given.
    const char c = w.argv[3][0];
    // Only the first letter counts, in either case: "Scrambled" and "s" are both accepted as
    // scrambled, "clear" and "C" as clear. The test comes before the operation, so a wrong letter
    // changes nothing.
    if (c != 'S' && c != 's' && c != 'C' && c != 'c') {
        out("Invalid value for scrambled indicator.  Must be <S> or <C>.\n");
        return -1;
    }
    // Words 0 to 2 are address, port and program number, and words 4 to 7 the PMT, video, audio
    // and PCR PIDs. Word 8, the telex PID, is optional: the row's minimum of eight covers indexes
    // 0 to 7 only.
    return addvidwiz_command(w.argv[0], intWord(w, 1), intWord(w, 2), c == 'S' || c == 's', intWord(w, 4),
                             intWord(w, 5), intWord(w, 6), intWord(w, 7), intWord(w, 8));
}

// The address, port and program number together select the entry to delete; the PIDs given when it
// was added are not asked for.
int onDeleteVideo(struct cli_def*, const Words& w) {
    return delvideoprogram_command(w.at(0), intWord(w, 1), intWord(w, 2));
}

int onSleep(struct cli_def*, const Words& w) {
    const int seconds = intWord(w, 0);
    // A request is cut to one hour, so 5000 sleeps 3600 seconds. Zero and negative numbers return
    // at once, and testing for them first matters because the cast to unsigned would turn -1 into
    // a huge number before the sleep. A signal can end the sleep early, and the time left is not
    // made up.
    if (seconds > 0) ::sleep(static_cast<unsigned>(std::min(seconds, 3600)));
    return 0;
}

// The program number comes first here, ahead of address and port, whereas "add video" takes the
// address first.
int onAddVprogram(struct cli_def*, const Words& w) {
    return addVProgram_command(intWord(w, 0), w.at(1), intWord(w, 2));
}

int onDeleteVprogram(struct cli_def*, const Words& w) {
    return delVProgram_command(intWord(w, 0), w.at(1), intWord(w, 2));
}

// A data program is a video program entry without a destination: it goes through the same
// operation with an all-zero address and port 0. onDeleteDprogram must pass exactly the same pair
// to name the same entry.
int onAddDprogram(struct cli_def*, const Words& w) {
    return addVProgram_command(intWord(w, 0), "0.0.0.0", 0);
}

int onDeleteDprogram(struct cli_def*, const Words& w) {
    return delVProgram_command(intWord(w, 0), "0.0.0.0", 0);
}

int onGoldCode(struct cli_def*, const Words& w) {
    return setGoldCode_command(intWord(w, 0));
}

// The row demands a word, so a bare "isi" prints the usage and never reaches the on/off message.
int onIsi(struct cli_def*, const Words& w) {
    return onOffCommand(w, isi_command);
}

int onSetIsi(struct cli_def*, const Words& w) {
    return setISI_command(intWord(w, 0));
}

// A MODCOD such as "3/4 8PSK" arrives as two words, which joinedModcod turns into one string. That
// string is a temporary; it lives until modcod_command has returned, so the operation must not
// keep the pointer.
int onModcod(struct cli_def*, const Words& w) { return modcod_command(joinedModcod(w).c_str()); }

int onCipherIterations(struct cli_def*, const Words& w) {
    return setCipherIterations_command(intWord(w, 0));
}

int onUpdateFirmware(struct cli_def*, const Words& w) {
    // The shell ends after every download attempt.
    const int r = updateFirmware_command(w.at(0));
    // This result is turned into CLI_QUIT below, and dispatch does not test CLI_QUIT for failure,
    // so the flag has to be raised here or the failed update would go unnoticed.
    if (r == FIRMWARE_NOT_LOADED) commandFailed = true;
    // Other results are returned unchanged: the shell goes on and dispatch judges them as it does
    // for any command.
    return r == FIRMWARE_LOADED || r == FIRMWARE_NOT_LOADED ? CLI_QUIT : r;
}

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        library("help", "", "Show available commands"),
        library("quit", "help", "Disconnect"),
        library("history", "quit", "Show a list of previously run commands"),
        {"show", nullptr, nullptr, nullptr, nullptr},
        {"add", nullptr, nullptr, nullptr, nullptr},
        {"delete", nullptr, nullptr, nullptr, nullptr},
        {"set", nullptr, nullptr, nullptr, nullptr},
        {"update", nullptr, nullptr, nullptr, nullptr},
        {"login", "update firmware", "Connect and log in to a Tarsin Receiver.",
         "\nlogin <ip-address>\nInitiates connection to a receiver identified by the given IP address.\n",
         onLogin},
        {"set password", "delete dprogram", "Change receiver password.", "\nset password\nChange the receiver password.\n", onSetPassword},
        {"exit", "login", "Exit TALON command line shell.", "\nexit\nExit TALON command line interface.\n",
         onExit},
        {"logout", "exit", "Disconnect from a Tarsin Receiver.",
         "\nlogout\nDisconnects from the Tarsin receiver if logged in.\n",
         onLogout},
        {"show version", "history", "Display TALON version information.",
         "\nshow version\nDisplays the version of TALON software being run.\n",
         onShowVersion},
        {"show device", "show version", "Display device model and firmware information.",
         "\nshow device\nDisplays device type and firmware information.\n",
         plain(showdevice_command)},
        {"reboot", "logout", "Reboot the receiver.", "\nreboot\nReboots the receiver currently logged into.\n",
         onReboot},
        {"list", "reboot", "List all receivers on the local subnet.", "\nlist\nList receivers on local subnetwork.\n",
         onList},
        {"save", "list", "Save receiver configuration to a file.  save <file-name>",
         "\nsave <filename>\nSave receiver's configuration to given file.\n",
         firstWord(save_command)},
        {"load", "save", "Load receiver configuration from a file. load <file-name>",
         "\nload <filename>\nLoad receiver's configuration from the given file.\n",
         firstWord(load_command)},
        {"ip", nullptr, nullptr, nullptr, nullptr},
        {"ip address", "load", "Set the IP address of the receiver's LAN interface.",
         "\nip address <ip-address> <net-mask>\nSets the external LAN interface's IP address and network mask.\nUSE WITH "
         "CAUTION!\n",
         onIpAddress},
        {"show lan", "show device", "Display LAN interface settings.",
         "\nshow lan interface\nDisplay configuration of receiver's LAN interface.\n",
         plain(showlaninterface_command)},
        {"gateway", "ip address", "Specify receiver default route/gateway.",
         "\ngateway <ip-address>\nSets the receiver's default route (a.k.a. gateway address).\n",
         firstWord(gateway_command)},
        {"unicast", nullptr, nullptr, nullptr, nullptr},
        {"unicast status", nullptr, nullptr, nullptr, nullptr},
        {"unicast status address", "gateway", "Set IP address for unicast status packets.",
         "\nunicast status address <ip-address>\nSets the destination IP address for unicast status packets.\n",
         firstWord(usa_command)},
        {"unicast status port", "unicast status address", "Set port for unicast status packets.",
         "\nunicast status port <port#>\nSets the port number destination of unicast status packets.\n",
         port(usp_command)},
        {"broadcast", nullptr, nullptr, nullptr, nullptr},
        {"broadcast status", nullptr, nullptr, nullptr, nullptr},
        {"broadcast status port", "unicast status port", "Set port for broadcast status packets.",
         "\nbroadcast status port <port#>\nSets the port number destination of broadcast status packets.\n",
         port(bsp_command)},
        {"igmp", "broadcast status port", "Turn on/off IGMP on the receiver LAN interface.",
         "\nigmp <on> | <off>\nTurns on or off IGMP functionality on the receiver.\n",
         firstWord(igmp_command)},
        {"symbolrate", "igmp", "Set receiver tuner's symbol rate in MSPS.",
         "\ntuner symbolrate <value-MSPS>\nSets the symbol rate for the receiver tuner in mega symbols per second.\n",
         onSymbolrate},
        {"frequency", "symbolrate", "Set receive frequency in MHz.",
         "\nreceive frequency <value-MHz>\nSets the receive frequency of the receiver in megahertz.\n",
         onFrequency},
        {"show satellite", "show lan", "Display satellite interface settings.",
         "\nshow satellite\nDisplays satellite interface settings and signal quality measures.\n",
         plain(showsatelliteinterface_command)},
        {"show tuner", "show satellite", "Display satellite interface settings.",
         "\nshow satellite\nDisplays satellite interface settings and signal quality measures.\n",
         plain(showsatelliteinterface_command)},
        {"show traffic", "show tuner", "Display traffic statistics for all interfaces.",
         "\nshow traffic\nDisplays traffic statistics for both network and satellite interfaces.\n",
         plain(showtraffic_command)},
        {"show lnb", "show traffic", "Display LNB control settings and status.",
         "\nshow lnb\nDisplays LNB control settings and status.\n",
         plain(showlnb_command)},
        {"mode", "frequency", "Set mode of receiver to be either DVB-S or DVB-S2.",
         "\nreceiver mode <DVB-S> | <DVB-S2>\nConfigure receiver's operating mode as DVB-S or DVB-S2.\n",
         firstWord(receivermode_command)},
        {"lnb", nullptr, nullptr, nullptr, nullptr},
        {"lnb power", "mode", "Turn on or off receiver power to LNB.",
         "\nlnb power <on> | <off>\nTurns on or off power the receiver provides to the LNB.\n",
         onOff(lnbpower_command)},
        {"lnb voltage", "lnb power", "Specify voltage range used for LNB control.",
         "\nlnb voltage <11-15v> | <13-18v> | <21v>\nConfigure voltage range used to control receiver's LNB.\n",
         firstWord(lnbvoltage_command)},
        {"lnb line", nullptr, nullptr, nullptr, nullptr},
        {"lnb line compensation", "lnb voltage", "Turn on or off line compensation.",
         "\nlnb line compensation <on> | <off>\nTurns on or off long line compensation.\n",
         onOff(linecompensation_command)},
        {"lnb polarization", "lnb line compensation", "Specify LNB polarization.",
         "\nlnb polarization <horizontal> | <vertical> | <left> | <right>\nConfigure LNB polarization.\n",
         firstWord(lnbpolarization_command)},
        {"lnb tone", "lnb polarization", "Turn on or off tone for LNB band selection.",
         "\nlnb tone <on> | <off>\nTurns on or off a tone the receiver provides to the LNB.\n",
         onOff(lnbtone_command)},
        {"lnb frequency", "lnb tone", "Specify frequency of tone used for LNB band selection.",
         "\nlnb frequency <22KHz> | <44KHz>\nSpecifies frequency of tone used for band selection on LNB.\n",
         firstWord(lnbtonefreq_command)},
        {"add pid", nullptr, nullptr, nullptr, nullptr},
        {"add pid mpe", "show cipher", "Specify PIDs for MPE processing.",
         "\nadd pid mpe <value-1> [<value-2> ... <value-n>]\nAdds packet identifiers (PIDs) to the MPE processing list.\n",
         onAddPidMpe},
        {"delete pid", nullptr, nullptr, nullptr, nullptr},
        {"delete pid mpe", "add dprogram", "Remove PIDs from the MPE processing list.",
         "\ndelete pid mpe <value-1> [<value-2> ... <value-n>]\nRemoves packet identifiers (PIDs) from the MPE processing "
         "list.\n",
         onDeletePidMpe},
        {"map", nullptr, nullptr, nullptr, nullptr},
        needsWords({"map pid", "lnb frequency",
         "Map PIDs to destinations specified with IP addresses and ports. *Only available on "
         "Tovik-Xtra/TovikQ/Velmar-Xtra/VelmarQ receivers. *See Note 1 below.",
         kMapUsage, onMapPid}, 3),
        {"unmap", nullptr, nullptr, nullptr, nullptr},
        needsWords({"unmap pid", "map pid", "Delete mappings of PIDs to destinations. *See Note 1 below.", kUnmapUsage,
         onUnmapPid}, 3),
        {"show pids", "show lnb", "Display PIDs being processed and mapped. *See Note 1 below.",
         "\nshow pids\nLists the PIDs currently specified to be MPE processed or mapped.\n",
         plain(showpids_command)},
        {"show map", "show pids", "Display destinations and PIDs mapped to them. *See Note 1 below.",
         "\nshow map\nLists the PIDs and destinations being mapped by the receiver.\n",
         plain(showmap_command)},
        needsWords({"add pat", "add pid mpe", "Add a program number to program association table (PAT). *See Note 1 below.",
         "\nadd pat <program-number> <pmt-pid>\nAdd an entry to receiver's program association table (PAT).\n",
         onAddPat}, 2, 2),
        {"delete pat", "delete pid mpe", "Delete a program number from program association table (PAT). *See Note 1 below.",
         "\ndelete pat <program-number> \nRemove an entry from receiver's program association table (PAT).\n",
         onDeletePat},
        {"show pat", "show map", "Display contents of program association table (PAT). *See Note 1 below.",
         "\nshow pat\nDisplays contents of receivers program association table (PAT).\n",
         plain(showpat_command)},
        {"add cam", "add pat", "Add a program number to CAM processing list. *See Note 2 below.",
         "\nadd cam <value-1> [<value-2> ... <value-n>]\nAdds program numbers to the CAM processing list.\n",
         onAddCam},
        {"delete cam", "delete pat", "Delete a program number from CAM processing list. *See Note 2 below.",
         "\ndelete cam <value-1> [<value-2> ... <value-n>]\nRemoves program numbers from the CAM processing list.\n",
         onDeleteCam},
        {"show cam", "show pat", "Display contents of CAM processing list. *See Note 2 below.",
         "\nshow cam\nLists the program numbers being processed by the CAM.\n",
         plain(showcam_command)},
        {"cam", nullptr, nullptr, nullptr, nullptr},
        {"cam watchdog", "unmap pid", "Set the CAM watchdog interval in seconds. *See Note 2 below.", nullptr,
         number(setCAMWatchdog_command)},
        needsWords({"add video", "add cam", "Configures forwarding of video stream components to a destination. *See Note 1 below.",
         "\nadd video <ip address> <port> <Prog Number> <[S]crambled/[C]lear> \n\t<PMT PID> <Video PID> <Audio PID> <PCR "
         "PID> [<telex PID>] \nConfigures forwarding of a video program's components to a destination.\n",
         onAddVideo}, 8),
        needsWords({"delete video", "delete cam",
         "Deletes configured forwarding of video stream components to a destination. *See Note 1 below.",
         "\ndelete video <ip address> <port> <Prog Number> \nDeletes configuration for forwarding a video program's "
         "components\nto a destination.\n",
         onDeleteVideo}, 1),
        {"show video", "show cam", "Displays information about video programs being forwarded. *See Note 1 below.",
         "\nshow video\nDisplays list of video programs being forwarded.\n",
         plain(showvideo_command)},
        {"sleep", "cam watchdog", "Sleeps given number of seconds.", nullptr,
         onSleep},
        {"show guide", "show video", "Displays video program guide contents. *See Note 3 below.",
         "\nshow guide\nDisplays the contents of the program guide.\n",
         plain(showGuide_command)},
        {"show programs", "show guide", "Displays information about video programs being forwarded. *See Note 3 below.",
         "\nshow programs\nLists the destinations and program numbers for video\nprograms being forwarded.\n",
         plain(showPrograms_command)},
        needsWords({"add vprogram", "add video", "Configures forwarding of a video program to a destination. *See Note 3 below.",
         "\nadd vprogram <Prog Number> <ip address> <port> \nCreates configuration for forwarding a video "
         "program\nto a destination.\n",
         onAddVprogram}, 1),
        needsWords({"delete vprogram", "delete video", "Deletes configured forwarding of a video program to a destination. *See Note 3 below.",
         "\ndelete program <Prog Number> <ip address> <port> \nDeletes configuration for forwarding a video "
         "program\nto a destination.\n",
         onDeleteVprogram}, 1),
        needsWords({"add dprogram", "add vprogram", "Configures receiver to process a data program. *See Note 3 below.",
         "\nadd dprogram <Prog Number> \nCreates configuration for processing a data program.\n",
         onAddDprogram}, 1),
        needsWords({"delete dprogram", "delete vprogram", "Configures receiver to stop processing a data program. *See Note 3 below.",
         "\ndelete dprogram <Prog Number> \nDeletes configuration for processing a data program.\n",
         onDeleteDprogram}, 1),
        {"gold", nullptr, nullptr, nullptr, nullptr},
        needsWords({"gold code", "sleep", "Set modulator gold code in use for signal being received. *See Note 4 below.",
         "\ngold <gold-code-value> \nSet modulator gold code in use for signal being received.\n",
         onGoldCode}, 1),
        needsWords({"isi", "gold code", "Enable or disable Input Stream Identifier (ISI) operation.  *See Note 4 below.",
         "\nisi <on> | <off>\nTurns on or off DVB-S2 input stream identifier (ISI) filtering.\nThe ISI filter may be used "
         "by your receiver to filter streams\nwhen it is in DVB-S2 mode.\n",
         onIsi}, 1),
        needsWords({"set isi", "set password", "Set Input Stream Identifier (ISI) value.  *See Note 4 below.",
         "\nset isi <Input-Stream-ID> \nSet the DVB-S2 input stream identifier (ISI) filter value.\nThe ISI filter may "
         "be used by your receiver to filter\nstreams based on this value when it is in DVB-S2 mode.\n",
         onSetIsi}, 1),
        unlistedUsage({"modcod", "isi", "Set modulator MODCOD in use for signal being received. *See Note 4 below.",
         "\nmodcod <modcod-value> \nSet DVB-S2 modulator MODCOD value to one of:\n\tANY, 1/4 QPSK, 1/3 QPSK, "
         "2/5 QPSK, 1/2 QPSK, 3/5 QPSK,\n\t2/3 QPSK, 3/4 QPSK, 4/5 QPSK, 5/6 QPSK, 8/9 QPSK 9/10 QPSK\n\t3/5 "
         "8PSK, 2/3 8PSK, 3/4 8PSK, 5/6 8PSK, 8/9 8PSK, 9/10 8PSK\n\t2/3 16PSK, 3/4 16PSK, 4/5 16PSK, 5/6 "
         "16PSK, 8/9 16PSK, 9/10 16PSK\nUse value 'ANY' for DVB-S2 single stream operation.  Use a "
         "specific\nMODCOD value to select desired stream when receiving a DVB-S2\nmulti-stream signal.\n",
         onModcod}),
        {"cipher", nullptr, nullptr, nullptr, nullptr},
        unlistedUsage({"cipher key", "modcod", "Load key from given file for Cipher Saber encryption of output.  *See Note 5 below.",
                       "\ncipher key <encryption-key-file>\nSpecifies file to load key used in Cipher Saber encryption "
                       "of receiver output.\n",
                       firstWord(setCipher_command)}),
        needsWords({"cipher iterations", "cipher key", "Set key for Cipher Saber encryption of output.  *See Note 5 below.",
         "\ncipher iterations <count>\nSpecifies the number of iterations for Cipher Saber processing.\nValue must be "
         "from 1 to 5.\n",
         onCipherIterations}, 1),
        {"show cipher", "show programs", "Display information about Cipher Saber configuration.  *See Note 5 below.", nullptr,
         plain(showcipher_command)},
        unlistedUsage({"update firmware", "set isi", "Update receiver firmware from code file.  *Only available on Kalvo.",
         "\nupdate firmware <firmware-code-file>\nUpdates receiver firmware using given code file.\n",
         onUpdateFirmware}),
    };
    return table;
}

// Finds a row by its full name, with case and spacing exact: "show lan" matches, "show" does not,
// because rows without an action are skipped. The scan is linear and the first match wins. The
// result is null when nothing matches.
const Command* findCommand(const char* name) {
    for (const Command& c : commands())
        if (c.action && std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

// Runs one command line: finds the row, answers with the usage if the words don't fit, else calls
// the handler and records a failure. It returns the handler's result, so CLI_QUIT reaches libcli
// unchanged.
int dispatch(struct cli_def* cli, const char* name, char* argv[], int argc) {
    // "li" runs login, although it is also how "list" begins.
    const Command* c = findCommand(std::strcmp(name, "li") == 0 ? "login" : name);
    if (c == nullptr) return CLI_ERROR;
    Words w{argv, argc};
    // "add pat" has both limits at 2, so one word or three count as wrong. Where maxWords is
    // negative, surplus words are let through to the handler.
    const bool wordsMissing = w.argc < c->minWords || (c->maxWords >= 0 && w.argc > c->maxWords);
    // Printing the usage counts as success: the result is 0 and commandFailed stays untouched.
    // Rows without a usage text, such as "sleep", skip this test entirely and run with whatever
    // words they were given.
    if (c->usage != nullptr && (w.asksForUsage() || wordsMissing)) {
        out("%s", c->usage);
        return 0;
    }
    const int r = c->action(cli, w);
    // The flag is only raised here, never lowered, so one failed command still shows after later
    // ones succeed. CLI_QUIT asks for the end of the shell and says nothing about success, hence
    // the exception.
    if (r != CLI_QUIT && operationFailed(r)) commandFailed = true;
    return r;
}

}  // namespace shell

using namespace shell;

// Reports the runnable, listed commands to a callback in table order, not in help order. The usage
// is null for rows marked unlisted and for rows that have none, so the callback has to accept null
// there. context is handed through untouched.
void forEachShellCommand(void (*each)(const char*, const char*, const char*, void*), void* context) {
    for (const Command& c : commands())
        if (c.action && c.listed) each(c.name, c.help, c.usageUnlisted ? nullptr : c.usage, context);
}
