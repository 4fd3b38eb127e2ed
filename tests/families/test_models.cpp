// The TovikE and legacy receivers, decoded from packets built byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "families/Models.h"
#include "link/Bytes.h"

namespace {

// Builds receivers straight from status packets filled in memory, with no network, and checks what
// each model decodes. The helper gives the caller ownership of a model constructed from one
// packet; the tests then read values through the packet readers or from the current set. Packets
// start zeroed, so a test sets just the bytes it is interested in.
std::unique_ptr<Receiver> make(ModelClass model, const unsigned char (&packet)[STATUS_PACKET_SIZE]) {
    return std::unique_ptr<Receiver>(catalogue::makeModel(model, StatusPacket(packet, sizeof packet)));
}

TEST(TovikE, SignalPercentCalibration) {
    const struct {
        unsigned agc, gain;
        bool dataLock;
        double percent;
    } cases[] = {
        {255, 1, true, 58},  {255, 8, false, 0}, {64, 1, false, 100}, {64, 8, true, 100},  {65, 0, false, 100},
        {65, 8, false, 70},  {180, 2, false, 57}, {180, 0, false, 37}, {249, 1, false, 58}, {255, 3, true, 10},
        {255, 0, false, 0},  {100, 0, false, 79}, {220, 0, false, 35}, {250, 2, false, 32}, {250, 4, true, 29},
        {140, 4, false, 40}, {90, 8, true, 60},   {240, 0, true, 14},
    };
    // The doubles are compared exactly, so the function has to return whole percents. Gain matters
    // as much as AGC: without data lock, 180 gives 57 at gain 2 but 37 at gain 0.
    for (const auto& c : cases)
        EXPECT_EQ(tovikESignalPercent(c.agc, c.gain, c.dataLock), c.percent)
            << "A=" << c.agc << " G=" << c.gain << " D=" << c.dataLock;
}

TEST(TovikE, StatusLayout) {
    unsigned char packet[STATUS_PACKET_SIZE] = {};
    packet[32] = 0x55;
    // The two halves of this byte are separate values: 0x31 reads as version 3, revision 1.
    packet[33] = 0x31;
    const uint8_t mac[6] = {0x02, 0x7a, 0x10, 0x00, 0x00, 0x09};
    std::memcpy(packet + 34, mac, 6);
    bytes::put16(packet + 60, 7);       // RF firmware
    bytes::put16(packet + 62, 27500);   // symbol rate
    bytes::put16(packet + 64, 12345);   // L-band, 100 kHz units
    packet[66] = 0x19;                  // power, band, long line
    packet[67] = 2;                     // code rate 3/4
    packet[68] = 180;                   // AGC
    packet[69] = 0x03;                  // signal and data lock
    packet[70] = 0x00, packet[71] = 0x00, packet[72] = 0x01, packet[73] = 5;  // BER 1e-5
    packet[103] = 0x04;                 // IGMP
    // Eight bytes, most significant first: the 1 at index 5 has two bytes below it, so it counts 1
    // << 16 = 65536.
    const uint8_t total[8] = {0, 0, 0, 0, 0, 1, 0, 0};
    std::memcpy(packet + 144, total, 8);
    bytes::put16(packet + 176, 6516);
    auto r = make(ModelClass::TovikE, packet);
    ASSERT_NE(r, nullptr);
    const struct {
        ReceiverParameter p;
        const char* text;
    } fields[] = {
        {RECEIVER_MAC, "02-7a-10-00-00-09"}, {DSP_VERSION, "3"}, {DSP_REVISION, "1"}, {RF_FIRMWARE_VERSION, "7"},
        {SYMBOL_RATE, "27500"}, {LBAND_FREQUENCY, "1234.5"}, {LNB_POWER, "1"}, {BAND, "0"},
        {HI_VOLTAGE_SWITCH, "1"}, {LONG_LINE_COMPENSATION_SWITCH, "1"}, {VITERBI_RATE, "3"}, {SIGNAL_LOCK, "1"},
        {DATA_LOCK, "1"}, {LNB_FAULT, "0"}, {VBER, "1.00e-05"}, {CARRIER_TO_NOISE, "7.125000"},
        {SIGNAL_STRENGTH_AS_PERCENTAGE, "37.000000"}, {IGMP_ENABLE, "1"}, {TOTAL_DVB_PACKETS_ACCEPTED, "65536"},
        {BROADCAST_STATUS_PORT, "6516"},
    };
    for (const auto& f : fields) {
        std::string text = r->fixedParamFromStatus(f.p, StatusPacket(packet, sizeof packet));
        // An empty text from the fixed reader means the parameter is not among its own, so the
        // dynamic reader is asked; one table can then list both kinds.
        if (text.empty()) text = r->dynamicParamFromStatus(f.p, StatusPacket(packet, sizeof packet), 0);
        EXPECT_EQ(text, f.text) << parameterName(f.p);
    }
    EXPECT_EQ(r->getParameter(DEVICE_TYPE, CURRENT_SET)->asShort(), 9);
    EXPECT_EQ(r->getParameter(SIZE_PID_LIST, CURRENT_SET)->asString(), "16");
    EXPECT_FALSE(r->apply(PID));  // only ALL_PARAMETERS applies
    // The list holds 16 rows, numbered 0 to 15, so row 16 is refused.
    EXPECT_FALSE(r->setIndexedParameter(PID, 16, "100"));
}

TEST(Legacy, IdentityAndNothingElse) {
    unsigned char packet[STATUS_PACKET_SIZE] = {};
    packet[32] = 0x34;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The legacy packet carries its MAC at 48, where the TovikE has it at 34.
    std::memcpy(packet + 48, mac, 6);
    auto r = make(ModelClass::TovikH, packet);
    EXPECT_EQ(r->getParameter(RECEIVER_MAC, CURRENT_SET)->asString(), "00-11-22-33-44-55");
    EXPECT_EQ(r->getParameter(DEVICE_TYPE, CURRENT_SET)->asShort(), 6);
    EXPECT_EQ(r->getParameter(SIZE_PID_LIST, CURRENT_SET)->asString(), "32");
    EXPECT_EQ(r->enumToString(DEVICE_TYPE, 6), "TovikH");

    // The same packet offered to another legacy model stores nothing.
    auto other = make(ModelClass::TovikR21, packet);
    EXPECT_FALSE(other->getParameter(RECEIVER_MAC, CURRENT_SET)->isSet());

    r->setCurrentParameter(RECEIVER_IP, "127.0.0.7", 0);
    EXPECT_TRUE(r->checkStatusPacket("127.0.0.7", StatusPacket(packet, sizeof packet)));
    EXPECT_FALSE(r->checkStatusPacket("127.0.0.8", StatusPacket(packet, sizeof packet)));
    // Login takes whatever password it is given, yet apply still fails and there are no
    // configuration ports.
    EXPECT_TRUE(r->login("anything"));
    EXPECT_FALSE(r->apply(ALL_PARAMETERS));
    EXPECT_EQ(r->numConfigPorts(), 0);
}

}  // namespace
