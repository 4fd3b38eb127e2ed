// The firmware loader's replies to a block, of any length and content.
#include "fuzz/Fuzz.h"
#include "link/Firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int code = 0;
    firmware::classifyBlockReply(data, static_cast<long>(size), code);
    return 0;
}

std::vector<Bytes> fuzzSeeds() { return {{0x1F, 0x40}, {0x1F, 0x41}, {0x1F, 0x44, 0}, {0x1F}, {}}; }
