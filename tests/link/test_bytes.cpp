/*
 * Checks the helpers that turn raw datagram bytes into numbers and text, and text back into bytes.
 * Expected values are written out as literals or built separately with snprintf, so a helper is
 * not checked only against its own inverse. Output buffers are reused or prefilled with nonzero
 * bytes, which exposes a helper that leaves part of its result unwritten. The last test maps the
 * first two bytes of a firmware reply to a kind and a numeric code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "link/Bytes.h"

namespace {

TEST(Reader, FieldsOutsideTheDatagramReadAsZero) {
    const uint8_t data[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    bytes::Reader r(data, sizeof data);
    EXPECT_EQ(r.u16(0), 0x1234);
    // Fields are big-endian and need no alignment: offset 1 reads 34 56 78 9A.
    EXPECT_EQ(r.u32(1), 0x3456789Au);
    EXPECT_EQ(r.s16(3), static_cast<int16_t>(0x789A));
    EXPECT_TRUE(r.ok());
    // Offset 4 needs bytes 4 and 5, but the data ends at byte 4. The failed read also turns ok()
    // false.
    EXPECT_EQ(r.u16(4), 0);  // one byte short
    EXPECT_FALSE(r.ok());
    bytes::Reader e(data, 0);
    EXPECT_EQ(e.u8(0), 0);
    EXPECT_EQ(e.u32(static_cast<size_t>(-2)), 0u);  // offset near SIZE_MAX does not wrap
    uint8_t out[4] = {1, 1, 1, 1};
    e.copy(0, 4, out);
    EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
}

TEST(AddressText, FourNumbersAnySeparators) {
    struct Case {
        const char* text;
        int numbers;
        uint8_t bytes[4];
    } cases[] = {
        {"192.168.1.20", 4, {192, 168, 1, 20}},
        {"10-0-0-1", 4, {10, 0, 0, 1}},
        {"300.1.2.3", 4, {44, 1, 2, 3}},  // low 8 bits
        {"1.2", 2, {1, 2, 0, 0}},         // missing numbers are 0
        {"", 0, {0, 0, 0, 0}},
        {"abc", 0, {0, 0, 0, 0}},
        {"-1.2.3.4", 4, {255, 2, 3, 4}},
    };
    // A dash between numbers separates them, while a leading one is a sign: -1 keeps its low 8
    // bits, 255. Likewise 300 is 0x12C, which leaves 0x2C, or 44.
    for (const Case& c : cases) {
        // The nines show that missing numbers are written as 0 rather than left alone.
        uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_EQ(bytes::parseAddress(c.text, out), c.numbers) << c.text;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.bytes[i]) << c.text << " byte " << i;
    }
    const uint8_t four[4] = {239, 1, 2, 255};
    EXPECT_EQ(bytes::formatAddress(four), "239.1.2.255");
    EXPECT_EQ(bytes::formatAddress(0x7F000002u), "127.0.0.2");
    for (int v = 0; v < 256; ++v) {
        const uint8_t each[4] = {static_cast<uint8_t>(v), 0, static_cast<uint8_t>(255 - v), 100};
        char text[20];
        std::snprintf(text, sizeof text, "%d.0.%d.100", v, 255 - v);
        ASSERT_EQ(bytes::formatAddress(each), text);
    }
}

TEST(MacText, FormatAndParse) {
    const uint8_t mac[6] = {0x02, 0x7a, 0x10, 0xAB, 0x00, 0xff};
    EXPECT_EQ(bytes::formatMac(mac), "02-7a-10-ab-00-ff");
    EXPECT_EQ(bytes::macValue(mac), 0x027a10ab00ffull);
    EXPECT_EQ(bytes::formatMac(0x027a10ab00ffull), "02-7a-10-ab-00-ff");
    // The first byte counts up while the last counts down, so both take all 256 values, including
    // those needing a leading zero.
    for (int v = 0; v < 256; ++v) {
        const uint8_t each[6] = {static_cast<uint8_t>(v), 0, 0, 0, 0, static_cast<uint8_t>(255 - v)};
        char text[20];
        std::snprintf(text, sizeof text, "%02x-00-00-00-00-%02x", v, 255 - v);
        ASSERT_EQ(bytes::formatMac(each), text);
    }
    uint8_t out[6];
    EXPECT_TRUE(bytes::parseMac("02-7a-10-ab-00-ff", out));
    EXPECT_EQ(0, std::memcmp(out, mac, 6));
    EXPECT_TRUE(bytes::parseMac("02:7A:10:AB:00:FF", out));
    EXPECT_EQ(0, std::memcmp(out, mac, 6));
    // A failed parse still writes the output: out[3] held 0xab from the parse before and must now
    // be 0.
    EXPECT_FALSE(bytes::parseMac("02-7a-10", out));
    EXPECT_EQ(out[3], 0);
}

}  // namespace

#include "link/Firmware.h"

// The code is the first two bytes, high byte first: 0x1F40 is 8000. Further bytes don't matter,
// and a shorter reply gives -1.
TEST(Firmware, BlockRepliesByCodeAndLength) {
    const struct {
        std::vector<uint8_t> reply;
        firmware::BlockReply kind;
        int code;
    } cases[] = {
        {{0x1F, 0x40}, firmware::BlockReply::Next, 8000},     {{0x1F, 0x41, 9}, firmware::BlockReply::Complete, 8001},
        {{0x1F, 0x42}, firmware::BlockReply::Failed, 8002},   {{0x1F, 0x46}, firmware::BlockReply::Failed, 8006},
        {{0x1F, 0x4C}, firmware::BlockReply::Failed, 8012},   {{0x1F, 0x4D}, firmware::BlockReply::Failed, 8013},
        {{0x1F, 0x47}, firmware::BlockReply::Unknown, 8007},  {{0x1F, 0x49}, firmware::BlockReply::Unknown, 8009},
        {{0x1F}, firmware::BlockReply::Unknown, -1},          {{}, firmware::BlockReply::Unknown, -1},
    };
    for (const auto& c : cases) {
        // No row expects 0, so a code left unset fails the check.
        int code = 0;
        EXPECT_EQ(firmware::classifyBlockReply(c.reply.data(), static_cast<long>(c.reply.size()), code), c.kind);
        EXPECT_EQ(code, c.code);
    }
}
