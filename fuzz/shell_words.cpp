// The shell's word readers on words made of the fuzz input (separated by NUL
// bytes), as the callbacks use them.
#include <cstdlib>
#include <string>

#include "fuzz/Fuzz.h"
#include "shell/Shell.h"

// Splits the input into words at NUL bytes and hands them to the option readers as an argv, at
// every index and one past the last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    // Reading stops once a fortieth word is begun, so that word stays empty.
    for (size_t i = 0; i < size && words.size() < 40; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    std::vector<char*> argv;
    // The pointers lead into the strings, so they are taken only after words has stopped growing.
    for (std::string& w : words) argv.push_back(&w[0]);
    const int argc = static_cast<int>(argv.size());
    for (int i = 0; i <= argc; ++i) {
        int value = 0;
        float real = 0;
        mygetIntOpt(argc, argv.data(), i, &value, false);
        mygetFloatOpt(argc, argv.data(), i, &real, false);
    }
    int* list = nullptr;
    mygetIntOpts(argc, argv.data(), 0, &list, 1, 16);
    std::free(list);
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    // The explicit lengths keep the embedded NULs. The literals are split because \0 followed by
    // 300 would be read as a longer octal escape.
    return {textBytes(std::string("100\0" "0x200\0abc\0" "300", 17)), textBytes("27.5"), textBytes("auto"),
            textBytes("99999999999"), textBytes(std::string("3/4\0" "8PSK", 8))};
}
