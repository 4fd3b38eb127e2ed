// The configuration loader on any file content, for three models.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "documents/ConfigFile.h"
#include "families/Models.h"
#include "fuzz/Fuzz.h"

namespace {

Receiver& receiver(int which) {
    static std::unique_ptr<Receiver> models[3];
    static const ModelClass kinds[3] = {ModelClass::VelmarQX, ModelClass::Kalvo, ModelClass::VelmarH};
    if (!models[which]) {
        unsigned char packet[STATUS_PACKET_SIZE] = {};
        packet[32] = catalogue::info(kinds[which]).typeByte;
        models[which].reset(catalogue::makeModel(kinds[which], packet));
    }
    return *models[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const std::string path = "/tmp/talon-fuzz-config-" + std::to_string(getpid()) + ".xml";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    Receiver& r = receiver(data[0] % 3);
    std::string detail;
    loadConfigFromXML(r, path, (data[0] & 4) != 0, &detail);
    r.cancel();
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    // The saved documents of the tests.
    std::ifstream in(std::string(TALON_SOURCE_DIR) + "/tests/documents/data/velmarqx.xml", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> seeds;
    for (uint8_t model = 0; model < 3; ++model) {
        Bytes seed = {static_cast<uint8_t>(model | 4)};
        seed.insert(seed.end(), text.begin(), text.end());
        seeds.push_back(seed);
    }
    return seeds;
}
