/*
 * Checks how receiver models turn the raw bytes of a status packet into parameter values. Packets
 * are built in memory byte by byte, a receiver is created from one, and its decoder is then asked
 * for single parameters. One test runs a table of byte patterns with exact expected texts, and
 * another follows a packet through acceptStatus() and updateStatus() into the current parameter
 * set. The last two feed zeros, 0xFF and seeded random bytes to the decoders, one for robustness
 * and one to compare numeric readings with their texts. The type byte at 32 and the MAC's place
 * must fit the model under test.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>

#include "discovery/ReceiverFactory.h"
#include "families/Models.h"
#include "receiver/SameAsText.h"

namespace {

using Packet = std::array<unsigned char, STATUS_PACKET_SIZE>;

// One byte to place in a packet. The offset counts from 0 and must be below STATUS_PACKET_SIZE,
// since std::array's operator[] does no range check; packet() keeps only the low eight bits of the
// value.
struct Byte {
    int offset;
    int value;
};

// A packet of the given type byte with the maker's MAC at `macOffset` and the
// listed bytes set; everything else zero.
Packet packet(unsigned char type, int macOffset, std::initializer_list<Byte> set) {
    // Zeroing matters to the cases: a field that is not listed reads as 0, so the Velmar marker in
    // bytes 80 and 81 is absent unless a case sets it.
    Packet p{};
    p[32] = type;
    const unsigned char mac[6] = {0x02, 0x7a, 0x10, 0x00, 0x00, 0x01};
    for (int i = 0; i < 6; ++i) p[static_cast<size_t>(macOffset + i)] = mac[i];
    // Written last, so a listed byte wins over the type and the MAC, and the later of two entries
    // for one offset wins. With the MAC at 34 it fills bytes 34 to 39; the Kalvo cases can set
    // byte 39 because their MAC sits at 4 to 9.
    for (const Byte& b : set) p[static_cast<size_t>(b.offset)] = static_cast<unsigned char>(b.value);
    return p;
}

// Has the factory pick the receiver from a packet that carries nothing but the type byte, the
// version byte at 33 and the MAC. The caller owns the result, and should check it for null before
// use.
std::unique_ptr<Receiver> model(unsigned char type, unsigned char dsp = 0x21) {
    // The layout test chooses the MAC's place by the same rule, so the two must be changed
    // together.
    Packet p = packet(type, type == 0x90 ? 4 : 34, {{33, dsp}});
    ReceiverFactory f;
    return std::unique_ptr<Receiver>(f.Create(StatusPacket(p.data(), p.size()), "127.0.0.2", 6516));
}

// One decoding check: which receiver to create, which bytes to set, which parameter to ask for and
// the text it must give.
struct Case {
    const char* name;
    unsigned char type;  // model
    // Goes into byte 33 and can change the decoding. With bytes 103, 105, 107 and 109 set to 4, 3,
    // 2 and 1, version 0x48 gives 1·2^48 + 2·2^32 + 3·2^16 + 4 = 281483566841860, while 0x47 swaps
    // the 16-bit words in pairs and gives 2·2^48 + 1·2^32 + 4·2^16 + 3 = 562954248650755.
    unsigned char dsp;
    // An initializer_list only refers to its elements. Those behind kCases live as long as that
    // table, because it is initialised directly from the braces; a Case that outlives the one it
    // was copied from would be left pointing at nothing.
    std::initializer_list<Byte> bytes;
    ReceiverParameter p;
    // The row for a table parameter, 0 elsewhere. Velmar CA status starts at byte 393 with two
    // bytes a row, so row 15 is read at 393 + 2·15 = 423; row 16 is past the end and gives "0".
    int index;
    // The exact text, so formatting counts: a fixed result may be "0.0" where a computed one is
    // "0.000000". An empty text means that the model gives no value for the parameter.
    const char* text;
};

// KALVO must stay equal to the 0x90 that model() tests for, as both decide where the MAC goes.
const unsigned char VQX = 0x73, TMAX = 0x69, KALVO = 0x90;

// Multi-byte fields have the high byte first. Bytes 0x04 0xD2 are 1234, which Velmar shows as a
// C/N of 12.34 without the marker and 123.4 with it. Signed fields are two's complement: 0xFF 0xD8
// is -40, yet the level reads "-100" while the receiver is not locked. The word 0x3039 is 12345,
// giving "1234.5" as L-band but a whole 1234 MHz in the carrier text. When adding a case, set the
// lock bits too if the value depends on them.
const Case kCases[] = {
    // Velmar: lock needs bits 0 and 1 without the marker, bit 0 with it.
    {"velmar no marker, byte 67 = 1", VQX, 0x21, {{67, 0x01}, {70, 0xFF}, {71, 0xD8}}, SIGNAL_LOCK, 0, "0"},
    {"velmar no marker, not locked dBm", VQX, 0x21, {{67, 0x01}, {70, 0xFF}, {71, 0xD8}}, SIGNAL_STRENGTH_AS_DBM, 0, "-100"},
    {"velmar no marker, not locked %", VQX, 0x21, {{67, 0x01}, {70, 0xFF}, {71, 0xD8}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "0.0"},
    {"velmar no marker C/N", VQX, 0x21, {{72, 0x04}, {73, 0xD2}}, CARRIER_TO_NOISE, 0, "12.340000"},
    {"velmar marker, byte 67 = 1", VQX, 0x21, {{67, 0x01}, {80, 0x55}, {81, 0x55}}, SIGNAL_LOCK, 0, "1"},
    {"velmar marker data lock", VQX, 0x21, {{67, 0x01}, {80, 0x55}, {81, 0x55}}, DATA_LOCK, 0, "1"},
    {"velmar marker C/N", VQX, 0x21, {{72, 0x04}, {73, 0xD2}, {80, 0x55}, {81, 0x55}}, CARRIER_TO_NOISE, 0, "123.400000"},
    {"velmar no marker locked bits 0+1", VQX, 0x21, {{67, 0x03}}, SIGNAL_LOCK, 0, "1"},
    {"velmar marker LNB fault bit 2", VQX, 0x21, {{67, 0x04}, {80, 0x55}, {81, 0x55}}, LNB_FAULT, 0, "1"},
    {"velmar no marker LNB fault bit 5", VQX, 0x21, {{67, 0x20}}, LNB_FAULT, 0, "1"},
    {"velmar no marker bit 2 is no fault", VQX, 0x21, {{67, 0x04}}, LNB_FAULT, 0, "0"},
    {"velmar marker spectral bit 1", VQX, 0x21, {{67, 0x02}, {80, 0x55}, {81, 0x55}}, SPECTRAL_INVERSION_FLAG, 0, "1"},
    {"velmar no marker spectral bit 4", VQX, 0x21, {{67, 0x10}}, SPECTRAL_INVERSION_FLAG, 0, "1"},
    {"velmar pilot bit 2", VQX, 0x21, {{67, 0x04}}, PILOT_SYMBOL_FLAG, 0, "1"},
    {"velmar frame bit 3", VQX, 0x21, {{67, 0x08}}, FRAME_LENGTH, 0, "1"},
    // Velmar levels, locked with the marker.
    {"velmar -25 dBm", VQX, 0x21, {{67, 1}, {80, 0x55}, {81, 0x55}, {70, 0xFF}, {71, 0xE7}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "100.000000"},
    {"velmar -24 dBm", VQX, 0x21, {{67, 1}, {80, 0x55}, {81, 0x55}, {70, 0xFF}, {71, 0xE8}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "101.000000"},
    {"velmar -75 dBm", VQX, 0x21, {{67, 1}, {80, 0x55}, {81, 0x55}, {70, 0xFF}, {71, 0xB5}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "0.000000"},
    {"velmar -74 dBm", VQX, 0x21, {{67, 1}, {80, 0x55}, {81, 0x55}, {70, 0xFF}, {71, 0xB6}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "2.000000"},
    {"velmar -74 dBm level", VQX, 0x21, {{67, 1}, {80, 0x55}, {81, 0x55}, {70, 0xFF}, {71, 0xB6}}, SIGNAL_STRENGTH_AS_DBM, 0, "-74"},
    {"velmar +5 dBm", VQX, 0x21, {{67, 1}, {80, 0x55}, {81, 0x55}, {70, 0x00}, {71, 0x05}}, SIGNAL_STRENGTH_AS_DBM, 0, "100"},
    {"velmar +4 dBm", VQX, 0x21, {{67, 1}, {80, 0x55}, {81, 0x55}, {70, 0x00}, {71, 0x04}}, SIGNAL_STRENGTH_AS_DBM, 0, "4"},
    // Carrier frequency and offset.
    {"velmar offset", VQX, 0x21, {{62, 0x30}, {63, 0x39}, {68, 0xFF}, {69, 0xFB}}, CARRIER_FREQUENCY, 0, "1234 MHz (-5 kHz)"},
    {"velmar offset value", VQX, 0x21, {{68, 0xFF}, {69, 0xFB}}, FREQUENCY_OFFSET, 0, "-5"},
    {"velmar positive offset", VQX, 0x21, {{62, 0x30}, {63, 0x39}, {69, 7}}, CARRIER_FREQUENCY, 0, "1234 MHz (+7 kHz)"},
    {"velmar zero offset", VQX, 0x21, {{62, 0x30}, {63, 0x39}}, CARRIER_FREQUENCY, 0, "1234 MHz (0 kHz)"},
    // The L-band word counts 100 kHz: its tenth of a MHz is kept.
    {"velmar L-band", VQX, 0x21, {{62, 0x30}, {63, 0x39}}, LBAND_FREQUENCY, 0, "1234.5"},
    {"velmar whole L-band", VQX, 0x21, {{62, 0x2A}, {63, 0xF8}}, LBAND_FREQUENCY, 0, "1100"},
    {"velmar symbol rate", VQX, 0x21, {{60, 0x6B}, {61, 0x6C}}, SYMBOL_RATE, 0, "27500"},
    // Code rates and MODCODs from byte 66.
    {"velmar viterbi 0x15", VQX, 0x21, {{66, 0x15}}, VITERBI_RATE, 0, "3"},
    {"velmar viterbi 0x1A", VQX, 0x21, {{66, 0x1A}}, VITERBI_RATE, 0, "7"},
    {"velmar viterbi other", VQX, 0x21, {{66, 0x14}}, VITERBI_RATE, 0, "0"},
    {"velmar modcod 17", VQX, 0x21, {{66, 17}}, MODCOD, 0, "17"},
    {"velmar modcod 18", VQX, 0x21, {{66, 18}}, MODCOD, 0, "0"},
    {"velmar modcod 30", VQX, 0x21, {{66, 30}}, MODCOD, 0, "29"},
    {"velmar modcod 31", VQX, 0x21, {{66, 31}}, MODCOD, 0, "30"},
    {"velmar signal type", VQX, 0x21, {{64, 0x80}}, DVB_SIGNAL_TYPE, 0, "1"},
    {"velmar search type S2", VQX, 0x21, {{64, 0x80}}, DVB_SIGNAL_TYPE_CONTROL, 0, "2"},
    {"velmar search type S", VQX, 0x21, {{64, 0x7F}}, DVB_SIGNAL_TYPE_CONTROL, 0, "1"},
    {"velmar tone bit 6", VQX, 0x21, {{64, 0x40}}, BAND_SWITCHING_TONE_FREQUENCY, 0, "1"},
    {"velmar error rate", VQX, 0x21, {{74, 0x04}, {75, 0xD2}}, VBER, 0, "1.23e-04"},
    {"velmar packet error rate", VQX, 0x21, {{74, 0x04}, {75, 0xD2}}, PER, 0, "1.23e-03"},
    {"velmar igmp", VQX, 0x21, {{98, 0x04}}, IGMP_ENABLE, 0, "1"},
    {"velmar cam", VQX, 0x21, {{99, 0x03}}, CAM_STATUS, 0, "3"},
    {"velmar totals", VQX, 0x21, {{100, 0}, {101, 4}, {103, 3}, {105, 2}, {107, 1}}, TOTAL_DVB_PACKETS_ACCEPTED, 0, "281483566841860"},
    {"velmar broadcast port", VQX, 0x21, {{132, 0x19}, {133, 0x74}}, BROADCAST_STATUS_PORT, 0, "6516"},
    {"velmar mask", VQX, 0x21, {{44, 255}, {45, 255}, {46, 254}}, SUBNET_MASK, 0, "255.255.254.0"},
    {"velmar CA status 0", VQX, 0x21, {{393, 3}}, CA_PROGRAM_STATUS, 0, "3"},
    {"velmar CA status 15", VQX, 0x21, {{423, 2}}, CA_PROGRAM_STATUS, 15, "2"},
    {"velmar CA status 16", VQX, 0x21, {{423, 2}}, CA_PROGRAM_STATUS, 16, "0"},
    {"velmar no PID count", VQX, 0x21, {}, PID_COUNT, 0, ""},
    // Tovik Max.
    {"tovik AGC 0xFF unlocked", TMAX, 0x48, {{67, 0xFF}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "0.000000"},
    {"tovik AGC 0xFF locked", TMAX, 0x48, {{67, 0xFF}, {66, 1}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "12.500000"},
    {"tovik AGC 100", TMAX, 0x48, {{67, 100}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "90.000000"},
    // The TovikE Max (DSP version 5) calibrates its percentage further.
    {"tovikE max AGC 100", TMAX, 0x5A, {{67, 100}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "100.000000"},
    {"tovikE max AGC 200", TMAX, 0x5A, {{67, 200}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "50.000000"},
    {"tovikE max AGC 220", TMAX, 0x5A, {{67, 220}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "30.000000"},
    {"tovikE max weak, lock indicator", TMAX, 0x5A, {{67, 0xFF}, {66, 0x10}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "12.000000"},
    {"tovikE max AGC 100", TMAX, 0x52, {{67, 100}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "100.000000"},
    {"tovikE max AGC 200", TMAX, 0x52, {{67, 200}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "50.000000"},
    {"tovikE max AGC 0xFF data locked", TMAX, 0x52, {{67, 0xFF}, {66, 0x10}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "12.000000"},
    {"tovikE max AGC 0xFF no lock", TMAX, 0x52, {{67, 0xFF}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "0.000000"},
    {"tovikE max AGC 0xFE", TMAX, 0x52, {{67, 0xFE}}, SIGNAL_STRENGTH_AS_PERCENTAGE, 0, "13.000000"},
    {"tovik C/N 1e-5 code 2", TMAX, 0x48, {{65, 2}, {70, 1}, {71, 5}}, CARRIER_TO_NOISE, 0, "7.125000"},
    {"tovik C/N 1e-5 code 1", TMAX, 0x48, {{65, 1}, {70, 1}, {71, 5}}, CARRIER_TO_NOISE, 0, "100.0"},
    {"tovik C/N tiny error", TMAX, 0x48, {{65, 2}, {70, 1}, {71, 9}}, CARRIER_TO_NOISE, 0, "50.0"},
    {"tovik C/N huge error", TMAX, 0x48, {{65, 2}, {70, 1}, {71, 1}}, CARRIER_TO_NOISE, 0, "0.0"},
    {"tovik VBER", TMAX, 0x48, {{68, 0x01}, {69, 0xE2}, {70, 0x40}, {71, 7}}, VBER, 0, "1.23e-02"},
    {"tovik viterbi code 4", TMAX, 0x48, {{65, 4}}, VITERBI_RATE, 0, "5"},
    {"tovik viterbi code 0", TMAX, 0x48, {{65, 0}}, VITERBI_RATE, 0, "1"},
    {"tovik viterbi code 3", TMAX, 0x48, {{65, 3}}, VITERBI_RATE, 0, "0"},
    {"tovik locks", TMAX, 0x48, {{66, 0x10}}, DATA_LOCK, 0, "1"},
    {"tovik lock bit 0", TMAX, 0x48, {{66, 0x10}}, SIGNAL_LOCK, 0, "0"},
    {"tovik LNB fault bit 7", TMAX, 0x48, {{64, 0x80}}, LNB_FAULT, 0, "1"},
    {"tovik frequency error", TMAX, 0x48, {{76, 0xFF}, {77, 0x9C}}, FREQUENCY_ERROR, 0, "-146"},
    {"tovik GNYQA", TMAX, 0x48, {{80, 0x3A}}, GNYQA, 0, "3"},
    {"tovik GFARA", TMAX, 0x48, {{80, 0x3A}}, GFARA, 0, "10"},
    {"tovik digital gain", TMAX, 0x48, {{80, 0x3A}}, DIGITAL_GAIN, 0, "58"},
    {"tovik totals 0x47", TMAX, 0x47, {{103, 4}, {105, 3}, {107, 2}, {109, 1}}, TOTAL_DVB_PACKETS_ACCEPTED, 0, "562954248650755"},
    {"tovik totals 0x48", TMAX, 0x48, {{103, 4}, {105, 3}, {107, 2}, {109, 1}}, TOTAL_DVB_PACKETS_ACCEPTED, 0, "281483566841860"},
    {"tovik CA status", TMAX, 0x48, {{395, 4}}, CA_PROGRAM_STATUS, 0, "4"},
    {"tovik broadcast port", TMAX, 0x48, {{134, 0x20}, {135, 0x75}}, BROADCAST_STATUS_PORT, 0, "8309"},
    {"tovik firmware", TMAX, 0x48, {{58, 1}, {59, 0x20}}, RF_FIRMWARE_VERSION, 0, "288"},
    // Kalvo.
    {"kalvo search both bits", KALVO, 0x10, {{39, 0x06}}, DVB_SIGNAL_TYPE_CONTROL, 0, "0"},
    {"kalvo search DVB-S", KALVO, 0x10, {{39, 0x02}}, DVB_SIGNAL_TYPE_CONTROL, 0, "1"},
    {"kalvo search DVB-S2", KALVO, 0x10, {{39, 0x04}}, DVB_SIGNAL_TYPE_CONTROL, 0, "2"},
    {"kalvo search none", KALVO, 0x10, {{39, 0x00}}, DVB_SIGNAL_TYPE_CONTROL, 0, "0"},
    {"kalvo auto symbol rate", KALVO, 0x10, {{39, 0x01}}, AUTO_SYMBOL_RATE, 0, "1"},
    {"kalvo ISI", KALVO, 0x10, {{39, 0x08}}, ISI_ENABLE, 0, "1"},
    {"kalvo gold code", KALVO, 0x10, {{41, 0xFE}, {42, 0xA9}, {43, 0xCD}}, GOLD_CODE, 0, "174541"},
    {"kalvo offset", KALVO, 0x10, {{56, 0xFF}, {57, 0xFE}}, FREQUENCY_OFFSET, 0, "-2000"},
    {"kalvo carrier", KALVO, 0x10, {{30, 0x30}, {31, 0x39}, {56, 0xFF}, {57, 0xFE}}, CARRIER_FREQUENCY, 0, "1234 MHz (-2 kHz)"},
    {"kalvo LNB fault", KALVO, 0x10, {{52, 0x80}}, LNB_FAULT, 0, "1"},
    {"kalvo no LNB fault", KALVO, 0x10, {{52, 0x7F}}, LNB_FAULT, 0, "0"},
    {"kalvo unlocked level", KALVO, 0x10, {{78, 0xFF}, {79, 0xE2}}, SIGNAL_STRENGTH_AS_DBM, 0, "-100"},
    {"kalvo locked level", KALVO, 0x10, {{55, 1}, {78, 0xFF}, {79, 0xE2}}, SIGNAL_STRENGTH_AS_DBM, 0, "-30"},
    {"kalvo C/N", KALVO, 0x10, {{80, 0}, {81, 123}}, CARRIER_TO_NOISE, 0, "12.300000"},
    {"kalvo error rate", KALVO, 0x10, {{82, 0}, {83, 0}, {84, 0x04}, {85, 0xD2}}, PER, 0, "1.23e-03"},
    {"kalvo negative error rate", KALVO, 0x10, {{82, 0xFF}, {83, 0xFF}, {84, 0xFF}, {85, 0xFE}}, VBER, 0, "-2.00e-06"},
    {"kalvo modcod 28", KALVO, 0x10, {{67, 28}}, MODCOD, 0, "28"},
    {"kalvo modcod 29", KALVO, 0x10, {{67, 29}}, MODCOD, 0, "0"},
    {"kalvo viterbi", KALVO, 0x10, {{65, 6}}, VITERBI_RATE, 0, "7"},
    {"kalvo no ethernet total", KALVO, 0x10, {{116, 1}}, TOTAL_ETHERNET_PACKETS_OUT, 0, ""},
    {"kalvo totals", KALVO, 0x10, {{107, 1}, {109, 1}}, TOTAL_DVB_PACKETS_ACCEPTED, 0, "65537"},
    {"kalvo L-band", KALVO, 0x10, {{30, 0x3A}, {31, 0x98}}, LBAND_FREQUENCY, 0, "1500"},
};

// Calls the decoder directly, without acceptStatus() or updateStatus(), so a result depends on the
// packet passed in and not on an earlier one stored in the receiver.
TEST(StatusDecoders, LayoutsAndConversions) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto r = model(c.type, c.dsp);
        // A null receiver ends the whole test here, before it is dereferenced, whereas a wrong
        // text below fails only its own case and the loop goes on.
        ASSERT_NE(r, nullptr);
        Packet p = packet(c.type, c.type == KALVO ? 4 : 34, c.bytes);
        // packet() leaves byte 33 at zero. Setting it here keeps the packet in step with the
        // version the receiver was created with.
        p[33] = c.dsp;
        EXPECT_EQ(r->dynamicParamFromStatus(c.p, StatusPacket(p.data(), p.size()), c.index), c.text);
    }
}

TEST(StatusDecoders, UpdateStatusStoresWhatThePacketCarries) {
    auto r = model(VQX);
    // The marker makes bit 0 of byte 67 enough for a lock, so the level 0xFFD8 comes through as
    // -40. Without bytes 80 and 81 the same packet would count as unlocked and read -100.
    Packet p = packet(VQX, 34, {{67, 1}, {80, 0x55}, {81, 0x55}, {70, 0xFF}, {71, 0xD8}, {132, 0x19}, {133, 0x74}});
    // The address is the one model() gave the receiver. updateStatus() takes no packet, so it
    // works on what this call leaves in the receiver and has to come after it.
    ASSERT_TRUE(r->acceptStatus("127.0.0.2", StatusPacket(p.data(), p.size())));
    r->updateStatus();
    // The stored value is shown as a word here, where the decoder's own text for the same bit is
    // "1".
    EXPECT_EQ(r->getParameter(SIGNAL_LOCK, CURRENT_SET)->asString(), "Locked");
    EXPECT_EQ(r->getParameter(SIGNAL_STRENGTH_AS_DBM, CURRENT_SET)->asString(), "-40");
    EXPECT_EQ(r->getParameter(BROADCAST_STATUS_PORT, CURRENT_SET)->asString(), "6516");
    // The time differs from run to run, so only its presence is checked.
    EXPECT_FALSE(r->getParameter(STATUS_TIMESTAMP, CURRENT_SET)->asString().empty());
    // This layout decodes PID_COUNT to an empty text, as the table above shows, yet the current
    // set must still have something to display.
    EXPECT_FALSE(r->getParameter(PID_COUNT, CURRENT_SET)->asString().empty());
}

// The decoded values in the loop are thrown away: it can fail only through a crash, an exception
// or a sanitizer's report, so a sanitizer build makes it far more telling.
TEST(StatusDecoders, AnyBytesDecodeWithoutUndefinedBehaviour) {
    // A fixed seed gives the same bytes in each run, so a failure can be repeated. The types share
    // the generator, so changing their order or the number of trials changes the bytes that later
    // ones get.
    std::mt19937 random(7);
    // The cast is needed because all elements of a braced list in a range-for must have one type,
    // and a bare 0x6A would be an int.
    for (unsigned char type : {VQX, TMAX, KALVO, static_cast<unsigned char>(0x6A)}) {
        auto r = model(type);
        for (int trial = 0; trial < 60; ++trial) {
            Packet p{};
            // The 60 trials split evenly: 20 packets of zeros, 20 of 0xFF and 20 of random bytes.
            int fill = trial % 3;
            for (auto& b : p) b = fill == 0 ? 0x00 : fill == 1 ? 0xFF : static_cast<unsigned char>(random());
            // Restored after the fill so that the packet still names the receiver's type. The MAC
            // and the version byte keep their filler, so they may disagree with what the receiver
            // was created from.
            p[32] = type;
            // Parameters the model lacks are asked for as well. The indexes cover the first and
            // last row of a 16-row table, the first one past its end and a negative one.
            for (int param = 0; param < MAX_RECEIVER_PARAM; ++param)
                for (int index : {0, 15, 16, -1})
                    (void)r->dynamicParamFromStatus(static_cast<ReceiverParameter>(param), StatusPacket(p.data(), p.size()), index);
        }
        // A packet of zeros has no type, so the device type must come out empty. The temporary
        // Packet lives until the full expression ends, which covers the call; the plus sign prints
        // the type as a number instead of a character.
        EXPECT_EQ(r->dynamicParamFromStatus(DEVICE_TYPE, StatusPacket(Packet{}.data(), Packet{}.size()), 0), "") << +type;
    }
}

// The fleet monitor reads the decoders' values as numbers: for every model
// and every status value it has, each reading equals that of the value's text.
// It reads the MAC straight from the packet, as the decoder does.
TEST(StatusDecoders, EveryModelsValuesReadAsNumbersAsTheirTexts) {
    std::mt19937 random(45);
    // Goes by catalogue index, so a model added to the catalogue is covered without a change here.
    for (int i = 0; i < MODEL_COUNT; ++i) {
        const ModelInfo& m = *catalogue::byIndex(i);
        for (int trial = 0; trial < 200; ++trial) {
            Packet p{};
            // Kinds 2 and 3 are both random, 50 packets each of the 200; only kind 3 gets the
            // marker.
            int fill = trial % 4;
            for (auto& b : p) b = fill == 0 ? 0x00 : fill == 1 ? 0xFF : static_cast<unsigned char>(random());
            // Random bytes would hit this pair about once in 65536 packets, so without this line
            // the marked layout would hardly be tried.
            if (fill == 3) p[80] = p[81] = 0x55;  // the Velmar layout's marker
            p[32] = m.typeByte;
            const unsigned char mac[6] = {0x02, 0x7a, 0x10, 0x00, 0x00, 0x01};
            // Has to follow the fill, which would otherwise overwrite it. The place comes from the
            // catalogue, not from the choice between 4 and 34 used above.
            for (int k = 0; k < 6; ++k) p[static_cast<size_t>(m.macOffset + k)] = mac[k];
            // This name hides the packet() function for the rest of the loop body.
            const StatusPacket packet(p.data(), p.size());
            // The model is asked for by its catalogue entry, not left to ReceiverFactory to work
            // out from bytes that are mostly filler.
            auto r = catalogue::makeModel(m.model, packet);
            ASSERT_NE(r, nullptr) << m.name;
            // The monitor and the status poll take the MAC at the catalogue's place.
            ASSERT_EQ(r->fixedParamFromStatus(RECEIVER_MAC, packet), bytes::formatMac(p.data() + m.macOffset)) << m.name;
            for (int param = 0; param < MAX_RECEIVER_PARAM; ++param) {
                const auto q = static_cast<ReceiverParameter>(param);
                // Unlike the test before, this one skips parameters the model does not have.
                if (!r->hasParameter(q)) continue;
                // Only row 0 of table parameters is compared. The first mismatch ends the test,
                // and the message names the model and the parameter.
                ASSERT_TRUE(sameAsText(r->statusValue(q, packet, 0))) << m.name << " " << parameterName(q);
            }
        }
    }
}

}  // namespace
