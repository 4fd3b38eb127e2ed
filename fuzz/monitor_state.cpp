// The monitor's saved table: a state file read back at start. The input is
// the file without its check sum, which the harness appends (correct), so
// that what is fuzzed is the reader behind the CRC, not the CRC.
#include <zlib.h>

#include <string>

#include "fuzz/Fuzz.h"
#include "monitor/Fleet.h"
#include "sim/SimModels.h"
#include "sim/SimState.h"
#include "sim/Status.h"

namespace {

std::string sealed(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const uint32_t crc = static_cast<uint32_t>(::crc32(0, data, static_cast<uInt>(size)));
    for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<char>(crc >> (8 * i)));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    monitor::Fleet fleet;
    std::string error;
    if (fleet.restore(sealed(data, size), 1000, 1.7e9, error)) {
        fleet.setExpected({{"rx", "g", 0x7F000002, 0, "", "g"}});
        for (const monitor::Snapshot& s : fleet.snapshots()) fleet.history(s, 1.7e9);
        fleet.forgetSilent(10000000);
    }
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    // A table of two receivers, saved without its check sum: whole, and cut short.
    monitor::Fleet fleet;
    for (const char* ip : {"127.0.0.2", "127.0.0.3"}) {
        nlohmann::json state = sim::defaultState(*sim::findModel("VelmarQX"));
        state["mac"] = std::string("02-7a-10-00-00-0") + ip[8];
        const std::vector<uint8_t> packet = sim::encodeStatus(state);
        fleet.take(packet.data(), packet.size(), ip, 6516, 500, 1.7e9);
    }
    const std::string saved = fleet.save();
    const std::string body = saved.substr(0, saved.size() - 4);
    return {Bytes(body.begin(), body.end()), Bytes(body.begin(), body.begin() + body.size() / 2),
            textBytes("TALONMON")};
}
