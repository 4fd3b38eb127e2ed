// Runs talon-sim as a child process for a test, with a journal and a control
// port, and stops it when the test ends.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

class SimProcess {
public:
    // Starts talon-sim with `args` plus a journal, a control port and a ready
    // file; waits (at most 5 s) until it is ready.
    explicit SimProcess(const std::vector<std::string>& args, uint16_t controlPort = 7100);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool ready() const { return ready_; }
    // Sends a control command and returns the answer (null on time-out).
    nlohmann::json control(const nlohmann::json& command);
    nlohmann::json state(const std::string& ip);
    bool set(const std::string& ip, const nlohmann::json& state);
    // The journal so far, one object per line.
    std::vector<nlohmann::json> journal() const;
    // Stops the simulator and waits for it.
    void stop();

private:
    pid_t pid_ = -1;
    uint16_t controlPort_;
    std::string dir_;
    bool ready_ = false;
};
