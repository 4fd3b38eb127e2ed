// Status packet layouts as tables of fields: one row per parameter, walked
// by one decoder. Conversions that are more than a byte read are named here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "receiver/ReceiverParameter.h"

enum class Conv {
    U8,           // the byte
    HIGH_NIBBLE,  // byte >> 4
    LOW_NIBBLE,   // byte & 15
    U16,          // big-endian word
    MAC,          // six bytes as "%02x-%02x-%02x-%02x-%02x-%02x"
    ADDRESS,      // four bytes as "%d.%d.%d.%d"
};

struct StatusField {
    ReceiverParameter p;
    int offset;
    Conv conv;
};

// The text of `p` from the first row that names it, or "" when no row does.
// The packet buffer holds `length` bytes; fields beyond it decode as 0.
std::string decodeField(const StatusField* table, size_t count, ReceiverParameter p, const uint8_t* packet,
                        size_t length);

template <size_t N>
std::string decodeField(const StatusField (&table)[N], ReceiverParameter p, const uint8_t* packet, size_t length) {
    return decodeField(table, N, p, packet, length);
}
