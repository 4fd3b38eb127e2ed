// The site-settings reader.
#include "fuzz/Fuzz.h"
#include "link/Settings.h"

// Parses the input as site settings on top of the defaults, ignoring the result. The seeds mix
// known keys, comments, an unknown key and a key without a value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    settings::Values values = settings::defaults();
    std::string error;
    settings::parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz", values, error);
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    return {
        textBytes("mac_prefix = 02-7a-10\nshared_key = 3a915c07e248b61d70cf23945ba80e66\n"),
        textBytes("# comment\n\nfixed_key_addend = 6a09e667\nreset_code = 52535421 # trailing\n"),
        textBytes("factory_reset_code = 46525354\nloader_token = TLNLOADER\n"),
        textBytes("colour = blue\n"),
        textBytes("reset_code\n"),
    };
}
