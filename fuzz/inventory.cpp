// The inventory reader (YAML) and its host selection.
#include "fuzz/Fuzz.h"
#include "inventory/Inventory.h"

// Parses the input as an inventory and, only if that succeeds, runs three host patterns over the
// result: an empty one, a plain name, and a wildcard with an exclusion.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    inventory::Inventory inv;
    std::string error;
    if (inventory::parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz.yaml", inv, error))
        for (const char* pattern : {"", "london", "rx-*,!paris"}) inventory::select(inv, pattern);
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    // The seeds cover group variables with a host override, a group nested in another, one host
    // name given twice, and deeply nested lists.
    return {
        textBytes("all:\n  vars: {password_env: PW, lo: 9750}\n  children:\n    london:\n      hosts:\n"
                  "        rx-1: {address: 10.1.0.11, mac: 02-7a-10-00-00-0b, model: VelmarQX}\n"
                  "        rx-2: {address: 10.1.0.12, lo: 10600}\n"),
        textBytes("paris:\n  hosts:\n    rx-3:\n      address: 10.2.0.1\n  children:\n    roof: {hosts: {rx-4: {address: 10.2.0.2}}}\n"),
        textBytes("all:\n  hosts:\n    rx-1: {address: 10.0.0.1}\n    rx-1: {address: 10.0.0.2}\n"),
        textBytes("all: [[[[[[[[]]]]]]]]\n"),
    };
}
