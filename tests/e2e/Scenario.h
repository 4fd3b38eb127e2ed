// What the end-to-end tests share: simulated receivers as scenario entries,
// a scenario file for them, and the commands the simulator acknowledged.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/SimProcess.h"

namespace e2e {

// Receivers at 127.0.0.2 with the password "secret", one per line, as the
// start of a scenario entry (close it with "}" or add fields first).
inline const std::string kVelmar =
    R"({"model": "VelmarQX", "ip": "127.0.0.2", "mac": "02-7a-10-00-00-02", "password": "secret")";
inline const std::string kTovik =
    R"({"model": "TovikMax", "ip": "127.0.0.2", "mac": "02-7a-10-00-00-02", "password": "secret")";
inline const std::string kKalvo =
    R"({"model": "Kalvo", "ip": "127.0.0.2", "mac": "02-7a-10-00-00-02", "password": "secret")";

// Writes a scenario file with the given receiver entries; returns its path.
inline std::string writeScenario(const std::string& receivers) {
    static int counter = 0;
    std::string path = ::testing::TempDir() + "talon-e2e-" + std::to_string(getpid()) + "-" +
                       std::to_string(++counter) + ".json";
    std::ofstream(path) << "{\"receivers\": [" << receivers << "]}";
    return path;
}

// A simulator playing the receivers of a scenario, for one test case; the
// scenario file is removed with it.
class ScenarioSim {
public:
    explicit ScenarioSim(const std::string& receivers)
        : path_(writeScenario(receivers)), sim_({"--scenario", path_}) {}
    ~ScenarioSim() { std::remove(path_.c_str()); }
    bool ready() const { return sim_.ready(); }
    SimProcess& sim() { return sim_; }

private:
    std::string path_;
    SimProcess sim_;
};

// talon logged in to the receiver at 127.0.0.2 with the given switches.
inline ProcessResult runBatch(const std::vector<std::string>& switches) {
    std::vector<std::string> args = {"-ip", "127.0.0.2", "-pw", "secret"};
    args.insert(args.end(), switches.begin(), switches.end());
    return runProcess(TALON_BIN, args, "", 60000);
}

// runBatch, expecting the exit status (0 all done, 3 an operation failed),
// nothing on standard error and exactly `out` on standard output.
inline ProcessResult runBatchExpecting(const std::vector<std::string>& switches, const std::string& out,
                                       int status = 0) {
    ProcessResult r = runBatch(switches);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, out);
    return r;
}

// The configuration commands the simulated receivers took (received, not
// ignored), in order: {"op": ..., "decoded": {...}}.
inline std::vector<nlohmann::json> commandsTaken(const SimProcess& sim) {
    std::vector<nlohmann::json> taken;
    for (const nlohmann::json& line : sim.journal()) {
        if (line.value("dir", "") != "in" || line.contains("ignored")) continue;
        std::string op = line.value("op", "");
        if (op.size() > 6 && op.compare(op.size() - 6, 6, "_write") == 0)
            taken.push_back({{"op", op}, {"decoded", line.value("decoded", nlohmann::json::object())}});
    }
    return taken;
}

}  // namespace e2e
