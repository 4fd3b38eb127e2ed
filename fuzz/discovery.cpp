// Discovery: a few datagrams heard on the status ports, listed as the
// listing prints them.
#include "fuzz/Fuzz.h"
#include "fuzz/SimSeeds.h"
#include "discovery/ReceiverSearch.h"
#include "receiver/Receiver.h"

// Passes up to four datagrams to one search and one list, then reads from each listed receiver the
// values a listing shows. Each datagram takes a sender byte, a port byte and a piece of the input;
// search and list start empty for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    ReceiverSearch search;
    ReceiverList list;
    for (int d = 0; d < 4 && !in.empty(); ++d) {
        unsigned char packet[STATUS_PACKET_SIZE] = {};
        std::string sender = "127.0.0." + std::to_string(in.byte() % 4 + 2);
        unsigned short port = ReceiverSearch::autoDetectPort(in.byte() % ReceiverSearch::numAutoDetectPorts());
        Bytes datagram = in.piece(STATUS_PACKET_SIZE);
        std::copy(datagram.begin(), datagram.end(), packet);
        search.takeStatus(&list, packet, datagram.size(), sender, port);
    }
    for (int i = 0; i < list.count(); ++i) {
        Receiver* r = list.getReceiver(i);
        r->enumToString(DEVICE_TYPE, r->getParameter(DEVICE_TYPE, CURRENT_SET)->asShort());
        r->getParameter(RECEIVER_IP, CURRENT_SET)->asString();
        r->getParameter(RECEIVER_MAC, CURRENT_SET)->asString();
    }
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    std::vector<Bytes> seeds;
    std::vector<Bytes> packets = simStatusPackets();
    for (size_t i = 0; i < packets.size(); i += 2) {
        Bytes seed;
        for (size_t k = 0; k < 3; ++k) {  // one receiver twice, then another
            // The third datagram is the packet two places on, wrapping at the end: with four
            // packets, i = 2 gives packets 2, 2 and 0.
            const Bytes& p = packets[(i + (k == 2 ? 2 : 0)) % packets.size()];
            seed.push_back(static_cast<uint8_t>(k == 2));
            seed.push_back(static_cast<uint8_t>(i));
            appendPiece(seed, p);
        }
        seeds.push_back(seed);
    }
    return seeds;
}
