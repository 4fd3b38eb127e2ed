/*
 * Checks integer-to-text conversion, in-place string reversal and the shape of the timestamp. The
 * tests share no state.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>

#include "link/Text.h"

namespace {

TEST(Itoa, BasesSignsAndLimits) {
    struct Case {
        int value;
        int base;
        const char* text;
    } cases[] = {
        {0, 10, "0"},        {42, 10, "42"},          {-42, 10, "-42"},
        {255, 16, "ff"},     {-255, 16, "-ff"},       {5, 2, "101"},
        {35, 36, "z"},       {INT_MAX, 10, "2147483647"}, {INT_MIN, 10, "-2147483648"},
        {INT_MIN, 2, "-10000000000000000000000000000000"},
        {7, 1, ""},          {7, 37, ""},
    };
    for (const Case& c : cases) {
        // The longest result, INT_MIN in base 2, takes a sign, 32 digits and the terminator: 34
        // bytes.
        char buffer[40];
        // With the buffer full of 'x', a missing terminator shows up in the comparison, also for
        // bases 1 and 37, which must give empty text.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(itoa(c.value, buffer, c.base), buffer);
        EXPECT_STREQ(buffer, c.text) << c.value << " base " << c.base;
    }
}

TEST(Reverse, InPlace) {
    char a[] = "abc", b[] = "", c[] = "x", d[] = "abcd";
    reverse(a), reverse(b), reverse(c), reverse(d);
    EXPECT_STREQ(a, "cba");
    EXPECT_STREQ(b, "");
    EXPECT_STREQ(c, "x");
    EXPECT_STREQ(d, "dcba");
}

TEST(Timestamp, Format) {
    std::string t = timestamp();
    // Year/month/day with two-digit month and day, unpadded hour, three-digit milliseconds.
    auto shaped = [](const std::string& text, const std::string& shape) {  // 9: a digit
        if (text.size() != shape.size()) return false;
        for (size_t i = 0; i < shape.size(); ++i)
            if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
        return true;
    };
    // Two shapes are needed because hours 0 to 9 take one digit and 10 to 23 take two.
    EXPECT_TRUE(shaped(t, "9999/99/99 9:99:99.999") || shaped(t, "9999/99/99 99:99:99.999")) << t;
}

}  // namespace
