// Status values read as numbers against the same values written and parsed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "receiver/SameAsText.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(StatusValue, WholeNumbersAndCountsReadAsTheirDecimals) {
    for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{-100}, int64_t{65535}, int64_t{70000},
                      int64_t{32768}, int64_t{2147483647}, int64_t{2147483648}, int64_t{-2147483649},
                      int64_t{16777217}, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
        EXPECT_TRUE(sameAsText(StatusValue::whole(v))) << v;
        EXPECT_EQ(StatusValue::whole(v).text(), std::to_string(v));
    }
    for (uint64_t v : {uint64_t{0}, uint64_t{65536}, uint64_t{4294967301}, uint64_t{9223372036854775807u},
                       uint64_t{9223372036854775808u}, std::numeric_limits<uint64_t>::max()}) {
        EXPECT_TRUE(sameAsText(StatusValue::count(v))) << v;
        EXPECT_EQ(StatusValue::count(v).text(), std::to_string(v));
    }
    EXPECT_EQ(StatusValue::flag(true).text(), "1");
    EXPECT_TRUE(sameAsText(StatusValue()));
    EXPECT_FALSE(StatusValue().isSet());
    for (const char* text : {"", "100.0", "1234 MHz (+5 kHz)", "02-7a-10-00-00-09", " -7x", "1.5e3"}) {
        EXPECT_TRUE(sameAsText(StatusValue(text))) << text;
        EXPECT_EQ(StatusValue(text).text(), text);
    }
    EXPECT_TRUE(StatusValue("").empty());
    EXPECT_FALSE(StatusValue::whole(0).empty());
}

TEST(StatusValue, RealsReadAsTheRoundedTextTheyAreWrittenAs) {
    std::vector<double> fixed = {0.0,       -0.0,       1e-9,       -1e-9,     0.0000005, -0.0000005, 2.5e-7,
                                 1.0000005, 0.4999995,  999999.5,   1e6,       -1e6,      1e300,      -1e300,
                                 kInf,      -kInf,      std::nan(""), 0.5,     -0.5,      2147483647.5, 12.34};
    std::vector<double> scientific = {0.0,     -0.0,    9.995e-3, 9.9949999e-3, 0.00999500000000001, 1.125, 1.135,
                                      5e-324,  1e-310,  1e308,    -1e308,       std::numeric_limits<double>::max(),
                                      kInf,    -kInf,   std::nan(""), 1e-22,    1e22,         123456789.0, -2147.483648};
    // What the decoders write: words in tenths and hundredths, percentages
    // in halves, error rates of words, long words and mantissa-exponent pairs.
    for (int w = 0; w <= 65535; ++w) {
        fixed.push_back(w / 10.0);
        fixed.push_back(w / 100.0);
        scientific.push_back(w / 10000000.0);
        scientific.push_back(w / 1000000.0);
    }
    for (int agc = 0; agc < 256; ++agc) fixed.push_back(140.0 - agc / 2.0);
    // Every decimal of three digits across the floats' range and beyond.
    for (int q = -47; q <= 40; ++q)
        for (int m = 100; m <= 999; ++m) {
            char text[32];
            std::snprintf(text, sizeof text, "%de%d", m, q);
            scientific.push_back(std::strtod(text, nullptr));
        }
    std::mt19937_64 random(45);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t mantissa = static_cast<uint32_t>(random() & 0xFFFFFF);
        scientific.push_back(static_cast<float>(mantissa) / std::pow(10.0f, static_cast<float>(random() % 40)));
        scientific.push_back(static_cast<int32_t>(random()) / 1000000.0);
        const double magnitude = std::pow(10.0, static_cast<double>(random() % 80) - 40.0);
        const double sign = random() & 1 ? -1.0 : 1.0;
        scientific.push_back(sign * magnitude * (1.0 + static_cast<double>(random() % 1000000) / 1e5));
        fixed.push_back(4.0 - 0.625 * std::log10(static_cast<double>(mantissa + 1) / 1e10));
        fixed.push_back(sign * static_cast<double>(random() % 20000000000ull) / 1e3);
    }
    for (double v : fixed) {
        ASSERT_TRUE(sameAsText(StatusValue::fixed(v))) << "fixed " << v;
        char text[400];
        std::snprintf(text, sizeof text, "%f", v);
        ASSERT_EQ(StatusValue::fixed(v).text(), text);
    }
    for (double v : scientific) {
        ASSERT_TRUE(sameAsText(StatusValue::scientific(v))) << "scientific " << v;
        char text[64];
        std::snprintf(text, sizeof text, "%.2e", v);
        ASSERT_EQ(StatusValue::scientific(v).text(), text);
    }
}

}  // namespace
