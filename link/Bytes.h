// Byte helpers shared by the program and the simulator: big-endian access,
// a bounds-checked reader for datagrams, and the address and MAC texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bytes {

inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get32(const uint8_t* p) { return (static_cast<uint32_t>(get16(p)) << 16) | get16(p + 2); }

// Field access on a packet held in a vector; an offset outside it throws
// std::out_of_range instead of touching other memory.
inline void store16(std::vector<uint8_t>& b, size_t at, unsigned long v) {
    b.at(at + 1);
    put16(&b[at], static_cast<uint16_t>(v));
}
inline uint16_t load16(const std::vector<uint8_t>& b, size_t at) {
    b.at(at + 1);
    return get16(&b[at]);
}

// Reads fields of a datagram by offset; a field that does not lie wholly
// inside the datagram reads as 0 and clears ok().
class Reader {
public:
    Reader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    bool has(size_t offset, size_t size) const { return offset <= length_ && size <= length_ - offset; }
    uint8_t u8(size_t offset) const { return has(offset, 1) ? data_[offset] : fail(); }
    uint16_t u16(size_t offset) const { return has(offset, 2) ? get16(data_ + offset) : fail(); }
    int16_t s16(size_t offset) const { return static_cast<int16_t>(u16(offset)); }
    uint32_t u32(size_t offset) const { return has(offset, 4) ? get32(data_ + offset) : fail(); }
    // Copies `size` bytes to `out`; zero-fills when out of range.
    void copy(size_t offset, size_t size, uint8_t* out) const;
    // The texts of an address, a MAC and `size` bytes in hexadecimal at
    // `offset` (zeros when out of range).
    std::string address(size_t offset) const;
    std::string mac(size_t offset) const;
    std::string hex(size_t offset, size_t size) const;
    size_t length() const { return length_; }
    const uint8_t* data() const { return data_; }
    bool ok() const { return ok_; }

private:
    uint8_t fail() const {
        ok_ = false;
        return 0;
    }
    const uint8_t* data_;
    size_t length_;
    mutable bool ok_ = true;
};

// Reads an IPv4 address text as four numbers separated by any single
// characters ("%d%c%d%c%d%c%d"); each number keeps its low 8 bits. Numbers
// the text does not supply are 0. Returns how many numbers were read.
int parseAddress(const std::string& text, uint8_t out[4]);

// Stores the four bytes of an address text (as parseAddress) at `at`.
void storeAddress(std::vector<uint8_t>& b, size_t at, const std::string& text);
// The address text of the four bytes at `at`.
std::string loadAddress(const std::vector<uint8_t>& b, size_t at);

// "%d.%d.%d.%d" of four bytes.
std::string formatAddress(const uint8_t* four);
std::string formatAddress(uint32_t bigEndianValue);

// "%02x-%02x-%02x-%02x-%02x-%02x" of six bytes, or of a MAC as a number
// (its six bytes the low 48 bits, the first the highest).
std::string formatMac(const uint8_t* six);
std::string formatMac(uint64_t mac);
// Six bytes as such a number.
uint64_t macValue(const uint8_t* six);

// Reads a MAC text of six hexadecimal pairs separated by single characters
// ("%2x%c%2x%c%2x%c%2x%c%2x%c%2x"). Bytes the text does not supply are 0.
// Returns true when all six were read.
bool parseMac(const std::string& text, uint8_t out[6]);

// Lower-case hexadecimal of a byte string, and back (false on bad input).
std::string toHex(const uint8_t* data, size_t length);
bool fromHex(const std::string& hex, uint8_t* out, size_t length);

}  // namespace bytes
