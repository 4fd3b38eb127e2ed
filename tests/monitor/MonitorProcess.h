// What the monitor's process tests share: fetching a page, finding a
// program, waiting for a condition.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// The fleet page at `url` as headless Chromium leaves it once its script
// has run (the DOM), or why it could not be had.
struct RenderedPage {
    bool ok = false;
    std::string dom, error;
};
inline RenderedPage renderPage(const std::string& url) {
    RenderedPage out;
    const std::string chromium = onPath("chromium");
    if (chromium.empty()) {
        out.error = "chromium not found (Debian package chromium; scripts/test installs it)";
        return out;
    }
    const std::string profile = ::testing::TempDir() + "talon-chromium-" + std::to_string(getpid());
    ProcessResult page = runProcess(
        chromium,
        {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + profile, "--virtual-time-budget=5000", "--dump-dom", url},
        "", 120000);
    runProcess("/bin/rm", {"-rf", profile});
    out.ok = page.status == 0;
    out.dom = page.out;
    out.error = page.err;
    return out;
}

// The value of attribute `name` of every <tr> the page's script made.
inline std::vector<std::string> rowAttributes(const std::string& dom, const std::string& name) {
    std::vector<std::string> values;
    for (size_t at = 0; (at = dom.find("<tr class=\"", at)) != std::string::npos; ++at) {
        const std::string tag = dom.substr(at, dom.find('>', at) - at);
        const size_t from = tag.find(name + "=\"");
        values.push_back(from == std::string::npos ? std::string()
                                                   : tag.substr(from + name.size() + 2,
                                                                tag.find('"', from + name.size() + 2) - from - name.size() - 2));
    }
    return values;
}

}  // namespace monitortest
