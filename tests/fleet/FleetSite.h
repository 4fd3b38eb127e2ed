// What the talon-fleet process tests share: a site folder with an
// inventory, talon-fleet run with the site's password in its environment,
// three simulated VelmarQX receivers, and readers of the JSON lines.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e/Scenario.h"
#include "support/Process.h"
#include "support/SimProcess.h"

namespace fleettest {

using nlohmann::json;

inline const std::string kPassword = "s3cret-Pw";

// A folder of the test's own with an inventory; removed with it.
class Site {
public:
    Site() : dir_(::testing::TempDir() + "talon-fleet-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
        ::mkdir(dir_.c_str(), 0700);
    }
    ~Site() { runProcess("/bin/rm", {"-rf", dir_}); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name)) << text;
        return path(name);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // talon-fleet with the site's password in the environment, never in argv.
    ProcessResult fleet(std::vector<std::string> args, const std::string& inventory = "inventory.yaml") const {
        args.push_back("--inventory");
        args.push_back(path(inventory));
        return runProcess(TALON_FLEET_BIN, args, "", 120000, {"SITE_PW=" + kPassword});
    }

private:
    std::string dir_;
    static int count_;
};
inline int Site::count_ = 0;

inline const std::string kInventory = R"(all:
  vars:
    password_env: SITE_PW
    golden: golden.xml
  children:
    london:
      vars: {rf: 1200, lo: 9750}
      hosts:
        rx-lon-01: {address: 127.0.0.2, model: VelmarQX}
        rx-lon-02: {address: 127.0.0.3}
    paris:
      vars: {rf: '1300.0', lo: 10600}
      hosts:
        rx-par-01: {address: 127.0.0.4, lo: 10750}
)";

// Three VelmarQX receivers: two in London at 1200 MHz and LO 9750, one in
// Paris at 1300 MHz and LO 10750 (its own variable).
inline const std::string kThree =
    R"({"model": "VelmarQX", "ip": "127.0.0.2", "password": ")" + kPassword + R"(", "rf": {"lband": 12000, "lo": 9750}},
       {"model": "VelmarQX", "ip": "127.0.0.3", "password": ")" + kPassword + R"(", "rf": {"lband": 12000, "lo": 9750}},
       {"model": "VelmarQX", "ip": "127.0.0.4", "password": ")" + kPassword + R"(", "rf": {"lband": 13000, "lo": 10750}})";

// A VelmarQX receiver of the scenario at `ip`, with `faults` (a JSON object text).
inline std::string receiver(const std::string& ip, const std::string& faults = "{}") {
    return R"({"model": "VelmarQX", "ip": ")" + ip + R"(", "password": ")" + kPassword +
           R"(", "rf": {"lband": 12000, "lo": 9750}, "faults": )" + faults + "}";
}

// Hosts rx-1.. at the given addresses, golden.xml for all.
inline std::string inventoryOf(const std::vector<std::string>& addresses) {
    std::string text = "all:\n  vars: {password_env: SITE_PW, golden: golden.xml}\n  hosts:\n";
    for (size_t i = 0; i < addresses.size(); ++i)
        text += "    rx-" + std::to_string(i + 1) + ": {address: " + addresses[i] + "}\n";
    return text;
}

// Each JSON line of `out`, the summary last.
inline std::vector<json> lines(const std::string& out) {
    std::vector<json> all;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) all.push_back(json::parse(line, nullptr, false));
    if (all.empty()) all.push_back(json::object());  // so that back() always has an object
    return all;
}

inline json byName(const std::vector<json>& all, const std::string& name) {
    for (const json& j : all)
        if (j.value("name", "") == name) return j;
    return json();
}

}  // namespace fleettest
