/*
 * Converts between raw bytes and their texts: IPv4 addresses, MACs and plain hexadecimal. The
 * Reader's text methods go through copy, so a field outside the datagram comes out as the text of
 * zeros and marks the reader failed. The formatters that take a number first lay it out as bytes
 * and then share the byte versions. The address and MAC parsers fill their whole output even from
 * a short text, which shows only in their return value.
 */
#include "link/Bytes.h"

#include <cstdio>
#include <cstring>

namespace bytes {

void Reader::copy(size_t offset, size_t size, uint8_t* out) const {
    if (has(offset, size)) {
        std::memcpy(out, data_ + offset, size);
    } else {
        std::memset(out, 0, size);
        fail();
    }
}

std::string Reader::address(size_t offset) const {
    uint8_t four[4];
    copy(offset, 4, four);
    return formatAddress(four);
}

std::string Reader::mac(size_t offset) const {
    uint8_t six[6];
    copy(offset, 6, six);
    return formatMac(six);
}

std::string Reader::hex(size_t offset, size_t size) const {
    std::vector<uint8_t> bytes(size);
    copy(offset, size, bytes.data());
    return toHex(bytes.data(), size);
}

int parseAddress(const std::string& text, uint8_t out[4]) {
    int n[4] = {0, 0, 0, 0};
    char sep[3];
    int fields = std::sscanf(text.c_str(), "%d%c%d%c%d%c%d", &n[0], &sep[0], &n[1], &sep[1], &n[2], &sep[2], &n[3]);
    // sscanf counts the separators too: "10.1.2" gives 5 fields, so (5 + 1) / 2 = 3 numbers. An
    // empty text gives EOF, which is negative, and counts as none.
    int numbers = fields <= 0 ? 0 : (fields + 1) / 2;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(i < numbers ? n[i] & 0xFF : 0);
    return numbers;
}

void storeAddress(std::vector<uint8_t>& b, size_t at, const std::string& text) {
    // Throws before a byte is written when the last of the four would lie outside the vector.
    b.at(at + 3);
    parseAddress(text, &b[at]);
}

std::string loadAddress(const std::vector<uint8_t>& b, size_t at) {
    b.at(at + 3);
    return formatAddress(&b[at]);
}

std::string formatAddress(const uint8_t* four) {
    // Written digit by digit: the fleet monitor writes one for every
    // receiver of every snapshot.
    char text[16];
    // The longest text has 15 characters, and no terminator is needed because the string is built
    // from two pointers.
    char* at = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *at++ = '.';
        const unsigned v = four[i];
        if (v >= 100) *at++ = static_cast<char>('0' + v / 100);
        // Tests the whole value, not the digit, so the 0 in 105 is kept.
        if (v >= 10) *at++ = static_cast<char>('0' + v / 10 % 10);
        *at++ = static_cast<char>('0' + v % 10);
    }
    return std::string(text, at);
}

std::string formatAddress(uint32_t value) {
    uint8_t four[4];
    put32(four, value);
    return formatAddress(four);
}

std::string formatMac(const uint8_t* six) {
    static const char kDigits[] = "0123456789abcdef";
    // Starts as all dashes; each byte overwrites two of every three places, leaving the dashes at
    // 2, 5, 8, 11 and 14.
    std::string text(17, '-');
    for (size_t i = 0; i < 6; ++i) {
        text[3 * i] = kDigits[six[i] >> 4];
        text[3 * i + 1] = kDigits[six[i] & 15];
    }
    return text;
}

std::string formatMac(uint64_t mac) {
    uint8_t six[6];
    // The first byte takes bits 40 to 47, the last bits 0 to 7.
    for (int i = 0; i < 6; ++i) six[i] = static_cast<uint8_t>(mac >> (8 * (5 - i)));
    return formatMac(six);
}

uint64_t macValue(const uint8_t* six) {
    uint64_t mac = 0;
    for (int i = 0; i < 6; ++i) mac = mac << 8 | six[i];
    return mac;
}

bool parseMac(const std::string& text, uint8_t out[6]) {
    unsigned v[6] = {0, 0, 0, 0, 0, 0};
    char sep[5];
    int fields = std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x", &v[0], &sep[0], &v[1], &sep[1], &v[2],
                             &sep[2], &v[3], &sep[3], &v[4], &sep[4], &v[5]);
    int numbers = fields <= 0 ? 0 : (fields + 1) / 2;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(i < numbers ? v[i] : 0);
    return numbers == 6;
}

std::string toHex(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// A wrong length leaves the output untouched; a bad digit stops midway, with the bytes before it
// already written.
bool fromHex(const std::string& hex, uint8_t* out, size_t length) {
    if (hex.size() != length * 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < length; ++i) {
        int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

}  // namespace bytes
