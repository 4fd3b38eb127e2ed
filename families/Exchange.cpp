#include "families/Exchange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace exchange {
namespace {

using C = FieldCodec;

// The bit position of a mask's lowest bit.
int shiftOf(uint16_t mask) {
    // For example 0x2000 gives 13 and 0x1FFF gives 0; the test for a zero mask is what ends the
    // loop when no bit is set.
    int s = 0;
    while (mask != 0 && !(mask & 1u)) {
        mask = static_cast<uint16_t>(mask >> 1);
        ++s;
    }
    return s;
}

// A stride of 0 marks a single value; otherwise the field's own row count wins, and a count of 0
// defers to the caller's tableRows.
int rowsOf(const FieldRow& f, int tableRows) { return f.stride == 0 ? 1 : f.rows != 0 ? f.rows : tableRows; }

// Eight key bytes from up to sixteen hexadecimal digits read as two-digit
// numbers; pairs the text lacks (or that are not hexadecimal) are sent as 0.
void putKey(std::vector<uint8_t>& b, size_t at, const std::string& text) {
    // Scanning stops at the first pair that fails, so the pairs after it stay 0 as well. An odd
    // last digit is a number of its own: "ABC" becomes AB 0C.
    unsigned v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::sscanf(text.c_str(), "%2x%2x%2x%2x%2x%2x%2x%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    for (size_t i = 0; i < 8; ++i) b.at(at + i) = static_cast<uint8_t>(v[i]);
}


// Numeric fields come back as decimal text after masking and shifting: the word 0x2064 reads as
// "100" under mask 0x1FFF, and as "0" under 0x2000 when inverted.
std::string textAt(const FieldRow& f, const bytes::Reader& r, size_t at) {
    switch (f.codec) {
    case C::Address:
    case C::Destination: return r.address(at);
    case C::Key: return r.hex(at, 8);
    case C::Word:
    case C::Enumerated:
    case C::Tenths: break;
    }
    unsigned v = (r.u16(at) & f.mask) >> shiftOf(f.mask);
    if (f.inverted) v ^= 1u;
    return std::to_string(v);
}

// Writes one value at its position. Enumerated and Tenths replace the whole 16-bit word, while
// Word changes just the bits of its mask, so only Word fields can share a word.
void put(const FieldRow& f, std::vector<uint8_t>& b, size_t at, Receiver& r, const ParameterValue& v) {
    switch (f.codec) {
    case C::Address: bytes::storeAddress(b, at, v.getM_value()); return;
    case C::Destination: storeDestination(b, at, v.getM_value()); return;
    case C::Key: putKey(b, at, v.getM_value()); return;
    case C::Enumerated: {
        // A name without a code yields a negative number, which is sent as 0.
        const int code = r.stringToEnum(f.p, v.asString());
        bytes::store16(b, at, static_cast<unsigned long>(code < 0 ? 0 : code));
        return;
    }
    case C::Tenths: {
        const double units = v.asFloat() * 10.0;
        // 1200.5 is sent as 12005. Anything negative, not a number, or too large to round into 16
        // bits is sent as 0.
        bytes::store16(b, at, units >= 0 && units < 65535.5 ? static_cast<unsigned long>(std::lround(units)) : 0);
        return;
    }
    case C::Word: break;
    }
    const bool oneBit = (f.mask & (f.mask - 1)) == 0;
    unsigned long value = oneBit ? (v.asFlag() ? 1u : 0u) : static_cast<unsigned long>(v.asLong());
    // Inversion flips the lowest bit alone, so it suits one-bit masks.
    if (f.inverted) value ^= 1u;
    // Bits outside the mask are kept from the word already there. PID 100 followed by an inverted
    // flag that is off gives 0x0064, then 0x2064. A value too wide for its mask loses its upper
    // bits.
    const unsigned long bits = (value << shiftOf(f.mask)) & f.mask;
    bytes::store16(b, at, (bytes::load16(b, at) & ~static_cast<unsigned long>(f.mask)) | bits);
}

// Whole-stream forwarding, which the PID and program tables carry in code.
const std::vector<ReceiverParameter> kForwarding = {STREAM_DESTINATION_IP, STREAM_DESTINATION_PORT, FORWARD_ALL_FLAG,
                                                    FORWARD_NULLS_FLAG};

// The tuning and LNB bits at the start of every RF command, and `more`.
std::vector<FieldRow> rfFields(std::vector<FieldRow> more) {
    std::vector<FieldRow> rows = {{SYMBOL_RATE, 0}, {LBAND_FREQUENCY, 2, 0, 0, C::Tenths}, {LO_FREQUENCY, 6}};
    const ReceiverParameter bits[7] = {LNB_POWER, POLARITY, BAND, HI_VOLTAGE_SWITCH, LONG_LINE_COMPENSATION_SWITCH,
                                       POLARITY_SWITCHING_VOLTAGE, BAND_SWITCHING_TONE_FREQUENCY};
    // The seven switches share the word at offset 4, from 0x0100 for LNB_POWER up to 0x4000 for
    // BAND_SWITCHING_TONE_FREQUENCY.
    for (int b = 0; b < 7; ++b) rows.push_back({bits[b], 4, 0, 0, C::Word, static_cast<uint16_t>(0x0100 << b)});
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

}  // namespace

// Four numbers of 0 to 255 separated by single characters into `at`; any
// other text leaves the four bytes 0.
void storeDestination(std::vector<uint8_t>& b, size_t at, const std::string& text) {
    int n[4];
    char sep[3];
    if (std::sscanf(text.c_str(), "%d%c%d%c%d%c%d", &n[0], &sep[0], &n[1], &sep[1], &n[2], &sep[2], &n[3]) != 7)
        return;
    for (int v : n)
        if (v < 0 || v > 255) return;
    for (size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(n[i]);
}

// PID and the inverted raw flag share the first word of each four-byte row. The 128 bytes from
// offset 2 to the destinations at 130 hold 32 rows, so a larger tableRows would run into them.
const Exchange& pidTable() {
    static const Exchange e{PID_PORT, 1, 228, 248, 228,
                            {{PID, 2, 4, 0, C::Word, 0x1FFF},
                             {RAW_FORWARD_FLAG, 2, 4, 0, C::Word, 0x2000, true},
                             {DESTINATION_MASK, 4, 4},
                             {PID_DESTINATION_IP, 130, 6, 16, C::Address},
                             {PID_DESTINATION_PORT, 134, 6, 16}},
                            8191,
                            2,
                            kForwarding};
    return e;
}

// One destination serves the whole table here, so it is an ordinary field ahead of the 16 PIDs and
// alsoWritten carries just the two flags.
const Exchange& mirotPidTable() {
    static const Exchange e{PID_PORT, 1, 44, 64, 44,
                            {{STREAM_DESTINATION_IP, 4, 0, 0, C::Address},
                             {STREAM_DESTINATION_PORT, 8},
                             {PID, 10, 2, 16, C::Word, 0x1FFF}},
                            -1,
                            2,
                            {FORWARD_ALL_FLAG, FORWARD_NULLS_FLAG}};
    return e;
}

// Program number and PMT PID alternate: row 3 has them at offsets 14 and 16.
const Exchange& patTable() {
    static const Exchange e{PAT_PORT, 1, 68, 88, 68, {{PROGRAM_NUMBER, 2, 4, 16}, {PMT_PID, 4, 4, 16}}};
    return e;
}

// The 16 status words follow the 16 program numbers (2 + 16 * 2 = 34). They are read-only: decode
// reads them, while encode leaves them 0 and written omits them.
const Exchange& caTable() {
    static const Exchange e{CA_PORT, 1, 36, 66, 36,
                            {{CA_PROGRAM_NUMBER, 2, 2, 16},
                             {CA_PROGRAM_STATUS, 34, 2, 16, C::Word, 0xFFFF, false, true}}};
    return e;
}

const Exchange& camWatchdog() {
    static const Exchange e{CAM_WATCHDOG_PORT, 1, 6, 26, 6, {{CAM_WATCHDOG_INTERVAL, 2}}};
    return e;
}

// Each ten-byte row is one word shared by the PID and the sign bit, then eight key bytes; the 64
// rows end at offset 642.
const Exchange& fixedKeys() {
    static const Exchange e{FIXED_KEYS_PORT, 1, 644, 664, 644,
                            {{FIXED_KEY_PID, 2, 10, 64, C::Word, 0x1FFF},
                             {FIXED_KEY_SIGN, 2, 10, 64, C::Word, 0x2000},
                             {FIXED_KEY, 4, 10, 64, C::Key}}};
    return e;
}

// The enable word stands once, ahead of 16 rules of 16 bytes each, which fill offsets 4 to 259.
const Exchange& ipRemapRules() {
    static const Exchange e{IP_REMAP_PORT, 1, 262, 282, 262,
                            {{IP_REMAP_ENABLE, 2},
                             {IP_REMAP_ACTION, 4, 16, 16, C::Enumerated},
                             {IP_REMAP_TTL, 6, 16, 16},
                             {ORIGINAL_IP, 8, 16, 16, C::Address},
                             {NEW_IP, 12, 16, 16, C::Address},
                             {IP_REMAP_MASK, 16, 16, 16, C::Address}}};
    return e;
}

const Exchange& cipher() {
    static const Exchange e{CIPHER_PORT, 0, 70, 90, 70, {{CIPHER_SABER_ITERATIONS, 66}}};
    return e;
}

const Exchange& tovikEPidTable() {
    // Without raw forwarding every used row is an MPE row.
    static const Exchange e{PID_PORT, 1, 4, 56, 36,
                            {{PID, 2, 2, 16, C::Word, 0x1FFF}, {RAW_FORWARD_FLAG, 2, 2, 16, C::Word, 0x2000, true}},
                            8191};
    return e;
}

const Exchange& videoPrograms() {
    static const Exchange e{VPROGRAMS_PORT, 1, 108, 128, 108,
                            {{VPROGRAM_NUMBER, 10, 8, 12},
                             {VPROGRAM_DESTINATION_IP, 12, 8, 12, C::Destination},
                             {VPROGRAM_DESTINATION_PORT, 16, 8, 12}},
                            -1,
                            2,
                            kForwarding};
    return e;
}

// Offset 0 already belongs to RECEIVER_IP, so the write operation is -1 and encode stores no
// operation word.
const Exchange& network() {
    static const Exchange e{NETWORK_PORT, 0, 0, 0, 26,
                            {{RECEIVER_IP, 0, 0, 0, C::Address},
                             {SUBNET_MASK, 4, 0, 0, C::Address},
                             {DEFAULT_GATEWAY_IP, 8, 0, 0, C::Address},
                             {UNICAST_STATUS_IP, 12, 0, 0, C::Address},
                             {UNICAST_STATUS_PORT, 16},
                             {BROADCAST_STATUS_PORT, 18},
                             {IGMP_ENABLE, 20, 0, 0, C::Word, 0x0004}},
                            -1,
                            -1};
    return e;
}

const Exchange& tovikENetwork() {
    // The network command with the unicast status port and address swapped, two bytes longer.
    static const Exchange e = [] {
        // Starting from a copy keeps the remaining fields in step with network(). The two-byte
        // port at 12 and the four-byte address at 14 fill the same six bytes as before, so no
        // neighbour moves.
        Exchange x = network();
        x.writeSize = 28;
        for (FieldRow& f : x.fields) {
            if (f.p == UNICAST_STATUS_PORT) f.offset = 12;
            if (f.p == UNICAST_STATUS_IP) f.offset = 14;
        }
        return x;
    }();
    return e;
}

const Exchange& velmarRf() {
    static const Exchange e{RF_PORT, 0, 0, 0, 10, rfFields({}), -1, -1, {DVB_SIGNAL_TYPE_CONTROL}};
    return e;
}

const Exchange& tovikMaxRf() {
    static const Exchange e{RF_PORT, 0, 0, 0, 10, rfFields({}), -1, -1};
    return e;
}

// Extends the common RF fields with three words at 12, 14 and 16. The parameters in the last list
// have no field row, so encode does not store them, though written reports them.
const Exchange& kalvoRf() {
    static const Exchange e{RF_PORT, 0, 0, 0, 20,
                            rfFields({{INPUT_STREAM_IDENTIFIER, 12},
                                      {INPUT_STREAM_IDENTIFIER_MASK, 14},
                                      {TARGET_MODCOD, 16}}),
                            -1,
                            -1,
                            {DVB_SIGNAL_TYPE_CONTROL, AUTO_SYMBOL_RATE, GOLD_CODE, ISI_ENABLE}};
    return e;
}

const std::vector<Registered>& registry() {
#define TALON_REGISTER_EXCHANGE(name, rows) {#name, &name, rows},
    static const std::vector<Registered> all = {TALON_EXCHANGES(TALON_REGISTER_EXCHANGE)};
#undef TALON_REGISTER_EXCHANGE
    return all;
}

// Lists the parameters a write covers, each field parameter once and in table order, followed by
// those of alsoWritten.
std::vector<ReceiverParameter> written(const Exchange& e) {
    std::vector<ReceiverParameter> group;
    for (const FieldRow& f : e.fields)
        if (!f.readOnly && std::find(group.begin(), group.end(), f.p) == group.end()) group.push_back(f.p);
    group.insert(group.end(), e.alsoWritten.begin(), e.alsoWritten.end());
    return group;
}

// Single values go straight into the receiver's current set, whereas table cells are collected in
// `tables` for the caller. Read-only fields are decoded too.
void decode(const Exchange& e, const bytes::Reader& reply, Receiver& r, TableSet& tables, int tableRows) {
    for (const FieldRow& f : e.fields) {
        if (f.stride == 0) {
            r.setCurrentParameter(f.p, textAt(f, reply, f.offset), 0);
            continue;
        }
        for (int row = 0; row < rowsOf(f, tableRows); ++row)
            tables.setRead(f.p, row, textAt(f, reply, f.offset + f.stride * static_cast<size_t>(row)));
    }
}

std::vector<uint8_t> encode(const Exchange& e, Receiver& r, int tableRows) {
    // The zero fill matters: put merges masked fields into what is there, and bytes that no field
    // covers are sent as 0.
    std::vector<uint8_t> payload(static_cast<size_t>(e.writeSize), 0);
    if (e.writeOperation >= 0) bytes::store16(payload, 0, static_cast<unsigned long>(e.writeOperation));
    for (const FieldRow& f : e.fields) {
        if (f.readOnly) continue;
        if (f.stride == 0) {
            put(f, payload, f.offset, r, *r.getParameter(f.p, PENDING_SET));
            continue;
        }
        for (int row = 0; row < rowsOf(f, tableRows); ++row)
            put(f, payload, f.offset + f.stride * static_cast<size_t>(row), r,
                *r.getIndexedParameter(f.p, row, PENDING_SET));
    }
    // Runs after all fields are stored, because it overwrites the whole word of an unused row and
    // so clears the flag sharing it. With freePid 8191 and raw forwarding off, 0x3FFF becomes
    // 0x1FFF.
    for (const FieldRow& f : e.fields) {
        if (f.p != PID || e.freePid < 0) continue;
        for (int row = 0; row < rowsOf(f, tableRows); ++row)
            if (r.getIndexedParameter(PID, row, PENDING_SET)->asLong() == e.freePid)
                bytes::store16(payload, f.offset + f.stride * static_cast<size_t>(row),
                               static_cast<unsigned long>(e.freePid));
    }
    return payload;
}

}  // namespace exchange
