// The settings operations on a receiver object without a network: what they
// leave pending when a change is refused, and the MODCOD and word rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "commands/ReceiverSettings.h"
#include "commands/Session.h"
#include "receiver/TestModel.h"

namespace {

// A test receiver that lacks the polarity switching voltage (as some models
// do) and counts its applies.
class NoPolarityVoltage : public TestModel {
public:
    NoPolarityVoltage() {
        initAttributes();
        createIndexedParameters();
    }
    void initAttributes() override {
        TestModel::initAttributes();
        setAttribute(POLARITY_SWITCHING_VOLTAGE, 0);
    }
    bool apply(ReceiverParameter) override {
        ++applies;
        return true;
    }
    int applies = 0;
};

// Makes the model the current, logged-in receiver for one test.
struct Current {
    explicit Current(Receiver* r) {
        hdev = r;
        loggedIn = true;
    }
    ~Current() {
        hdev = nullptr;
        loggedIn = false;
    }
};

TEST(Settings, ARefusedSecondValueUndoesTheFirst) {
    NoPolarityVoltage model;
    Current current(&model);
    testing::internal::CaptureStdout();
    EXPECT_EQ(lnbvoltage_command("21v"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError changing LNB voltage range.\n");
    EXPECT_EQ(model.applies, 0);
    EXPECT_FALSE(model.isModified(HI_VOLTAGE_SWITCH));

    // A value still waiting from an earlier failed write keeps waiting, unchanged.
    ASSERT_TRUE(model.setParameter(HI_VOLTAGE_SWITCH, "1"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(lnbvoltage_command("13-18v"), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(model.isModified(HI_VOLTAGE_SWITCH));
    EXPECT_EQ(model.getParameter(HI_VOLTAGE_SWITCH, PENDING_SET)->getM_value(), "1");
}

TEST(Settings, NonFiniteNumbersFailTheRangeChecks) {
    TestModel model;
    Current current(&model);
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -3e38f};
    for (float v : values) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(sym_command(v), -1);
        EXPECT_EQ(rfreq_command(v), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "\nInvalid symbol rate specified.  Valid range is 0.128 to 45.0 MSPS.\n"
                  "\nInvalid frequency specified.  Valid range is 950 to 2150 MHz.\n")
            << v;
    }
    EXPECT_FALSE(model.isModified(SYMBOL_RATE));
}

TEST(Settings, ModcodTexts) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"any", 0},          {"ANYTHING", 0},      {"1/4QPSK", 1},      {"1/4 qpsk", 1},    {"8/9 QPSK", 10},
        {"9/10QPSK", 11},    {"3/4 8PSK", 14},     {"3/48PSK", 14},     {"9/10 8PSK", 17},  {"2/3 16PSK", 18},
        {"9/10 16PSK", 23},  {"  5/6   8PSK  ", 15}, {"3/4 8PSK extra", 14}, {"1/2 32APSK", -1}, {"3/4", -1},
        {"", -1},            {"QPSK 1/2", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(modcodValue(c.text), c.value) << c.text;
    EXPECT_EQ(modcodValue(nullptr), -1);
    // 63 characters are read; a longer text is refused rather than cut.
    std::string longest = "3/48PSK" + std::string(56, 'x');
    EXPECT_EQ(modcodValue(longest.c_str()), 14);
    EXPECT_EQ(modcodValue((longest + "x").c_str()), -1);
    EXPECT_EQ(modcodValue(("3/4 8PSK" + std::string(100000, 'x')).c_str()), -1);
}

TEST(Settings, WordsAreCaseInsensitivePrefixes) {
    EXPECT_TRUE(startsWithWord("ONLINE", "on"));
    EXPECT_TRUE(startsWithWord("Off", "off"));
    EXPECT_FALSE(startsWithWord("o", "on"));
    EXPECT_FALSE(startsWithWord("", "on"));
    EXPECT_FALSE(startsWithWord(nullptr, "on"));
}

}  // namespace
