// Status packets from anything on the network: the factory, the acceptance
// test, every decoder of every catalogued model, and the fleet monitor.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/Fuzz.h"
#include "fuzz/SimSeeds.h"
#include "families/Models.h"
#include "receiver/Catalogue.h"
#include "discovery/ReceiverFactory.h"
#include "monitor/Fleet.h"
#include "monitor/Pages.h"

namespace {

// A status value read as a number gives what its text gives when parsed
// (the fleet monitor reads the numbers, the reports the texts).
void sameAsText(const StatusValue& v, int parameter) {
    ParameterValue held;
    if (v.isSet()) held.setM_value(v.text());
    const float a = v.asFloat(), b = held.asFloat();
    if (std::memcmp(&a, &b, sizeof a) != 0 || v.asLong() != held.asLong() || v.asUI64() != held.asUI64() ||
        v.asFlag() != held.asFlag()) {
        std::fprintf(stderr, "parameter %d read as a number differs from its text \"%s\"\n", parameter, v.text().c_str());
        std::abort();
    }
}

// Reads every value a report or a document could ask for.
void readAll(Receiver& r, const StatusPacket& packet) {
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        auto p = static_cast<ReceiverParameter>(i);
        if (!r.hasParameter(p)) continue;
        r.fixedParamFromStatus(p, packet);
        sameAsText(r.statusValue(p, packet, 0), i);
        r.getParameter(p, CURRENT_SET)->asString();
        if (r.parameterIsEnumerated(p)) r.enumToString(p, r.getParameter(p, CURRENT_SET)->asShort());
    }
    for (int index = 0; index < 17; ++index) r.dynamicParamFromStatus(CA_PROGRAM_STATUS, packet, index);
}

// What a status packet decodes to never depends on bytes past the datagram:
// the same datagram followed by other bytes makes the same values. (A cut
// packet decoded its missing tail as zeros: "Signal Lock: Off", C/N 0.)
void sameWithAnotherTail(Receiver& decoded, const unsigned char* packet, size_t length) {
    unsigned char other[STATUS_PACKET_SIZE];
    std::memset(other, 0xA5, sizeof other);
    std::memcpy(other, packet, length);
    ReceiverFactory factory;
    std::unique_ptr<Receiver> twin(factory.Create(StatusPacket(other, length), "127.0.0.2", 6516));
    if (!twin) {
        std::fprintf(stderr, "a %zu-byte datagram makes a receiver only with a zero tail\n", length);
        std::abort();
    }
    if (twin->acceptStatus("127.0.0.2", StatusPacket(other, length))) twin->updateStatus();
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        auto p = static_cast<ReceiverParameter>(i);
        if (!decoded.hasParameter(p) || p == STATUS_TIMESTAMP) continue;  // the clock, not the packet
        const std::string a = decoded.getParameter(p, CURRENT_SET)->asString();
        const std::string b = twin->getParameter(p, CURRENT_SET)->asString();
        if (a != b) {
            std::fprintf(stderr, "parameter %d of a %zu-byte datagram read past its end: \"%s\" / \"%s\"\n", i, length,
                         a.c_str(), b.c_str());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Byte 0 picks the model the rest is read as (besides the one the factory
    // finds); the program receives into a buffer of STATUS_PACKET_SIZE bytes.
    FuzzInput in(data, size);
    const ModelInfo* info = catalogue::byIndex(in.byte() % MODEL_COUNT);
    Bytes datagram = in.rest();
    unsigned char packet[STATUS_PACKET_SIZE] = {};
    size_t length = datagram.size() < sizeof packet ? datagram.size() : sizeof packet;
    std::copy(datagram.begin(), datagram.begin() + static_cast<long>(length), packet);

    ReceiverFactory factory;
    factory.MACFromStatus(StatusPacket(packet, length));
    std::unique_ptr<Receiver> announced(factory.Create(StatusPacket(packet, length), "127.0.0.2", 6516));
    if (announced) {
        if (announced->acceptStatus("127.0.0.2", StatusPacket(packet, length))) announced->updateStatus();
        sameWithAnotherTail(*announced, packet, length);
        readAll(*announced, StatusPacket(packet, length));
    }

    // The monitor's path: the datagram as heard, twice (new, then known), and
    // its outputs.
    monitor::Fleet fleet;
    for (long long t : {0LL, 500LL}) fleet.take(datagram.data(), datagram.size(), "127.0.0.2", 6516, t, 1.0);
    for (const monitor::Snapshot& s : fleet.snapshots()) {
        monitor::jsonLine(s, 1.0, true);
        monitor::check(&s, s.address, monitor::Thresholds{});
    }
    monitor::prometheusText(fleet.snapshots(), 500, 3000, fleet.counters());
    monitor::table(fleet.snapshots(), 500, 3000);
    monitor::fleetJson(fleet, 500, 1.0, 3000, monitor::Thresholds{});

    // The same bytes as a status packet of the chosen model.
    packet[32] = info->typeByte;
    std::unique_ptr<Receiver> r(catalogue::makeModel(info->model, StatusPacket(packet, sizeof packet)));
    if (r) {
        r->acceptStatus("127.0.0.2", StatusPacket(packet, sizeof packet));
        r->updateStatus();
        readAll(*r, StatusPacket(packet, sizeof packet));
    }
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    std::vector<Bytes> seeds;
    for (const Bytes& packet : simStatusPackets()) {
        for (int m = 0; m < MODEL_COUNT; ++m) {
            if (packet.size() > 32 && catalogue::byIndex(m)->typeByte != packet[32]) continue;
            Bytes seed = {static_cast<uint8_t>(m)};
            seed.insert(seed.end(), packet.begin(), packet.end());
            seeds.push_back(seed);
        }
    }
    return seeds;
}
