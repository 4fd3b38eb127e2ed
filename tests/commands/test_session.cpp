/*
 * Checks the dotted-address rules that commands apply to their arguments, and what the session
 * commands print and return while no receiver is logged in.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/Reports.h"
#include "commands/Session.h"

namespace {

TEST(AddressChecks, ValidIPAndValidMask) {
    struct Case {
        const char* text;
        bool ip;
        bool mask;
    } cases[] = {
        {"192.168.1.20", true, true},    {"192.168.1.0", false, true},     {"0.1.2.3", false, false},
        {"255.255.255.252", true, true},  {"255.255.255.254", true, false}, {"255.255.255.255", true, false},
        {"255.0.255.0", false, true},     {"1.256.1.1", false, false},      {"1.-1.1.1", false, false},
        {"10.0.0.1 trailing", true, true}, {"10.0.0", false, false},       {"", false, false},
        {"a.b.c.d", false, false},        {"127.0.0.1", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validIP(c.text), c.ip) << c.text;
        EXPECT_EQ(validMask(c.text), c.mask) << c.text;
    }
    EXPECT_FALSE(validIP(nullptr));
    EXPECT_FALSE(validMask(nullptr));
    // An overlong number must simply be refused, whether or not the other three parts follow it.
    std::string huge(100000, '9');
    EXPECT_FALSE(validIP(huge.c_str()));
    EXPECT_FALSE(validMask((huge + ".1.1.1").c_str()));
}

TEST(Session, OperationsNeedALogin) {
    // hdev is shared by the whole program, so a receiver left set by another test would void the
    // checks below.
    ASSERT_EQ(hdev, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(showdevice_command(), -1);
    EXPECT_EQ(showsatelliteinterface_command(), -1);
    EXPECT_EQ(logout_command(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nError: Not logged in to any device.  Use LOGIN command.\n"
              "\nError: Not logged in to any device.  Use LOGIN command.\n");
}

}  // namespace
