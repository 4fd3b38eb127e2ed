/*
 * Turns a receiver's JSON state into the bytes of its status packet. encodeStatus looks up the
 * model and picks a layout function by the model's line; that function fills a zeroed buffer
 * through a Writer, so an offset it does not write goes out as zero. The MAC travels beside the
 * state, not in it, because fleet members share one state and differ in their MAC. Nothing here
 * keeps state between calls or changes the state it reads.
 */
#include "sim/Status.h"

#include "link/Bytes.h"

namespace sim {
namespace {

// Writes into a packet of fixed length; offsets come from the layouts.
struct Writer {
    // A reference to the layout function's buffer, which must outlive the Writer; writes never
    // grow it.
    std::vector<uint8_t>& p;
    // Keeps the low 8 bits, so 300 is stored as 44 and -1 as 0xFF. An offset past the end throws
    // std::out_of_range.
    void u8(size_t at, int64_t v) { p.at(at) = static_cast<uint8_t>(v); }
    void u16(size_t at, int64_t v) {
        // Checks the last byte of the word, because p[at] below is unchecked; a word that would
        // cross the end throws before a byte is written.
        p.at(at + 1);  // bounds check
        bytes::put16(&p[at], static_cast<uint16_t>(v));
    }
    void u32(size_t at, int64_t v) {
        p.at(at + 3);  // bounds check
        bytes::put32(&p[at], static_cast<uint32_t>(v));
    }
    void address(size_t at, const std::string& text) {
        uint8_t four[4];
        bytes::parseAddress(text, four);
        for (int i = 0; i < 4; ++i) u8(at + static_cast<size_t>(i), four[i]);
    }
    void mac(size_t at, const std::string& text) {
        uint8_t six[6];
        bytes::parseMac(text, six);
        for (int i = 0; i < 6; ++i) u8(at + static_cast<size_t>(i), six[i]);
    }
    // A 64-bit count as four words; `order` lists which 16 bits (0 = lowest)
    // each word at b, b+2, b+4, b+6 carries.
    void total(size_t at, uint64_t v, const int order[4]) {
        // With order {1, 0, 3, 2}, the count 0x0001000200030004 goes out as the words 0x0003,
        // 0x0004, 0x0001, 0x0002.
        for (int i = 0; i < 4; ++i) u16(at + 2 * static_cast<size_t>(i), static_cast<int64_t>((v >> (16 * order[i])) & 0xFFFF));
    }
};

// Word order of the totals: Velmar (and Kalvo, and Tovik Max from DSP 0x48 on)
// low word first; Tovik Max before DSP 0x48 the middle words first.
const int kLowFirst[4] = {0, 1, 2, 3};
// Swaps the words within each half of the count: bits 16-31, 0-15, 48-63, then 32-47.
const int kTovikOld[4] = {1, 0, 3, 2};

// Booleans become 0 or 1, fractions are cut off, and null or text reads as 0. The key itself must
// exist, since operator[] on a const json is undefined for a missing one.
int64_t num(const json& j, const char* key) {
    const json& v = j[key];
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number()) return v.get<int64_t>();
    return 0;
}

// Packs seven settings into bits 0 to 6, each masked to one bit so that an odd value can't spill
// into its neighbour. With lnb_power, band and tone_freq at 1 and the rest 0, the result is 1 + 4
// + 64 = 0x45. Bit 7 stays free, and some layouts put a flag of their own there.
int lnbBits(const json& rf) {
    return static_cast<int>((num(rf, "lnb_power") & 1) | (num(rf, "polarity") & 1) << 1 | (num(rf, "band") & 1) << 2 |
                            (num(rf, "hi_voltage") & 1) << 3 | (num(rf, "long_line") & 1) << 4 |
                            (num(rf, "polarity_voltage") & 1) << 5 | (num(rf, "tone_freq") & 1) << 6);
}

// Fills 14 bytes from maskAt: three addresses of four bytes, then the port. With maskAt 44 the
// block ends at byte 57, so the next field can start at 58.
void commonNetwork(Writer& w, const json& s, size_t maskAt) {
    const json& n = s["network"];
    w.address(maskAt, n["mask"]);
    w.address(maskAt + 4, n["gateway"]);
    w.address(maskAt + 8, n["unicast_ip"]);
    w.u16(maskAt + 12, num(n, "unicast_port"));
}

// The Velmar layout; the video receivers send its first 136 bytes.
std::vector<uint8_t> velmar(const json& s, const json& mac, const SimModel& m) {
    // The length comes from the line, as this function serves two lines whose packets differ in
    // length.
    std::vector<uint8_t> p(static_cast<size_t>(statusLength(m.line)), 0);
    Writer w{p};
    const json &sig = s["signal"], &c = s["counters"], &v = s["versions"], &rf = s["rf"], &n = s["network"];
    w.u8(4, num(v, "fpga_version"));
    w.u8(5, num(v, "fpga_revision"));
    w.u16(8, num(c, "uncorrectables"));
    w.u8(32, m.typeByte);
    w.u8(33, num(s, "dsp"));
    // Uses the parameter, not s["mac"], as s may be a state shared by a whole fleet.
    w.mac(34, mac);
    commonNetwork(w, s, 44);
    w.u8(58, num(v, "cam_version"));
    // The revision sits in the high four bits: 3 is sent as 0x30, and anything above 15 loses its
    // upper bits.
    w.u8(59, num(v, "cam_revision") << 4);
    w.u16(60, num(rf, "symbol_rate"));
    w.u16(62, num(rf, "lband"));
    w.u8(64, lnbBits(rf) | (num(sig, "dvbs2") ? 0x80 : 0));
    w.u8(66, num(sig, "code"));
    // The marker selects between two meanings of the flag byte at 67. The value 0x03 means locked
    // with inverted spectrum when the marker is set, but just locked when it is not. The 0x55 pair
    // at 80 and 81 tells a reader which applies, so the flags and the pair must change together.
    bool marker = num(sig, "marker") != 0;
    int flags = 0;
    if (marker) {
        // Bit 2 is shared here: an LNB fault and a pilot give the same value.
        flags = (num(sig, "locked") ? 1 : 0) | (num(sig, "spectral_inversion") ? 2 : 0) |
                ((num(sig, "lnb_fault") || num(sig, "pilot")) ? 4 : 0) | (num(sig, "short_frames") ? 8 : 0);
        w.u8(80, 0x55);
        w.u8(81, 0x55);
    } else {
        flags = (num(sig, "locked") ? 3 : 0) | (num(sig, "pilot") ? 4 : 0) | (num(sig, "short_frames") ? 8 : 0) |
                (num(sig, "spectral_inversion") ? 0x10 : 0) | (num(sig, "lnb_fault") ? 0x20 : 0);
    }
    w.u8(67, flags);
    // A negative offset goes out in two's complement: -300 becomes 0xFED4.
    w.u16(68, num(sig, "offset_khz"));
    w.u16(70, num(sig, "level"));
    w.u16(72, num(sig, "cn"));
    w.u16(74, num(sig, "error_rate"));
    w.u16(82, num(c, "eth_tx"));
    w.u16(84, num(c, "eth_drop"));
    w.u16(86, num(c, "eth_rx"));
    w.u16(88, num(c, "eth_rx_err"));
    w.u16(90, num(c, "dvb_scrambled"));
    w.u16(92, num(c, "dvb_accepted"));
    w.u16(94, num(c, "dvb_clear"));
    w.u16(96, num(c, "sync_loss"));
    w.u8(98, num(n, "igmp") ? 4 : 0);
    w.u8(99, num(s, "cam_state"));
    // Read straight as uint64_t, not through num, which would squeeze the count into a signed
    // type. Unlike num, this throws if the value is not a number.
    w.total(100, c["total_accepted"].get<uint64_t>(), kLowFirst);
    w.total(116, c["total_eth_out"].get<uint64_t>(), kLowFirst);
    w.total(124, c["total_uncorrectable"].get<uint64_t>(), kLowFirst);
    w.u16(132, num(n, "broadcast_port"));
    w.u16(134, num(rf, "lo"));
    // Must come before the table below, whose words start at 392, far past the end of the shorter
    // packet.
    if (m.line == SimLine::Video) return p;
    const json& ca = s["tables"]["ca"];
    // Sends at most 16 entries; with fewer, the remaining words stay zero.
    for (size_t i = 0; i < 16 && i < ca.size(); ++i) w.u16(392 + 2 * i, num(ca[i], "status"));
    return p;
}

std::vector<uint8_t> tovikMax(const json& s, const json& mac, const SimModel& m) {
    std::vector<uint8_t> p(426, 0);
    Writer w{p};
    const json &sig = s["signal"], &c = s["counters"], &v = s["versions"], &rf = s["rf"], &n = s["network"];
    w.u8(32, m.typeByte);
    int dsp = static_cast<int>(num(s, "dsp"));
    w.u8(33, dsp);
    w.mac(34, mac);
    commonNetwork(w, s, 44);
    w.u16(58, num(v, "module_version"));
    w.u16(60, num(rf, "symbol_rate"));
    w.u16(62, num(rf, "lband"));
    w.u8(64, lnbBits(rf) | (num(sig, "lnb_fault") ? 0x80 : 0));
    w.u8(65, num(sig, "code"));
    w.u8(66, (num(sig, "locked") ? 1 : 0) | (num(sig, "data_locked") ? 0x10 : 0));
    w.u8(67, num(sig, "agc"));
    // The mantissa is sent as 24 bits, high byte first: 0x012345 becomes 01 23 45.
    int64_t mantissa = num(sig, "ber_mantissa");
    w.u8(68, mantissa >> 16);
    w.u8(69, mantissa >> 8);
    w.u8(70, mantissa);
    w.u8(71, num(sig, "ber_exponent"));
    // One byte here, against a word in the Velmar layout, so the count wraps at 256.
    w.u8(72, num(c, "uncorrectables"));
    w.u8(73, num(sig, "demod_gain"));
    w.u8(74, num(sig, "nest"));
    w.u8(75, num(sig, "clock_offset"));
    w.u16(76, num(sig, "frequency_error"));
    w.u8(78, num(sig, "adc_mid"));
    w.u8(79, num(sig, "adc_clip"));
    w.u8(80, num(sig, "digital_gain"));
    w.u8(81, num(sig, "aa_clamp"));
    w.u16(84, num(c, "eth_tx"));
    w.u16(86, num(c, "eth_drop"));
    w.u16(88, num(c, "eth_rx"));
    w.u16(90, num(c, "eth_rx_err"));
    w.u16(92, num(c, "dvb_scrambled"));
    w.u16(94, num(c, "dvb_accepted"));
    w.u16(96, num(c, "dvb_clear"));
    w.u16(98, num(c, "sync_loss"));
    w.u8(100, num(n, "igmp") ? 4 : 0);
    w.u8(101, num(s, "cam_state"));
    // A dsp of 0x47 still gets the swapped order; 0x48 is the first with the low word first.
    const int* order = dsp < 0x48 ? kTovikOld : kLowFirst;
    w.total(102, c["total_accepted"].get<uint64_t>(), order);
    w.total(118, c["total_eth_out"].get<uint64_t>(), order);
    w.total(126, c["total_uncorrectable"].get<uint64_t>(), order);
    w.u16(134, num(n, "broadcast_port"));
    w.u16(136, num(rf, "lo"));
    const json& ca = s["tables"]["ca"];
    // The sixteenth word fills bytes 424 and 425, the last of the packet.
    for (size_t i = 0; i < 16 && i < ca.size(); ++i) w.u16(394 + 2 * i, num(ca[i], "status"));
    return p;
}

std::vector<uint8_t> kalvo(const json& s, const json& mac, const SimModel& m) {
    std::vector<uint8_t> p(130, 0);
    Writer w{p};
    const json &sig = s["signal"], &c = s["counters"], &v = s["versions"], &rf = s["rf"], &n = s["network"];
    w.u8(0, num(v, "cam_version"));
    w.u8(1, num(v, "cam_revision") << 4);
    w.u8(2, num(v, "fpga_version"));
    w.u8(3, num(v, "fpga_revision"));
    w.mac(4, mac);
    commonNetwork(w, s, 14);
    w.u16(28, num(n, "broadcast_port"));
    w.u16(30, num(rf, "lband"));
    w.u8(32, m.typeByte);
    w.u8(33, num(s, "dsp"));
    w.u16(34, num(rf, "lo"));
    w.u16(36, num(rf, "symbol_rate"));
    w.u8(38, lnbBits(rf));
    int64_t search = num(rf, "search");
    // The search mode takes bits 1 and 2, and an unlisted value gives 0. The other two flags use
    // bits 0 and 3, so search 2 with both set makes 4 + 1 + 8 = 0x0D.
    int mode = search == 1 ? 2 : search == 2 ? 4 : search == 0 ? 6 : 0;
    w.u8(39, mode | (num(rf, "auto_symbol_rate") ? 1 : 0) | (num(rf, "isi_enable") ? 8 : 0));
    int64_t gold = num(rf, "gold_code");
    // An 18-bit code over three bytes: 0x2ABCD is sent as 02 AB CD.
    w.u8(41, (gold >> 16) & 3);
    w.u8(42, gold >> 8);
    w.u8(43, gold);
    w.u16(44, num(rf, "isi"));
    w.u16(46, num(rf, "isi_mask"));
    w.u16(48, num(rf, "target_modcod"));
    // A fault is sent as all ones, 0xFFFF, not as 1.
    w.u16(52, num(sig, "lnb_fault") ? -1 : 0);
    w.u16(54, num(sig, "locked") ? 1 : 0);
    w.u16(56, num(sig, "offset_khz"));
    w.u16(58, num(sig, "locked_symbol_rate"));
    w.u16(62, num(sig, "dvbs2"));
    w.u16(64, num(sig, "code"));
    w.u16(66, num(sig, "modcod"));
    w.u16(70, num(sig, "pilot"));
    w.u16(72, num(sig, "short_frames"));
    w.u16(76, num(sig, "spectral_inversion"));
    w.u16(78, num(sig, "level"));
    w.u16(80, num(sig, "cn"));
    // Takes four bytes here, 82 to 85, where the Velmar layout has two.
    w.u32(82, num(sig, "error_rate"));
    w.u16(86, num(c, "eth_tx"));
    w.u16(88, num(c, "eth_drop"));
    w.u16(90, num(c, "eth_rx"));
    w.u16(92, num(c, "eth_rx_err"));
    w.u16(94, num(c, "dvb_accepted"));
    w.u16(96, num(c, "sync_loss"));
    w.u16(98, num(c, "uncorrectables"));
    w.u16(100, num(c, "dvb_clear"));
    w.u16(102, num(c, "dvb_scrambled"));
    w.u8(104, num(n, "igmp") ? 4 : 0);
    w.total(106, c["total_accepted"].get<uint64_t>(), kLowFirst);
    w.total(122, c["total_uncorrectable"].get<uint64_t>(), kLowFirst);
    return p;
}

// The TovikE layout: totals with the most significant word first.
std::vector<uint8_t> tovikE(const json& s, const json& mac, const SimModel& m) {
    std::vector<uint8_t> p(180, 0);
    Writer w{p};
    const json &sig = s["signal"], &c = s["counters"], &rf = s["rf"], &n = s["network"];
    static const int kHighFirst[4] = {3, 2, 1, 0};
    w.u8(32, m.typeByte);
    w.u8(33, num(s, "dsp"));
    w.mac(34, mac);
    commonNetwork(w, s, 44);
    w.u16(60, num(s["versions"], "module_version"));
    w.u16(62, num(rf, "symbol_rate"));
    w.u16(64, num(rf, "lband"));
    // Drops bits 5 and 6, polarity_voltage and tone_freq, which this layout's byte does not carry.
    w.u8(66, lnbBits(rf) & 0x1F);
    w.u8(67, num(sig, "code"));
    w.u8(68, num(sig, "agc"));
    // The bits differ from Tovik Max, where data_locked is 0x10 and the LNB fault sits in the LNB
    // byte.
    w.u8(69, (num(sig, "locked") ? 1 : 0) | (num(sig, "data_locked") ? 2 : 0) | (num(sig, "lnb_fault") ? 4 : 0));
    uint32_t mantissa = static_cast<uint32_t>(num(sig, "ber_mantissa"));
    w.u8(70, mantissa >> 16);
    w.u8(71, mantissa >> 8);
    w.u8(72, mantissa);
    w.u8(73, num(sig, "ber_exponent"));
    w.u8(74, num(c, "uncorrectables"));
    w.u8(75, num(sig, "demod_gain"));
    w.u16(86, num(c, "eth_tx"));
    w.u16(88, num(c, "eth_drop"));
    w.u16(90, num(c, "eth_rx"));
    w.u16(92, num(c, "eth_rx_err"));
    w.u16(94, num(c, "eth_tx_err"));
    w.u16(96, num(c, "dvb_accepted"));
    w.u16(98, num(c, "lock_loss"));
    w.u16(100, num(c, "sync_loss"));
    w.u8(103, num(n, "igmp") ? 4 : 0);
    w.total(144, c["total_accepted"].get<uint64_t>(), kHighFirst);
    w.total(152, c["total_in_error"].get<uint64_t>(), kHighFirst);
    w.total(160, c["total_eth_out"].get<uint64_t>(), kHighFirst);
    w.total(168, c["total_uncorrectable"].get<uint64_t>(), kHighFirst);
    w.u16(176, num(n, "broadcast_port"));
    w.u16(178, num(rf, "lo"));
    return p;
}

// A legacy model's status: the fields the program reads are the type byte
// and the MAC at 48.
std::vector<uint8_t> legacy(const json& s, const json& mac, const SimModel& m) {
    std::vector<uint8_t> p(static_cast<size_t>(statusLength(m.line)), 0);
    Writer w{p};
    w.u8(32, m.typeByte);
    w.u8(33, num(s, "dsp"));
    w.mac(48, mac);
    return p;
}

}  // namespace

// A model that findModel does not know gives an empty packet, not an exception.
std::vector<uint8_t> encodeStatus(const json& state, const json& mac) {
    const SimModel* m = findModel(state["model"]);
    if (m == nullptr) return {};
    switch (m->line) {
    case SimLine::Velmar:
    case SimLine::Video: return velmar(state, mac, *m);
    case SimLine::TovikE: return tovikE(state, mac, *m);
    case SimLine::Legacy: return legacy(state, mac, *m);
    case SimLine::TovikMax: return tovikMax(state, mac, *m);
    case SimLine::Kalvo: return kalvo(state, mac, *m);
    }
    // Reached only by a line without a case above. Leaving out a default lets the compiler warn
    // when a new SimLine is not handled.
    return {};
}

std::vector<uint8_t> encodeStatus(const json& state) { return encodeStatus(state, state["mac"]); }

}  // namespace sim
