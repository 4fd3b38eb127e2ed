/*
 * Checks the status packets that the simulator encodes, without a process or a network. statusOf()
 * merges a few JSON overrides into a model's default state and encodes the result, so a case names
 * just the fields it is about. One test compares chosen bytes at their offsets from a table of
 * cases, the other the packet length and type byte by model. A change of layout therefore shows up
 * as a failing row that names its model and overrides.
 */
#include <gtest/gtest.h>

#include "sim/SimState.h"
#include "sim/Status.h"

namespace {

using sim::json;

// Overrides are merged and do not replace the state, so fields that are not named keep the model's
// defaults; an empty object gives the plain default packet. The model name must be a known one,
// because the result of findModel() is dereferenced at once.
std::vector<uint8_t> statusOf(const char* model, const json& overrides) {
    json s = sim::defaultState(*sim::findModel(model));
    sim::mergeState(s, overrides);
    return sim::encodeStatus(s);
}

// A row of the table: the state to encode and the bytes that must then stand at one place. Numbers
// go out with the high byte first and negative ones in two's complement, so cn 1234 is 04 D2 and
// level -25 is 65536 - 25 = 65511, FF E7.
struct FieldCase {
    const char* model;
    const char* overrides;  // JSON
    // Counted from the start of the packet, from 0. The same field can lie elsewhere in another
    // model: the MAC is at 34 in a VelmarQX but at 4 in a Kalvo.
    size_t offset;
    // May span several neighbouring fields, which then also checks their order and that no gap
    // lies between them.
    std::vector<uint8_t> expected;
};

// One value per field, found at its offset in its encoding.
const FieldCase kFields[] = {
    {"VelmarQX", R"({"signal":{"cn":1234}})", 72, {0x04, 0xD2}},
    {"VelmarQX", R"({"signal":{"marker":1}})", 80, {0x55, 0x55}},
    {"VelmarQX", R"({"signal":{"marker":0}})", 80, {0x00, 0x00}},
    {"VelmarQX", R"({"signal":{"level":-25}})", 70, {0xFF, 0xE7}},
    {"VelmarQX", R"({"signal":{"offset_khz":-5}})", 68, {0xFF, 0xFB}},
    {"VelmarQX", R"({"signal":{"error_rate":700}})", 74, {0x02, 0xBC}},
    {"VelmarQX", R"({"signal":{"code":14}})", 66, {14}},
    {"VelmarQX", R"({"signal":{"marker":1,"locked":1,"lnb_fault":0,"spectral_inversion":1,"short_frames":1}})", 67,
     {0x0B}},
    {"VelmarQX", R"({"signal":{"marker":0,"locked":1,"lnb_fault":1,"spectral_inversion":1,"pilot":1}})", 67, {0x37}},
    {"VelmarQX", R"({"signal":{"dvbs2":1},"rf":{"lnb_power":1,"band":1,"tone_freq":1}})", 64, {0xC5}},
    {"VelmarQX", R"({"rf":{"symbol_rate":27500,"lband":12345}})", 60, {0x6B, 0x6C, 0x30, 0x39}},
    {"VelmarQX", R"({"mac":"02-7a-10-ab-cd-ef","dsp":35})", 32, {0x73, 0x23, 0x02, 0x7a, 0x10, 0xab, 0xcd, 0xef}},
    {"VelmarQX", R"({"network":{"mask":"255.255.0.0","gateway":"127.0.0.1","unicast_port":9000}})", 44,
     {255, 255, 0, 0, 127, 0, 0, 1, 0, 0, 0, 0, 0x23, 0x28}},
    {"VelmarQX", R"({"versions":{"fpga_version":9,"fpga_revision":4}})", 4, {9, 4}},
    {"VelmarQX", R"({"versions":{"cam_version":2,"cam_revision":5}})", 58, {2, 0x50}},
    {"VelmarQX", R"({"counters":{"total_accepted":281483566841860}})", 100,
     {0x00, 0x04, 0x00, 0x03, 0x00, 0x02, 0x00, 0x01}},
    {"VelmarQX", R"({"network":{"broadcast_port":8309,"igmp":1},"cam_state":7})", 98, {0x04, 0x07}},
    {"VelmarQX", R"({"tables":{"ca":[{"status":3},{"status":2}]}})", 392, {0, 3, 0, 2}},
    // Tovik Max: totals in both word orders, by the DSP byte.
    {"TovikMax", R"({"dsp":71,"counters":{"total_accepted":281483566841860}})", 102,
     {0x00, 0x03, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02}},
    {"TovikMax", R"({"dsp":72,"counters":{"total_accepted":281483566841860}})", 102,
     {0x00, 0x04, 0x00, 0x03, 0x00, 0x02, 0x00, 0x01}},
    {"TovikMax", R"({"signal":{"locked":1,"data_locked":1,"agc":255,"code":2}})", 65, {2, 0x11, 0xFF}},
    {"TovikMax", R"({"signal":{"ber_mantissa":1193046,"ber_exponent":9}})", 68, {0x12, 0x34, 0x56, 9}},
    {"TovikMax", R"({"signal":{"lnb_fault":1},"rf":{"lnb_power":1}})", 64, {0x81}},
    {"TovikMax", R"({"versions":{"module_version":288}})", 58, {0x01, 0x20}},
    {"TovikMax", R"({"network":{"broadcast_port":6516},"rf":{"lo":10600}})", 134, {0x19, 0x74, 0x29, 0x68}},
    {"TovikMax", R"({"tables":{"ca":[{"status":4}]}})", 394, {0, 4}},
    // Kalvo.
    {"Kalvo", R"({"rf":{"gold_code":174541}})", 41, {0x02, 0xA9, 0xCD}},
    {"Kalvo", R"({"mac":"02-7a-10-00-00-09"})", 4, {0x02, 0x7a, 0x10, 0x00, 0x00, 0x09}},
    {"Kalvo", R"({"rf":{"search":0,"auto_symbol_rate":1,"isi_enable":1}})", 39, {0x0F}},
    {"Kalvo", R"({"rf":{"search":1,"auto_symbol_rate":0,"isi_enable":0}})", 39, {0x02}},
    {"Kalvo", R"({"signal":{"lnb_fault":1,"locked":1}})", 52, {0xFF, 0xFF, 0x00, 0x01}},
    {"Kalvo", R"({"signal":{"error_rate":-2}})", 82, {0xFF, 0xFF, 0xFF, 0xFE}},
    {"Kalvo", R"({"signal":{"cn":77,"level":-30}})", 78, {0xFF, 0xE2, 0x00, 0x4D}},
    {"Kalvo", R"({"counters":{"total_uncorrectable":65537}})", 122, {0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0}},
    {"Kalvo", R"({"network":{"broadcast_port":9077},"rf":{"lband":15000}})", 28, {0x23, 0x75, 0x3A, 0x98, 0x90}},
};

// The totals are the least obvious rows. 281483566841860 is 0x0001000200030004, so its four 16-bit
// words are 1, 2, 3, 4 from the top. A VelmarQX, and a TovikMax with dsp 72, send the lowest word
// first: 4, 3, 2, 1. A TovikMax with dsp 71 sends the low 32-bit half first but keeps the word
// order within each half: 3, 4, 1, 2.
TEST(SimStatus, FieldsAtTheirOffsets) {
    for (const FieldCase& c : kFields) {
        SCOPED_TRACE(std::string(c.model) + " " + c.overrides);
        auto p = statusOf(c.model, json::parse(c.overrides));
        // Stops the test on a packet that is too short, because the iterators below would
        // otherwise run past its end.
        ASSERT_GE(p.size(), c.offset + c.expected.size());
        std::vector<uint8_t> got(p.begin() + static_cast<long>(c.offset),
                                 p.begin() + static_cast<long>(c.offset + c.expected.size()));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(SimStatus, LengthsAndTypeBytes) {
    struct Case {
        const char* model;
        size_t length;
        uint8_t type;
    } cases[] = {{"Velmar", 424, 0x70}, {"VelmarQXY", 424, 0x78}, {"TovikMax", 426, 0x69},
                 {"TovikEMax", 426, 0x69}, {"TovikZX", 426, 0x6A}, {"Kalvo", 130, 0x90}};
    for (const Case& c : cases) {
        auto p = statusOf(c.model, json::object());
        EXPECT_EQ(p.size(), c.length) << c.model;
        // at() throws on a short packet where [] would read beyond it.
        EXPECT_EQ(p.at(32), c.type) << c.model;
    }
    // Both models have type 0x69, so the upper four bits of byte 33 must tell them apart: 5 stands
    // for the TovikEMax alone of the two.
    EXPECT_EQ(statusOf("TovikEMax", json::object()).at(33) >> 4, 5);
    EXPECT_NE(statusOf("TovikMax", json::object()).at(33) >> 4, 5);
}

}  // namespace
