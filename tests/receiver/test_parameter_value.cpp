/*
 * Checks the two value holders through their public calls: the plain one, whose typed getters
 * parse the stored text on request, and the enumerated one, whose asString() turns that text into
 * a display string. A table of texts drives the conversions, so another parsing rule needs only
 * another row. The set flag counts as much as the text: asShort() is expected to give 0 once the
 * flag is cleared, although the text is still there.
 */
#include <gtest/gtest.h>

#include "receiver/ParameterValue.h"

namespace {

struct ConversionCase {
    const char* text;
    // Holds the low 16 bits when the number is too wide: 70000 - 65536 = 4464. A saturated real
    // goes the same way, so 2147483647 (0x7FFFFFFF) gives -1.
    int16_t asShort;
    // Rounding fits adding 0.5 and then dropping the fraction: 12.5 gives 13, 2.4 gives 2, and
    // -2.7 becomes -2.2 and so -2, not -3.
    int32_t asLong;
    float asFloat;
    // Not the same as asShort() != 0: "0.9" rounds to 1 as a short, yet its flag is false.
    bool asFlag;
    uint64_t asUI64;
};

// Leading-number rules: white space skipped, trailing text ignored, a "."
// anywhere makes the integer conversions round the real, low bits kept.
const ConversionCase kConversions[] = {
    {"12.5", 13, 13, 12.5f, true, 13},
    {"12", 12, 12, 12.0f, true, 12},
    {"   7abc", 7, 7, 7.0f, true, 7},
    {"abc", 0, 0, 0.0f, false, 0},
    {"0x1F", 0, 0, 0.0f, false, 0},
    {"192.168.1.20", 192, 192, 192.168f, true, 192},
    {"70000", 4464, 70000, 70000.0f, true, 70000},
    {"-1", -1, -1, -1.0f, true, 18446744073709551615ULL},
    {"2.4", 2, 2, 2.4f, true, 2},
    {"-2.7", -2, -2, -2.7f, true, 0},
    {"0.9", 1, 1, 0.9f, false, 1},
    {"ON", 0, 0, 0.0f, false, 0},
    {"-3", -3, -3, -3.0f, true, 18446744073709551613ULL},
    {"1e3", 1, 1, 1000.0f, true, 1},
    {"1.5e3", 1500, 1500, 1500.0f, true, 1500},
    {"18446744073709551615", -1, -1, 1.8446744e19f, true, 18446744073709551615ULL},
    {"inf", 0, 0, 0.0f, false, 0},
    // Reals beyond the integer ranges saturate (negative counts give 0).
    {"1.0e38", -1, 2147483647, 1.0e38f, true, 18446744073709551615ULL},
    {"-9.9e37", 0, -2147483647 - 1, -9.9e37f, true, 0},
    {"", 0, 0, 0.0f, false, 0},
};

TEST(ParameterValue, ConversionsFollowTheLeadingNumberRules) {
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(c.text);
        ParameterValue v(SHORT_DATA, c.text);
        EXPECT_EQ(v.asShort(), c.asShort);
        EXPECT_EQ(v.asLong(), c.asLong);
        EXPECT_FLOAT_EQ(v.asFloat(), c.asFloat);
        EXPECT_EQ(v.asFlag(), c.asFlag);
        EXPECT_EQ(v.asUI64(), c.asUI64);
        EXPECT_EQ(v.asString(), c.text);
    }
}

TEST(ParameterValue, HolderLifecycle) {
    ParameterValue fresh;
    EXPECT_FALSE(fresh.isSet());
    EXPECT_EQ(fresh.asString(), "");
    EXPECT_EQ(fresh.asShort(), 0);
    EXPECT_EQ(fresh.asUI64(), 0u);
    EXPECT_FALSE(fresh.asFlag());

    // The empty text still marks the holder set.
    fresh.setM_value("");
    EXPECT_TRUE(fresh.isSet());
    EXPECT_EQ(fresh.asLong(), 0);

    // Unsetting keeps the text, but the conversions no longer look at it.
    ParameterValue five(SHORT_DATA, "5");
    EXPECT_EQ(five.asShort(), 5);
    five.setM_isSet(false);
    EXPECT_EQ(five.getM_value(), "5");
    EXPECT_EQ(five.asString(), "5");
    EXPECT_EQ(five.asShort(), 0);

    // Unlike setM_isSet(false), this also drops the text and the data type.
    five.initAttributes();
    EXPECT_EQ(five.getM_value(), "");
    EXPECT_EQ(five.getM_dataType(), NO_DATA);
    EXPECT_FALSE(five.isSet());
}

TEST(EnumeratedReceiverParameter, PrintsThroughItsTable) {
    struct Case {
        ReceiverParameter type;
        const char* text;  // nullptr: never set
        const char* shown;
    } cases[] = {
        {SIGNAL_LOCK, nullptr, "No Lock"},
        {SIGNAL_LOCK, "2", "Locked"},
        {CA_PROGRAM_STATUS, "-1", "Unknown"},
        {CA_PROGRAM_STATUS, "3", "Decoding"},
        {POLARITY_SWITCHING_VOLTAGE, "0", "13-18V"},
        {MODCOD, "18", "2/3 16PSK"},
        {CA_SYSTEM_ID, "18976", "0x4a20"},
        {DSP_VERSION, "3", ""},           // no table
        {MAX_RECEIVER_PARAM, "1", ""},    // outside the enumeration
        {ALL_PARAMETERS, "26", "STATUS_TIMESTAMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EnumeratedReceiverParameter holder(c.type);
        // A null text leaves the holder unset, which still has to print: an unset SIGNAL_LOCK
        // shows "No Lock". The set flag alone therefore doesn't tell whether asString() is empty.
        if (c.text) holder.setM_value(c.text);
        EXPECT_EQ(holder.asString(), c.shown);
    }
    EnumeratedReceiverParameter made(SIGNAL_LOCK, "1");
    EXPECT_TRUE(made.isSet());
    EXPECT_EQ(made.getM_dataType(), SHORT_DATA);
    EXPECT_EQ(made.getM_value(), "1");
}

}  // namespace
