// Command-line switches: the record of parsed switches, the mode rule, the
// parser and the help text.
#pragma once

#include <cstdio>

#include "link/Anchored.h"

// The kinds of value a switch takes.
enum class SwitchKind { FLAG, STR, INT, FLOAT, STRLIST, INTLIST };

// The switch table, in the order in which batch mode acts on the switches.
// Columns: value kind, record field, switch name, minimum and maximum number
// of values, whether the parser enforces a value range and its bounds,
// whether the help pauses after this switch's help line, the help text, an
// extra value line (nullptr for none), the switch the help lists it after
// ("" for the first), and what batch mode does for it (an expression over the record
// `c`; none() for the switches of the login and the ones acted on first).
#define TALON_SWITCHES(X)                                                                                             \
    X(FLAG, help, "-help", 0, 0, false, 0, 0, false,                                                                  \
      "Display help on available switches", nullptr, "-setpassword",                                                  \
      none())                                                                                                         \
    X(FLAG, list, "-list", 0, 0, false, 0, 0, false,                                                                  \
      "Display list of receivers on the local subnet.", nullptr, "-reboot",                                           \
      none())                                                                                                         \
    X(STR, ip, "-ip", 1, 1, false, 0, 0, false,                                                                       \
      "IP Address of receiver to communicate with", nullptr, "",                                                      \
      none())                                                                                                         \
    X(STR, pw, "-pw", 1, 1, false, 0, 0, false,                                                                       \
      "Configuration password of Tarsin receiver", nullptr, "-ip",                                                    \
      none())                                                                                                         \
    X(INT, timeout, "-timeout", 1, 1, true, 1, 60, false,                                                             \
      "Number of milliseconds to wait for login response from Tarsin receiver", "default: `5000'", "-pw",             \
      none())                                                                                                         \
    X(STRLIST, setip, "-setip", 2, 2, false, 0, 0, false,                                                             \
      "Set receiver's IP address and netmask  \n\t\t  eg. -setip 192.168.0.1 255.255.255.0 ", nullptr, "-xmlstatus",  \
      none())                                                                                                         \
    X(STR, gway, "-gway", 1, 1, false, 0, 0, false,                                                                   \
      "Set the default route (gateway) of receiver", nullptr, "-shlan",                                               \
      gateway_command(c->gwayValue))                                                                                  \
    X(STR, igmp, "-igmp", 1, 1, false, 0, 0, false,                                                                   \
      "Control IGMP mode of operation on LAN interface by specifying 'on' or 'off'", nullptr, "-bsp",                 \
      igmp_command(c->igmpValue))                                                                                     \
    X(FLAG, shlan, "-shlan", 0, 0, false, 0, 0, false,                                                                \
      "Display current network settings including default gateway", nullptr, "-setip",                                \
      showlaninterface_command())                                                                                     \
    X(FLAG, shsat, "-shsat", 0, 0, false, 0, 0, false,                                                                \
      "Display satellite interface settings and signal quality", nullptr, "-rfreq",                                   \
      showsatelliteinterface_command())                                                                               \
    X(FLAG, shtun, "-shtun", 0, 0, false, 0, 0, false,                                                                \
      "Display satellite interface settings and signal quality", nullptr, "-shsat",                                   \
      showsatelliteinterface_command())                                                                               \
    X(FLAG, shlnb, "-shlnb", 0, 0, false, 0, 0, false,                                                                \
      "Display LNB settings and status", nullptr, "-lnbtf",                                                           \
      showlnb_command())                                                                                              \
    X(FLAG, shdev, "-shdev", 0, 0, false, 0, 0, false,                                                                \
      "Displays information about the receiver.", nullptr, "-load",                                                   \
      showdevice_command())                                                                                           \
    X(INT, bsp, "-bsp", 1, 1, false, 0, 0, false,                                                                     \
      "Set destination port for broadcast status packets", nullptr, "-usp",                                           \
      bsp_command(c->bspValue))                                                                                       \
    X(INT, usp, "-usp", 1, 1, false, 0, 0, false,                                                                     \
      "Set destination port for unicast status packets", nullptr, "-usa",                                             \
      usp_command(c->uspValue))                                                                                       \
    X(STR, usa, "-usa", 1, 1, false, 0, 0, false,                                                                     \
      "Set destination address for unicast status packets", nullptr, "-gway",                                         \
      usa_command(c->usaValue))                                                                                       \
    X(FLOAT, sym, "-sym", 1, 1, false, 0, 0, false,                                                                   \
      "Set symbol rate in mega symbols per second (MSPS)", nullptr, "-igmp",                                          \
      sym_command(c->symValue))                                                                                       \
    X(FLOAT, rfreq, "-rfreq", 1, 1, false, 0, 0, false,                                                               \
      "Sets the receive frequency in megahertz (MHz)", nullptr, "-sym",                                               \
      rfreq_command(c->rfreqValue))                                                                                   \
    X(STR, lnbpwr, "-lnbpwr", 1, 1, false, 0, 0, false,                                                               \
      "Controls whether receiver provides power to LNB by specifying 'on' or 'off'.", nullptr, "-shtraf",             \
      onOff(c->lnbpwrValue, lnbpower_command))                                                                        \
    X(STR, lnbv, "-lnbv", 1, 1, false, 0, 0, true,                                                                    \
      "Used to specify voltage range used to control LNB by specifying '11-15v' or '13-18v'.", nullptr, "-lnbpwr",    \
      lnbvoltage_command(c->lnbvValue))                                                                               \
    X(STR, lnblc, "-lnblc", 1, 1, false, 0, 0, false,                                                                 \
      "Configure receiver to enable long line compensation mode by specifying 'on' or 'off'.", nullptr, "-lnbpol",    \
      onOff(c->lnblcValue, linecompensation_command))                                                                 \
    X(STR, lnbpol, "-lnbpol", 1, 1, false, 0, 0, false,                                                               \
      "Select polarization of LNB as 'horizontal', 'left', 'vertical' or 'right'.", nullptr, "-lnbv",                 \
      lnbpolarization_command(c->lnbpolValue))                                                                        \
    X(STR, lnbt, "-lnbt", 1, 1, false, 0, 0, false,                                                                   \
      "Turns on or off the receiver's LNB control tone by specifying 'on' or 'off'.", nullptr, "-lnblc",              \
      onOff(c->lnbtValue, lnbtone_command))                                                                           \
    X(STR, lnbtf, "-lnbtf", 1, 1, false, 0, 0, false,                                                                 \
      "Sets the frequency of the LNB control tone by specifying '22KHz' or '44KHz'.", nullptr, "-lnbt",               \
      lnbtonefreq_command(c->lnbtfValue))                                                                             \
    X(STR, recm, "-recm", 1, 1, false, 0, 0, false,                                                                   \
      "Sets operating mode of receiver as either 'DVB-S' or 'DVB-S2'.", nullptr, "-shlnb",                            \
      receivermode_command(c->recmValue))                                                                             \
    X(INTLIST, del, "-del", 1, 16, true, 0, 8191, false,                                                              \
      "Deletes packet identifiers containing MPE data from list processed by the receiver.", nullptr, "-add",         \
      delpidmpe_command(c->delValues, c->delCount))                                                                   \
    X(INTLIST, add, "-add", 1, 16, true, 0, 8191, false,                                                              \
      "Specifies DVB packet identifiers containing MPE data to be processed by the receiver.", nullptr, "-recm",      \
      addpidmpe_command(c->addValues, c->addCount))                                                                   \
    X(FLAG, shpid, "-shpid", 0, 0, false, 0, 0, false,                                                                \
      "Display list of packet identifiers to be processed by the receiver", nullptr, "-del",                          \
      showpids_command())                                                                                             \
    X(FLAG, shtraf, "-shtraf", 0, 0, false, 0, 0, false,                                                              \
      "Display traffic statistics for the satellite and Ethernet interfaces.", nullptr, "-shtun",                     \
      showtraffic_command())                                                                                          \
    X(STR, setpassword, "-setpassword", 1, 1, false, 0, 0, false,                                                     \
      "Change the login password for the Tovik to a new value", nullptr, "-timeout",                                  \
      setpassword_command(c->setpasswordValue))                                                                       \
    X(STRLIST, mpid, "-mpid", 3, 64, false, 0, 0, false,                                                              \
      "Maps packets with given identifier to the provided IP address and port.", nullptr, "-shpid",                   \
      mapPids(c->mpidValues, c->mpidCount, "-mpid", mappid_command))                                                  \
    X(STRLIST, umpid, "-umpid", 3, 64, false, 0, 0, false,                                                            \
      "Deletes the mapping identified by the specified PID, IP address and port.", nullptr, "-mpid",                  \
      mapPids(c->umpidValues, c->umpidCount, "-umpid", unmappid_command))                                             \
    X(FLAG, shmap, "-shmap", 0, 0, false, 0, 0, false,                                                                \
      "Shows mapped destinations with their PIDs.", nullptr, "-umpid",                                                \
      showmap_command())                                                                                              \
    X(INTLIST, addpat, "-addpat", 2, 2, false, 0, 0, false,                                                           \
      "Adds a program association table entry for the provided program number and PID.", nullptr, "-shvid",           \
      addpat_command(c->addpatValues[0], c->addpatValues[1], true))                                                   \
    X(INTLIST, delpat, "-delpat", 1, 64, false, 0, 0, false,                                                          \
      "Deletes the PAT entries for the given program numbers.", nullptr, "-addpat",                                   \
      eachValue(c->delpatValues, c->delpatCount, delpatOne))                                                          \
    X(FLAG, shpat, "-shpat", 0, 0, false, 0, 0, false,                                                                \
      "Displays the program association table.", nullptr, "-delpat",                                                  \
      showpat_command())                                                                                              \
    X(INTLIST, addcam, "-addcam", 1, 32, false, 0, 0, false,                                                          \
      "Identifies programs to be processed by the CAM by specifying one or more program numbers.", nullptr, "-shpat", \
      eachValue(c->addcamValues, c->addcamCount, addcamOne))                                                          \
    X(INTLIST, delcam, "-delcam", 1, 32, false, 0, 0, false,                                                          \
      "Deletes programs being processed by the CAM by specifying one or more program numbers.", nullptr, "-addcam",   \
      eachValue(c->delcamValues, c->delcamCount, delcamOne))                                                          \
    X(FLAG, shcam, "-shcam", 0, 0, false, 0, 0, false,                                                                \
      "Displays list of program numbers being processed by the CAM.", nullptr, "-delcam",                             \
      showcam_command())                                                                                              \
    X(STR, save, "-save", 1, 1, false, 0, 0, false,                                                                   \
      "Save current receiver configuration to the given file name.", nullptr, "-list",                                \
      save_command(c->saveValue))                                                                                     \
    X(STR, load, "-load", 1, 1, false, 0, 0, false,                                                                   \
      "Load receiver configuration from the given file name.", nullptr, "-save",                                      \
      load_command(c->loadValue))                                                                                     \
    X(STRLIST, addvid, "-addvid", 8, 9, false, 0, 0, true,                                                            \
      "Configure forwarding components of a video stream to an IP/port destination.", nullptr, "-shmap",              \
      addVideo(c->addvidValues, c->addvidCount))                                                                      \
    X(STRLIST, delvid, "-delvid", 3, 3, false, 0, 0, false,                                                           \
      "Delete configuration forwarding video stream components to an IP/port destination.", nullptr, "-addvid",       \
      delvideoprogram_command(c->delvidValues[0], std::atoi(c->delvidValues[1]), std::atoi(c->delvidValues[2])))      \
    X(FLAG, shvid, "-shvid", 0, 0, false, 0, 0, false,                                                                \
      "Displays list of video programs being forwarded.", nullptr, "-delvid",                                         \
      showvideo_command())                                                                                            \
    X(FLAG, reboot, "-reboot", 0, 0, false, 0, 0, false,                                                              \
      "Tell the receiver to reboot", nullptr, "-help",                                                                \
      reboot_command())                                                                                               \
    X(FLAG, xmlstatus, "-xmlstatus", 0, 0, false, 0, 0, true,                                                         \
      "Displays receiver status in XML stream.", nullptr, "-shdev",                                                   \
      xmlStatus_command())                                                                                            \
    X(STRLIST, addvprog, "-addvprog", 3, 64, false, 0, 0, false,                                                      \
      "Forwards video programs with given identifier to the provided IP address and port.", nullptr, "-camwatchdog",  \
      addVProgram_command(std::atoi(c->addvprogValues[0]), c->addvprogValues[1], std::atoi(c->addvprogValues[2])))    \
    X(STRLIST, delvprog, "-delvprog", 3, 64, false, 0, 0, false,                                                      \
      "Stops the forwarding of a video program with given identifier and destination specified by an " "IP address and port.", nullptr, "-addvprog", \
      delVProgram_command(std::atoi(c->delvprogValues[0]), c->delvprogValues[1], std::atoi(c->delvprogValues[2])))    \
    X(INT, adddprog, "-adddprog", 1, 1, false, 0, 0, false,                                                           \
      "Configures processing of data in the given program.", nullptr, "-delvprog",                                    \
      addVProgram_command(c->adddprogValue, "0.0.0.0", 0))                                                            \
    X(INT, deldprog, "-deldprog", 1, 1, false, 0, 0, true,                                                            \
      "Stops the processing of data in the given program.", nullptr, "-adddprog",                                     \
      delVProgram_command(c->deldprogValue, "0.0.0.0", 0))                                                            \
    X(FLAG, shvprog, "-shvprog", 0, 0, false, 0, 0, false,                                                            \
      "Displays video programs being forwarded.", nullptr, "-deldprog",                                               \
      showPrograms_command())                                                                                         \
    X(FLAG, shguide, "-shguide", 0, 0, false, 0, 0, false,                                                            \
      "Displays received program guide.", nullptr, "-shvprog",                                                        \
      showGuide_command())                                                                                            \
    X(INT, goldcode, "-goldcode", 1, 1, true, 0, 262141, false,                                                       \
      "Modulator gold code in use for signal being received.", nullptr, "-shguide",                                   \
      setGoldCode_command(c->goldcodeValue))                                                                          \
    X(INT, camwatchdog, "-camwatchdog", 1, 1, true, 0, 254, false,                                                    \
      "CAM watchdog interval in seconds.", nullptr, "-shcam",                                                         \
      setCAMWatchdog_command(c->camwatchdogValue))                                                                    \
    X(STR, isi, "-isi", 1, 1, false, 0, 0, false,                                                                     \
      "Controls whether Input Stream Identifier (ISI) filtering is done.  Specify 'on' or 'off'.", nullptr, "-goldcode", \
      onOff(c->isiValue, isi_command))                                                                                \
    X(INT, setisi, "-setisi", 1, 1, true, 0, 255, false,                                                              \
      "Specifies Input Stream Identifier (ISI) value to use for filtering.", nullptr, "-isi",                         \
      setISI_command(c->setisiValue))                                                                                 \
    X(STRLIST, modcod, "-modcod", 1, 2, false, 0, 0, false,                                                           \
      "MODCOD in use for received DVB-S2 signal.", nullptr, "-setisi",                                                \
      modcod(c->modcodValues, c->modcodCount))                                                                        \
    X(STR, setcipherkey, "-setcipherkey", 1, 1, false, 0, 0, false,                                                   \
      "Loads the key used for Cipher Saber encryption of output from the given file.", nullptr, "-modcod",            \
      setCipher_command(c->setcipherkeyValue))                                                                        \
    X(INT, setcipheriter, "-setcipheriter", 1, 1, true, 1, 5, false,                                                  \
      "Sets the number of iterations to use Cipher Saber encryption processing.", nullptr, "-setcipherkey",           \
      setCipherIterations_command(c->setcipheriterValue))                                                             \
    X(FLAG, shcipher, "-shcipher", 0, 0, false, 0, 0, false,                                                          \
      "Displays information about the Cipher Saber settings.", nullptr, "-setcipheriter",                             \
      showcipher_command())                                                                                           \
    X(STR, updatefirmware, "-updatefirmware", 1, 1, false, 0, 0, false,                                               \
      "Loads new firmware from given file into receiver.", nullptr, "-shcipher",                                      \
      updateFirmware_command(c->updatefirmwareValue))

// One group of fields per switch: the presence flag, then for switches with
// values the value (or list) and the number of values taken.
#define TALON_FIELDS_FLAG(f) bool f;
// A STR switch gives three members named after its field: gway, gwayValue and gwayCount. The value
// points at the argument string itself, so the record does not free it, and that string must live
// as long as the record is used. Until the switch is given the pointer is null and the count 0, so
// test gway before reading gwayValue, as batch mode does. The Value and Count suffixes are spelled
// again in the parser's TALON_VALUE_ macros and in the table's action column, and must be changed
// there too.
#define TALON_FIELDS_STR(f) bool f; char* f##Value; int f##Count;
// The number lies in the record, so there is nothing to free. Its value cannot show whether the
// switch was given: "-goldcode 0" leaves goldcode true and goldcodeValue 0, while without the
// switch it is false and 0. Go by the flag. The timeout differs, since it is preset as given with
// 5000 and the login reads it without a test.
#define TALON_FIELDS_INT(f) bool f; int f##Value; int f##Count;
// The parser checks the number as a double against float's limits and then narrows it, so "-sym
// 27.5" gives symValue 27.5 exactly, while 0.1 becomes the nearest float. The table's range
// columns are enforced for INT and INTLIST only. A FLOAT row marked as ranged would show its
// bounds in the help without being held to them, until the parser gained a check for that kind.
#define TALON_FIELDS_FLOAT(f) bool f; float f##Value; int f##Count;
// The record owns the array but not the strings in it. The array has spare room and no closing
// null, so the count is its only limit: "-modcod 3/4 8PSK" fills 2 of 5 places. When the flag is
// set, at least the table's minimum is present, which is why the action of -addvprog, minimum 3,
// reads addvprogValues[2] without a test. Values past the minimum need one, as modcod() does for
// its second. Lowering a minimum means checking the action as well.
#define TALON_FIELDS_STRLIST(f) bool f; char** f##Values; int f##Count;
// Owned like the array of a STRLIST, with the numbers stored directly. Order and duplicates are
// kept: "-del 100 0x64" stores 100 twice with a count of 2. The pointer and the count belong
// together and are handed on together, as to delpidmpe_command() and eachValue(). The array is
// freed when the switch is repeated or the next parse begins, so a pointer to it must not be kept
// beyond that.
#define TALON_FIELDS_INTLIST(f) bool f; int* f##Values; int f##Count;

// A plain aggregate: assigning s_Cmdline{} clears every flag, pointer and count, which
// resetRecord() relies on. A copy shares the list arrays with the static record and is left with
// dangling pointers by the next parse. The record keeps neither the order of the switches nor
// their repetition; the last values given stand, and batch mode follows the order of the table. A
// new row in TALON_SWITCHES adds its members here, its parser row, its help entry and its batch
// action together, so the struct is not edited by hand.
struct s_Cmdline {
// Only the first two columns matter here, and the rest disappears in the variadic part. The kind
// is pasted to choose the field macro, so the row of -bsp turns into TALON_FIELDS_INT(bsp) and
// then into bool bsp, int bspValue and int bspCount. Since the action column is dropped, including
// this header does not require the functions it names; a file that expands the actions, as
// batch/Batch.cpp does, has to declare them all.
#define TALON_FIELDS(kind, f, ...) TALON_FIELDS_##kind(f)
    // Members come out in table order. The field column must hold a distinct C++ identifier, no
    // keyword, and none of the names it produces may clash with another row's or with argc and
    // argv below. Moving a row changes this layout and also when batch mode acts on the switch.
    // The parser does not mind, as it searches by name, and the help takes its order from the
    // anchors.
    TALON_SWITCHES(TALON_FIELDS)
#undef TALON_FIELDS
    int argc;     // number of leftover arguments
    // This is the caller's array with all switches and values still in it, not a list of the
    // leftovers, so argc is not its length. After a successful parse argc is 0 however many
    // arguments there were. With an empty vector it equals the argv passed in, because one step
    // further would lie beyond the closing null. The entries of secret switches point at the
    // private copies if hideSecretArguments() ran first.
    char** argv;  // the argument vector after the program name
};

// The pointer from argv[0], stored by parseCmdline() without a copy. It is null before the first
// parse and after one with an empty vector, so code that prints it has to test it; the parser's
// own messages put "talon" in its place. When the shell is selected, main does not call the
// parser, so code reached from there cannot count on a name being here.
extern char* Program;

// Moves the values of the secret switches (-pw, -setpassword) out of the
// argument strings: argv then points at private copies and the original
// memory, which other users can read in /proc/PID/cmdline, is zeroed.
void hideSecretArguments(int argc, char** argv);

// How a parse error ends the program (std::exit by default). A replacement
// must not return; fuzzers throw from it.
extern void (*cmdlineExit)(int status);

// True when the arguments select the interactive shell.
bool cliMode(int argc, char** argv);

// Parses the switches into the static record and returns it. On a malformed
// command line prints the parser's message to standard error and exits 1.
s_Cmdline* parseCmdline(int argc, char** argv);

// Prints the help text to standard error, pausing four times for a key when
// standard input and standard error are both terminals.
void verboseUsage();
// Prints the help text to `to`, with or without the pauses.
void printUsage(std::FILE* to, bool pauses);
// The switches' help order (indices in the table's order), from each row's
// anchor, with any problem of the anchors.
anchored::Order helpOrder();

// Takes the password from the environment variable TALON_PASSWORD, if set,
// and wipes it from the environment. environmentPassword() is then that
// password (nullptr when the variable was not set); it stands wherever -pw
// would.
void takeEnvironmentPassword();
// Gives nullptr until takeEnvironmentPassword() has run, even if the variable is set, so main
// calls that before either mode starts. The result points at static storage: do not free it, and
// do not hold it across another take. A variable that is set but empty yields an empty string
// rather than nullptr, and executeCommands() then goes on to the login instead of reporting a
// missing password. Batch mode asks for it only when -pw is absent, so with both given the switch
// wins.
const char* environmentPassword();

// Prints the invalid-switch line to standard error and exits 1.
[[noreturn]] void usage();

// Value readers: each takes the switch at argv[i] and returns the index of
// the last argument consumed.
int getStringOpt(int argc, char** argv, int i, char** value, int* count);
// Takes the first `min` strings whatever they look like, then more up to `max` until one begins
// with '-'. In "talon -modcod 3/4 -shlan" the switch is at 1, the string at 2 is taken, the one at
// 3 ends the list, and 2 is returned. *values must be null or an array from an earlier call,
// because it is freed first; the new array is then the caller's to free. Arguments beyond `max`
// are not consumed, and the parser looks at them again in their own right.
int getStringOpts(int argc, char** argv, int i, char*** values, int* count, int min, int max);
// The whole argument must be an integer by the base-0 rules, apart from white space around it:
// "0x1F" is 31, "12x" is refused. The argument is tested only as a number, so "-5" is a value here
// and not a switch. There is no error result; a missing, malformed or oversized value ends the
// program. The reader knows nothing of the table's bounds, so a caller with a range has to apply
// the range checks afterwards, as parseCmdline() does.
int getIntOpt(int argc, char** argv, int i, int* value, int* count);
// Ends at the first argument that is not an integer. In "talon -del 100 0x20 -shpid" it stores 100
// and 32 and returns 3, and the parser goes on with -shpid at 4. A number too large for an int is
// an error and does not simply end the list. On return *count lies between `min` and `max`.
// *values is then not null as long as `min` is at least 1, which holds for every list row of the
// table. The array is owned as with getStringOpts().
int getIntOpts(int argc, char** argv, int i, int** values, int* count, int min, int max);
// Accepts what strtod accepts, including exponents, so "27.5" and "2.75e1" are the same value;
// "27.5M" is refused for its trailing letter. Numbers that do not fit a float are refused as too
// large or too small, and 0 is allowed. No range check follows for this kind, so the batch
// operation is handed whatever passed here. *value and *count are written only once all tests have
// passed.
int getFloatOpt(int argc, char** argv, int i, float* value, int* count);

// Range checks: the first value above `max` (resp. below `min`) ends the
// program with the parser's message.
void checkIntLower(const char* option, const int* values, int count, int max);
// Bounds are inclusive: for -del, 0 and 8191 pass, -1 ends here and 8192 ends in checkIntLower().
// The message numbers the values from 1, so "-del 5 -1 7" is told that parameter 2 is too small. A
// single value is passed as an array with a count of 1, and a count of 0 passes. The parser runs
// checkIntLower() over the whole list first, so for "-del -1 9000" it complains of parameter 2,
// not of parameter 1.
void checkIntHigher(const char* option, const int* values, int count, int min);
