/*
 * Checks the translation between numeric codes and display texts in both directions. Two small
 * tables of cases drive enumToString and stringToEnum, mostly against AllTables, which declares
 * every parameter so that the lookups are reached; plain TestModel shows what happens when a
 * parameter is missing. The two directions are not exact inverses, because several codes can share
 * a text and some fallback texts have no code.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "receiver/Catalogue.h"

#include "receiver/ReceiverParameter.h"
#include "TestModel.h"

namespace {

TEST(ParameterNames, EveryValueHasItsName) {
    // The numbers pin the enumeration's order, so inserting a value in the middle fails here. The
    // end marker 170 still has a name, while codes outside 0 to 170 give null, which callers must
    // check before building a string.
    EXPECT_STREQ(parameterName(0), "ALL_PARAMETERS");
    EXPECT_STREQ(parameterName(26), "STATUS_TIMESTAMP");
    EXPECT_STREQ(parameterName(100), "DVB_CLEAR");
    EXPECT_STREQ(parameterName(131), "PID");
    EXPECT_STREQ(parameterName(155), "IP_REMAP_ACTION");
    EXPECT_STREQ(parameterName(169), "FIXED_KEY_SIGN");
    EXPECT_STREQ(parameterName(170), "MAX_RECEIVER_PARAM");
    EXPECT_EQ(parameterName(171), nullptr);
    EXPECT_EQ(parameterName(-1), nullptr);
}

// A model that has every parameter with a display table, so that the
// lookups themselves are exercised.
class AllTables : public TestModel {
public:
    AllTables() {
        // Starts at 1 because 0 is ALL_PARAMETERS, and replaces the words the TestModel
        // constructor has just installed.
        for (int p = 1; p < MAX_RECEIVER_PARAM; ++p) setAttribute(static_cast<ReceiverParameter>(p), 0x4217);
        setAttribute(HI_VOLTAGE_SWITCH, 0x4287);
        // The qualified call matters: the TestModel override would clear the attributes and bring
        // back its short list.
        Receiver::initAttributes();
    }
};

struct TextCase {
    ReceiverParameter e;
    int code;
    const char* text;
};

// Fallbacks differ by parameter: SIGNAL_LOCK reads any nonzero code as locked, MODCOD answers
// "Unknown", CA_SYSTEM_ID prints the code in hex, ALL_PARAMETERS prints it in decimal, and
// IP_REMAP_ACTION gives an empty text.
const TextCase kTexts[] = {
    {SIGNAL_LOCK, 0, "No Lock"},
    {SIGNAL_LOCK, 1, "Locked"},
    {SIGNAL_LOCK, 2, "Locked"},
    {SIGNAL_LOCK, -1, "Locked"},
    {FIXED_KEY_SIGN, 5, "Odd"},
    {BAND_SWITCHING_TONE_FREQUENCY, 0, "22 kHz"},
    {MODCOD, 0, "Unknown"},
    {MODCOD, 31, "Unknown"},
    {MODCOD, 18, "2/3 16PSK"},
    {TARGET_MODCOD, 30, "1/4 BPSK"},
    {VITERBI_RATE, 9, "Unknown"},
    {VITERBI_RATE, 7, "7/8 QPSK"},
    {DEVICE_TYPE, 27, "Kalvo"},
    {DEVICE_TYPE, 10, "TovikE Max"},
    {CA_SYSTEM_ID, 0, "No CA System"},
    {CA_SYSTEM_ID, 0x0604, "Irdeto"},
    {CA_SYSTEM_ID, 0x0042, "Standardized"},
    {CA_SYSTEM_ID, 0x1701, "Beta Technik"},
    {CA_SYSTEM_ID, 0x4A20, "0x4a20"},
    {IP_REMAP_ACTION, 7, ""},
    {IP_REMAP_ACTION, 3, "Discard"},
    {ALL_PARAMETERS, 26, "STATUS_TIMESTAMP"},
    {ALL_PARAMETERS, 170, "MAX_RECEIVER_PARAM"},
    {ALL_PARAMETERS, 171, "171"},
    {ALL_PARAMETERS, -4, "-4"},
    {PROGRAM_STREAM_TYPE, 27, "H.264 Video"},
    {PROGRAM_STREAM_TYPE, 5, "Unknown Stream Type"},
    {CAM_STATUS, 7, "Ready"},
    {CAM_STATUS, 2, "Unknown"},
    {CA_PROGRAM_STATUS, 0, "No Program"},
    {CA_PROGRAM_STATUS, 4, "Decoding"},
    {CA_PROGRAM_STATUS, 5, "Unknown"},
    {DVB_SIGNAL_TYPE_CONTROL, 3, "None"},
    {DVB_SIGNAL_TYPE_CONTROL, 2, "DVBS2"},
    {DSP_VERSION, 1, ""},
};

TEST(EnumToString, TablesAndFallbacks) {
    AllTables r;
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(std::string(parameterName(c.e)) + " " + std::to_string(c.code));
        EXPECT_EQ(r.enumToString(c.e, c.code), c.text);
    }
    EXPECT_EQ(r.enumToString(MAX_RECEIVER_PARAM, 0), "");
    // Every catalogued device type has its text; the code after the highest is unknown.
    int highest = 0;
    for (int i = 0; i < MODEL_COUNT; ++i) {
        const ModelInfo& m = *catalogue::byIndex(i);
        EXPECT_EQ(r.enumToString(DEVICE_TYPE, static_cast<short>(m.deviceType)), m.displayName);
        highest = std::max(highest, m.deviceType);
    }
    // The highest code is taken from the catalogue, so the check moves along when a model is
    // added.
    EXPECT_EQ(r.enumToString(DEVICE_TYPE, static_cast<short>(highest + 1)), "Unknown");
}

// A missing attribute gives "" or -1 even for a text like "On". ALL_PARAMETERS needs no attribute,
// as TestModel sets none for it.
TEST(EnumToString, NeedsTheModelToHaveTheEnumeration) {
    TestModel r;  // has SIGNAL_LOCK, lacks LNB_POWER
    EXPECT_EQ(r.enumToString(SIGNAL_LOCK, 1), "Locked");
    EXPECT_EQ(r.enumToString(LNB_POWER, 1), "");
    EXPECT_EQ(r.stringToEnum(LNB_POWER, "On"), -1);
    EXPECT_EQ(r.enumToString(ALL_PARAMETERS, 131), "PID");
}

// The same code changes its text on the same object, so the switch has to be consulted at each
// call and not cached.
TEST(EnumToString, PolarityVoltageFollowsTheHighVoltageSwitch) {
    TestModel r;
    r.setCurrentParameter(HI_VOLTAGE_SWITCH, "1", 0);
    EXPECT_EQ(r.enumToString(POLARITY_SWITCHING_VOLTAGE, 0), "12-20V");
    EXPECT_EQ(r.enumToString(POLARITY_SWITCHING_VOLTAGE, 1), "11-15V");
    r.setCurrentParameter(HI_VOLTAGE_SWITCH, "0", 0);
    EXPECT_EQ(r.enumToString(POLARITY_SWITCHING_VOLTAGE, 0), "13-18V");
}

struct CodeCase {
    ReceiverParameter e;
    const char* text;
    int code;
};

// Matching is exact, including case and trailing spaces. Where codes share a text one fixed code
// is returned: "Decoding" gives 3 although 4 reads the same, and "Beta Technik" gives 5888
// (0x1700) although 0x1701 shows it too. Both "12-20V" and "13-18V" give 0, whichever voltage
// table is active.
const CodeCase kCodes[] = {
    {SIGNAL_LOCK, "Locked", 1},
    {SIGNAL_LOCK, "locked", -1},
    {SIGNAL_LOCK, "No Lock", 0},
    {POLARITY, "Horizontal/Left", 1},
    {TARGET_MODCOD, "3/4 8PSK", 14},
    {TARGET_MODCOD, "Unknown", 0},
    {MODCOD, "1/4 BPSK", 30},
    {VITERBI_RATE, "Unknown", 0},
    {VITERBI_RATE, "8/9 QPSK", 8},
    {ALL_PARAMETERS, "PID", 131},
    {ALL_PARAMETERS, "MAX_RECEIVER_PARAM", -1},
    {ALL_PARAMETERS, "ALL_PARAMETERS", 0},
    {DEVICE_TYPE, "Unknown", 1},
    {DEVICE_TYPE, "VelmarQ Xtra", 20},
    {DEVICE_TYPE, "Velmar ", -1},
    {DVB_SIGNAL_TYPE_CONTROL, "None", -1},
    {DVB_SIGNAL_TYPE_CONTROL, "Auto", 0},
    {CA_PROGRAM_STATUS, "No Program", 1},
    {CA_PROGRAM_STATUS, "Decoding", 3},
    {CA_PROGRAM_STATUS, "Unknown", -1},
    {PROGRAM_STREAM_TYPE, "MPEG-2 A/V", 6},
    {PROGRAM_STREAM_TYPE, "Unknown Stream Type", -1},
    {CAM_STATUS, "Initialized", 3},
    {CAM_STATUS, "Unknown", -1},
    {CA_SYSTEM_ID, "Conax", 2816},
    {CA_SYSTEM_ID, "Beta Technik", 5888},
    {CA_SYSTEM_ID, "No CA System", -1},
    {CA_SYSTEM_ID, "0x4a20", -1},
    {POLARITY_SWITCHING_VOLTAGE, "11-15V", 1},
    {POLARITY_SWITCHING_VOLTAGE, "12-20V", 0},
    {POLARITY_SWITCHING_VOLTAGE, "13-18V", 0},
    {IP_REMAP_ACTION, "Discard", 3},
    {IP_REMAP_ACTION, "", -1},
    {DSP_VERSION, "1", -1},
};

TEST(StringToEnum, ReverseRules) {
    // With every attribute present, a -1 comes from the text lookup and not from a parameter the
    // model lacks.
    AllTables r;
    for (const CodeCase& c : kCodes) {
        SCOPED_TRACE(std::string(parameterName(c.e)) + " '" + c.text + "'");
        EXPECT_EQ(r.stringToEnum(c.e, c.text), c.code);
    }
}

}  // namespace
