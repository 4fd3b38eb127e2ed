// The Velmar, Tovik Max and Kalvo lines: status layouts, status poll, the RF
// and network writers and reset.
#include "families/Lines.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "families/Exchange.h"
#include "families/ModelOverrides.h"
#include "families/StatusFields.h"
#include "link/Bytes.h"
#include "link/Security.h"
#include "link/Settings.h"
#include "link/Text.h"

namespace {

using Group = std::initializer_list<ReceiverParameter>;

// Identification values of each layout.
const StatusField kVelmarFixed[] = {
    {FPGA_VERSION, 4, Conv::U8, 0},          {FPGA_REVISION, 5, Conv::U8, 0},
    {DSP_VERSION, 33, Conv::HIGH_NIBBLE, 0}, {DSP_REVISION, 33, Conv::LOW_NIBBLE, 0},
    {RECEIVER_MAC, 34, Conv::MAC, 0},        {CAM_VERSION, 58, Conv::U8, 0},
    {CAM_REVISION, 59, Conv::HIGH_NIBBLE, 0},
};

// Bytes 58 and 59 serve three identities: the whole word is the RF firmware version, while the CAM
// and FPGA entries both take byte 58 as version and the high nibble of byte 59 as revision.
const StatusField kTovikMaxFixed[] = {
    {DSP_VERSION, 33, Conv::HIGH_NIBBLE, 0},  {DSP_REVISION, 33, Conv::LOW_NIBBLE, 0},
    {RECEIVER_MAC, 34, Conv::MAC, 0},         {RF_FIRMWARE_VERSION, 58, Conv::U16, 0},
    {CAM_VERSION, 58, Conv::U8, 0},           {FPGA_VERSION, 58, Conv::U8, 0},
    {CAM_REVISION, 59, Conv::HIGH_NIBBLE, 0}, {FPGA_REVISION, 59, Conv::HIGH_NIBBLE, 0},
};

// The MAC sits at byte 4 here, not 34 as in the other two layouts; KalvoBase passes the same 4 to
// its base constructor, so the two must change together.
const StatusField kKalvoFixed[] = {
    {CAM_VERSION, 0, Conv::U8, 0},   {CAM_REVISION, 1, Conv::HIGH_NIBBLE, 0}, {FPGA_VERSION, 2, Conv::U8, 0},
    {FPGA_REVISION, 3, Conv::U8, 0}, {RECEIVER_MAC, 4, Conv::MAC, 0},         {DSP_VERSION, 33, Conv::HIGH_NIBBLE, 0},
    {DSP_REVISION, 33, Conv::LOW_NIBBLE, 0},
};

// The LNB control bits shared by the three layouts, at `at`.
#define TALON_LNB_BITS(at)                                                                               \
    {LNB_POWER, at, Conv::BITS, 0x01}, {POLARITY, at, Conv::BITS, 0x02}, {BAND, at, Conv::BITS, 0x04},      \
        {HI_VOLTAGE_SWITCH, at, Conv::BITS, 0x08}, {LONG_LINE_COMPENSATION_SWITCH, at, Conv::BITS, 0x10},   \
        {POLARITY_SWITCHING_VOLTAGE, at, Conv::BITS, 0x20}, {BAND_SWITCHING_TONE_FREQUENCY, at, Conv::BITS, 0x40}

// Fields that are a plain read of the packet; the others are computed below.
const StatusField kVelmarFields[] = {
    {UNCORRECTABLES, 8, Conv::U16, 0},        {SUBNET_MASK, 44, Conv::ADDRESS, 0},
    {DEFAULT_GATEWAY_IP, 48, Conv::ADDRESS, 0}, {UNICAST_STATUS_IP, 52, Conv::ADDRESS, 0},
    {UNICAST_STATUS_PORT, 56, Conv::U16, 0},  {SYMBOL_RATE, 60, Conv::U16, 0},
    {LBAND_FREQUENCY, 62, Conv::TENTHS16, 0}, TALON_LNB_BITS(64),
    {DVB_SIGNAL_TYPE, 64, Conv::BITS, 0x80},      {PILOT_SYMBOL_FLAG, 67, Conv::BITS, 0x04},
    {FRAME_LENGTH, 67, Conv::BITS, 0x08},         {FREQUENCY_OFFSET, 68, Conv::S16, 0},
    {ETHERNET_TRANSMIT, 82, Conv::U16, 0},    {ETHERNET_PACKET_DROPPED, 84, Conv::U16, 0},
    {ETHERNET_RECEIVE, 86, Conv::U16, 0},     {ETHERNET_RECEIVE_ERROR, 88, Conv::U16, 0},
    {DVB_SCRAMBLED, 90, Conv::U16, 0},        {DVB_ACCEPTED, 92, Conv::U16, 0},
    {DVB_CLEAR, 94, Conv::U16, 0},            {DATA_SYNC_LOSS, 96, Conv::U16, 0},
    {IGMP_ENABLE, 98, Conv::BITS, 0x04},          {CAM_STATUS, 99, Conv::U8, 0},
    {TOTAL_DVB_PACKETS_ACCEPTED, 100, Conv::TOTAL, 0}, {TOTAL_ETHERNET_PACKETS_OUT, 116, Conv::TOTAL, 0},
    {TOTAL_UNCORRECTABLE_TS_PACKETS, 124, Conv::TOTAL, 0}, {BROADCAST_STATUS_PORT, 132, Conv::U16, 0},
    {LO_FREQUENCY, 134, Conv::U16, 0},
};

// The three 64-bit totals are left out on purpose: their word order depends on the DSP version, so
// dynamicParamFromStatus computes them. Some bytes feed several entries, such as byte 80, given
// whole and also split by the masks 0x30 and 0x0F.
const StatusField kTovikMaxFields[] = {
    {SUBNET_MASK, 44, Conv::ADDRESS, 0},      {DEFAULT_GATEWAY_IP, 48, Conv::ADDRESS, 0},
    {UNICAST_STATUS_IP, 52, Conv::ADDRESS, 0}, {UNICAST_STATUS_PORT, 56, Conv::U16, 0},
    {SYMBOL_RATE, 60, Conv::U16, 0},          {LBAND_FREQUENCY, 62, Conv::TENTHS16, 0},
    TALON_LNB_BITS(64),                       {LNB_FAULT, 64, Conv::BITS, 0x80},
    {SIGNAL_LOCK, 66, Conv::BITS, 0x01},          {DATA_LOCK, 66, Conv::BITS, 0x10},
    {AGCA, 67, Conv::U8, 0},                  {UNCORRECTABLES, 72, Conv::U8, 0},
    {DEMODULATOR_GAIN, 73, Conv::U8, 0},      {AGCN, 73, Conv::U8, 0},
    {NEST, 74, Conv::U8, 0},                  {CLOCK_OFFSET, 75, Conv::U8, 0},
    {ADC_MID, 78, Conv::U8, 0},               {ADC_CLIP, 79, Conv::U8, 0},
    {DIGITAL_GAIN, 80, Conv::U8, 0},          {GNYQA, 80, Conv::BITS, 0x30},
    {GFARA, 80, Conv::BITS, 0x0F},       {AA_CLAMP, 81, Conv::U8, 0},
    {ETHERNET_TRANSMIT, 84, Conv::U16, 0},    {ETHERNET_PACKET_DROPPED, 86, Conv::U16, 0},
    {ETHERNET_RECEIVE, 88, Conv::U16, 0},     {ETHERNET_RECEIVE_ERROR, 90, Conv::U16, 0},
    {DVB_SCRAMBLED, 92, Conv::U16, 0},        {DVB_ACCEPTED, 94, Conv::U16, 0},
    {DVB_CLEAR, 96, Conv::U16, 0},            {DATA_SYNC_LOSS, 98, Conv::U16, 0},
    {IGMP_ENABLE, 100, Conv::BITS, 0x04},         {CAM_STATUS, 101, Conv::U8, 0},
    {BROADCAST_STATUS_PORT, 134, Conv::U16, 0}, {LO_FREQUENCY, 136, Conv::U16, 0},
};

// Signal lock and data lock both come from word 54 on this line, so they always agree.
const StatusField kKalvoFields[] = {
    {SUBNET_MASK, 14, Conv::ADDRESS, 0},      {DEFAULT_GATEWAY_IP, 18, Conv::ADDRESS, 0},
    {UNICAST_STATUS_IP, 22, Conv::ADDRESS, 0}, {UNICAST_STATUS_PORT, 26, Conv::U16, 0},
    {BROADCAST_STATUS_PORT, 28, Conv::U16, 0}, {LBAND_FREQUENCY, 30, Conv::TENTHS16, 0},
    {LO_FREQUENCY, 34, Conv::U16, 0},         {SYMBOL_RATE, 36, Conv::U16, 0},
    TALON_LNB_BITS(38),                       {AUTO_SYMBOL_RATE, 39, Conv::BITS, 0x01},
    {ISI_ENABLE, 39, Conv::BITS, 0x08},           {INPUT_STREAM_IDENTIFIER, 44, Conv::U16, 0},
    {INPUT_STREAM_IDENTIFIER_MASK, 46, Conv::U16, 0}, {TARGET_MODCOD, 48, Conv::U16, 0},
    {LNB_FAULT, 52, Conv::NEGATIVE16, 0},     {SIGNAL_LOCK, 54, Conv::NONZERO16, 0},
    {DATA_LOCK, 54, Conv::NONZERO16, 0},      {LOCKED_SYMBOL_RATE, 58, Conv::U16, 0},
    {DVB_SIGNAL_TYPE, 62, Conv::U16, 0},      {PILOT_SYMBOL_FLAG, 70, Conv::NONZERO16, 0},
    {FRAME_LENGTH, 72, Conv::NONZERO16, 0},   {SPECTRAL_INVERSION_FLAG, 76, Conv::NONZERO16, 0},
    {ETHERNET_TRANSMIT, 86, Conv::U16, 0},    {ETHERNET_PACKET_DROPPED, 88, Conv::U16, 0},
    {ETHERNET_RECEIVE, 90, Conv::U16, 0},     {ETHERNET_RECEIVE_ERROR, 92, Conv::U16, 0},
    {DVB_ACCEPTED, 94, Conv::U16, 0},         {DATA_SYNC_LOSS, 96, Conv::U16, 0},
    {UNCORRECTABLES, 98, Conv::U16, 0},       {DVB_CLEAR, 100, Conv::U16, 0},
    {DVB_SCRAMBLED, 102, Conv::U16, 0},       {IGMP_ENABLE, 104, Conv::BITS, 0x04},
    {TOTAL_DVB_PACKETS_ACCEPTED, 106, Conv::TOTAL, 0}, {TOTAL_UNCORRECTABLE_TS_PACKETS, 122, Conv::TOTAL, 0},
};
#undef TALON_LNB_BITS

// Tovik Max line: the word order of the 64-bit totals, by DSP version and
// revision (status byte 33) from which it holds, in ascending order.
struct TotalsOrder {
    // Compared with the whole of byte 33, version in the high nibble and revision in the low one:
    // 0x48 is version 4, revision 8.
    uint8_t dspFrom;
    int order[4];
};
// The last entry whose dspFrom is not above the byte wins, so 0x47 still gets {1, 0, 3, 2} and
// 0x48 gets {0, 1, 2, 3}. The 0x00 entry makes sure that some order applies.
const TotalsOrder kTotalsOrders[] = {{0x00, {1, 0, 3, 2}}, {0x48, {0, 1, 2, 3}}};

// The L-band word counts tenths of a MHz and the division drops the tenth: word 12345 with offset
// -250 gives "1234 MHz (-250 kHz)". The offset is only shown beside the frequency, never added to
// it.
std::string carrierFrequency(unsigned lbandWord, int offsetKHz) {
    char buffer[64];
    // A positive offset needs its plus sign written out; a negative one brings its own minus, and
    // zero is shown without a sign.
    if (offsetKHz > 0)
        std::snprintf(buffer, sizeof buffer, "%d MHz (+%d kHz)", static_cast<int>(lbandWord / 10), offsetKHz);
    else
        std::snprintf(buffer, sizeof buffer, "%d MHz (%d kHz)", static_cast<int>(lbandWord / 10), offsetKHz);
    return buffer;
}

StatusValue levelDbm(bool locked, int level) {
    if (!locked) return StatusValue::whole(-100);
    return StatusValue::whole(level >= 5 ? 100 : level);
}

}  // namespace

// The three mantissa bytes, high byte first, are divided by ten to the power of the fourth byte:
// 00 04 D2 06 is 1234 / 10^6 = 0.001234. A 24-bit mantissa fits a float exactly, so only the
// division rounds.
float tovikBer(const bytes::Reader& r, size_t at) {
    uint32_t mantissa = static_cast<uint32_t>(r.u8(at)) << 16 | static_cast<uint32_t>(r.u8(at + 1)) << 8 | r.u8(at + 2);
    return static_cast<float>(mantissa) / std::pow(10.0f, static_cast<float>(r.u8(at + 3)));
}

StatusValue tovikCarrierToNoise(const bytes::Reader& r, size_t codeRateAt, size_t berAt) {
    if (r.u8(codeRateAt) != 2) return "100.0";
    float ber = tovikBer(r, berAt);
    if (ber < 1e-8f) return "50.0";
    if (ber > 0.01f) return "0.0";
    return StatusValue::fixed(4.0 - 0.625 * std::log10(static_cast<double>(ber)));
}

// Each known code maps to itself plus one; 3, 5 and anything above 6 give 0. The argument is wider
// than a byte because the Kalvo line passes a 16-bit word.
int codeRate(unsigned code) {
    switch (code) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 4: return 5;
    case 6: return 7;
    default: return 0;
    }
}

std::string velmarFixedParam(ReceiverParameter p, const StatusPacket& packet) {
    return decodeField(kVelmarFixed, p, packet).text();
}

std::string VelmarBase::fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) {
    const StatusValue own = overriddenField(catalogueModel(), p, packet);
    if (!own.empty()) return own.text();
    return velmarFixedParam(p, packet);
}

std::string TovikMaxBase::fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) {
    const StatusValue own = overriddenField(catalogueModel(), p, packet);
    if (!own.empty()) return own.text();
    return decodeField(kTovikMaxFixed, p, packet).text();
}

std::string KalvoBase::fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) {
    const StatusValue own = overriddenField(catalogueModel(), p, packet);
    if (!own.empty()) return own.text();
    return decodeField(kKalvoFixed, p, packet).text();
}

StatusValue velmarStatusParam(ReceiverParameter p, const StatusPacket& packet, int index) {
    const bytes::Reader& r = packet;
    const bool marker = r.u8(80) == 0x55 && r.u8(81) == 0x55;
    const uint8_t flags = r.u8(67);
    const bool locked = marker ? (flags & 1) != 0 : (flags & 3) == 3;
    const int level = r.s16(70);
    switch (p) {
    case STATUS_TIMESTAMP: return timestamp();
    case SIGNAL_LOCK:
    case DATA_LOCK: return StatusValue::flag(locked);
    case LNB_FAULT: return StatusValue::flag((flags & (marker ? 0x04 : 0x20)) != 0);
    case SPECTRAL_INVERSION_FLAG: return StatusValue::flag((flags & (marker ? 0x02 : 0x10)) != 0);
    case DVB_SIGNAL_TYPE_CONTROL: return StatusValue::whole((r.u8(64) & 0x80) ? 2 : 1);
    case VITERBI_RATE: {
        switch (r.u8(66)) {
        case 0x0D: return StatusValue::whole(1);
        case 0x12: return StatusValue::whole(2);
        case 0x15: return StatusValue::whole(3);
        case 0x18: return StatusValue::whole(5);
        case 0x19: return StatusValue::whole(6);
        case 0x1A: return StatusValue::whole(7);
        default: return StatusValue::whole(0);
        }
    }
    case MODCOD: {
        unsigned code = r.u8(66);
        if (code >= 1 && code <= 17) return StatusValue::whole(code);
        if (code == 30) return StatusValue::whole(29);
        if (code == 31) return StatusValue::whole(30);
        return StatusValue::whole(0);
    }
    case CARRIER_FREQUENCY: return carrierFrequency(r.u16(62), r.s16(68));
    case SIGNAL_STRENGTH_AS_DBM: return levelDbm(locked, level);
    case SIGNAL_STRENGTH_AS_PERCENTAGE: {
        if (!locked) return "0.0";
        double percent = level <= -75 ? 0.0 : level <= -25 ? 2.0 * level + 150.0 : 101.0;
        return StatusValue::fixed(percent);
    }
    case CARRIER_TO_NOISE: return StatusValue::fixed(r.u16(72) / (marker ? 10.0 : 100.0));
    case VBER: return StatusValue::scientific(r.u16(74) / 10000000.0);
    case PER: return StatusValue::scientific(r.u16(74) / 1000000.0);
    case CA_PROGRAM_STATUS:
        if (index < 0 || index > 15) return StatusValue::whole(0);
        return StatusValue::whole(r.u16(392 + 2 * static_cast<size_t>(index)));
    default: {
        StatusValue v = decodeField(kVelmarFields, p, packet);
        return v.empty() ? decodeField(kVelmarFixed, p, packet) : v;
    }
    }
}

StatusValue VelmarBase::statusValue(ReceiverParameter p, const StatusPacket& packet, int index) {
    StatusValue own = overriddenField(catalogueModel(), p, packet);
    if (!own.empty()) return own;
    return velmarStatusParam(p, packet, index);
}

StatusValue TovikMaxBase::statusValue(ReceiverParameter p, const StatusPacket& packet, int index) {
    StatusValue own = overriddenField(catalogueModel(), p, packet);
    if (!own.empty()) return own;
    const bytes::Reader& r = packet;
    switch (p) {
    case STATUS_TIMESTAMP: return timestamp();
    case VITERBI_RATE: return StatusValue::whole(codeRate(r.u8(65)));
    case SIGNAL_STRENGTH_AS_PERCENTAGE: {
        const uint8_t agc = r.u8(67);
        double percent = (agc == 0xFF && !(r.u8(66) & 1)) ? 0.0 : 140.0 - agc / 2.0;
        const ModelOverride* model = overrideOf(catalogueModel());
        if (model != nullptr && model->percent) {
            const PercentCalibration& c = *model->percent;
            if (percent > c.above) percent *= c.factor;
            if (percent > 100.0) percent = 100.0;
            if (percent < c.weakBelow && (r.u8(66) & 0x10)) percent = c.weakLocked;
        }
        return StatusValue::fixed(percent);
    }
    case VBER: return StatusValue::scientific(tovikBer(r, 68));
    case CARRIER_TO_NOISE: return tovikCarrierToNoise(r, 65, 68);
    case FREQUENCY_ERROR: return StatusValue::whole(static_cast<int>(std::trunc(r.s16(76) * 1.46484)));
    case TOTAL_DVB_PACKETS_ACCEPTED:
    case TOTAL_ETHERNET_PACKETS_OUT:
    case TOTAL_UNCORRECTABLE_TS_PACKETS: {
        size_t at = p == TOTAL_DVB_PACKETS_ACCEPTED ? 102 : p == TOTAL_ETHERNET_PACKETS_OUT ? 118 : 126;
        const int* order = kTotalsOrders[0].order;
        for (const TotalsOrder& t : kTotalsOrders)
            if (r.u8(33) >= t.dspFrom) order = t.order;
        return StatusValue::count(decodeTotal(packet, at, order));
    }
    case CA_PROGRAM_STATUS:
        if (index < 0 || index > 15) return StatusValue::whole(0);
        return StatusValue::whole(r.u16(394 + 2 * static_cast<size_t>(index)));
    default: {
        StatusValue v = decodeField(kTovikMaxFields, p, packet);
        return v.empty() ? decodeField(kTovikMaxFixed, p, packet) : v;
    }
    }
}

StatusValue KalvoBase::statusValue(ReceiverParameter p, const StatusPacket& packet, int) {
    StatusValue own = overriddenField(catalogueModel(), p, packet);
    if (!own.empty()) return own;
    const bytes::Reader& r = packet;
    const bool locked = r.u16(54) != 0;
    switch (p) {
    case STATUS_TIMESTAMP: return timestamp();
    case DVB_SIGNAL_TYPE_CONTROL: {
        unsigned bits = r.u8(39) & 6;
        return StatusValue::whole(bits == 2 ? 1 : bits == 4 ? 2 : 0);
    }
    case GOLD_CODE:
        return StatusValue::whole((r.u8(41) & 3) * 65536 + r.u8(42) * 256 + r.u8(43));
    case FREQUENCY_OFFSET: return StatusValue::whole(r.s16(56) * 1000);
    case CARRIER_FREQUENCY: return carrierFrequency(r.u16(30), r.s16(56));
    case VITERBI_RATE: return StatusValue::whole(codeRate(r.u16(64)));
    case MODCOD: {
        unsigned code = r.u16(66);
        return StatusValue::whole(code >= 1 && code <= 28 ? code : 0);
    }
    case SIGNAL_STRENGTH_AS_DBM: return levelDbm(locked, r.s16(78));
    case CARRIER_TO_NOISE: return StatusValue::fixed(r.u16(80) / 10.0);
    case VBER:
    case PER: return StatusValue::scientific(static_cast<int32_t>(r.u32(82)) / 1000000.0);
    case TOTAL_ETHERNET_PACKETS_OUT: return "";
    default: {
        StatusValue v = decodeField(kKalvoFields, p, packet);
        return v.empty() ? decodeField(kKalvoFixed, p, packet) : v;
    }
    }
}

std::vector<uint8_t> networkPayload(Receiver& r) { return exchange::encode(exchange::network(), r, 0); }

bool PlatformBase::applyNetworkConfig() {
    // The receiver may now answer only at its new address and status port.
    const Exchange& e = exchange::network();
    // The payload is built inside the callback, so it takes the values pending when writeGroup
    // runs it. followIfSent receives the result of the send, so the command must go out first.
    return writeGroup(exchange::written(e), [&] { return followIfSent(sendCommand(e.port, networkPayload(*this))); });
}

// Sends six bytes, the four of the configured reset code and two zeros. No parameter is involved,
// so the send does not go through writeGroup.
bool PlatformBase::reset() {
    std::vector<uint8_t> payload(6, 0);
    std::memcpy(payload.data(), settings::get().resetCode, 4);
    return sendCommand(RESET_PORT, payload);
}

std::vector<uint8_t> velmarRfPayload(Receiver& r) {
    std::vector<uint8_t> payload = exchange::encode(exchange::velmarRf(), r, 0);
    // The bit is added after encoding with an OR, because byte 4 may already hold LNB bits that
    // must survive. DVB_SIGNAL_TYPE_CONTROL is placed by this code, so the exchange must name it
    // in alsoWritten for its modified mark to be handled.
    if (r.getParameter(DVB_SIGNAL_TYPE_CONTROL, PENDING_SET)->asShort() == 2) payload[4] |= 0x80;
    return payload;
}

bool VelmarBase::applyRFConfig() {
    const Exchange& e = exchange::velmarRf();
    return writeGroup(exchange::written(e), [&] { return sendCommand(e.port, velmarRfPayload(*this)); });
}

std::vector<uint8_t> tovikMaxRfPayload(Receiver& r) {
    std::vector<uint8_t> payload = exchange::encode(exchange::tovikMaxRf(), r, 0);
    // Set after encoding, so it replaces whatever the fields left in byte 5.
    payload[5] = 8;
    return payload;
}

bool TovikMaxBase::applyRFConfig() {
    const Exchange& e = exchange::tovikMaxRf();
    return writeGroup(exchange::written(e), [&] { return sendCommand(e.port, tovikMaxRfPayload(*this)); });
}

// Encodes the plain fields first, then fills in the mode byte and gold code by hand. Doing it the
// other way round is impossible, since encode creates the buffer.
bool KalvoBase::applyRFConfig() {
    const Exchange& e = exchange::kalvoRf();
    return writeGroup(exchange::written(e), [&] {
        std::vector<uint8_t> payload = exchange::encode(e, *this, 0);
        // The mode byte: search type, automatic symbol rate, ISI filter.
        const int search = getParameter(DVB_SIGNAL_TYPE_CONTROL, PENDING_SET)->asShort();
        // Type 0 sets both type bits (2 and 4), types 1 and 2 set one each, and any other value
        // sets none.
        int mode = search == 0 ? 6 : search == 1 ? 2 : search == 2 ? 4 : 0;
        // These bits match status byte 39, where 0x01 is the automatic symbol rate and 0x08 the
        // ISI filter. Type 2 with both switched on gives 4 + 1 + 8 = 13.
        mode |= getParameter(AUTO_SYMBOL_RATE, PENDING_SET)->asShort() & 1;
        if (getParameter(ISI_ENABLE, PENDING_SET)->asFlag()) mode |= 8;
        payload[5] = static_cast<uint8_t>(mode);
        // The gold code's 18 bits in two words.
        const long gold = getParameter(GOLD_CODE, PENDING_SET)->asLong();
        // Bits 16 and 17 go into the first word and the low 16 bits into the second; higher bits
        // are dropped. 66051 is stored as 1 and 515, which the status decoder joins again.
        bytes::store16(payload, 8, (gold >> 16) & 3);
        bytes::store16(payload, 10, gold & 0xFFFF);
        return sendCommand(e.port, payload);
    });
}
