// Status packet layouts as tables of fields: one row per parameter, walked
// by one decoder. Conversions that are more than a byte read are named here;
// the few that need more than one field are computed by the line's decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/Bytes.h"
#include "receiver/ReceiverParameter.h"
#include "receiver/StatusValue.h"

enum class Conv {
    U8,            // the byte
    HIGH_NIBBLE,   // byte >> 4
    LOW_NIBBLE,    // byte & 15
    BITS,          // the byte's bits under the mask `arg`, shifted down: "1" or "0" for one bit
    U16,           // big-endian word
    S16,           // signed big-endian word
    NONZERO16,     // "1" when the word is not 0
    NEGATIVE16,    // "1" when the signed word is negative
    TENTHS16,      // word in tenths: "1234.5", "1100"
    MAC,           // six bytes as "%02x-%02x-%02x-%02x-%02x-%02x"
    ADDRESS,       // four bytes as "%d.%d.%d.%d"
    TOTAL,         // 64-bit count, four words, the word at the offset lowest
};

struct StatusField {
    ReceiverParameter p;
    int offset;
    Conv conv;
    int arg;  // BITS: the mask
};

// The value of `p` from the first row that names it, or "" when no row does.
// Fields beyond the packet's length decode as 0.
StatusValue decodeField(const StatusField* table, size_t count, ReceiverParameter p, const bytes::Reader& packet);

template <size_t N>
StatusValue decodeField(const StatusField (&table)[N], ReceiverParameter p, const bytes::Reader& packet) {
    return decodeField(table, N, p, packet);
}

// A 64-bit count from four words at `offset`; `order[i]` is the position
// (0 lowest) of the 16 bits held by the word at offset + 2i.
uint64_t decodeTotal(const bytes::Reader& packet, size_t offset, const int order[4]);
