// The exit status of talon as a process against talon-sim: 0 done, 2 no
// session, 3 an operation failed; the compatibility rule; and the standard
// output of every case, which the status never changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/Scenario.h"
#include "link/Version.h"
#include "support/Process.h"

namespace {

using nlohmann::json;
using namespace e2e;

// Starts talon as a child process, mostly against a ScenarioSim, and compares its exit status and
// output streams with fixed text. The rows of statusCases feed one loop that runs each row twice,
// without and with the compatibility variable. The shell tests send commands through standard
// input and read the simulator's state to see which of them took effect. Two tests fork by hand,
// because they must inspect talon or hold its standard input open while it is still running.
struct StatusCase {
    const char* name;
    std::string receiver;  // scenario entry; empty: no receiver at all
    // The complete command line, login switches included, so that a row can leave out the password
    // or give a wrong one.
    std::vector<std::string> args;
    // Applies to the run without the compatibility variable; the second run must give 0 whatever
    // stands here.
    int status;
    std::string out;
};

const std::string kLogin = "\nLogin unsuccessful.\n\n";
// Built from kLogin during static initialisation, so kLogin has to stay above it.
const std::string kMissing = "\nMissing IP address or password for connection to Tarsin receiver.\n" + kLogin;

// kVelmar leaves its JSON object open, so each row that uses it adds "}" or a faults field that
// ends in one. Output is compared byte for byte, order included: in the -lnbpwr yes -shlnb row the
// LNB report comes before the error, although the refused switch was given first.
std::vector<StatusCase> statusCases() {
    // The process id keeps the name apart from other runs, and nothing here creates the file, so
    // -load finds none.
    const std::string missingFile = ::testing::TempDir() + "talon-exit-" + std::to_string(getpid()) + "-none.xml";
    const std::string noDirectory = ::testing::TempDir() + "talon-exit-no-such-dir/site.xml";
    return {
        {"reports printed", kVelmar + "}", {"-ip", "127.0.0.2", "-pw", "secret", "-shlnb"}, 0,
         "\n\tLNB Power:\t\tOn\n\tLNB Status:\t\tNormal\n\tVoltage Range:\t\t13-18v\n\tLong Line:\t\tOff\n"
         "\tPolarization:\t\tVertical/Right\n\t22KHz Tone:\t\tOff\n\n"},
        {"change acknowledged", kVelmar + "}", {"-ip", "127.0.0.2", "-pw", "secret", "-camwatchdog", "30"}, 0,
         "\n\nCAM watchdog interval changed successfully.\n"},
        {"wrong password", kVelmar + "}", {"-ip", "127.0.0.2", "-pw", "wrong", "-shsat"}, 2, kLogin},
        {"silent receiver", kVelmar + R"(, "faults": {"silent": true}})",
         {"-ip", "127.0.0.2", "-pw", "secret", "-timeout", "20", "-shsat"}, 2,
         "Unable to communicate with receiver at IP address 127.0.0.2\n.Error code: -1\n.\nLogin unsuccessful.\n\n"},
        {"no password", kVelmar + "}", {"-ip", "127.0.0.2", "-shsat"}, 2, kMissing},
        {"change not acknowledged", kVelmar + R"(, "faults": {"ignore_writes": 10}})",
         {"-ip", "127.0.0.2", "-pw", "secret", "-camwatchdog", "30"}, 3,
         "\n\n\aError changing CAM watchdog interval.\n"},
        {"value refused by the operation", kVelmar + "}", {"-ip", "127.0.0.2", "-pw", "secret", "-igmp", "maybe"}, 3,
         "\nIGMP configuration failed.\n\n"},
        {"switch skipped by the on/off rule", kVelmar + "}",
         {"-ip", "127.0.0.2", "-pw", "secret", "-lnbpwr", "yes", "-shlnb"}, 3,
         "\n\tLNB Power:\t\tOn\n\tLNB Status:\t\tNormal\n\tVoltage Range:\t\t13-18v\n\tLong Line:\t\tOff\n"
         "\tPolarization:\t\tVertical/Right\n\t22KHz Tone:\t\tOff\nError: must specify <on> or <off>\n\n"},
        {"PID skipped by the map rule", kVelmar + "}",
         {"-ip", "127.0.0.2", "-pw", "secret", "-mpid", "239.1.1.1", "5000", "x", "200"}, 3,
         "Invalid PID value specified for -mpid switch.\nPID mapped successfully.\n\n"},
        {"missing configuration file", kVelmar + "}", {"-ip", "127.0.0.2", "-pw", "secret", "-load", missingFile}, 3,
         "\nError loading configuration from file.\n\n"},
        {"save into a missing folder", kVelmar + "}", {"-ip", "127.0.0.2", "-pw", "secret", "-save", noDirectory}, 3,
         "\nError saving configuration.\n\n"},
        {"one failure among successes", kVelmar + "}",
         {"-ip", "127.0.0.2", "-pw", "secret", "-igmp", "maybe", "-camwatchdog", "30"}, 3,
         "\nIGMP configuration failed.\n\n\nCAM watchdog interval changed successfully.\n"},
        {"list with none", "", {"-list"}, 0, "No local receivers found.\n"},
    };
}

TEST(ExitStatus, TellsWhatHappened) {
    for (const StatusCase& c : statusCases()) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that each simulator is gone before the next row starts its
        // own at the same address. It stays null for a row without a receiver.
        std::unique_ptr<ScenarioSim> sim;
        if (!c.receiver.empty()) {
            sim = std::make_unique<ScenarioSim>(c.receiver);
            ASSERT_TRUE(sim->ready());
        }
        ProcessResult r = runProcess(TALON_BIN, c.args, "", 60000);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // Scripts written for the old rule get 0 and the same output.
        ProcessResult old = runProcess(TALON_BIN, c.args, "", 60000, {"TALON_ALWAYS_EXIT_ZERO=1"});
        // This run meets the same simulator as the first, with whatever that one changed. A row's
        // output must therefore be repeatable: setting the watchdog to 30 again still reports
        // success, and the ignore_writes fault must outlast both runs.
        EXPECT_EQ(old.status, 0);
        EXPECT_EQ(old.out, c.out);
    }
}

TEST(ExitStatus, CommandLineErrorsStayOne) {
    // The first element spells out its type so that the list's element type can be deduced; the
    // second then converts from plain braces.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-nosuch"}, {"-ip", "127.0.0.2", "-pw", "x", "-add", "9000"}}) {
        for (const char* compat : {"TALON_ALWAYS_EXIT_ZERO=0", "TALON_ALWAYS_EXIT_ZERO=1"}) {
            ProcessResult r = runProcess(TALON_BIN, args, "", 20000, {compat});
            EXPECT_EQ(r.status, 1) << args[0] << " " << compat;
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(ExitStatus, ShellWithPipedCommands) {
    ScenarioSim sim(kVelmar + "}");
    ASSERT_TRUE(sim.ready());
    // Every command succeeds: 0.
    ProcessResult ok = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret"}, "cam watchdog 30\nshow lnb\n", 60000);
    EXPECT_EQ(ok.status, 0);
    EXPECT_NE(ok.out.find("CAM watchdog interval changed successfully."), std::string::npos);
    // One command fails: 3, and the commands after it still ran.
    ProcessResult failed =
        runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret"}, "igmp maybe\ncam watchdog 31\n", 60000);
    EXPECT_EQ(failed.status, 3);
    EXPECT_NE(failed.out.find("IGMP configuration failed."), std::string::npos);
    // The first shell set 30, so 31 can only come from the command after the failed igmp.
    EXPECT_EQ(sim.sim().state("127.0.0.2")["tables"].value("cam_watchdog", 0), 31);
    // The start-up login fails: no shell, the batch status.
    ProcessResult refused = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "wrong"}, "show lnb\n", 60000);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, kLogin);
}

// The text of /proc/<pid>/cmdline and /proc/<pid>/environ, NULs kept.
std::string procFile(pid_t pid, const char* name) {
    // A file that can't be opened gives an empty string, not an error.
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Password, FromTheEnvironment) {
    ScenarioSim sim(kVelmar + "}");
    ASSERT_TRUE(sim.ready());
    ProcessResult r = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-camwatchdog", "30"}, "", 60000,
                                 {"TALON_PASSWORD=secret"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n\nCAM watchdog interval changed successfully.\n");
    EXPECT_EQ(r.err, "");
    // -pw wins over the environment.
    ProcessResult wrong = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "wrong", "-shlnb"}, "", 60000,
                                     {"TALON_PASSWORD=secret"});
    // Had the environment's correct password been used, the login would have succeeded.
    EXPECT_EQ(wrong.status, 2);
    for (const json& line : sim.sim().journal()) EXPECT_EQ(line.dump().find("secret"), std::string::npos);
    EXPECT_EQ(sim.sim().state("127.0.0.2")["tables"].value("cam_watchdog", 0), 30);

    // While talon waits for the shell's piped commands, its arguments and
    // environment no longer hold the password.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        // If the child kept this write end, talon would hold its own input open and never see the
        // end of it.
        close(input[1]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        // Set in the child only, so the test process's environment stays as it was.
        setenv("TALON_PASSWORD", "secret", 1);
        execl(TALON_BIN, TALON_BIN, "-ip", "127.0.0.2", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    std::string environ;
    // Before exec the file shows the test's own environment, then talon's with the password, then
    // the wiped one. Waiting for the name without the value skips the first two. The limit is 500
    // tries of 10 ms, about 5 seconds.
    for (int i = 0; i < 500; ++i) {
        environ = procFile(pid, "environ");
        if (environ.find("TALON_PASSWORD=") != std::string::npos &&
            environ.find("TALON_PASSWORD=secret") == std::string::npos)
            break;
        usleep(10000);
    }
    // An empty read would pass the next check too, so the variable's name must be present.
    EXPECT_NE(environ.find("TALON_PASSWORD="), std::string::npos);
    EXPECT_EQ(environ.find("secret"), std::string::npos);
    EXPECT_EQ(procFile(pid, "cmdline").find("secret"), std::string::npos);
    ASSERT_EQ(write(input[1], "show lnb\n", 9), 9);
    // End of input lets the shell finish; without it waitpid would block.
    close(input[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Help, NeverWaitsWhenPiped) {
    // Standard input stays open and silent: a pause would wait for ever.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        dup2(output[1], 2);
        close(input[1]);
        close(output[0]);
        execl(TALON_BIN, TALON_BIN, "-help", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    // The read loop ends only when no write end is left open, this copy included.
    close(output[1]);
    std::string text;
    char buffer[4096];
    // Drained before waitpid, so that a full pipe can't block the child.
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    // Kept open until talon has exited, so its input never ended during the run.
    close(input[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text.find("-- More --"), std::string::npos);
    EXPECT_NE(text.find("  version: "), std::string::npos);
}

TEST(Help, LongOptions) {
    ProcessResult help = runProcess(TALON_BIN, {"--help"});
    ProcessResult piped = runProcess(TALON_BIN, {"-help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // The long form writes to standard output what -help writes to standard error.
    EXPECT_EQ(help.out, piped.err);
    // Searching backwards from position 0 makes this a test of how the text starts.
    EXPECT_EQ(help.out.rfind("      talon -ip <ip-address> -pw <password> [ optional switches ]\n", 0), 0u);

    for (const char* program : {TALON_BIN, TALON_SIM_BIN}) {
        ProcessResult version = runProcess(program, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.err, "");
        // The part after the last slash; without a slash, npos + 1 wraps to 0 and keeps the whole
        // string.
        const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
        EXPECT_EQ(version.out, name + " " + TALON_VERSION + "\n");
    }
}

}  // namespace
