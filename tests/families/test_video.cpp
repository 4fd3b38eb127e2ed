// The video receivers' reply decoders: the program-name walk over real
// service description sections and over truncated and hostile ones, the
// stream information and the video program table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "families/Video.h"
#include "link/Bytes.h"
#include "families/Models.h"
#include "receiver/Catalogue.h"
#include "support/SharedData.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// A program name reply: the 14-byte header, then the section.
Bytes reply(const Bytes& section, unsigned sections = 1, long announcedLength = -1) {
    Bytes r(14, 0);
    // A negative announcedLength means the true section size is announced. Passing a value lets a
    // case lie about it: reply(section(good), 1, 14) announces 14 bytes but still carries all 27.
    size_t length = announcedLength >= 0 ? static_cast<size_t>(announcedLength) : section.size();
    // Length and section count are written high byte first, so a 27-byte section gives 0x00 0x1B
    // at offsets 8 and 9.
    r[8] = static_cast<uint8_t>(length >> 8);
    r[9] = static_cast<uint8_t>(length);
    r[12] = static_cast<uint8_t>(sections >> 8);
    r[13] = static_cast<uint8_t>(sections);
    r.insert(r.end(), section.begin(), section.end());
    return r;
}

// A bad digit is reported as a non-fatal failure, so the buffer is returned all the same and the
// test runs on. The size is halved, so line ends have to be stripped by the caller beforehand.
Bytes fromHex(const std::string& hex) {
    Bytes b(hex.size() / 2);
    EXPECT_TRUE(bytes::fromHex(hex, b.data(), b.size()));
    return b;
}

// What the guide shows of a name held as hex: printable ASCII only.
std::string printable(const std::string& hex) {
    std::string text;
    for (uint8_t c : fromHex(hex))
        if (c >= 0x20 && c < 0x7F) text += static_cast<char>(c);
    return text;
}

// A section of services given as raw entry bytes, with header and check bytes.
Bytes section(const Bytes& entries) {
    // Eleven header bytes come before the first service entry. The third one, the section length,
    // is filled in last because it depends on the entries.
    Bytes s = {0x42, 0xF0, 0, 0, 1, 0xC1, 0, 0, 0, 1, 0xFF};
    s.insert(s.end(), entries.begin(), entries.end());
    // The check bytes stay zero rather than holding a computed checksum, so the expected results
    // rely on the walk not rejecting a section for them.
    s.insert(s.end(), {0, 0, 0, 0});
    // The length counts what follows the first three bytes: 12 entry bytes make a 27-byte section
    // and a length of 24. Only the low byte is written, so entries may take at most 243 bytes
    // before the value wraps.
    s[2] = static_cast<uint8_t>(s.size() - 3);
    return s;
}

// Compares the decoder with expected results stored beside each captured section. If any file of a
// pair is empty or not found, the whole test is skipped at that point, not just that pair.
TEST(ProgramNames, RealSections) {
    for (int n = 1; n <= 5; ++n) {
        std::string hex = readSharedData("sdt/sdt-" + std::to_string(n) + ".hex");
        std::string decoded = readSharedData("sdt/sdt-" + std::to_string(n) + ".json");
        if (hex.empty() || decoded.empty()) GTEST_SKIP() << "shared test data not found at " << sharedDataPath("sdt");
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
        SCOPED_TRACE("sdt-" + std::to_string(n));
        json expected = json::parse(decoded);
        Bytes r = reply(fromHex(hex));
        ProgramNameReply got = parseProgramNameReply(r.data(), r.size());
        EXPECT_EQ(got.sections, 1u);
        // Has to be fatal, since the loop below indexes the expected services by the decoded
        // count.
        ASSERT_EQ(got.services.size(), expected["services"].size());
        for (size_t i = 0; i < got.services.size(); ++i) {
            const json& s = expected["services"][i];
            std::string name = printable(s["provider_name_hex"]) + " - " + printable(s["service_name_hex"]) +
                               (s["free_CA_mode"] == 1 ? " (CA)" : "");
            EXPECT_EQ(got.services[i].number, s["service_id"]);
            EXPECT_EQ(got.services[i].name, name);
        }
    }
}

TEST(ProgramNames, TextRulesAndDescriptors) {
    // Prov/News with free-CA; a service without descriptors; control bytes and
    // bytes above 0x7F in the names are dropped.
    Bytes entries = {0x00, 0x07, 0xFD, 0x90, 0x0D, 0x48, 0x0B, 0x01, 0x04, 'P', 'r', 'o', 'v', 0x04, 'N', 'e', 'w', 's',
                     0x00, 0x08, 0xFD, 0x80, 0x00,
                     0x00, 0x09, 0xFD, 0x80, 0x0B, 0x48, 0x09, 0x01, 0x03, 0x1B, 'A', 0xC3, 0x03, 'B', 0x7F, 'C'};
    // In the first entry 0x90 carries the free-CA bit and 0x0D is a loop of 13 bytes: tag 0x48,
    // length 11, then type, provider length 4, "Prov", service length 4, "News". The second has a
    // loop of length 0, so both names are empty and only the separator is left.
    Bytes r = reply(section(entries));
    ProgramNameReply got = parseProgramNameReply(r.data(), r.size());
    ASSERT_EQ(got.services.size(), 3u);
    EXPECT_EQ(got.services[0].number, 7);
    EXPECT_EQ(got.services[0].name, "Prov - News (CA)");
    EXPECT_EQ(got.services[1].name, " - ");
    EXPECT_EQ(got.services[2].name, "A - BC");

    // A first descriptor that is no service descriptor ends the section's walk.
    Bytes other = {0x00, 0x01, 0xFD, 0x80, 0x03, 0x4A, 0x01, 0x00, 0x00, 0x02, 0xFD, 0x80, 0x00};
    // Tag 0x4A stands where 0x48 is expected in service 1. Service 2 is well formed and would give
    // " - " if the walk went on, so an empty list proves that it stopped.
    r = reply(section(other));
    EXPECT_TRUE(parseProgramNameReply(r.data(), r.size()).services.empty());
}

// Each case breaks one length or cuts the data, and the expected count tells how much survives.
// Services read before the damage are kept, while a damaged entry adds none.
TEST(ProgramNames, TruncatedAndHostileSections) {
    Bytes good = {0x00, 0x07, 0xFD, 0x80, 0x07, 0x48, 0x05, 0x01, 0x01, 'P', 0x01, 'N'};
    struct Case {
        const char* name;
        Bytes reply;
        size_t services;
    };
    Bytes crossing = good;
    crossing.insert(crossing.end(), {0x00, 0x08, 0xFD, 0x8F, 0xFF, 0x48, 0x05});  // loop length 0xFFF
    // The provider length 0xF0 claims 240 bytes inside a descriptor of 5. The next two inputs do
    // the same to the service name and to the descriptor itself, which claims 64 bytes in a loop
    // of 7.
    Bytes longProvider = {0x00, 0x07, 0xFD, 0x80, 0x07, 0x48, 0x05, 0x01, 0xF0, 'P', 0x01, 'N'};
    Bytes longService = {0x00, 0x07, 0xFD, 0x80, 0x07, 0x48, 0x05, 0x01, 0x01, 'P', 0xF0, 'N'};
    Bytes longDescriptor = {0x00, 0x07, 0xFD, 0x80, 0x07, 0x48, 0x40, 0x01, 0x01, 'P', 0x01, 'N'};
    Bytes full = reply(section(good));
    // Removes the 4 check bytes and the last 4 bytes of the only entry, while the header still
    // announces 27 bytes and just 19 remain.
    Bytes cut(full.begin(), full.end() - 8);
    const Case cases[] = {
        {"well formed", full, 1},
        {"loop length past the end", reply(section(crossing)), 1},
        {"provider name past its descriptor", reply(section(longProvider)), 0},
        {"service name past its descriptor", reply(section(longService)), 0},
        {"descriptor past its loop", reply(section(longDescriptor)), 0},
        {"datagram shorter than announced", cut, 0},
        {"announced length below the header", reply(section(good), 1, 14), 0},
        {"announced length beyond the datagram", reply(section(good), 1, 0xFFFF), 1},
        {"header only", Bytes(14, 0), 0},
        {"shorter than the header", Bytes(5, 0xFF), 0},
        {"nothing", Bytes(), 0},
    };
    // The last case has size 0 and its data pointer may be null, so the decoder has to test the
    // size before it reads anything.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramNameReply got = parseProgramNameReply(c.reply.data(), c.reply.size());
        EXPECT_EQ(got.services.size(), c.services);
    }
    // The number of sections is the reply's; the walk bounds its requests.
    Bytes many = reply(section(good), 65535);
    EXPECT_EQ(parseProgramNameReply(many.data(), many.size()).sections, 65535u);
}

// Builds a model from a status packet that is zero except for the type byte at offset 32. The
// result is null when the catalogue's object is not a VideoReceiver.
std::unique_ptr<VideoReceiver> video(ModelClass model) {
    unsigned char packet[STATUS_PACKET_SIZE] = {};
    packet[32] = catalogue::info(model).typeByte;
    return std::unique_ptr<VideoReceiver>(dynamic_cast<VideoReceiver*>(catalogue::makeModel(model, StatusPacket(packet, sizeof packet)).release()));
}

TEST(VideoReplies, ProgramTableAndStreamRecords) {
    auto r = video(ModelClass::VelmarH);
    ASSERT_NE(r, nullptr);
    Bytes table(128, 0);
    table[3] = 2;  // whole stream without null packets
    table[4] = 239, table[5] = 1, table[6] = 2, table[7] = 3, table[9] = 100;
    // Number 20 appears twice on purpose: stream records and program names treat duplicates
    // differently below.
    const uint16_t programs[12] = {10, 20, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < 12; ++i) {
        bytes::put16(&table[10 + 8 * i], programs[i]);
        table[12 + 8 * i] = 239;
        table[15 + 8 * i] = static_cast<uint8_t>(i);
        bytes::put16(&table[16 + 8 * i], static_cast<uint16_t>(5000 + i));
    }
    r->decodeVProgramList(table.data(), table.size());
    EXPECT_EQ(r->getParameter(FORWARD_ALL_FLAG, CURRENT_SET)->getM_value(), "1");
    EXPECT_EQ(r->getParameter(FORWARD_NULLS_FLAG, CURRENT_SET)->getM_value(), "0");
    EXPECT_EQ(r->getParameter(STREAM_DESTINATION_IP, PENDING_SET)->getM_value(), "239.1.2.3");
    EXPECT_EQ(r->getParameter(STREAM_DESTINATION_PORT, CURRENT_SET)->getM_value(), "100");
    // Decoding a reply must fill the pending values along with the current ones, or the receiver's
    // own settings would look like unsaved edits.
    EXPECT_FALSE(r->isModified(FORWARD_ALL_FLAG));
    EXPECT_EQ(r->getIndexedParameter(VPROGRAM_DESTINATION_IP, 2, PENDING_SET)->getM_value(), "239.0.0.2");
    EXPECT_EQ(r->getIndexedParameter(VPROGRAM_DESTINATION_PORT, 11, CURRENT_SET)->getM_value(), "5011");

    // Room for twelve records of 112 bytes. Records are matched to table entries by program
    // number, not by position: record 2 carries number 10 and so fills entry 0.
    Bytes streams(1344, 0);
    auto record = [&](size_t k, uint16_t number, uint16_t pmt) {
        bytes::put16(&streams[112 * k], number);
        bytes::put16(&streams[112 * k + 6], pmt);
        bytes::put16(&streams[112 * k + 16], static_cast<uint16_t>(pmt + 1));
        std::memcpy(&streams[112 * k + 48], "engX", 4);
        // Overwrites the 'X' copied just before: three letters of language are followed by one
        // byte of audio type.
        streams[112 * k + 51] = 3;
    };
    record(0, 99, 300);  // in no entry: ignored
    record(1, 20, 400);  // in entries 1 and 2: fills entry 1 only
    record(2, 10, 500);
    r->decodeStreamInfo(streams.data(), streams.size());
    EXPECT_EQ(r->getIndexedParameter(PMT_PID, 0, CURRENT_SET)->getM_value(), "500");
    EXPECT_EQ(r->getIndexedParameter(PMT_PID, 1, CURRENT_SET)->getM_value(), "400");
    EXPECT_FALSE(r->getIndexedParameter(PMT_PID, 2, CURRENT_SET)->isSet());
    EXPECT_EQ(r->getDblIndexedParameter(AUDIO_PID, 1, 0, CURRENT_SET)->getM_value(), "401");
    EXPECT_EQ(r->getDblIndexedParameter(AUDIO_PID_LANGUAGE, 1, 0, CURRENT_SET)->getM_value(), "eng");
    EXPECT_EQ(r->getDblIndexedParameter(AUDIO_TYPE, 1, 0, CURRENT_SET)->getM_value(), "3");
    // Rows run from 0 to 11, so row 12 yields the shared empty value. This and the next check
    // compare pointers, not contents: VIDEO_PID and DATA_PID must lead to the same object.
    EXPECT_EQ(r->getDblIndexedParameter(AUDIO_PID, 12, 0, CURRENT_SET), r->empty());
    EXPECT_EQ(r->getIndexedParameter(VIDEO_PID, 1, CURRENT_SET), r->getIndexedParameter(DATA_PID, 1, CURRENT_SET));

    // Names go to every entry of the number, the guide keeps each service once.
    Bytes entries = {0x00, 0x14, 0xFD, 0x80, 0x07, 0x48, 0x05, 0x01, 0x01, 'P', 0x01, 'N'};
    // The entry's number 0x0014 is 20, which the table holds in entries 1 and 2.
    Bytes names = reply(section(entries));
    int row = 0;
    EXPECT_EQ(r->takeProgramNames(names.data(), names.size(), row), 1u);
    // The row is passed by reference and moves on by one for the single service added to the
    // guide, although two table entries took its name.
    EXPECT_EQ(row, 1);
    EXPECT_EQ(r->getIndexedParameter(PROGRAM_NAME, 1, CURRENT_SET)->getM_value(), "P - N");
    EXPECT_EQ(r->getIndexedParameter(PROGRAM_NAME, 2, CURRENT_SET)->getM_value(), "P - N");
    EXPECT_EQ(r->getIndexedParameter(PROGRAM_GUIDE_PROGRAM_NUMBER, 0, CURRENT_SET)->getM_value(), "20");
    EXPECT_EQ(r->getIndexedParameter(PROGRAM_GUIDE_PROGRAM_NAME, 1, CURRENT_SET), r->empty());
}

TEST(VideoReplies, CamStatusOnlyOnVelmarHQ) {
    EXPECT_TRUE(video(ModelClass::VelmarHQ)->hasParameter(CAM_STATUS));
    EXPECT_FALSE(video(ModelClass::VelmarH)->hasParameter(CAM_STATUS));
    auto hq = video(ModelClass::VelmarHQ);
    unsigned char packet[STATUS_PACKET_SIZE] = {};
    packet[99] = 7;
    // The value comes from byte 99 of the status packet. A parameter that this model does not take
    // from the packet gives an empty string, as the next check shows.
    EXPECT_EQ(hq->dynamicParamFromStatus(CAM_STATUS, StatusPacket(packet, sizeof packet), 0), "7");
    EXPECT_EQ(hq->dynamicParamFromStatus(CA_PROGRAM_STATUS, StatusPacket(packet, sizeof packet), 0), "");
    EXPECT_FALSE(hq->apply(CAM_WATCHDOG_INTERVAL));
}

}  // namespace
