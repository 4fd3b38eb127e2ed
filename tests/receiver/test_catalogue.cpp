/*
 * Builds synthetic status packets, turns them into receivers through the factory and checks the
 * results against tables of expected values. Most tests start with packetOf, which lays out type,
 * DSP and MAC bytes, pass the packet to create, and read values back through current. The factory
 * tests cover model selection, length limits, fixed values and MAC lookup, and the platform tests
 * then exercise status acceptance and the indexed tables of finished receivers. Each test makes
 * its own factory and receivers, so no state passes between them and their order does not matter.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <typeinfo>

#include "families/Models.h"
#include "receiver/Catalogue.h"
#include "discovery/ReceiverFactory.h"

namespace {

using Packet = std::array<unsigned char, STATUS_PACKET_SIZE>;

// A status packet with the type byte, DSP byte and the maker's MAC at the
// offset the model's layout uses.
Packet packetOf(unsigned char type, unsigned char dsp = 0x12, int macOffset = 34) {
    // Value initialisation zeroes the whole packet, so any byte a test does not set is a known 0.
    Packet p{};
    p[32] = type;
    p[33] = dsp;
    const unsigned char mac[6] = {0x02, 0x7a, 0x10, 0x00, 0x00, 0x2a};
    for (int i = 0; i < 6; ++i) p[static_cast<size_t>(macOffset + i)] = mac[i];
    return p;
}

std::unique_ptr<Receiver> create(const Packet& p, const std::string& address = "127.0.0.2", int port = 6516) {
    ReceiverFactory f;
    // The factory hands back a raw pointer that the caller owns. Wrapping it at once frees the
    // receiver even when an ASSERT leaves the test early, and a null result simply becomes an
    // empty unique_ptr.
    return std::unique_ptr<Receiver>(f.Create(StatusPacket(p.data(), p.size()), address, port));
}

// Reads the current set only, so a value written with setParameter and still pending does not show
// up here.
std::string current(Receiver& r, ReceiverParameter p) { return r.getParameter(p, CURRENT_SET)->getM_value(); }

TEST(Catalogue, EveryRowOfTheMatrixIsSound) { EXPECT_EQ(catalogue::validate(), ""); }

// Runs one packet per row through the factory and checks the class, device type, ports and
// addresses that come out. Type byte 0x69 appears three times because the DSP byte decides there:
// 0x4A and 0x60 give TovikMax, while 0x5A gives TovikEMax.
TEST(Factory, EveryTypeByteGivesItsModel) {
    struct Case {
        unsigned char type;
        unsigned char dsp;
        // std::type_info cannot be copied, so the row holds a reference; the objects typeid refers
        // to live until the program ends.
        const std::type_info& cls;
        int deviceType;
        int ports;
        int port10;
        const char* pidList;
        int macOffset;
    } cases[] = {
        {0x32, 0x12, typeid(TovikR21), 3, 0, 0, "32", 48},   {0x33, 0x12, typeid(TovikR3), 4, 0, 0, "16", 48},
        {0x34, 0x12, typeid(TovikH), 6, 0, 0, "32", 48},     {0x43, 0x12, typeid(Duvan), 5, 0, 0, "16", 48},
        {0x44, 0x12, typeid(DuvanH), 8, 0, 0, "32", 48},     {0x55, 0x12, typeid(TovikE), 9, 18, 39316, "16", 34},
        {0x66, 0x12, typeid(TovikQX), 13, 18, 39318, "32", 34}, {0x67, 0x12, typeid(TovikQ), 7, 18, 39318, "32", 34},
        {0x68, 0x12, typeid(TovikMaxX), 15, 18, 39318, "32", 34},
        {0x69, 0x4A, typeid(TovikMax), 12, 18, 39318, "32", 34},
        {0x69, 0x60, typeid(TovikMax), 12, 18, 39318, "32", 34},
        {0x69, 0x5A, typeid(TovikEMax), 10, 18, 39318, "32", 34},
        {0x6A, 0x12, typeid(TovikZX), 14, 18, 39318, "32", 34}, {0x6B, 0x12, typeid(TovikZ), 11, 18, 39318, "32", 34},
        {0x6C, 0x12, typeid(TovikMaxW), 16, 18, 39318, "32", 34},
        {0x70, 0x12, typeid(Velmar), 17, 18, 39316, "32", 34},  {0x71, 0x12, typeid(VelmarX), 18, 18, 39316, "32", 34},
        {0x72, 0x12, typeid(VelmarQ), 19, 18, 39316, "32", 34}, {0x73, 0x12, typeid(VelmarQX), 20, 18, 39316, "32", 34},
        {0x74, 0x12, typeid(VelmarZ), 22, 18, 39316, "32", 34}, {0x75, 0x12, typeid(VelmarZX), 23, 18, 39316, "32", 34},
        {0x77, 0x12, typeid(VelmarE), 26, 18, 39316, "32", 34},
        {0x78, 0x12, typeid(VelmarQXY), 21, 18, 39316, "32", 34},
        {0x80, 0x12, typeid(VelmarH), 24, 18, 39316, "", 34},  {0x82, 0x12, typeid(VelmarHQ), 25, 18, 39316, "", 34},
        {0x90, 0x12, typeid(Kalvo), 27, 18, 39316, "16", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls.name());
        auto r = create(packetOf(c.type, c.dsp, c.macOffset));
        // This must come before typeid(*r), which throws std::bad_typeid on a null pointer. A
        // failure here ends the whole test, so later rows are not tried.
        ASSERT_TRUE(r != nullptr);
        // The receiver classes are polymorphic, so typeid yields the dynamic type and a subclass
        // of the expected model would not pass.
        EXPECT_TRUE(typeid(*r) == c.cls);
        EXPECT_EQ(current(*r, DEVICE_TYPE), std::to_string(c.deviceType));
        EXPECT_EQ(r->numConfigPorts(), c.ports);
        EXPECT_EQ(r->configPort(10), c.port10);
        // Eighteen ports means indexes 0 to 17, so 18 is the first one past the end. Out-of-range
        // indexes, negative ones included, answer 0, as does every index tried on a model without
        // ports.
        EXPECT_EQ(r->configPort(18), 0);
        EXPECT_EQ(r->configPort(-1), 0);
        EXPECT_EQ(current(*r, SIZE_PID_LIST), c.pidList);
        EXPECT_EQ(current(*r, RECEIVER_MAC), "02-7a-10-00-00-2a");
        EXPECT_EQ(current(*r, RECEIVER_IP), "127.0.0.2");
        EXPECT_EQ(current(*r, BROADCAST_STATUS_PORT), "6516");
        EXPECT_FALSE(r->isRemote());
        if (c.ports == 18) {
            EXPECT_EQ(r->configPort(0), 6482);
            EXPECT_EQ(r->configPort(8), 8209);
            EXPECT_EQ(r->configPort(17), 39065);
        }
    }
}

TEST(Factory, UnknownTypeBytesGiveNothing) {
    // The unary plus promotes the byte to int, so a failure prints a number instead of a raw
    // character.
    for (unsigned char type : {0x31, 0x35, 0x91, 0x76, 0x00, 0xFF}) EXPECT_EQ(create(packetOf(type)), nullptr) << +type;
    ReceiverFactory f;
    Packet p = packetOf(0x73);
    // Length 33 covers indexes 0 to 32, so the DSP byte at 33 is out of reach.
    EXPECT_EQ(f.Create(StatusPacket(p.data(), 33), "127.0.0.2", 0), nullptr);  // too short to carry a type byte
}

TEST(Factory, PacketsCutShortOfTheirLayoutGiveNothing) {
    // A cut packet would otherwise decode its missing tail as zeros.
    ReceiverFactory f;
    // Walking the catalogue by index means a newly added model is covered without editing this
    // test.
    for (int i = 0; i < MODEL_COUNT; ++i) {
        const ModelInfo& m = *catalogue::byIndex(i);
        SCOPED_TRACE(m.name);
        const size_t layout = static_cast<size_t>(catalogue::layoutLength(m));
        // The packets below are views of this length on a fixed array, so a longer layout would
        // claim bytes past its end.
        ASSERT_LE(layout, STATUS_PACKET_SIZE);
        // TovikEMax shares its type byte with TovikMax, so it needs a DSP byte of 0x5A to be
        // recognised; 0x12 would select the other row.
        Packet p = packetOf(m.typeByte, m.model == ModelClass::TovikEMax ? 0x5A : 0x12, m.macOffset);
        // Thirty-four bytes, just enough for the type and DSP bytes, identify the model. The
        // comparison is by address, so it must be the very row of the catalogue and not an equal
        // copy.
        EXPECT_EQ(catalogue::forPacket(p.data(), 34), &m);
        // The two lengths are the shortest that still identifies a model and the one a single byte
        // short of complete. Both must be refused even though forPacket recognises the type.
        for (size_t length : {size_t{34}, layout - 1}) {
            EXPECT_EQ(catalogue::forCompletePacket(p.data(), length), nullptr) << length;
            // Taking ownership inside the expectation keeps a receiver that is created by mistake
            // from leaking.
            EXPECT_EQ(std::unique_ptr<Receiver>(f.Create(StatusPacket(p.data(), length), "127.0.0.2", 6516)), nullptr) << length;
        }
        // Exactly the layout length is enough; the rest of the full packet size is not required.
        std::unique_ptr<Receiver> whole(f.Create(StatusPacket(p.data(), layout), "127.0.0.2", 6516));
        ASSERT_TRUE(whole != nullptr);
        EXPECT_EQ(current(*whole, RECEIVER_MAC), "02-7a-10-00-00-2a");
    }
}

// An empty address and port 0 leave both parameters unset instead of storing "" and "0", which is
// why the test asks isSet and does not compare texts.
TEST(Factory, AProbeWithoutAddressOrPortMakesARemoteReceiver) {
    auto r = create(packetOf(0x73), "", 0);
    ASSERT_TRUE(r != nullptr);
    EXPECT_TRUE(r->isRemote());
    EXPECT_FALSE(r->getParameter(RECEIVER_IP, CURRENT_SET)->isSet());
    EXPECT_FALSE(r->getParameter(BROADCAST_STATUS_PORT, CURRENT_SET)->isSet());
}

// Compares whole attribute words, so a change to any single bit of a listed parameter fails. Rows
// expecting 0 matter as much as the others: they pin down what a model must not offer, such as
// FIXED_KEY on type 0x73 against 0x040D on 0x6A.
TEST(Factory, AttributeWordsFollowTheCapabilityMatrix) {
    struct Case {
        unsigned char type;
        int macOffset;
        ReceiverParameter p;
        uint16_t word;
    } cases[] = {
        // Velmar line, an Xtra model with CAM and IP remapping.
        {0x73, 34, SYMBOL_RATE, 0x6047}, {0x73, 34, CA_PROGRAM_STATUS, 0x0613}, {0x73, 34, RAW_FORWARD_FLAG, 0x4617},
        {0x73, 34, FIXED_KEY, 0}, {0x73, 34, IP_REMAP_ACTION, 0x460F}, {0x73, 34, CIPHER_SABER_ITERATIONS, 0},
        {0x73, 34, MPE, 0x1083}, {0x73, 34, FPGA_VERSION, 0x1013}, {0x73, 34, CAM_STATUS, 0x2213},
        {0x73, 34, DVB_SIGNAL_TYPE_CONTROL, 0x4217}, {0x73, 34, RF_FIRMWARE_VERSION, 0},
        {0x73, 34, SIGNAL_STRENGTH_AS_PERCENTAGE, 0x2013}, {0x73, 34, PASSWORD, 0x000D},
        {0x73, 34, UNIT_ID_CODE, 0}, {0x73, 34, TRAP_NOTIFICATION_IP, 0},
        // Tovik Max line.
        {0x69, 34, MPE, 0}, {0x69, 34, CODE_DOWNLOAD, 0x1083}, {0x69, 34, GNYQA, 0x2013}, {0x69, 34, MODCOD, 0},
        {0x69, 34, FPGA_VERSION, 0}, {0x69, 34, PID, 0x4417}, {0x69, 34, DVB_SCRAMBLED, 0x2023},
        {0x69, 34, FORWARD_ALL_FLAG, 0}, {0x6A, 34, FIXED_KEY, 0x040D}, {0x6A, 34, FIXED_KEY_SIGN, 0x4687},
        {0x6C, 34, RF_FIRMWARE_VERSION, 0x1013}, {0x6C, 34, SIZE_IP_REMAP_LIST, 0x1013},
        // Kalvo.
        {0x90, 4, SYMBOL_RATE, 0x4047}, {0x90, 4, SIGNAL_STRENGTH_AS_PERCENTAGE, 0}, {0x90, 4, GOLD_CODE, 0x4027},
        {0x90, 4, AUTO_DVBS_TYPE, 0x1083}, {0x90, 4, NETWORK_CODE_DOWNLOAD, 0x1083},
        {0x90, 4, IP_REMAP_ENABLE, 0x4287}, {0x90, 4, FORWARD_NULLS_FLAG, 0x4287}, {0x90, 4, CAM_STATUS, 0},
        // Video receivers.
        {0x82, 34, SIZE_PID_LIST, 0}, {0x82, 34, PID, 0}, {0x82, 34, PMT_PID, 0x0413}, {0x82, 34, CAM_STATUS, 0x2213},
        {0x80, 34, CAM_STATUS, 0}, {0x82, 34, CA_PROGRAM_STATUS, 0}, {0x82, 34, FACTORY_RESET, 0x1083},
        {0x82, 34, PROGRAM_NAME, 0x440B},
        // TovikE.
        {0x55, 34, FRONT_END_LOCK_LOSS, 0x2013}, {0x55, 34, DVB_SCRAMBLED, 0}, {0x55, 34, POLARITY_SWITCHING_VOLTAGE, 0},
        {0x55, 34, CODE_DOWNLOAD, 0}, {0x55, 34, MPE, 0x1083}, {0x55, 34, DEMODULATOR_GAIN, 0x2013},
        {0x55, 34, GNYQA, 0},
        // Legacy.
        {0x43, 48, DEVICE_TYPE, 0x1A13}, {0x43, 48, RF_FIRMWARE_VERSION, 0x1013}, {0x43, 48, STATUS_TIMESTAMP, 0},
        {0x43, 48, PASSWORD, 0}, {0x43, 48, BROADCAST_STATUS_PORT, 0x4017},
        // VelmarQXY and VelmarE exceptions.
        {0x78, 34, MPE, 0}, {0x78, 34, CODE_DOWNLOAD, 0}, {0x78, 34, CIPHER_SABER_KEY_FILE, 0x400D},
        {0x78, 34, IP_REMAP_ENABLE, 0}, {0x77, 34, FPGA_VERSION, 0}, {0x77, 34, NETWORK_CODE_DOWNLOAD, 0x1083},
    };
    for (const Case& c : cases) {
        // The fixed DSP byte 0x12 makes the 0x69 rows test TovikMax, not TovikEMax.
        auto r = create(packetOf(c.type, 0x12, c.macOffset));
        ASSERT_TRUE(r != nullptr);
        // The parameter name goes into the message because many rows share a type byte, and the
        // type alone would not tell which one failed.
        EXPECT_EQ(r->attributeWord(c.p), c.word) << "type 0x" << std::hex << +c.type << " " << parameterName(c.p);
    }
}

// Bytes 58 and 59 are read differently by model: CAM version and revision for 0x73, one 16-bit
// firmware version for 0x6C, and FPGA version and revision for 0x6A. Each block therefore sets the
// same offsets and checks different parameters.
TEST(Factory, FixedValuesComeFromTheModelsLayout) {
    // Velmar layout: FPGA 4/5, DSP nibbles 33, CAM 58 and the high nibble of 59.
    Packet v = packetOf(0x73, 0x37);
    v[4] = 9;
    v[5] = 4;
    v[58] = 2;
    // Only the high nibble counts, so 0x51 must give revision 5; the 1 is there to show that the
    // low nibble does not leak in.
    v[59] = 0x51;
    auto velmar = create(v);
    EXPECT_EQ(current(*velmar, DSP_VERSION), "3");
    EXPECT_EQ(current(*velmar, DSP_REVISION), "7");
    EXPECT_EQ(current(*velmar, FPGA_VERSION), "9");
    EXPECT_EQ(current(*velmar, FPGA_REVISION), "4");
    EXPECT_EQ(current(*velmar, CAM_VERSION), "2");
    EXPECT_EQ(current(*velmar, CAM_REVISION), "5");
    EXPECT_EQ(current(*velmar, SIZE_CA_PROGRAM_LIST), "16");
    EXPECT_EQ(current(*velmar, SIZE_MINI_PAT_LIST), "16");
    EXPECT_EQ(current(*velmar, SIZE_IP_REMAP_LIST), "16");
    EXPECT_EQ(current(*velmar, MPE), "Supported");
    // The model has no fixed keys, so the size is left unset rather than reported as "0".
    EXPECT_FALSE(velmar->getParameter(SIZE_FIXED_KEY_LIST, CURRENT_SET)->isSet());

    // Tovik Max layout: the module version word at 58.
    Packet t = packetOf(0x6C, 0x48);
    // The word is big-endian: 0x01 and 0x20 give 1 * 256 + 32 = 288.
    t[58] = 0x01;
    t[59] = 0x20;
    auto wide = create(t);
    EXPECT_EQ(current(*wide, RF_FIRMWARE_VERSION), "288");
    EXPECT_EQ(current(*wide, DSP_VERSION), "4");

    Packet z = packetOf(0x6A);
    z[58] = 7;
    z[59] = 0x30;
    auto zx = create(z);
    EXPECT_EQ(current(*zx, FPGA_VERSION), "7");
    EXPECT_EQ(current(*zx, FPGA_REVISION), "3");
    EXPECT_EQ(current(*zx, SIZE_FIXED_KEY_LIST), "64");

    // Kalvo layout: FPGA at 2 and 3, MAC at 4.
    Packet k = packetOf(0x90, 0x21, 4);
    k[2] = 6;
    k[3] = 1;
    auto kalvo = create(k);
    EXPECT_EQ(current(*kalvo, FPGA_VERSION), "6");
    EXPECT_EQ(current(*kalvo, FPGA_REVISION), "1");
    EXPECT_EQ(current(*kalvo, AUTO_SYMBOL_RATE), "Supported");
    EXPECT_EQ(current(*kalvo, SIZE_PID_LIST), "16");

    // Legacy: MAC at 48, versions empty.
    Packet l{};
    l[32] = 0x34;
    // This MAC does not start with the prefix that MACFromStatus looks for, yet the factory still
    // builds the receiver, because the type byte and length are what select the model.
    const unsigned char mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    for (int i = 0; i < 6; ++i) l[static_cast<size_t>(48 + i)] = mac[i];
    auto legacy = create(l);
    EXPECT_EQ(current(*legacy, RECEIVER_MAC), "00-11-22-33-44-55");
    EXPECT_EQ(current(*legacy, DEVICE_TYPE), "6");
    EXPECT_EQ(current(*legacy, SIZE_PID_LIST), "32");
    // Set to an empty text is not the same as unset. Checking isSet first tells the two apart,
    // since the text comparison alone would not.
    EXPECT_TRUE(legacy->getParameter(DSP_VERSION, CURRENT_SET)->isSet());
    EXPECT_EQ(current(*legacy, DSP_VERSION), "");
    // The same packet given to another legacy class is refused.
    TovikR21 other(StatusPacket(l.data(), l.size()));
    EXPECT_FALSE(other.getParameter(DEVICE_TYPE, CURRENT_SET)->isSet());
    // On a legacy receiver login accepts any password, while apply reports failure.
    EXPECT_TRUE(legacy->login("anything"));
    EXPECT_FALSE(legacy->apply(ALL_PARAMETERS));
}

// The MACs are added one by one and never removed, so from the second step on several offsets hold
// a valid address and the result shows which wins. The last byte of each MAC spells its offset in
// decimal digits, which makes a wrong choice readable.
TEST(Factory, MacFromStatusPrefersOffset48Then34Then4) {
    ReceiverFactory f;
    Packet p{};
    EXPECT_EQ(f.MACFromStatus(StatusPacket(p.data(), p.size())), "");
    const unsigned char a[6] = {0x02, 0x7a, 0x10, 0x00, 0x00, 0x04};
    const unsigned char b[6] = {0x02, 0x7a, 0x10, 0x00, 0x00, 0x34};
    const unsigned char c[6] = {0x02, 0x7a, 0x10, 0x00, 0x00, 0x48};
    std::copy(a, a + 6, p.begin() + 4);
    EXPECT_EQ(f.MACFromStatus(StatusPacket(p.data(), p.size())), "02-7a-10-00-00-04");
    std::copy(b, b + 6, p.begin() + 34);
    EXPECT_EQ(f.MACFromStatus(StatusPacket(p.data(), p.size())), "02-7a-10-00-00-34");
    std::copy(c, c + 6, p.begin() + 48);
    EXPECT_EQ(f.MACFromStatus(StatusPacket(p.data(), p.size())), "02-7a-10-00-00-48");
    // Offsets the datagram does not reach are not read.
    EXPECT_EQ(f.MACFromStatus(StatusPacket(p.data(), 40)), "02-7a-10-00-00-34");
    // The MAC at offset 4 needs ten bytes, so with nine even the last candidate drops out.
    EXPECT_EQ(f.MACFromStatus(StatusPacket(p.data(), 9)), "");
    // Another maker's prefix is no receiver.
    Packet q{};
    q[48] = 0x02;
    q[49] = 0x7a;
    // The third byte is the only difference from the accepted prefix 02-7a-10, so all three prefix
    // bytes have to be compared.
    q[50] = 0x11;
    EXPECT_EQ(f.MACFromStatus(StatusPacket(q.data(), q.size())), "");
}

TEST(Factory, NoisePacketsNeverCrash) {
    // The fixed seed, with mt19937's standardised sequence, repeats the same packets on every run,
    // so a failing trial can be reproduced.
    std::mt19937 random(1234);
    ReceiverFactory f;
    int created = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        Packet p{};
        // Every seventh trial is empty. The + 1 makes the full packet size a possible length as
        // well.
        size_t length = trial % 7 == 0 ? 0 : random() % (STATUS_PACKET_SIZE + 1);
        for (size_t i = 0; i < length; ++i) p[i] = static_cast<unsigned char>(random());
        // Random bytes seldom form a known type, so every third trial plants one between 0x30 and
        // 0x93, a range that includes all known type bytes of the model table above. Trial 102,
        // for example, gives 0x30 + 2 = 0x32.
        if (trial % 3 == 0) p[32] = static_cast<unsigned char>(0x30 + trial % 0x64);
        std::unique_ptr<Receiver> r(f.Create(StatusPacket(p.data(), length), "127.0.0.2", trial % 2 ? 6516 : 0));
        (void)f.MACFromStatus(StatusPacket(p.data(), length));
        // The catalogue serves as the oracle: a receiver must exist exactly when the packet is
        // complete for a known model.
        EXPECT_EQ(r != nullptr, catalogue::forCompletePacket(p.data(), length) != nullptr);
        if (r) {
            ++created;
            // The whole array is passed this time, not just the first length bytes; everything
            // past the random part is zero, apart from a planted type byte.
            r->acceptStatus("127.0.0.2", StatusPacket(p.data(), p.size()));
            r->updateStatus();
        }
    }
    // Guards against a run in which nearly every packet is refused and the status path is hardly
    // touched.
    EXPECT_GT(created, 100);
}

TEST(Platform, StatusAcceptance) {
    auto r = create(packetOf(0x73));
    Packet p = packetOf(0x73);
    EXPECT_TRUE(r->checkStatusPacket("127.0.0.2", StatusPacket(p.data(), p.size())));
    EXPECT_FALSE(r->checkStatusPacket("127.0.0.3", StatusPacket(p.data(), p.size())));
    Packet otherMac = p;
    // Index 39 is the last of the six MAC bytes starting at 34, so a difference in the final byte
    // alone must be enough to refuse the packet.
    otherMac[39] = 0x2b;
    EXPECT_FALSE(r->checkStatusPacket("127.0.0.2", StatusPacket(otherMac.data(), otherMac.size())));
    Packet otherType = p;
    otherType[32] = 0x72;
    EXPECT_FALSE(r->checkStatusPacket("127.0.0.2", StatusPacket(otherType.data(), otherType.size())));
    // Right after an address change the new address is recognised too.
    r->setParameter(RECEIVER_IP, "127.0.0.9");
    EXPECT_TRUE(r->checkStatusPacket("127.0.0.9", StatusPacket(p.data(), p.size())));
    EXPECT_TRUE(r->checkStatusPacket("127.0.0.2", StatusPacket(p.data(), p.size())));

    // Legacy receivers consult the current address only.
    Packet l{};
    l[32] = 0x34;
    l[48] = 0x02;
    auto legacy = create(l);
    legacy->setParameter(RECEIVER_IP, "127.0.0.9");
    EXPECT_TRUE(legacy->checkStatusPacket("127.0.0.2", StatusPacket(l.data(), l.size())));
    EXPECT_FALSE(legacy->checkStatusPacket("127.0.0.9", StatusPacket(l.data(), l.size())));
}

TEST(Platform, IndexedTables) {
    // Valid rows run from 0 to size - 1, so the checks sit on both sides of the edge: PID takes 31
    // and refuses 32. A parameter without a table, such as SYMBOL_RATE, is refused at any index.
    auto velmar = create(packetOf(0x75));  // VelmarZX: fixed keys and destinations
    EXPECT_FALSE(velmar->setIndexedParameter(PID, 32, "100"));
    EXPECT_TRUE(velmar->setIndexedParameter(PID, 31, "100"));
    EXPECT_FALSE(velmar->setIndexedParameter(PID_DESTINATION_IP, 16, "1.2.3.4"));
    EXPECT_FALSE(velmar->setIndexedParameter(PID, -1, "1"));
    EXPECT_FALSE(velmar->setIndexedParameter(SYMBOL_RATE, 0, "1"));
    EXPECT_TRUE(velmar->setIndexedParameter(FIXED_KEY, 63, "0011223344556677"));
    EXPECT_TRUE(velmar->isModified(FIXED_KEY));
    // Keys and their PIDs are marked separately, although both belong to the fixed key table.
    EXPECT_FALSE(velmar->isModified(FIXED_KEY_PID));
    EXPECT_TRUE(velmar->setIndexedParameter(FIXED_KEY_PID, 5, "300"));
    EXPECT_EQ(velmar->getIndexedParameter(FIXED_KEY_PID, 5, PENDING_SET)->getM_value(), "300");
    EXPECT_EQ(velmar->getIndexedParameter(FIXED_KEY_PID, 6, PENDING_SET)->getM_value(), "");
    EXPECT_EQ(velmar->getIndexedParameter(FIXED_KEY, 5, PENDING_SET)->getM_value(), "");
    // Compares pointers: a row out of range yields the shared empty value itself, so callers get
    // an object to read and not null.
    EXPECT_EQ(velmar->getIndexedParameter(PID, 40, CURRENT_SET), velmar->empty());

    // clear writes defaults into the pending rows, and cancel then unsets them again. That differs
    // from TestModel, whose cancel fills pending rows with the current texts.
    velmar->clear();
    EXPECT_EQ(velmar->getIndexedParameter(PID, 3, PENDING_SET)->getM_value(), "8191");
    EXPECT_EQ(velmar->getIndexedParameter(PID_DESTINATION_IP, 15, PENDING_SET)->getM_value(), "0.0.0.0");
    EXPECT_EQ(velmar->getIndexedParameter(FIXED_KEY, 0, PENDING_SET)->getM_value(), "0000000000000000");
    EXPECT_EQ(velmar->getIndexedParameter(RAW_FORWARD_FLAG, 0, PENDING_SET)->asString(), "MPE");
    velmar->cancel();
    EXPECT_FALSE(velmar->getIndexedParameter(PID, 3, PENDING_SET)->isSet());

    // CA program states are current-only and carry no mark.
    auto cam = create(packetOf(0x72));
    EXPECT_TRUE(cam->setIndexedParameter(CA_PROGRAM_STATUS, 2, "3"));
    EXPECT_FALSE(cam->isModified(CA_PROGRAM_STATUS));
    // Asking for the pending set still finds the state that was stored as current.
    EXPECT_EQ(cam->getIndexedParameter(CA_PROGRAM_STATUS, 2, PENDING_SET)->asString(), "Decoding");

    // The Mirot platform has a 16-row PID table.
    auto kalvo = create(packetOf(0x90, 0x12, 4));
    EXPECT_FALSE(kalvo->setIndexedParameter(PID, 16, "100"));
    EXPECT_TRUE(kalvo->setIndexedParameter(PID, 15, "100"));
    EXPECT_FALSE(kalvo->setIndexedParameter(RAW_FORWARD_FLAG, 16, "1"));
}

}  // namespace
