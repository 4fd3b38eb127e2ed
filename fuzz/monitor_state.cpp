// The monitor's saved table: a state file read back at start.
#include <string>

#include "fuzz/Fuzz.h"
#include "monitor/Fleet.h"
#include "sim/SimModels.h"
#include "sim/SimState.h"
#include "sim/Status.h"

// Restores a fleet table from the input and, if it is accepted, uses it as a running monitor
// would: sets the expected receivers, reads each history and forgets silent entries.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    monitor::Fleet fleet;
    std::string error;
    if (fleet.restore(std::string(reinterpret_cast<const char*>(data), size), 1000, 1.7e9, error)) {
        fleet.setExpected({{"rx", "g", 0x7F000002, 0, ""}});
        for (const monitor::Snapshot& s : fleet.snapshots()) fleet.history(s, 1.7e9);
        fleet.forgetSilent(10000000);
    }
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    // A table of two receivers, saved: whole, and cut short.
    monitor::Fleet fleet;
    for (const char* ip : {"127.0.0.2", "127.0.0.3"}) {
        nlohmann::json state = sim::defaultState(*sim::findModel("VelmarQX"));
        state["mac"] = std::string("02-7a-10-00-00-0") + ip[8];
        const std::vector<uint8_t> packet = sim::encodeStatus(state);
        fleet.take(packet.data(), packet.size(), ip, 6516, 500, 1.7e9);
    }
    const std::string saved = fleet.save();
    return {Bytes(saved.begin(), saved.end()), Bytes(saved.begin(), saved.begin() + saved.size() / 2),
            textBytes("TALONMON")};
}
