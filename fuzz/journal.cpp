// The run journal's entries: the file of one receiver, read back at a run's
// start (its intent and the stage lines after it, whatever a power loss left).
#include "fleet/Journal.h"
#include "fuzz/Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fleet::JournalEntry e;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // An entry found is the one asked for.
    if (fleet::entryOfText("rx-1", text, e) && e.name != "rx-1") __builtin_trap();
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    const std::string intent =
        R"({"run":"20270102T000000Z-1","verb":"apply","name":"rx-1","address":"127.0.0.2","stage":"intent",)"
        R"("before":"<before/>","wanted":"<wanted/>","network":false,"locked_before":true,"touches_tuner":true,)"
        R"("cn_before":"12.3 dB","outcome":"","time":1798848000})"
        "\n";
    const std::string written = R"({"run":"20270102T000000Z-1","name":"rx-1","stage":"written","outcome":"","time":1})"
                                "\n";
    return {textBytes(intent), textBytes(intent + written),
            textBytes(intent + written.substr(0, written.size() / 2)),
            textBytes(intent + std::string(64, '\0') + "\n" + written),
            textBytes(written + intent.substr(0, 40))};
}
