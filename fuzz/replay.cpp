// Runs a fuzz target without libFuzzer: its seeds, then every file named on
// the command line (a folder stands for the files in it). With
// --write-seeds FOLDER it writes the seeds there instead (the fuzzer's
// starting corpus).
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/Fuzz.h"

namespace {

bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int runFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
        std::vector<Bytes> seeds = fuzzSeeds();
        for (size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream out(std::string(argv[2]) + "/seed-" + std::to_string(i), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
        }
        std::printf("%zu seeds written\n", seeds.size());
        return 0;
    }
    int runs = 0, failures = 0;
    for (const Bytes& seed : fuzzSeeds()) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        ++runs;
    }
    for (int i = 1; i < argc; ++i) {
        std::string path = argv[i];
        struct stat info;
        if (stat(path.c_str(), &info) != 0) continue;  // no regression kept for this target yet
        if (!isFolder(path)) {
            failures += runFile(path);
            ++runs;
            continue;
        }
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) continue;
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == ".." || name == "README.md") continue;
            failures += runFile(path + "/" + name);
            ++runs;
        }
        closedir(dir);
    }
    std::printf("%d inputs replayed\n", runs);
    return failures == 0 ? 0 : 1;
}
