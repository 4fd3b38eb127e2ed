// The interactive shell driven on a real pseudo-terminal, and with piped
// input, against talon-sim.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/Scenario.h"
#include "shell/Shell.h"
#include "support/Process.h"
#include "support/Pty.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

// talon on the slave side of a pseudo-terminal; the test types on the master.
struct PtyShell : PtyProcess {
    // Fixes the program to talon and passes the rest on. Environment entries are written as
    // NAME=value, and the default adds none.
    explicit PtyShell(const std::vector<std::string>& args, const std::vector<std::string>& environment = {})
        : PtyProcess(TALON_BIN, args, environment) {}
};

// Walks one whole session: help before login, login with a password prompt, abbreviated and wrong
// commands, the pager, logout and exit. Each step waits for the expected output before the next
// keys are typed, so that they reach the prompt they are meant for. ASSERT is used where a miss
// would leave the later steps talking to the wrong state.
TEST(Shell, OnAPseudoTerminal) {
    // The "}" completes the scenario text that kVelmar begins; other fields could be added before
    // it.
    ScenarioSim sim(kVelmar + "}");
    ASSERT_TRUE(sim.ready());
    PtyShell shell({});
    ASSERT_TRUE(shell.waitFor("TALON Utility"));
    ASSERT_TRUE(shell.waitFor("TALON> "));
    // Enter sends a carriage return on a terminal, hence \r here and \n in the piped tests.
    shell.type("show version\r");
    EXPECT_TRUE(shell.waitFor("TALON Version 1.9"));
    shell.type("login ?\r");
    EXPECT_TRUE(shell.waitFor("Initiates connection to a receiver identified by the given IP address."));
    shell.type("login 127.0.0.2\r");
    ASSERT_TRUE(shell.waitFor("Password: "));
    shell.type("secret\r");
    ASSERT_TRUE(shell.waitFor("TALON 127.0.0.2> "));
    // Words may be shortened to a prefix: this runs show satellite.
    shell.type("sh sat\r");
    EXPECT_TRUE(shell.waitFor("Satellite Interface Settings:"));
    EXPECT_TRUE(shell.waitFor("Signal Strength:\t-40 dBm"));
    // The one setting changed in this session; the journal check at the end counts on exactly this
    // write.
    shell.type("lnb power off\r");
    EXPECT_TRUE(shell.waitFor("LNB powered off."));
    shell.type("bogus\r");
    EXPECT_TRUE(shell.waitFor("Invalid command \"bogus\""));
    // Five commands begin with this letter, so none can be chosen and the shell just returns to
    // its prompt.
    shell.type("s\r");  // show, set, save, symbolrate, sleep
    EXPECT_TRUE(shell.waitFor("TALON 127.0.0.2> "));
    shell.type("help\r");
    ASSERT_TRUE(shell.waitFor("Commands available:"));
    // The pager waits for a key after every 19 counted entries.
    int pauses = 0;
    // The number of pages isn't fixed: the loop ends when no pause shows up within 2 seconds, and
    // the limit of 10 keeps a pager that never ends from hanging the test.
    while (pauses < 10 && shell.waitFor("-- More --", 2000)) {
        ++pauses;
        shell.type(" ");
    }
    // Three pauses of 19 entries mean that at least 57 entries were listed.
    EXPECT_GE(pauses, 3);
    // The blanks around the name matter: without the last one the search would also hit the list
    // command.
    EXPECT_EQ(shell.seen().find("  li "), std::string::npos);  // li is not listed
    EXPECT_NE(shell.seen().find("Note 5: Only available on VelmarQ-Y receivers."), std::string::npos);
    shell.type("logout\r");
    EXPECT_TRUE(shell.waitFor("TALON> "));
    shell.type("exit\r");
    // A mistyped command earlier in an interactive session doesn't change the exit status, whereas
    // failed commands from a pipe give 3.
    EXPECT_EQ(shell.wait(), 0);
    EXPECT_TRUE(shell.terminalRestored());
    int writes = 0;
    // Requests marked "ignored" reached the simulator but changed nothing, so they are left out.
    // The defaults given to value() let entries without these fields pass through the test.
    for (const auto& l : sim.sim().journal())
        if (l.value("dir", "") == "in" && l.value("op", "") == "rf_write" && !l.contains("ignored")) ++writes;
    EXPECT_EQ(writes, 1);
}

TEST(Shell, EndOfInputAndIdleTimeOut) {
    {
        PtyShell shell({});
        ASSERT_TRUE(shell.waitFor("TALON> "));
        shell.type("\x04");  // Ctrl-D on an empty line
        EXPECT_EQ(shell.wait(), 0);
        EXPECT_TRUE(shell.terminalRestored());
    }
    // Shortens the real wait to 2 seconds, while the message keeps its fixed text of 600 seconds.
    // The 8-second limit below leaves room for start-up and the wait.
    PtyShell shell({}, {"TALON_TEST_IDLE_SECONDS=2"});
    ASSERT_TRUE(shell.waitFor("TALON> "));
    EXPECT_TRUE(shell.waitFor("No activity for 600 seconds.  Exiting.", 8000));
    EXPECT_EQ(shell.wait(), 0);
    EXPECT_TRUE(shell.terminalRestored());
}

TEST(Shell, PipedCommandsEndWithTheirInput) {
    ScenarioSim sim(kVelmar + "}");
    ASSERT_TRUE(sim.ready());
    auto start = Clock::now();
    // Address and password come as options, so the login takes nothing from the piped input, which
    // holds commands only. A failed command doesn't stop the ones after it: the second and third
    // fail, and the fourth still runs.
    ProcessResult r = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret"},
                                 "show device\nsymbolrate 27.5x\nlnb power\nadd pid mpe 100 0x200 abc 300\n", 30000);
    // Well below the 30-second limit of the process: the shell has to end because its input ended,
    // not because something timed out.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 10);
    EXPECT_EQ(r.status, 3);  // two of the commands failed
    // The exact text also shows that neither banner, prompt nor echo is written when input is a
    // pipe. In the last command the PIDs are read up to "abc", which leaves 100 and 0x200 and two
    // success lines; 300 is not reached.
    EXPECT_EQ(r.out,
              "\n\n\tDevice Type:\tVelmarQ Xtra\n\tMAC Address:\t02-7a-10-00-00-02\n\tDSP Firmware:\tVer. 2, Rev. 1"
              "\n\tCAM Firmware:\tVer. 0, Rev. 0\n\tFPGA Firmware:\tVer. 1, Rev. 0\n"
              "\nInvalid symbol rate specified.\n"
              "\nMust specify either \"on\" or \"off\".\n"
              "PID list saved successfully.\nPID list saved successfully.\n");
}

TEST(Shell, TerminalSignals) {
    {
        // Ctrl-Z under a job-control shell stops talon; after fg its commands
        // work again.
        PtyProcess bash("/bin/bash", {"--norc", "--noprofile", "-i"}, {"PS1=$ ", "TERM=dumb"});
        ASSERT_TRUE(bash.waitFor("$ "));
        bash.type(std::string(TALON_BIN) + "\r");
        ASSERT_TRUE(bash.waitFor("TALON> "));
        bash.type("\x1a");
        ASSERT_TRUE(bash.waitFor("Stopped"));
        ASSERT_TRUE(bash.waitFor("$ "));
        bash.type("fg\r");
        // Keys typed before talon has its terminal again would be read as a
        // line in the terminal's own mode: wait for bash to give it the
        // terminal (the job's name), then for talon's key-by-key mode.
        ASSERT_TRUE(bash.waitFor("talon\r\n"));
        ASSERT_TRUE(bash.waitForKeyByKeyInput());
        bash.type("show version\r");
        EXPECT_TRUE(bash.waitFor("TALON Version")) << bash.seen();
        // The first exit ends talon and gives the terminal back to bash; the second one ends bash
        // itself.
        bash.type("exit\r");
        ASSERT_TRUE(bash.waitFor("$ "));
        bash.type("exit\r");
        EXPECT_EQ(bash.wait(), 0);
    }
    // Ctrl-\ ends it like Ctrl-C, with the terminal restored.
    PtyShell shell({});
    ASSERT_TRUE(shell.waitFor("TALON> "));
    shell.type("\x1c");
    // The process must die from the signal rather than exit with a status, so that its parent sees
    // the real cause. The terminal still has to be put back before that.
    EXPECT_TRUE(shell.killedBy(SIGQUIT));
    EXPECT_TRUE(shell.terminalRestored());
}

// Signed requests the receiver got (a login tries a password with one).
int signedRequests(SimProcess& sim) {
    int n = 0;
    // Status requests are left out because they are sent without a password. Requests the
    // simulator ignored do count, unlike in the write count of the first test, since a wrong
    // password is an attempt too.
    for (const auto& l : sim.journal())
        if (l.value("dir", "") == "in" && l.value("op", "") != "status_request") ++n;
    return n;
}

TEST(Shell, PasswordPromptAbandonedAtOnce) {
    ScenarioSim sim(kVelmar + "}");
    ASSERT_TRUE(sim.ready());
    {
        // Ctrl-C at the start-up login's prompt: no password is tried, and
        // the shell goes on without a receiver.
        PtyShell shell({"127.0.0.2"});
        ASSERT_TRUE(shell.waitFor("Password: "));
        shell.type("\x03");
        ASSERT_TRUE(shell.waitFor("TALON> "));
        // An abandoned prompt must not be handled as an empty or wrong password, which would
        // report the attempts that remain.
        EXPECT_EQ(shell.seen().find("attempts left"), std::string::npos);
        // End of input (Ctrl-D) at the prompt of the login command.
        shell.type("login 127.0.0.2\r");
        ASSERT_TRUE(shell.waitFor("Password: "));
        // The same key ends the shell on an empty command line; at the password prompt it ends
        // only the login, and the command prompt comes back.
        shell.type("\x04");
        ASSERT_TRUE(shell.waitFor("TALON> "));
        shell.type("exit\r");
        EXPECT_EQ(shell.wait(), 0);
        EXPECT_TRUE(shell.terminalRestored());
    }
    // Standard input at its end: the login is abandoned, and the shell ends.
    ProcessResult r = runProcess(TALON_BIN, {"127.0.0.2"}, "", 30000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 3);  // the login failed
    EXPECT_EQ(r.out, "");
    // One simulator served the three abandoned logins, so this single count covers them together.
    EXPECT_EQ(signedRequests(sim.sim()), 0);
}

TEST(Shell, PasswordFromTheEnvironment) {
    ScenarioSim sim(kVelmar + "}");
    ASSERT_TRUE(sim.ready());
    PtyShell shell({"127.0.0.2"}, {"TALON_PASSWORD=secret"});
    ASSERT_TRUE(shell.waitFor("TALON 127.0.0.2> "));
    // The variable replaces the question altogether, and the check after it makes sure that the
    // password doesn't show on the screen either.
    EXPECT_EQ(shell.seen().find("Password: "), std::string::npos);
    EXPECT_EQ(shell.seen().find("secret"), std::string::npos);
    shell.type("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

// The lines of the "?" answer after `show`: every command below it.
const char* const kShowChoices =
    "  version              Display TALON version information.\r\n"
    "  device               Display device model and firmware information.\r\n"
    "  lan                  Display LAN interface settings.\r\n"
    "  satellite            Display satellite interface settings.\r\n"
    "  tuner                Display satellite interface settings.\r\n"
    "  traffic              Display traffic statistics for all interfaces.\r\n"
    "  lnb                  Display LNB control settings and status.\r\n"
    "  pids                 Display PIDs being processed and mapped. *See Note 1 below.\r\n"
    "  map                  Display destinations and PIDs mapped to them. *See Note 1 below.\r\n"
    "  pat                  Display contents of program association table (PAT). *See Note 1 below.\r\n"
    "  cam                  Display contents of CAM processing list. *See Note 2 below.\r\n"
    "  video                Displays information about video programs being forwarded. *See Note 1 below.\r\n"
    "  guide                Displays video program guide contents. *See Note 3 below.\r\n"
    "  programs             Displays information about video programs being forwarded. *See Note 3 below.\r\n"
    "  cipher               Display information about Cipher Saber configuration.  *See Note 5 below.\r\n";

TEST(Shell, QuestionMarkHelpFromAPipe) {
    // "help" gives the header, the listing and the notes; "?" the header,
    // the listing and the commands at its position, and runs nothing.
    ProcessResult help = runProcess(TALON_BIN, {}, "help\n");
    // The notes close the help text, so cutting there leaves the listing that each "?" answer
    // repeats. Taking it from a real run keeps the test free of a second copy of the whole
    // listing.
    const size_t notes = help.out.find("\r\nNote 1: ");
    ASSERT_NE(notes, std::string::npos);
    const std::string listing = help.out.substr(0, notes);
    // rfind() with position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(listing.rfind("\r\nCommands available:\r\n  help ", 0), 0u);

    ProcessResult r = runProcess(TALON_BIN, {}, "show ?\nSH ?\n?\nlnb line ?\n??\nshow version ?\n");
    EXPECT_EQ(r.status, 0);
    // The full set of first words. It includes li, which the help listing leaves out, and entries
    // without a description keep the padding of the name column.
    const std::string root =
        "  help                 Show available commands\r\n"
        "  quit                 Disconnect\r\n"
        "  history              Show a list of previously run commands\r\n"
        "  show                 \r\n  add                  \r\n  delete               \r\n"
        "  set                  \r\n  update               \r\n"
        "  login                Connect and log in to a Tarsin Receiver.\r\n"
        "  li                   Connect and log in to a Tarsin Receiver.\r\n"
        "  exit                 Exit TALON command line shell.\r\n"
        "  logout               Disconnect from a Tarsin Receiver.\r\n"
        "  reboot               Reboot the receiver.\r\n"
        "  list                 List all receivers on the local subnet.\r\n"
        "  save                 Save receiver configuration to a file.  save <file-name>\r\n"
        "  load                 Load receiver configuration from a file. load <file-name>\r\n"
        "  ip                   \r\n"
        "  gateway              Specify receiver default route/gateway.\r\n"
        "  unicast              \r\n  broadcast            \r\n"
        "  igmp                 Turn on/off IGMP on the receiver LAN interface.\r\n"
        "  symbolrate           Set receiver tuner's symbol rate in MSPS.\r\n"
        "  frequency            Set receive frequency in MHz.\r\n"
        "  mode                 Set mode of receiver to be either DVB-S or DVB-S2.\r\n"
        "  lnb                  \r\n  map                  \r\n  unmap                \r\n"
        "  cam                  \r\n"
        "  sleep                Sleeps given number of seconds.\r\n"
        "  gold                 \r\n"
        "  isi                  Enable or disable Input Stream Identifier (ISI) operation.  *See Note 4 below.\r\n"
        "  modcod               Set modulator MODCOD in use for signal being received. *See Note 4 below.\r\n"
        "  cipher               \r\n";
    EXPECT_EQ(r.out, listing + kShowChoices + listing + kShowChoices + listing + root + listing +
                         "  compensation         Turn on or off line compensation.\r\n" + listing +
                         "\nshow version\nDisplays the version of TALON software being run.\n");
}

// Too few words, too many, or a closing "?" give the same kind of answer. No receiver is given
// here, so a login check made first would show a different message.
TEST(Shell, MissingOrSurplusWordsShowTheUsage) {
    // Nothing runs: the usage comes before the login check.
    const std::pair<const char*, std::string> cases[] = {
        {"add pat 1", "\nadd pat <program-number> <pmt-pid>\nAdd an entry to receiver's program association table "
                      "(PAT).\n"},
        {"add pat 1 2 3", "\nadd pat <program-number> <pmt-pid>\nAdd an entry to receiver's program association "
                          "table (PAT).\n"},
        {"map pid 127.0.0.9 5000", "\nmap pid <ip-address> <port> <pid1> [<pid2>...]\nConfigure receiver to forward "
                                   "a stream identified by <pid> \nto the provided IP address and port.\n"},
        {"gold code", "\ngold <gold-code-value> \nSet modulator gold code in use for signal being received.\n"},
        {"delete dprogram", "\ndelete dprogram <Prog Number> \nDeletes configuration for processing a data program.\n"},
        {"cipher key", "\ncipher key <encryption-key-file>\nSpecifies file to load key used in Cipher Saber "
                       "encryption of receiver output.\n"},
        {"update firmware ?", "\nupdate firmware <firmware-code-file>\nUpdates receiver firmware using given code "
                              "file.\n"},
    };
    // The input and the expected output grow together, and one process handles them all, so the
    // order of the answers is checked as well.
    std::string input, expected;
    for (const auto& [line, usage] : cases) {
        input += std::string(line) + "\n";
        expected += usage;
    }
    ProcessResult r = runProcess(TALON_BIN, {}, input);
    // Showing a usage doesn't count as a failed command: the status stays 0 where a failure would
    // give 3.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

TEST(Shell, QuestionMarkHelpOnAPseudoTerminal) {
    PtyShell shell({});
    ASSERT_TRUE(shell.waitFor("TALON> "));
    // The header, then the listing, which pauses like the help command's.
    auto readListing = [&shell] {
        // A failed ASSERT leaves only this lambda; the test itself goes on with its next
        // statement.
        ASSERT_TRUE(shell.waitFor("\r\nCommands available:"));
        // The "cipher iterations" row is taken as the end of the listing. As long as it hasn't
        // come within 300 ms, the pager must be waiting for a key. At most 10 pages are turned.
        for (int pauses = 0; pauses < 10 && !shell.waitFor("  cipher iterations ", 300); ++pauses) {
            ASSERT_TRUE(shell.waitFor("-- More --"));
            shell.type(" ");
        }
    };
    shell.type("?");  // answered at once, without Enter
    readListing();
    ASSERT_TRUE(shell.waitFor("  li                   Connect and log in to a Tarsin Receiver."));
    ASSERT_TRUE(shell.waitFor("  cipher               "));
    ASSERT_TRUE(shell.waitFor("TALON> "));
    shell.type("show ");
    shell.type("?");
    readListing();
    ASSERT_TRUE(shell.waitFor("  version              Display TALON version information."));
    ASSERT_TRUE(shell.waitFor("  cipher               Display information about Cipher Saber configuration."));
    // The line is offered again, and nothing ran.
    ASSERT_TRUE(shell.waitFor("TALON> show "));
    // The search respects case: the help texts say "TALON version", and only the command's own
    // output has the capital V.
    EXPECT_EQ(shell.seen().find("TALON Version"), std::string::npos);
    // After a complete command, "?" asks the command for its usage.
    shell.type("version ?");
    EXPECT_TRUE(shell.waitFor("Displays the version of TALON software being run."));
    // Ctrl-U empties the line that was offered again after the help; otherwise "exit" would be
    // added to its text.
    shell.type("\x15");
    shell.type("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

TEST(Shell, WordReaders) {
    // Numbers follow the C prefixes: 0x20 is 32 and 010 is octal, so 8. A trailing blank is
    // accepted, while a fraction, a letter, an empty word or a number too big for an int gives -1.
    struct Case {
        const char* word;
        int result;  // of mygetIntOpt at index 0, not required
        int value;
    } cases[] = {{"27", 0, 27}, {"0x20", 0, 32}, {"010", 0, 8}, {"-5", 0, -5}, {"7 ", 0, 7},
                 {"27.5", -1, 0}, {"x", -1, 0}, {"", -1, 0}, {"99999999999", -1, 0}};
    for (const Case& c : cases) {
        // The casts fit the char** parameter. The words are string literals, so the readers must
        // not write to them.
        char* words[] = {const_cast<char*>(c.word)};
        int value = 0;
        EXPECT_EQ(mygetIntOpt(1, words, 0, &value, false), c.result) << c.word;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.word;
        }
    }
    char* none[] = {nullptr};
    int value = 0;
    // With a count of 0 the index is already past the end, so the null entry must not be looked
    // at.
    EXPECT_EQ(mygetIntOpt(0, none, 0, &value, false), -1);
    float real = 0;
    char* reals[] = {const_cast<char*>("27.5"), const_cast<char*>("27.5x")};
    EXPECT_EQ(mygetFloatOpt(2, reals, 0, &real, false), 0);
    EXPECT_FLOAT_EQ(real, 27.5f);
    // This reader accepts text after the number, although the symbolrate command refuses the same
    // word in the piped test.
    EXPECT_EQ(mygetFloatOpt(2, reals, 1, &real, false), 0);

    char* list[20];
    std::vector<std::string> numbers;
    for (int i = 0; i < 20; ++i) numbers.push_back(std::to_string(100 + i));
    // The pointers are taken in a second loop on purpose: a push_back may move the strings, and
    // pointers taken while the vector still grows would then be dangling.
    for (int i = 0; i < 20; ++i) list[i] = &numbers[static_cast<size_t>(i)][0];
    int* read = nullptr;
    // Twenty words are offered but 16 is the maximum, so the last one read is 100 + 15 = 115.
    EXPECT_EQ(mygetIntOpts(20, list, 0, &read, 1, 16), 16);
    EXPECT_EQ(read[15], 115);
    // The reader allocates the array and the caller has to release it with free(), not delete[].
    std::free(read);
    char* mixed[] = {const_cast<char*>("100"), const_cast<char*>("0x200"), const_cast<char*>("abc"),
                     const_cast<char*>("300")};
    // Reading stops at the first word that isn't a number: 100 and 0x200 (512) are returned, and
    // the 300 behind "abc" is left alone.
    EXPECT_EQ(mygetIntOpts(4, mixed, 0, &read, 1, 16), 2);
    EXPECT_EQ(read[1], 512);
    std::free(read);
    char* bad[] = {const_cast<char*>("abc")};
    // A first word that can't be read is an error, -1; no words at all give 0, which a caller has
    // to tell apart.
    EXPECT_EQ(mygetIntOpts(1, bad, 0, &read, 1, 16), -1);
    EXPECT_EQ(mygetIntOpts(0, bad, 0, &read, 1, 16), 0);
}

}  // namespace
