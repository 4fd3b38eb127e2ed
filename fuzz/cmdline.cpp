// The switch parser and the mode rule, on argument vectors made of the fuzz
// input (arguments separated by NUL bytes).
#include <stdexcept>

#include "batch/Cmdline.h"
#include "fuzz/Fuzz.h"

namespace {

// Thrown in place of ending the process, so a parse that wants to exit unwinds to the catch below
// and the fuzzer goes on to its next input.
struct ParserExit {};
[[noreturn]] void throwExit(int) { throw ParserExit(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cmdlineExit = throwExit;
    std::vector<std::string> words = {"talon"};
    std::string word;
    // The cap counts the program name, and the push after the loop adds one more, so argc is at
    // most 201; bytes beyond that are dropped.
    for (size_t i = 0; i < size && words.size() < 200; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    // The last argument has no NUL after it. Empty input therefore still gives argc 2: the name
    // and one empty string.
    words.push_back(word);
    std::vector<char*> argv;
    // These pointers reach into the strings, so words must not change size from here on.
    for (std::string& w : words) argv.push_back(&w[0]);
    // Counted before the closing null pointer is added, which argc must leave out.
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    // (hideSecretArguments is left out: its copies live until exit by design.)
    cliMode(argc, argv.data());
    try {
        parseCmdline(argc, argv.data());
    } catch (const ParserExit&) {
    }
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    auto args = [](std::initializer_list<const char*> list) {
        Bytes b;
        for (const char* a : list) {
            // NUL goes between arguments only: "-timeout", "61" becomes 8 + 1 + 2 = 11 bytes.
            if (!b.empty()) b.push_back(0);
            b.insert(b.end(), a, a + std::string(a).size());
        }
        return b;
    };
    return {
        args({"-ip", "127.0.0.2", "-pw", "secret", "-shsat", "-shdev"}),
        args({"-add", "100", "0x20", "010", "abc"}),
        args({"-mpid", "239.1.1.1", "5000", "100", "200", "-shmap"}),
        args({"-timeout", "61"}),
        args({"-sym", "1e40"}),
        args({"-modcod", "3/4", "8PSK", "-setip", "127.0.0.5", "255.0.0.0"}),
        args({"-addvid", "239.1.1.1", "5000", "1", "s", "100", "101", "102", "103", "104"}),
        args({"10.1.1.5"}),
    };
}
