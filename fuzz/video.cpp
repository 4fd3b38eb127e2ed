// The video receivers' replies: program name sections (the guide walk),
// stream information and the video program table.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "families/Video.h"
#include "fuzz/Fuzz.h"
#include "fuzz/SimSeeds.h"
#include "link/Bytes.h"
#include "families/Models.h"
#include "receiver/Catalogue.h"
#include "sim/Guide.h"

namespace {

// Gives reply bytes to one of three decoders of a video receiver, chosen by the first input byte
// modulo 3: program names, stream information or the video program table. The first two are
// followed by reading the decoded texts back. One receiver, built on first use from a status
// packet holding just its type byte, serves all inputs, so values decoded from one input can still
// be there for the next.
VideoReceiver& receiver() {
    static std::unique_ptr<VideoReceiver> r = [] {
        unsigned char packet[STATUS_PACKET_SIZE] = {};
        packet[32] = catalogue::info(ModelClass::VelmarHQ).typeByte;
        return std::unique_ptr<VideoReceiver>(
            dynamic_cast<VideoReceiver*>(catalogue::makeModel(ModelClass::VelmarHQ, StatusPacket(packet, sizeof packet)).release()));
    }();
    return *r;
}

// A program name reply: the 14-byte header, then the section.
Bytes nameReply(const Bytes& section) {
    Bytes r(14 + section.size(), 0);
    // The section length goes in high byte first: 300 bytes give 0x01 and 0x2C.
    r[8] = static_cast<uint8_t>(section.size() >> 8);
    r[9] = static_cast<uint8_t>(section.size());
    r[13] = 1;
    std::copy(section.begin(), section.end(), r.begin() + 14);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Byte 0 picks the reply; the rest is the reply as received.
    FuzzInput in(data, size);
    const uint8_t which = in.byte();
    Bytes reply = in.rest();
    VideoReceiver& r = receiver();
    switch (which % 3) {
    case 0: {
        // The row starts at 0 for each input, though the receiver itself is kept.
        int row = 0;
        r.takeProgramNames(reply.data(), reply.size(), row);
        for (int i = 0; i < VideoReceiver::kPrograms; ++i) r.getIndexedParameter(PROGRAM_NAME, i, CURRENT_SET)->asString();
        break;
    }
    case 1:
        r.decodeStreamInfo(reply.data(), reply.size());
        for (int i = 0; i < VideoReceiver::kPrograms; ++i)
            for (int j = 0; j < VideoReceiver::kAudioStreams; ++j)
                r.getDblIndexedParameter(AUDIO_PID_LANGUAGE, i, j, CURRENT_SET)->asString();
        break;
    default:
        r.decodeVProgramList(reply.data(), reply.size());
        break;
    }
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    std::vector<Bytes> seeds;
    // The real sections beside the repository, when they are there.
    for (int n = 1; n <= 5; ++n) {
        // The file is read as one unbroken run of hex digits. A file that cannot be read, an odd
        // digit count or a failed conversion skips just this section.
        std::ifstream in(std::string(TALON_SHARED_DATA) + "/sdt/sdt-" + std::to_string(n) + ".hex");
        std::string hex;
        if (!(in >> hex) || hex.size() % 2 != 0) continue;
        Bytes section(hex.size() / 2);
        if (!bytes::fromHex(hex, section.data(), section.size())) continue;
        // A leading 0 sends the seed to the program name decoder.
        Bytes seed = {0};
        Bytes reply = nameReply(section);
        seed.insert(seed.end(), reply.begin(), reply.end());
        seeds.push_back(seed);
    }
    // Sections the simulator encodes, and a stream information and table reply.
    sim::json guide = {{"services", {{{"number", 1}, {"provider", "P"}, {"name", "N"}, {"free_ca", 1}},
                                     {{"number", 2}, {"provider", ""}, {"name", "Second"}}}}};
    for (const Bytes& section : sim::guideSections(guide)) {
        Bytes seed = {0};
        Bytes reply = nameReply(section);
        seed.insert(seed.end(), reply.begin(), reply.end());
        seeds.push_back(seed);
    }
    // One selector byte, then a 1344-byte reply. Offsets in the seed are therefore one higher than
    // in the reply: streams[2] is reply byte 1.
    Bytes streams(1 + 1344, 0);
    streams[0] = 1;
    streams[2] = 1;
    // Three letters at reply offset 48, copied without a terminating NUL.
    std::memcpy(&streams[1 + 48], "eng", 3);
    seeds.push_back(streams);
    // Selector 2 reaches the default case, the video program table, with a 128-byte reply that is
    // zero except for its byte 3.
    Bytes table(1 + 128, 0);
    table[0] = 2;
    table[1 + 3] = 1;
    seeds.push_back(table);
    return seeds;
}
