// What the monitor's process tests share: fetching a page, finding a
// program, waiting for a condition.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/Process.h"

namespace monitortest {

// The body at `path` of the monitor serving on 127.0.0.1:`port` ("" when none).
inline std::string get(uint16_t port, const std::string& path) {
    return runProcess(TALON_CURL_BIN, {"-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(port) + path}).out;
}

// A program on the PATH, or "" (the caller fails or skips).
inline std::string onPath(const std::string& program) {
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(folder) + "/" + program;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// Waits (at most `ms`) until `ready` holds.
inline bool waitFor(const std::function<bool()>& ready, int ms = 8000) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ready();
}

}  // namespace monitortest
