/*
 * Checks the talon command line from outside and from inside. The outer tests run the built
 * program, piped or on a pseudo-terminal, and compare its exit status and output character by
 * character with a table or a help file. The inner tests call parseCmdline, cliMode and
 * hideSecretArguments directly on argument vectors built from strings and look at the resulting
 * record. Where the parser is expected to exit, EXPECT_EXIT runs it in a child process, so the
 * test program itself survives.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch/Cmdline.h"
#include "support/Process.h"
#include "support/Pty.h"

namespace {

// Reads in binary, so line ends stay as stored. A file that cannot be opened gives an empty
// string, which is why the terminal help test asserts that the text is not empty before it
// compares.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Follows the message about an unknown option. The blank line and the single space at its end are
// part of the output and are compared too.
const char* const kUsage = "Invalid switch.  Type talon -help for a list of valid switches.\n\n ";

// One failing command line: args leaves out the program name, and err is the whole of standard
// error, not a part to search for.
struct ErrorCase {
    std::vector<std::string> args;
    std::string err;  // "%P" stands for the program path
};

// Every parser message, with the exit status 1 and nothing on standard output.
const ErrorCase kErrors[] = {
    // P1: unknown option, then the usage line.
    {{"-ip", "1.2.3.4", "-pw", "x", "-bogus"}, std::string("\n%P: unknown option `-bogus'\n\n") + kUsage},
    {{"-LIST"}, std::string("\n%P: unknown option `-LIST'\n\n") + kUsage},
    {{"-IP", "1.2.3.4"}, std::string("\n%P: unknown option `-IP'\n\n") + kUsage},
    {{"-shdev", "-"}, std::string("\n%P: unknown option `-'\n\n") + kUsage},
    // P2: leftovers; -add ends its list at abc.
    {{"-add", "100", "abc"}, "%P: There are 1 arguments not associated with any option\n"},
    {{"stray", "-shdev", "more"}, "%P: There are 2 arguments not associated with any option\n"},
    // P3: string missing.
    {{"-shdev", "-ip"}, "%P: missing string after option `-ip'\n"},
    // P4: too few values for a list.
    {{"-mpid", "239.1.1.1", "5000"}, "%P: option `-mpid' wants at least 3 parameters\n"},
    {{"-addpat", "5"}, "%P: option `-addpat' wants at least 2 parameters\n"},
    {{"-add"}, "%P: option `-add' wants at least 1 parameters\n"},
    // P6: int missing or malformed.
    {{"-usp"}, "%P: missing or malformed integer value after option `-usp'\n"},
    {{"-usp", "12x"}, "%P: missing or malformed integer value after option `-usp'\n"},
    {{"-timeout", ""}, "%P: missing or malformed integer value after option `-timeout'\n"},
    // P7: beyond the range of the value.
    {{"-usp", "99999999999999999999"},
     "%P: parameter `99999999999999999999' of option `-usp' to large to represent\n"},
    {{"-bsp", "4294967296"}, "%P: parameter `4294967296' of option `-bsp' to large to represent\n"},
    {{"-delpat", "1", "99999999999999999999"},
     "%P: parameter `99999999999999999999' of option `-delpat' to large to represent\n"},
    // P8: a list item that is not an integer, before min values were read.
    {{"-addpat", "5", "abc"}, "%P: parameter `abc' of `-addpat' should be an integer value\n"},
    {{"-addpat", "5", "-shpat"}, "%P: parameter `-shpat' of `-addpat' should be an integer value\n"},
    // P10: float missing or malformed.
    {{"-sym"}, "%P: missing or malformed float value after option `-sym'\n"},
    {{"-rfreq", "1.2.3"}, "%P: missing or malformed float value after option `-rfreq'\n"},
    // P11: float does not fit.
    {{"-sym", "1e40"}, "%P: parameter `1e40' of option `-sym' to large to represent\n"},
    {{"-sym", "-1e39"}, "%P: parameter `-1e39' of option `-sym' to large to represent\n"},
    {{"-sym", "1e-40"}, "%P: parameter `1e-40' of option `-sym' to small to represent\n"},
    {{"-sym", "1e-400"}, "%P: parameter `1e-400' of option `-sym' to small to represent\n"},
    // P12 and P13: ranges, upper bound tested first, position from 1.
    {{"-add", "9000"}, "%P: parameter 1 of option `-add' greater than max=8191\n"},
    {{"-add", "1", "2", "8192"}, "%P: parameter 3 of option `-add' greater than max=8191\n"},
    {{"-del", "-5", "9000"}, "%P: parameter 2 of option `-del' greater than max=8191\n"},
    {{"-del", "5", "-5"}, "%P: parameter 2 of option `-del' smaller than min=0\n"},
    {{"-timeout", "61"}, "%P: parameter 1 of option `-timeout' greater than max=60\n"},
    {{"-timeout", "0"}, "%P: parameter 1 of option `-timeout' smaller than min=1\n"},
    {{"-camwatchdog", "255"}, "%P: parameter 1 of option `-camwatchdog' greater than max=254\n"},
    {{"-goldcode", "262142"}, "%P: parameter 1 of option `-goldcode' greater than max=262141\n"},
    {{"-setisi", "0x100"}, "%P: parameter 1 of option `-setisi' greater than max=255\n"},
    {{"-setcipheriter", "0"}, "%P: parameter 1 of option `-setcipheriter' smaller than min=1\n"},
};

// Replaces every %P with the path under test. Each search starts again at the beginning, so the
// loop ends only because the path itself holds no %P.
std::string expand(std::string text) {
    const std::string program = TALON_BIN;
    for (size_t at; (at = text.find("%P")) != std::string::npos;) text.replace(at, 2, program);
    return text;
}

TEST(CommandLine, ParserMessagesAndExitStatus) {
    for (const ErrorCase& c : kErrors) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        // Names the arguments in each failure message, as all cases share the same checks.
        SCOPED_TRACE(joined);
        ProcessResult r = runProcess(TALON_BIN, c.args);
        // Status and output mean nothing after a timeout, so this ends the test at once, while the
        // checks below let the remaining cases run.
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, expand(c.err));
    }
}

// The help text without its pauses, as printed where nobody can press a key.
std::string withoutPauses(std::string text) {
    // The marker has ten characters and its line end is the eleventh, so the whole line disappears
    // and leaves no blank one.
    for (size_t at; (at = text.find("-- More --\n")) != std::string::npos;) text.erase(at, 11);
    return text;
}

TEST(CommandLine, HelpTextIsExactAndPausesFourTimesOnATerminal) {
    const std::string expected = readFile(std::string(TALON_TEST_DATA) + "/app/data/help.txt");
    ASSERT_FALSE(expected.empty());
    PtyProcess help(TALON_BIN, {"-help"});
    // Each round waits for the prompt, checks that nothing more is printed while no key is
    // pressed, and only then sends Enter. Help that ran on without waiting would fail at quietFor.
    for (int pause = 0; pause < 4; ++pause) {
        ASSERT_TRUE(help.waitFor("-- More --\r\n")) << pause;
        EXPECT_TRUE(help.quietFor(200)) << "no wait at pause " << pause;
        help.type("\n");
    }
    // Waits for the end of the text, which a fifth pause would hold back.
    ASSERT_TRUE(help.waitFor("  version: 1.9\r\n  "));
    EXPECT_EQ(help.wait(), 0);
    std::string seen = help.seen();
    // The terminal shows each key typed at a pause and ends lines with CR LF.
    for (size_t at; (at = seen.find("\r\n")) != std::string::npos;) seen.replace(at, 2, "\n");
    // Runs after the CR LF pairs have become single line ends, since it looks for two of them in a
    // row. The second one is the echo of the typed Enter; skipping 11 characters keeps the prompt
    // and its own line end, as the file has them.
    for (size_t at; (at = seen.find("-- More --\n\n")) != std::string::npos;) seen.erase(at + 11, 1);
    EXPECT_EQ(seen, expected);
}

TEST(CommandLine, HelpTextWithoutPausesWhenPiped) {
    const std::string expected = withoutPauses(readFile(std::string(TALON_TEST_DATA) + "/app/data/help.txt"));
    // Input and output are no terminal here, so the program must print straight through although
    // input is waiting to be read. The text still goes to standard error, and standard output
    // stays empty.
    ProcessResult r = runProcess(TALON_BIN, {"-help"}, "abc\n");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected);

    // -help wins over everything else on the line, and needs no receiver.
    r = runProcess(TALON_BIN, {"-ip", "127.0.0.1", "-pw", "x", "-shdev", "-help"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected);
}

TEST(CommandLine, MissingLoginSwitches) {
    // The switches themselves are valid, so this is no parser error: the status is 2 instead of 1,
    // and the message goes to standard output.
    ProcessResult r = runProcess(TALON_BIN, {"-shdev"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "\nMissing IP address or password for connection to Tarsin receiver.\n"
              "\nLogin unsuccessful.\n\n");
}

// In-process parsing: the values the record receives.
struct Args {
    // The strings that argv points into. An Args must therefore stay alive, and its words
    // unchanged, for as long as the parser's arguments are in use.
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w)) {
        // The program name must go in before any pointer is taken; inserting it afterwards would
        // move the strings and leave argv pointing at the wrong places.
        words.insert(words.begin(), "talon");
        for (std::string& s : words) argv.push_back(&s[0]);
        // Ends the vector with a null pointer, as main receives it. argc counts the words and so
        // leaves this entry out.
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** data() { return argv.data(); }
};

TEST(CommandLine, ParsedValues) {
    {
        // Integers follow the C prefixes: 0x20 is hexadecimal and gives 32, 010 is octal and gives
        // 8.
        Args a({"-add", "100", "0x20", "010"});
        s_Cmdline* c = parseCmdline(a.argc(), a.data());
        ASSERT_TRUE(c->add);
        ASSERT_EQ(c->addCount, 3);
        EXPECT_EQ(c->addValues[0], 100);
        EXPECT_EQ(c->addValues[1], 32);
        EXPECT_EQ(c->addValues[2], 8);
        // Default wait when -timeout is not given.
        EXPECT_TRUE(c->timeout);
        // The default is marked as present with one value, so the flag alone does not show that
        // the switch was typed. It also lies far above 60, the most that a typed value may be.
        EXPECT_EQ(c->timeoutValue, 5000);
        EXPECT_EQ(c->timeoutCount, 1);
        EXPECT_STREQ(Program, "talon");
    }
    {
        // The string reader takes the next argument whatever it looks like.
        Args a({"-ip", "10.0.0.1", "-pw", "-shdev"});
        s_Cmdline* c = parseCmdline(a.argc(), a.data());
        EXPECT_STREQ(c->pwValue, "-shdev");
        // The word was used up as the password, so it does not count as a switch as well.
        EXPECT_FALSE(c->shdev);
        EXPECT_STREQ(c->ipValue, "10.0.0.1");
    }
    {
        Args a({"-mpid", "239.1.1.1", "5000", "100", "200", "-shmap"});
        s_Cmdline* c = parseCmdline(a.argc(), a.data());
        // The address, the port and both PIDs form one list of strings; -shmap, coming after the
        // minimum of three, ends it.
        ASSERT_EQ(c->mpidCount, 4);
        EXPECT_STREQ(c->mpidValues[3], "200");
        EXPECT_TRUE(c->shmap);
    }
    {
        // The first min values of a string list are taken unconditionally.
        Args a({"-setip", "-1", "-2", "-3"});
        // The list needs two values, so -1 and -2 are taken as they stand. From the third word on,
        // a leading dash means a switch again, and -3 is not a known one.
        EXPECT_EXIT(parseCmdline(a.argc(), a.data()), ::testing::ExitedWithCode(1), "unknown option `-3'");
    }
    {
        // A negative number is a value of an int list, not a switch.
        Args a({"-delpat", "-5", "7", "-shpat", "-timeout", "60", "-sym", "27.5", "-modcod", "3/4", "8PSK"});
        // The list takes -5 and 7 and stops at -shpat, which is not a number. Unlike -del, which
        // refuses -5 as below its minimum, -delpat keeps it.
        s_Cmdline* c = parseCmdline(a.argc(), a.data());
        ASSERT_EQ(c->delpatCount, 2);
        EXPECT_EQ(c->delpatValues[0], -5);
        EXPECT_TRUE(c->shpat);
        EXPECT_EQ(c->timeoutValue, 60);
        EXPECT_FLOAT_EQ(c->symValue, 27.5f);
        ASSERT_EQ(c->modcodCount, 2);
        EXPECT_STREQ(c->modcodValues[1], "8PSK");
    }
    {
        // A later occurrence replaces the earlier one; lists stop at max.
        Args a({"-add", "1", "2", "-add", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
                "16", "17", "18", "19"});
        // The second -add starts afresh and takes 16 values, 3 to 18, which is its maximum. That
        // leaves 19 as the one stray argument of the message.
        EXPECT_EXIT(parseCmdline(a.argc(), a.data()), ::testing::ExitedWithCode(1),
                    "There are 1 arguments not associated with any option");
        // The count is 1 and not 3, so the values of the first -add are gone and not added to. The
        // blanks around 12 show that an integer may have spaces on both sides.
        Args b({"-add", "1", "2", "-add", "3", "-usp", " 12 "});
        s_Cmdline* c = parseCmdline(b.argc(), b.data());
        ASSERT_EQ(c->addCount, 1);
        EXPECT_EQ(c->addValues[0], 3);
        EXPECT_EQ(c->uspValue, 12);
    }
}

TEST(CommandLine, LongListsGrowWithoutLoss) {
    std::vector<std::string> words = {"-mpid", "239.1.1.1", "5000"};
    // With the address and the port this makes 64 values of more than 5000 characters each, over
    // 310000 in all, so storage of a small fixed size would not hold them. The leading number
    // makes each value different.
    for (int i = 0; i < 62; ++i) words.push_back(std::to_string(i) + std::string(5000, '7'));
    Args a(words);
    s_Cmdline* c = parseCmdline(a.argc(), a.data());
    ASSERT_EQ(c->mpidCount, 64);
    // Comparing the last value in full shows that neither its text nor its place was lost while
    // the list grew.
    EXPECT_EQ(std::string(c->mpidValues[63]), "61" + std::string(5000, '7'));

    std::vector<std::string> pats = {"-delpat"};
    for (int i = 0; i < 64; ++i) pats.push_back(std::to_string(i * 3));
    Args b(pats);
    c = parseCmdline(b.argc(), b.data());
    ASSERT_EQ(c->delpatCount, 64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(c->delpatValues[i], i * 3);
}

// True stands for the interactive shell. The table gives it for no arguments, for a lone address
// with four parts, and for lines with nothing but login switches, that is -ip, -pw and -timeout.
// Other switches, known or not, select a single command run.
TEST(CommandLine, ModeRule) {
    struct Case {
        std::vector<std::string> args;
        bool shell;
    } cases[] = {
        {{}, true},
        {{"10.1.1.5"}, true},
        {{"10.1.1"}, false},
        {{"-ip", "10.1.1.5", "-pw", "secret"}, true},
        {{"-ip", "10.1.1.5", "-pw", "secret", "-timeout", "5"}, true},
        {{"-ip", "10.1.1.5", "-pw", "secret", "-shdev"}, false},
        {{"-ip", "10.1.1.5"}, true},
        {{"-IP", "10.1.1.5"}, true},  // the parser rejects it later
        {{"-list"}, false},
        {{"-LIST"}, false},
        {{"-listing"}, false},
        {{"-list", "-shdev"}, false},
        {{"-shdev"}, false},
    };
    for (Case& c : cases) {
        Args a(c.args);
        // The message needs a substitute for the empty case, where args[0] does not exist.
        EXPECT_EQ(cliMode(a.argc(), a.data()), c.shell) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

}  // namespace

namespace {

// Linux shows a process's current arguments in this file, separated by null characters. The result
// is a std::string that keeps them, so find also searches beyond the first one.
std::string commandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(CommandLine, PasswordsNeverShowInTheProcessArguments) {
    // The help text waits for a key on a terminal, which leaves time to look
    // at the process.
    PtyProcess talon(TALON_BIN, {"-pw", "Sesame42", "-setpassword", "Newpass7", "-help"});
    // Once the prompt is there, the program has dealt with its arguments and is waiting for a key,
    // so the file can be read without a race.
    ASSERT_TRUE(talon.waitFor("-- More --"));
    const std::string seen = commandLineOf(talon.pid());
    EXPECT_EQ(seen.find("Sesame42"), std::string::npos);
    EXPECT_EQ(seen.find("Newpass7"), std::string::npos);
    // Guards the two checks above: an empty or unreadable file would pass them, but it would not
    // contain the switch's name.
    EXPECT_NE(seen.find("-setpassword"), std::string::npos);
    // One Enter for each of the four pauses, so that the program runs to its end.
    talon.type("\n\n\n\n");
    EXPECT_EQ(talon.wait(), 0);
}

TEST(CommandLine, HiddenSecretsParseAsBefore) {
    std::vector<std::string> words = {"talon", "-ip", "127.0.0.2", "-pw", "-shdev", "-setpassword", "abc"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    // Has to come before the parser. It overwrites the characters behind argv, which here are
    // those of words, so the effect can be seen there.
    hideSecretArguments(static_cast<int>(argv.size()), argv.data());
    // Six null characters for the six of -shdev: the value of -pw is blanked even though it looks
    // like a switch, and its length stays the same.
    EXPECT_EQ(words[4], std::string(6, '\0'));
    EXPECT_EQ(words[6], std::string(3, '\0'));
    s_Cmdline* c = parseCmdline(static_cast<int>(argv.size()), argv.data());
    // argv holds only null characters at this point, so the parser must get the value from what
    // hideSecretArguments kept.
    EXPECT_STREQ(c->pwValue, "-shdev");
    EXPECT_FALSE(c->shdev);
    EXPECT_STREQ(c->setpasswordValue, "abc");
}
