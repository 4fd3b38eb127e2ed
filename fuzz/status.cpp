// Status packets from anything on the network: the factory, the acceptance
// test and every decoder of every catalogued model.
#include <cstring>
#include <memory>

#include "fuzz/Fuzz.h"
#include "fuzz/SimSeeds.h"
#include "receiver/Catalogue.h"
#include "receiver/ReceiverFactory.h"

namespace {

// Reads every value a report or a document could ask for.
void readAll(Receiver& r, const unsigned char* packet) {
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        auto p = static_cast<ReceiverParameter>(i);
        if (!r.hasParameter(p)) continue;
        r.fixedParamFromStatus(p, packet);
        r.dynamicParamFromStatus(p, packet, 0);
        r.getParameter(p, CURRENT_SET)->asString();
        if (r.parameterIsEnumerated(p)) r.enumToString(p, r.getParameter(p, CURRENT_SET)->asShort());
    }
    for (int index = 0; index < 17; ++index) r.dynamicParamFromStatus(CA_PROGRAM_STATUS, packet, index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The program receives into a buffer of STATUS_PACKET_SIZE bytes.
    unsigned char packet[STATUS_PACKET_SIZE] = {};
    size_t length = size < sizeof packet ? size : sizeof packet;
    if (length > 0) std::memcpy(packet, data, length);

    ReceiverFactory factory;
    factory.MACFromStatus(packet, length);
    std::unique_ptr<Receiver> announced(factory.Create(packet, "127.0.0.2", 6516, length));
    if (announced) {
        if (announced->acceptStatus("127.0.0.2", packet)) announced->updateStatus();
        readAll(*announced, packet);
    }

    // The same bytes as a status packet of every model.
    for (int m = 0; m < MODEL_COUNT; ++m) {
        const ModelInfo* info = catalogue::byIndex(m);
        packet[32] = info->typeByte;
        std::unique_ptr<Receiver> r(catalogue::makeModel(info->model, packet));
        if (!r) continue;
        r->acceptStatus("127.0.0.2", packet);
        r->updateStatus();
        readAll(*r, packet);
    }
    return 0;
}

std::vector<Bytes> fuzzSeeds() { return simStatusPackets(); }
