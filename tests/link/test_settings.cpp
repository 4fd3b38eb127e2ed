/*
 * Checks how site settings replace the built-in ones and how bad input is refused. Two tests call
 * settings::parse on text in memory, starting from settings::defaults(), and look at the changed
 * Values or the exact error. The last one writes real files, hands their paths to the built
 * program as TALON_SETTINGS, and compares exit status and error output. Its regular files share
 * one path, so each write replaces what the step before left there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "link/Bytes.h"
#include "link/Settings.h"
#include "support/Process.h"

namespace {

TEST(Settings, DefaultsAndOverride) {
    settings::Values v = settings::defaults();
    EXPECT_EQ(v.macPrefix, "02-7a-10");
    EXPECT_EQ(bytes::toHex(v.sharedKey, 16), "3a915c07e248b61d70cf23945ba80e66");
    EXPECT_EQ(v.fixedKeyAddend, 0x6a09e667u);
    EXPECT_EQ(bytes::toHex(v.resetCode, 4), "52535421");
    EXPECT_EQ(bytes::toHex(v.factoryResetCode, 4), "46525354");
    EXPECT_EQ(v.loaderToken, "TLNLOADER");

    std::string error;
    // One text covers the accepted forms: a comment line, a blank line, leading spaces, an equals
    // sign with or without spaces, and a comment after a value.
    ASSERT_TRUE(settings::parse("# site values\n\n  mac_prefix = 0A-0B-0C  # ours\nreset_code=01020304\n"
                                "loader_token = ABCDEFGHI\n",
                                "test", v, error))
        << error;
    // The hex digits come back in lower case, the same form as the default prefix.
    EXPECT_EQ(v.macPrefix, "0a-0b-0c");
    EXPECT_EQ(bytes::toHex(v.resetCode, 4), "01020304");
    EXPECT_EQ(v.loaderToken, "ABCDEFGHI");
    EXPECT_EQ(bytes::toHex(v.sharedKey, 16), "3a915c07e248b61d70cf23945ba80e66");  // untouched
}

TEST(Settings, ErrorsNameFileLineAndSettingButNeverTheValue) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"mac_prefix = 02-7a-10\nshared_key = 0011", "settings file f.conf, line 2: malformed value for 'shared_key'"},
        {"\n\ncolour = blue", "settings file f.conf, line 3: unknown setting 'colour'"},
        {"reset_code", "settings file f.conf, line 1: expected 'name = value'"},
        {"fixed_key_addend = 6a09e66", "settings file f.conf, line 1: malformed value for 'fixed_key_addend'"},
        {"fixed_key_addend = zz09e667", "settings file f.conf, line 1: malformed value for 'fixed_key_addend'"},
        {"mac_prefix = 027a10", "settings file f.conf, line 1: malformed value for 'mac_prefix'"},
        {"loader_token = SHORT", "settings file f.conf, line 1: malformed value for 'loader_token'"},
        {"factory_reset_code =", "settings file f.conf, line 1: malformed value for 'factory_reset_code'"},
        {"\x1b[2Jclear\x7f = 1", "settings file f.conf, line 1: unknown setting '\\x1b[2Jclear\\x7f'"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz = 1",
         "settings file f.conf, line 1: unknown setting 'abcdefghijklmnopqrstuvwxyzabcdefghijklmn...'"},
    };
    for (const Case& c : cases) {
        settings::Values v = settings::defaults();
        std::string error;
        EXPECT_FALSE(settings::parse(c.text, "f.conf", v, error)) << c.text;
        EXPECT_EQ(error, c.message);
    }
}

TEST(Settings, TheProgramRefusesABadFileBeforeAnythingElse) {
    const std::string path = ::testing::TempDir() + "talon-settings-test.conf";
    {
        std::ofstream out(path);
        // Thirty good hex digits come before the two bad ones, so the later search for 00112233
        // would find a message that echoed the start of the key.
        out << "shared_key = 00112233445566778899aabbccddeeXX\n";
    }
    ProcessResult r = runProcess(TALON_BIN, {"-ip", "127.0.0.1", "-pw", "x", "-shdev"}, "", 20000,
                                 {"TALON_SETTINGS=" + path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(TALON_BIN) + ": settings file " + path +
                         ", line 1: malformed value for 'shared_key'\n");
    EXPECT_EQ(r.err.find("00112233"), std::string::npos);

    r = runProcess(TALON_BIN, {"-help"}, "\n\n\n\n", 20000, {"TALON_SETTINGS=/nonexistent/talon.conf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(TALON_BIN) +
                         ": settings file /nonexistent/talon.conf: cannot be read (No such file or directory)\n");

    // Only a regular file of at most 64 KiB: a directory, a device that never
    // ends or a FIFO nobody writes to must not block or exhaust the program.
    const std::string fifo = ::testing::TempDir() + "talon-settings-fifo";
    // mkfifo fails when the path exists, so a FIFO left by an interrupted run has to go first.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& special : {std::string("/"), std::string("/dev/zero"), fifo}) {
        r = runProcess(TALON_BIN, {"-help"}, "\n\n\n\n", 20000, {"TALON_SETTINGS=" + special});
        EXPECT_FALSE(r.timedOut) << special;
        EXPECT_EQ(r.status, 1) << special;
        EXPECT_EQ(r.err, std::string(TALON_BIN) + ": settings file " + special + ": not a regular file\n");
    }
    std::remove(fifo.c_str());
    {
        std::ofstream out(path);
        // 65536 comment characters and a newline make 65537 bytes, one over the limit. A comment
        // is valid text, so the size alone causes the refusal.
        out << std::string(64 * 1024, '#') << "\n";
    }
    r = runProcess(TALON_BIN, {"-help"}, "\n\n\n\n", 20000, {"TALON_SETTINGS=" + path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(TALON_BIN) + ": settings file " + path + ": larger than 64 KiB\n");

    {
        std::ofstream out(path);
        out << "mac_prefix = 0a-0b-0c\n";
    }
    r = runProcess(TALON_BIN, {"-help"}, "\n\n\n\n", 20000, {"TALON_SETTINGS=" + path});
    // The same -help call succeeds with a sound file, which ties the failures above to the file.
    EXPECT_EQ(r.status, 0);
    std::remove(path.c_str());
}

}  // namespace
