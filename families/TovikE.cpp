#include "families/TovikE.h"

#include <cmath>
#include <cstring>

#include "families/Exchange.h"
#include "families/Lines.h"
#include "families/StatusFields.h"
#include "link/Bytes.h"
#include "link/Settings.h"
#include "link/Text.h"

namespace {


// Byte 33 carries two parameters, one in each nibble: 0x21 gives version 2 and revision 1.
const StatusField kTovikEFixed[] = {
    {DSP_VERSION, 33, Conv::HIGH_NIBBLE, 0}, {DSP_REVISION, 33, Conv::LOW_NIBBLE, 0},
    {RECEIVER_MAC, 34, Conv::MAC, 0},        {RF_FIRMWARE_VERSION, 60, Conv::U16, 0},
};

// Several rows may share a byte: 66 and 69 hold single-bit states, each under its own mask. The
// first row naming a parameter wins, so a second row for the same one would have no effect.
const StatusField kTovikEFields[] = {
    {SUBNET_MASK, 44, Conv::ADDRESS, 0},       {DEFAULT_GATEWAY_IP, 48, Conv::ADDRESS, 0},
    {UNICAST_STATUS_IP, 52, Conv::ADDRESS, 0}, {UNICAST_STATUS_PORT, 56, Conv::U16, 0},
    {SYMBOL_RATE, 62, Conv::U16, 0},           {LBAND_FREQUENCY, 64, Conv::TENTHS16, 0},
    {LNB_POWER, 66, Conv::BITS, 0x01},             {POLARITY, 66, Conv::BITS, 0x02},
    {BAND, 66, Conv::BITS, 0x04},                  {HI_VOLTAGE_SWITCH, 66, Conv::BITS, 0x08},
    {LONG_LINE_COMPENSATION_SWITCH, 66, Conv::BITS, 0x10}, {AGCA, 68, Conv::U8, 0},
    {SIGNAL_LOCK, 69, Conv::BITS, 0x01},           {DATA_LOCK, 69, Conv::BITS, 0x02},
    {LNB_FAULT, 69, Conv::BITS, 0x04},             {UNCORRECTABLES, 74, Conv::U8, 0},
    {DEMODULATOR_GAIN, 75, Conv::U8, 0},       {AGCN, 75, Conv::U8, 0},
    {ETHERNET_TRANSMIT, 86, Conv::U16, 0},     {ETHERNET_PACKET_DROPPED, 88, Conv::U16, 0},
    {ETHERNET_RECEIVE, 90, Conv::U16, 0},      {ETHERNET_RECEIVE_ERROR, 92, Conv::U16, 0},
    {ETHERNET_TRANSMIT_ERROR, 94, Conv::U16, 0}, {DVB_ACCEPTED, 96, Conv::U16, 0},
    {FRONT_END_LOCK_LOSS, 98, Conv::U16, 0},   {DATA_SYNC_LOSS, 100, Conv::U16, 0},
    {IGMP_ENABLE, 103, Conv::BITS, 0x04},          {BROADCAST_STATUS_PORT, 176, Conv::U16, 0},
    {LO_FREQUENCY, 178, Conv::U16, 0},
};

// The four totals, most significant word first.
const int kHighFirst[4] = {3, 2, 1, 0};

// The calibration curve: AGC level breakpoints and their percentages.
const int kAgc[7] = {250, 220, 140, 120, 105, 80, 65};
// Pairs with kAgc by index. The levels must fall from entry to entry with no two equal, since the
// interpolation divides by the difference of neighbours.
const int kPercent[7] = {4, 35, 40, 60, 75, 95, 100};

}  // namespace

double tovikESignalPercent(unsigned agc, unsigned gainMode, bool dataLock) {
    double p;
    // From the top breakpoint up the curve is not used, only a fixed amount for the gain mode.
    // Level 255 with data lock in mode 1 gives 3 + 55 = 58.
    if (agc >= 250) {
        p = dataLock ? 3 : 0;
        switch (gainMode) {
        case 1: p += 55; break;
        case 2: p += 32; break;
        case 4: p += 26; break;
        default: break;
        }
    } else if (agc < 65) {
        p = 100;
    } else {
        p = 0;
        // Levels 65 to 249 get here, so a segment is always found; on a shared breakpoint the
        // earlier one is taken, with the same result. Level 130 lies between 140 and 120: 40 +
        // (130 - 140) * 20 / (120 - 140) = 50. The casts to int matter, because 130 - 140 would
        // wrap around as unsigned.
        for (int i = 0; i < 6; ++i) {
            if (kAgc[i + 1] <= static_cast<int>(agc) && static_cast<int>(agc) <= kAgc[i]) {
                p = kPercent[i] + (static_cast<int>(agc) - kAgc[i]) * static_cast<double>(kPercent[i + 1] - kPercent[i]) /
                                      (kAgc[i + 1] - kAgc[i]);
                break;
            }
        }
        // The gain mode scales the curve value, and modes 1, 2 and 4 also set a floor. A curve
        // value of 50 becomes 85 in mode 1, 71 in mode 2, 48 in mode 4 and 35 in mode 8.
        switch (gainMode) {
        case 1: p = std::max(p * 1.2 + 25, 58.0); break;
        case 2: p = std::max(p * 1.1 + 16, 35.0); break;
        case 4: p = std::max(p * 0.8 + 8, 29.0); break;
        case 8: p = p * 0.7; break;
        default: break;
        }
    }
    // The scaled value can pass 100: level 80 in mode 1 yields 95 * 1.2 + 25 = 139, cut to 100.
    // With data lock the result is at least 10, however weak the level.
    p = std::trunc(p);
    if (p > 100) p = 100;
    if (p < 10 && dataLock) p = 10;
    return p;
}

TovikE::TovikE(const StatusPacket& packet) : CatalogueReceiver(ModelClass::TovikE) { build(packet); }

bool TovikE::setFixedParameters(const StatusPacket& packet) {
    // A packet with another type byte is turned down before anything is stored.
    if (typeByteOf(packet) != typeIDCode()) return false;
    setCurrentParameter(DEVICE_TYPE, std::to_string(receiverTypeCode()), 0);
    storeIdentification(packet, {RECEIVER_MAC, DSP_VERSION, DSP_REVISION, RF_FIRMWARE_VERSION});
    setCurrentParameter(SIZE_PID_LIST, std::to_string(kPidRows), 0);
    return true;
}

void TovikE::createIndexedParameters() {
    const TableColumn columns[] = {{PID, kPidRows, false, false, "8191"}};
    tables_.create(columns, 1);
}

bool TovikE::setIndexedParameter(ReceiverParameter p, int index, std::string value) {
    // setPending checks the row, so a bad index fails before the column is marked as modified.
    if (p != PID || !tables_.setPending(p, index, value)) return false;
    setModified(p, true);
    return true;
}

const ParameterValue* TovikE::getIndexedParameter(ReceiverParameter p, int index, ParameterSet set) {
    const ParameterValue* entry = tables_.entry(p, index, set);
    // An unknown column or row gives empty() in place of the nullptr that the table returns.
    return entry != nullptr ? entry : empty();
}

bool TovikE::commitColumn(ReceiverParameter column) { return tables_.commit(column); }

std::string TovikE::fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) {
    return decodeField(kTovikEFixed, p, packet).text();
}

StatusValue TovikE::statusValue(ReceiverParameter p, const StatusPacket& packet, int) {
    const bytes::Reader& r = packet;
    switch (p) {
    case STATUS_TIMESTAMP: return timestamp();
    case VITERBI_RATE: return StatusValue::whole(codeRate(r.u8(67)));
    case SIGNAL_STRENGTH_AS_PERCENTAGE:
        return StatusValue::fixed(tovikESignalPercent(r.u8(68), r.u8(75), (r.u8(69) & 2) != 0));
    case VBER: return StatusValue::scientific(tovikBer(r, 70));
    case CARRIER_TO_NOISE: return tovikCarrierToNoise(r, 67, 70);
    case TOTAL_DVB_PACKETS_ACCEPTED:
    case TOTAL_DVB_PACKETS_RX_IN_ERROR:
    case TOTAL_ETHERNET_PACKETS_OUT:
    case TOTAL_UNCORRECTABLE_TS_PACKETS: {
        size_t at = p == TOTAL_DVB_PACKETS_ACCEPTED        ? 144
                    : p == TOTAL_DVB_PACKETS_RX_IN_ERROR ? 152
                    : p == TOTAL_ETHERNET_PACKETS_OUT    ? 160
                                                         : 168;
        return StatusValue::count(decodeTotal(packet, at, kHighFirst));
    }
    default: {
        StatusValue v = decodeField(kTovikEFields, p, packet);
        return v.empty() ? decodeField(kTovikEFixed, p, packet) : v;
    }
    }
}

bool TovikE::login(std::string password) {
    // The login uses the port and sizes of the PID table exchange, so changing that description
    // changes the login as well.
    const Exchange& e = exchange::tovikEPidTable();
    return proveLogin(&m_sec, password, e.port, static_cast<size_t>(e.readPayload), static_cast<size_t>(e.replySize));
}

bool TovikE::readPIDTable() {
    const Exchange& e = exchange::tovikEPidTable();
    std::vector<uint8_t> request = signedRequest(&m_sec, e.readOperation, static_cast<size_t>(e.readPayload));
    // The buffer starts zeroed and is decoded at its full size. When getConfig fails, the method
    // leaves before decoding and the table keeps its values.
    std::vector<uint8_t> reply(static_cast<size_t>(e.replySize));
    if (!getConfig(e.port, request.data(), reply.data(), static_cast<int>(request.size()),
                   static_cast<int>(reply.size())))
        return false;
    decodePIDTable(reply.data(), reply.size());
    return true;
}

void TovikE::decodePIDTable(const uint8_t* reply, size_t size) {
    exchange::decode(exchange::tovikEPidTable(), bytes::Reader(reply, size), *this, tables_, kPidRows);
}

bool TovikE::apply(ReceiverParameter p) {
    if (p != ALL_PARAMETERS) return false;
    // The first group that fails stops the chain. Network settings come last, so they are not sent
    // unless the PID and RF groups succeeded.
    return applyPIDConfig() && applyRFConfig() && applyNetworkConfig();
}

bool TovikE::applyPIDConfig() {
    const Exchange& e = exchange::tovikEPidTable();
    return writeGroup(exchange::written(e),
                      [&] { return sendSigned(&m_sec, e.port, exchange::encode(e, *this, kPidRows)); });
}

bool TovikE::applyRFConfig() {
    const Exchange& e = exchange::tovikMaxRf();
    return writeGroup(exchange::written(e), [&] { return sendSigned(&m_sec, e.port, tovikMaxRfPayload(*this)); });
}

bool TovikE::applyNetworkConfig() {
    const Exchange& e = exchange::tovikENetwork();
    return writeGroup(exchange::written(e),
                      [&] { return followIfSent(sendSigned(&m_sec, e.port, exchange::encode(e, *this, 0))); });
}

bool TovikE::reset() {
    // The reset code fills the first four bytes; the other two stay 0.
    std::vector<uint8_t> payload(6, 0);
    std::memcpy(payload.data(), settings::get().resetCode, 4);
    return sendSigned(&m_sec, RESET_PORT, payload);
}

// A null newPassword counts as an empty one. The receiver's MAC goes into the credentials, so it
// must have been stored from a status packet before this call.
bool TovikE::changePassword(char* newPassword, unsigned char* key) {
    // The 36-byte block without random bits; from here on every command is
    // signed with the new password.
    setCredentials(&m_sec, getParameter(RECEIVER_MAC, CURRENT_SET)->asString(), newPassword ? newPassword : "");
    unsigned char command[36];
    encryptpassword(&m_sec, command, key);
    return sendConfig(PASSWORD_PORT, command, sizeof command);
}
