// Table replies: whatever bytes come back from a receiver at the length a
// read expects go through the table decoders of every platform model.
#include <memory>

#include "families/PlatformBase.h"
#include "fuzz/Fuzz.h"
#include "fuzz/SimSeeds.h"
#include "link/Security.h"
#include "families/Models.h"
#include "receiver/Catalogue.h"

namespace {

// Runs the same reply bytes through the table decoders listed here, on a model picked by the first
// input byte, and reads table cells back as text after each decoder. The models are built once and
// shared by later inputs, so cancel ends each run. The seeds are answers the simulator gives to
// signed read requests.
const PlatformBase::Reply kReplies[] = {PlatformBase::Reply::PID,         PlatformBase::Reply::PAT,
                                        PlatformBase::Reply::CA,          PlatformBase::Reply::CAMWatchdog,
                                        PlatformBase::Reply::FixedKeys,   PlatformBase::Reply::IPRemap,
                                        PlatformBase::Reply::Cipher};

// The models on the two platforms, built from a zeroed status packet.
std::vector<std::unique_ptr<PlatformBase>>& platformModels() {
    static std::vector<std::unique_ptr<PlatformBase>> models = [] {
        std::vector<std::unique_ptr<PlatformBase>> all;
        for (int m = 0; m < MODEL_COUNT; ++m) {
            const ModelInfo* info = catalogue::byIndex(m);
            unsigned char packet[STATUS_PACKET_SIZE] = {};
            packet[32] = info->typeByte;
            std::unique_ptr<Receiver> r = catalogue::makeModel(info->model, StatusPacket(packet, sizeof packet));
            // The cast is tested while r still owns the receiver. One that is not a PlatformBase
            // is freed at the end of the round; the others are released into the list.
            if (dynamic_cast<PlatformBase*>(r.get()) != nullptr)
                all.emplace_back(static_cast<PlatformBase*>(r.release()));
        }
        return all;
    }();
    return models;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    auto& models = platformModels();
    PlatformBase& r = *models[in.byte() % models.size()];
    Bytes reply = in.rest();
    for (PlatformBase::Reply which : kReplies) {
        // A new Reader for each decoder makes it start at the first byte, whatever the one before
        // consumed.
        r.decodeReply(which, bytes::Reader(reply.data(), reply.size()));
        for (ReceiverParameter p : {PID, RAW_FORWARD_FLAG, DESTINATION_MASK, PID_DESTINATION_IP, PROGRAM_NUMBER,
                                    CA_PROGRAM_STATUS, FIXED_KEY, IP_REMAP_ACTION, NEW_IP})
            for (int i = 0; i < 64; ++i) r.getIndexedParameter(p, i, PENDING_SET)->asString();
    }
    // What a writer would send back from the values just read.
    r.cancel();
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    // The simulator's answers to the program's read requests, one per table.
    std::vector<Bytes> seeds;
    // Each model starts from its own default state, with the first PID and destination rows filled
    // so that their answers carry non-zero entries.
    for (const std::string& name : simModelNames()) {
        sim::json state = sim::defaultState(*sim::findModel(name));
        state["tables"]["pids"][0] = {{"word", 0x2064}, {"mask", 3}};
        state["tables"]["destinations"][0] = {{"ip", "239.1.1.1"}, {"port", 5000}};
        pstruct block;
        // The block must hold the MAC and password of this very state before it signs the requests
        // below.
        setCredentials(&block, state["mac"].get<std::string>(), state["password"].get<std::string>());
        // Each row gives a port, a payload length and an operation. The PID port is asked with two
        // lengths, and the cipher read uses operation 0 where the others use 1.
        const struct {
            uint16_t port;
            size_t payload;
            uint16_t operation;
        } reads[] = {{sim::port::PID, 228, 1},        {sim::port::PID, 44, 1},        {sim::port::PAT, 68, 1},
                     {sim::port::CA, 36, 1},          {sim::port::CAM_WATCHDOG, 6, 1}, {sim::port::FIXED_KEYS, 644, 1},
                     {sim::port::IP_REMAP, 262, 1},   {sim::port::CIPHER, 70, 0}};
        for (const auto& read : reads) {
            sim::Outcome o = sim::handleRequest(state, read.port, signedRequest(&block, read.operation, read.payload));
            // A request this model does not answer makes no seed.
            if (!o.answer) continue;
            // The first byte is a running count, which the target reduces modulo its model count:
            // with 5 models, seed 8 is decoded by model 3, not necessarily the one simulated.
            Bytes seed = {static_cast<uint8_t>(seeds.size())};
            seed.insert(seed.end(), o.reply.begin(), o.reply.end());
            seeds.push_back(seed);
        }
    }
    return seeds;
}
