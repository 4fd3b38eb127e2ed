// talon-sim's request handling: datagrams on every port of every model it
// plays, signed or not.
#include "fuzz/Fuzz.h"
#include "fuzz/SimSeeds.h"
#include "link/Security.h"

namespace {

// Sends one datagram to the simulator's request handler, with the first three input bytes choosing
// the model, an entry of this port table and whether to sign. The state is rebuilt for each input,
// so no request affects a later one. After an answer the state is encoded as a status packet,
// which exercises whatever the request changed.
const uint16_t kPorts[] = {sim::port::PAT,     sim::port::CA,           sim::port::NETWORK,
                           sim::port::PID,     sim::port::RF,           sim::port::PASSWORD,
                           sim::port::STATUS,  sim::port::FIXED_KEYS,   sim::port::IP_REMAP,
                           sim::port::IP_REMAP_TOVIK_MAX, sim::port::CAM_WATCHDOG, sim::port::RESET,
                           sim::port::CIPHER,  sim::port::STREAM_INFO,  sim::port::VPROGRAMS};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::string> models = simModelNames();
    FuzzInput in(data, size);
    sim::json state = sim::defaultState(*sim::findModel(models[in.byte() % models.size()]));
    uint16_t port = kPorts[in.byte() % (sizeof kPorts / sizeof kPorts[0])];
    bool sign = (in.byte() & 1) != 0;
    Bytes datagram = in.rest();
    // A datagram shorter than two bytes goes out unsigned even when signing was chosen.
    if (sign && datagram.size() >= 2) {
        // A correctly signed command reaches the handlers behind the signature check.
        pstruct block;
        setCredentials(&block, state["mac"].get<std::string>(), state["password"].get<std::string>());
        datagram = signPacket(&block, datagram);
    }
    sim::Outcome o = sim::handleRequest(state, port, datagram);
    if (o.answer) sim::encodeStatus(state);
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    std::vector<Bytes> seeds;
    auto seed = [&](uint8_t model, uint8_t portIndex, bool sign, Bytes payload) {
        Bytes b = {model, portIndex, static_cast<uint8_t>(sign)};
        b.insert(b.end(), payload.begin(), payload.end());
        seeds.push_back(b);
    };
    // Payload lengths in the order of kPorts: entry 3, 228 bytes, belongs to the PID port. A port
    // added or moved there needs the same change here.
    const size_t payloads[] = {68, 36, 26, 228, 10, 18, 6, 644, 262, 262, 6, 6, 70, 8, 128};
    for (uint8_t m = 0; m < 3; ++m) {
        for (uint8_t i = 0; i < sizeof payloads / sizeof payloads[0]; ++i) {
            Bytes read(payloads[i], 0);
            // The second byte carries the operation, 1 for the read and 2 for the write; the other
            // bytes stay zero.
            read[1] = 1;
            seed(m, i, true, read);
            Bytes write(payloads[i], 0);
            write[1] = 2;
            seed(m, i, true, write);
        }
        // Index 6 is the status port, here with an unsigned request.
        seed(m, 6, false, {'G', 'G', 'H', 'H', 'I', 'I'});
    }
    return seeds;
}
