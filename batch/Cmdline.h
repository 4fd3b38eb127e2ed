// Command-line switches: the record of parsed switches, the mode rule, the
// parser and the help text.
#pragma once

#include <cstdio>

// The kinds of value a switch takes.
enum class SwitchKind { FLAG, STR, INT, FLOAT, STRLIST, INTLIST };

// The switch table, in the order in which batch mode acts on the switches.
// Columns: value kind, record field, switch name, minimum and maximum number
// of values, whether the parser enforces a value range and its bounds,
// whether the help pauses after this switch's help line, the help text, an
// extra value line (nullptr for none), the switch's place in the help
// listing, and what batch mode does for it (an expression over the record
// `c`; none() for the switches of the login and the ones acted on first).
#define TALON_SWITCHES(X)                                                                                             \
    X(FLAG, help, "-help", 0, 0, false, 0, 0, false,                                                                  \
      "Display help on available switches", nullptr, 4,                                                               \
      none())                                                                                                         \
    X(FLAG, list, "-list", 0, 0, false, 0, 0, false,                                                                  \
      "Display list of receivers on the local subnet.", nullptr, 6,                                                   \
      none())                                                                                                         \
    X(STR, ip, "-ip", 1, 1, false, 0, 0, false,                                                                       \
      "IP Address of receiver to communicate with", nullptr, 0,                                                       \
      none())                                                                                                         \
    X(STR, pw, "-pw", 1, 1, false, 0, 0, false,                                                                       \
      "Configuration password of Tarsin receiver", nullptr, 1,                                                        \
      none())                                                                                                         \
    X(INT, timeout, "-timeout", 1, 1, true, 1, 60, false,                                                             \
      "Number of milliseconds to wait for login response from Tarsin receiver", "default: `5000'", 2,                 \
      none())                                                                                                         \
    X(STRLIST, setip, "-setip", 2, 2, false, 0, 0, false,                                                             \
      "Set receiver's IP address and netmask  \n\t\t  eg. -setip 192.168.0.1 255.255.255.0 ", nullptr, 11,            \
      none())                                                                                                         \
    X(STR, gway, "-gway", 1, 1, false, 0, 0, false,                                                                   \
      "Set the default route (gateway) of receiver", nullptr, 13,                                                     \
      gateway_command(c->gwayValue))                                                                                  \
    X(STR, igmp, "-igmp", 1, 1, false, 0, 0, false,                                                                   \
      "Control IGMP mode of operation on LAN interface by specifying 'on' or 'off'", nullptr, 17,                     \
      igmp_command(c->igmpValue))                                                                                     \
    X(FLAG, shlan, "-shlan", 0, 0, false, 0, 0, false,                                                                \
      "Display current network settings including default gateway", nullptr, 12,                                      \
      showlaninterface_command())                                                                                     \
    X(FLAG, shsat, "-shsat", 0, 0, false, 0, 0, false,                                                                \
      "Display satellite interface settings and signal quality", nullptr, 20,                                         \
      showsatelliteinterface_command())                                                                               \
    X(FLAG, shtun, "-shtun", 0, 0, false, 0, 0, false,                                                                \
      "Display satellite interface settings and signal quality", nullptr, 21,                                         \
      showsatelliteinterface_command())                                                                               \
    X(FLAG, shlnb, "-shlnb", 0, 0, false, 0, 0, false,                                                                \
      "Display LNB settings and status", nullptr, 29,                                                                 \
      showlnb_command())                                                                                              \
    X(FLAG, shdev, "-shdev", 0, 0, false, 0, 0, false,                                                                \
      "Displays information about the receiver.", nullptr, 9,                                                         \
      showdevice_command())                                                                                           \
    X(INT, bsp, "-bsp", 1, 1, false, 0, 0, false,                                                                     \
      "Set destination port for broadcast status packets", nullptr, 16,                                               \
      bsp_command(c->bspValue))                                                                                       \
    X(INT, usp, "-usp", 1, 1, false, 0, 0, false,                                                                     \
      "Set destination port for unicast status packets", nullptr, 15,                                                 \
      usp_command(c->uspValue))                                                                                       \
    X(STR, usa, "-usa", 1, 1, false, 0, 0, false,                                                                     \
      "Set destination address for unicast status packets", nullptr, 14,                                              \
      usa_command(c->usaValue))                                                                                       \
    X(FLOAT, sym, "-sym", 1, 1, false, 0, 0, false,                                                                   \
      "Set symbol rate in mega symbols per second (MSPS)", nullptr, 18,                                               \
      sym_command(c->symValue))                                                                                       \
    X(FLOAT, rfreq, "-rfreq", 1, 1, false, 0, 0, false,                                                               \
      "Sets the receive frequency in megahertz (MHz)", nullptr, 19,                                                   \
      rfreq_command(c->rfreqValue))                                                                                   \
    X(STR, lnbpwr, "-lnbpwr", 1, 1, false, 0, 0, false,                                                               \
      "Controls whether receiver provides power to LNB by specifying 'on' or 'off'.", nullptr, 23,                    \
      onOff(c->lnbpwrValue, lnbpower_command))                                                                        \
    X(STR, lnbv, "-lnbv", 1, 1, false, 0, 0, true,                                                                    \
      "Used to specify voltage range used to control LNB by specifying '11-15v' or '13-18v'.", nullptr, 24,           \
      lnbvoltage_command(c->lnbvValue))                                                                               \
    X(STR, lnblc, "-lnblc", 1, 1, false, 0, 0, false,                                                                 \
      "Configure receiver to enable long line compensation mode by specifying 'on' or 'off'.", nullptr, 26,           \
      onOff(c->lnblcValue, linecompensation_command))                                                                 \
    X(STR, lnbpol, "-lnbpol", 1, 1, false, 0, 0, false,                                                               \
      "Select polarization of LNB as 'horizontal', 'left', 'vertical' or 'right'.", nullptr, 25,                      \
      lnbpolarization_command(c->lnbpolValue))                                                                        \
    X(STR, lnbt, "-lnbt", 1, 1, false, 0, 0, false,                                                                   \
      "Turns on or off the receiver's LNB control tone by specifying 'on' or 'off'.", nullptr, 27,                    \
      onOff(c->lnbtValue, lnbtone_command))                                                                           \
    X(STR, lnbtf, "-lnbtf", 1, 1, false, 0, 0, false,                                                                 \
      "Sets the frequency of the LNB control tone by specifying '22KHz' or '44KHz'.", nullptr, 28,                    \
      lnbtonefreq_command(c->lnbtfValue))                                                                             \
    X(STR, recm, "-recm", 1, 1, false, 0, 0, false,                                                                   \
      "Sets operating mode of receiver as either 'DVB-S' or 'DVB-S2'.", nullptr, 30,                                  \
      receivermode_command(c->recmValue))                                                                             \
    X(INTLIST, del, "-del", 1, 16, true, 0, 8191, false,                                                              \
      "Deletes packet identifiers containing MPE data from list processed by the receiver.", nullptr, 32,             \
      delpidmpe_command(c->delValues, c->delCount))                                                                   \
    X(INTLIST, add, "-add", 1, 16, true, 0, 8191, false,                                                              \
      "Specifies DVB packet identifiers containing MPE data to be processed by the receiver.", nullptr, 31,           \
      addpidmpe_command(c->addValues, c->addCount))                                                                   \
    X(FLAG, shpid, "-shpid", 0, 0, false, 0, 0, false,                                                                \
      "Display list of packet identifiers to be processed by the receiver", nullptr, 33,                              \
      showpids_command())                                                                                             \
    X(FLAG, shtraf, "-shtraf", 0, 0, false, 0, 0, false,                                                              \
      "Display traffic statistics for the satellite and Ethernet interfaces.", nullptr, 22,                           \
      showtraffic_command())                                                                                          \
    X(STR, setpassword, "-setpassword", 1, 1, false, 0, 0, false,                                                     \
      "Change the login password for the Tovik to a new value", nullptr, 3,                                           \
      setpassword_command(c->setpasswordValue))                                                                       \
    X(STRLIST, mpid, "-mpid", 3, 64, false, 0, 0, false,                                                              \
      "Maps packets with given identifier to the provided IP address and port.", nullptr, 34,                         \
      mapPids(c->mpidValues, c->mpidCount, "-mpid", mappid_command))                                                  \
    X(STRLIST, umpid, "-umpid", 3, 64, false, 0, 0, false,                                                            \
      "Deletes the mapping identified by the specified PID, IP address and port.", nullptr, 35,                       \
      mapPids(c->umpidValues, c->umpidCount, "-umpid", unmappid_command))                                             \
    X(FLAG, shmap, "-shmap", 0, 0, false, 0, 0, false,                                                                \
      "Shows mapped destinations with their PIDs.", nullptr, 36,                                                      \
      showmap_command())                                                                                              \
    X(INTLIST, addpat, "-addpat", 2, 2, false, 0, 0, false,                                                           \
      "Adds a program association table entry for the provided program number and PID.", nullptr, 40,                 \
      addpat_command(c->addpatValues[0], c->addpatValues[1], true))                                                   \
    X(INTLIST, delpat, "-delpat", 1, 64, false, 0, 0, false,                                                          \
      "Deletes the PAT entries for the given program numbers.", nullptr, 41,                                          \
      eachValue(c->delpatValues, c->delpatCount, delpatOne))                                                          \
    X(FLAG, shpat, "-shpat", 0, 0, false, 0, 0, false,                                                                \
      "Displays the program association table.", nullptr, 42,                                                         \
      showpat_command())                                                                                              \
    X(INTLIST, addcam, "-addcam", 1, 32, false, 0, 0, false,                                                          \
      "Identifies programs to be processed by the CAM by specifying one or more program numbers.", nullptr, 43,       \
      eachValue(c->addcamValues, c->addcamCount, addcamOne))                                                          \
    X(INTLIST, delcam, "-delcam", 1, 32, false, 0, 0, false,                                                          \
      "Deletes programs being processed by the CAM by specifying one or more program numbers.", nullptr, 44,          \
      eachValue(c->delcamValues, c->delcamCount, delcamOne))                                                          \
    X(FLAG, shcam, "-shcam", 0, 0, false, 0, 0, false,                                                                \
      "Displays list of program numbers being processed by the CAM.", nullptr, 45,                                    \
      showcam_command())                                                                                              \
    X(STR, save, "-save", 1, 1, false, 0, 0, false,                                                                   \
      "Save current receiver configuration to the given file name.", nullptr, 7,                                      \
      save_command(c->saveValue))                                                                                     \
    X(STR, load, "-load", 1, 1, false, 0, 0, false,                                                                   \
      "Load receiver configuration from the given file name.", nullptr, 8,                                            \
      load_command(c->loadValue))                                                                                     \
    X(STRLIST, addvid, "-addvid", 8, 9, false, 0, 0, true,                                                            \
      "Configure forwarding components of a video stream to an IP/port destination.", nullptr, 37,                    \
      addVideo(c->addvidValues, c->addvidCount))                                                                      \
    X(STRLIST, delvid, "-delvid", 3, 3, false, 0, 0, false,                                                           \
      "Delete configuration forwarding video stream components to an IP/port destination.", nullptr, 38,              \
      delvideoprogram_command(c->delvidValues[0], std::atoi(c->delvidValues[1]), std::atoi(c->delvidValues[2])))      \
    X(FLAG, shvid, "-shvid", 0, 0, false, 0, 0, false,                                                                \
      "Displays list of video programs being forwarded.", nullptr, 39,                                                \
      showvideo_command())                                                                                            \
    X(FLAG, reboot, "-reboot", 0, 0, false, 0, 0, false,                                                              \
      "Tell the receiver to reboot", nullptr, 5,                                                                      \
      reboot_command())                                                                                               \
    X(FLAG, xmlstatus, "-xmlstatus", 0, 0, false, 0, 0, true,                                                         \
      "Displays receiver status in XML stream.", nullptr, 10,                                                         \
      xmlStatus_command())                                                                                            \
    X(STRLIST, addvprog, "-addvprog", 3, 64, false, 0, 0, false,                                                      \
      "Forwards video programs with given identifier to the provided IP address and port.", nullptr, 47,              \
      addVProgram_command(std::atoi(c->addvprogValues[0]), c->addvprogValues[1], std::atoi(c->addvprogValues[2])))    \
    X(STRLIST, delvprog, "-delvprog", 3, 64, false, 0, 0, false,                                                      \
      "Stops the forwarding of a video program with given identifier and destination specified by an " "IP address and port.", nullptr, 48, \
      delVProgram_command(std::atoi(c->delvprogValues[0]), c->delvprogValues[1], std::atoi(c->delvprogValues[2])))    \
    X(INT, adddprog, "-adddprog", 1, 1, false, 0, 0, false,                                                           \
      "Configures processing of data in the given program.", nullptr, 49,                                             \
      addVProgram_command(c->adddprogValue, "0.0.0.0", 0))                                                            \
    X(INT, deldprog, "-deldprog", 1, 1, false, 0, 0, true,                                                            \
      "Stops the processing of data in the given program.", nullptr, 50,                                              \
      delVProgram_command(c->deldprogValue, "0.0.0.0", 0))                                                            \
    X(FLAG, shvprog, "-shvprog", 0, 0, false, 0, 0, false,                                                            \
      "Displays video programs being forwarded.", nullptr, 51,                                                        \
      showPrograms_command())                                                                                         \
    X(FLAG, shguide, "-shguide", 0, 0, false, 0, 0, false,                                                            \
      "Displays received program guide.", nullptr, 52,                                                                \
      showGuide_command())                                                                                            \
    X(INT, goldcode, "-goldcode", 1, 1, true, 0, 262141, false,                                                       \
      "Modulator gold code in use for signal being received.", nullptr, 53,                                           \
      setGoldCode_command(c->goldcodeValue))                                                                          \
    X(INT, camwatchdog, "-camwatchdog", 1, 1, true, 0, 254, false,                                                    \
      "CAM watchdog interval in seconds.", nullptr, 46,                                                               \
      setCAMWatchdog_command(c->camwatchdogValue))                                                                    \
    X(STR, isi, "-isi", 1, 1, false, 0, 0, false,                                                                     \
      "Controls whether Input Stream Identifier (ISI) filtering is done.  Specify 'on' or 'off'.", nullptr, 54,       \
      onOff(c->isiValue, isi_command))                                                                                \
    X(INT, setisi, "-setisi", 1, 1, true, 0, 255, false,                                                              \
      "Specifies Input Stream Identifier (ISI) value to use for filtering.", nullptr, 55,                             \
      setISI_command(c->setisiValue))                                                                                 \
    X(STRLIST, modcod, "-modcod", 1, 2, false, 0, 0, false,                                                           \
      "MODCOD in use for received DVB-S2 signal.", nullptr, 56,                                                       \
      modcod(c->modcodValues, c->modcodCount))                                                                        \
    X(STR, setcipherkey, "-setcipherkey", 1, 1, false, 0, 0, false,                                                   \
      "Loads the key used for Cipher Saber encryption of output from the given file.", nullptr, 57,                   \
      setCipher_command(c->setcipherkeyValue))                                                                        \
    X(INT, setcipheriter, "-setcipheriter", 1, 1, true, 1, 5, false,                                                  \
      "Sets the number of iterations to use Cipher Saber encryption processing.", nullptr, 58,                        \
      setCipherIterations_command(c->setcipheriterValue))                                                             \
    X(FLAG, shcipher, "-shcipher", 0, 0, false, 0, 0, false,                                                          \
      "Displays information about the Cipher Saber settings.", nullptr, 59,                                           \
      showcipher_command())                                                                                           \
    X(STR, updatefirmware, "-updatefirmware", 1, 1, false, 0, 0, false,                                               \
      "Loads new firmware from given file into receiver.", nullptr, 60,                                               \
      updateFirmware_command(c->updatefirmwareValue))

// One group of fields per switch: the presence flag, then for switches with
// values the value (or list) and the number of values taken.
#define TALON_FIELDS_FLAG(f) bool f;
// The value is a borrowed pointer, not a copy: getStringOpt stores argv[i + 1] itself. It stays
// good as long as the argument strings do and must not be freed. For -pw and -setpassword it
// points at the private copies, provided hideSecretArguments ran first. The -ip row expands to
// bool ip; char* ipValue; int ipCount;. Without the switch the pointer is null and the count 0, so
// test the flag before using the value.
#define TALON_FIELDS_STR(f) bool f; char* f##Value; int f##Count;
// Zero is what the value holds when the switch is absent, and it can also be a legal value:
// -setisi accepts 0 to 255. Only the flag tells the two apart, so code that acts on a switch must
// look at c->setisi and not at c->setisiValue. The timeout is the exception, since parseCmdline
// presets its flag, value and count before reading the arguments.
#define TALON_FIELDS_INT(f) bool f; int f##Value; int f##Count;
// Filled from a double that getFloatOpt has checked against the limits of float, so narrowing it
// does not overflow. The table's range columns have no effect on this kind: parseCmdline runs the
// range checks for INT and INTLIST only, while the help and the manual would still print a range.
// A FLOAT row that needs bounds therefore needs a check in the parser or in its action.
#define TALON_FIELDS_FLOAT(f) bool f; float f##Value; int f##Count;
// The array is allocated by the parser and owned by the record; its elements are borrowed argument
// strings. It has no null at the end, so the count is the only bound. An index below the row's
// minimum is good whenever the flag is set, as with setipValues[0] and [1] for a row of 2 to 2.
// Above it the count must be asked first: modcodValues[1] exists only when modcodCount is 2, and
// the telex value of -addvid only when there are 9.
#define TALON_FIELDS_STRLIST(f) bool f; char** f##Values; int f##Count;
// Owned and bounded like the string list, but the elements are the converted numbers themselves.
// "-del 100 0x20" gives delValues {100, 32} and delCount 2. For a ranged row, each element has
// been checked by the time parseCmdline returns. An absent switch leaves a null pointer and a
// count of 0, which a loop over the count handles without a special case, while a direct index
// does not.
#define TALON_FIELDS_INTLIST(f) bool f; int* f##Values; int f##Count;

// A plain aggregate on purpose of use: the parser clears it by assigning s_Cmdline{}, which sets
// every flag to false and every pointer to null. It has no destructor, so it does not release its
// lists; the parser does that before the next parse. A copy shares the arrays with the original
// and is left with dangling pointers once another parse has freed them. Giving a member a
// constructor or an owning type would change these rules.
struct s_Cmdline {
// The kind picks the field macro by token pasting: X(STR, gway, ...) becomes
// TALON_FIELDS_STR(gway). The other columns vanish into the variadic part, so the action
// expressions are not compiled here and this header needs no command declarations. A new value
// kind needs a TALON_FIELDS_ macro here, a TALON_VALUE_ macro in the parser, and a case in each
// switch statement over the kinds: the parser's, the help's and the manual's.
#define TALON_FIELDS(kind, f, ...) TALON_FIELDS_##kind(f)
    // One table row is enough to add a switch: the same list yields these fields, the parser's
    // row, the help and manual entries and the step in executeCommands. The field column must be a
    // valid identifier that does not collide with another row's names, including those made with
    // Value, Values and Count, nor with argc and argv below. The field order follows the table,
    // but the parser reaches the fields by name, so moving a row changes the order of execution
    // and not the parsing.
    TALON_SWITCHES(TALON_FIELDS)
#undef TALON_FIELDS
    int argc;     // number of leftover arguments
    // Points into the caller's vector, one past the program name, and is not a copy. The parser
    // removes nothing from it, so it still holds the switches and their values, and argc above is
    // not its length. Since parseCmdline ends the program when words are left over, argc is 0 in a
    // record that it returns.
    char** argv;  // the argument vector after the program name
};

// The prefix of the parser's messages. It is null until parseCmdline sets it to argv[0], and the
// messages say "talon" while it is null, as when a reader is called on its own. It borrows the
// string, so argv[0] must stay alive as long as messages can be printed.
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

// Takes the password from the environment variable TALON_PASSWORD, if set,
// and wipes it from the environment. environmentPassword() is then that
// password (nullptr when the variable was not set); it stands wherever -pw
// would.
void takeEnvironmentPassword();
// Gives a pointer into storage kept by the parser's file; do not free it, and do not keep it
// across another takeEnvironmentPassword. Before that call it is nullptr even if the variable is
// set, so main takes the password before choosing a mode. In batch mode -pw comes first:
// executeCommands asks here only when c->pw is false, and a nullptr then leads to the message
// about the missing address or password.
const char* environmentPassword();

// Prints the invalid-switch line to standard error and exits 1.
[[noreturn]] void usage();

// Value readers: each takes the switch at argv[i] and returns the index of
// the last argument consumed.
int getStringOpt(int argc, char** argv, int i, char** value, int* count);
// *values must be null or an array from malloc or realloc, because the reader frees it before it
// starts; an uninitialized pointer would crash. Afterwards the caller owns the new array but not
// the strings in it. Fewer than min remaining arguments end the program. At most max are taken, so
// in "-setip A B C" the result is the index of B, and C is left for the caller to judge. *count is
// written only at the end.
int getStringOpts(int argc, char** argv, int i, char*** values, int* count, int min, int max);
// Accepts the base-0 forms, with blanks around the number. *value and *count are written only for
// a number that fits an int; otherwise the call does not return. No range is applied here: the
// caller follows up with checkIntLower and checkIntHigher, as parseCmdline does for ranged rows.
// With the switch at index 4 the result is 5, and a loop that then adds one goes on at 6.
int getIntOpt(int argc, char** argv, int i, int* value, int* count);
// The same ownership rule as for string lists holds for *values. The list ends at max numbers, at
// the end of the arguments or at the first one that is no integer, whichever comes first; that
// argument is not consumed. Ending before min is an error, and so is a number too large for an int
// at any place in the list. For "-addcam 5 6 -shcam" with the switch at index 1 the count is 2 and
// the result 3.
int getIntOpts(int argc, char** argv, int i, int** values, int* count, int min, int max);
// Reads with strtod, so "27.5" and "2.75e1" give the same value, and blanks may follow the number.
// The text is converted as double first, which lets the reader tell a value too large or too small
// for float from a malformed one and name the reason. As with the other single-value readers,
// *value and *count stay untouched unless the conversion succeeds.
int getFloatOpt(int argc, char** argv, int i, float* value, int* count);

// Range checks: the first value above `max` (resp. below `min`) ends the
// program with the parser's message.
void checkIntLower(const char* option, const int* values, int count, int max);
// Both bounds are inclusive: with -goldcode, 0 and 262141 pass and -1 fails here. A single value
// is checked by passing its address with a count of 1, and a count of 0 passes without reading
// anything. The two checks do not depend on each other; parseCmdline runs the upper one first, so
// a list with faults on both sides is reported for its value above the maximum.
void checkIntHigher(const char* option, const int* values, int count, int min);
