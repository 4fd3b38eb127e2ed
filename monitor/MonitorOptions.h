// talon-monitor's options: one table feeds the parser, --help, the manual
// page and the completion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/Options.h"
#include "monitor/Fleet.h"

namespace monitor {

struct Options {
    std::vector<uint16_t> ports;
    double interval = 1.0;
    double silence = 10.0;
    double forget = 3600.0;
    double maxReceivers = 10000;  // besides the inventory's
    std::vector<std::pair<uint32_t, uint32_t>> allow;
    std::vector<std::string> outputs;  // the formats on standard output (monitor/Outputs.h)
    bool metrics = false;  // the HTTP server also serves /metrics
    std::string httpHost;
    uint16_t httpPort = 0;
    std::string checkName;
    Thresholds thresholds;
    bool warnGiven = false, critGiven = false, uncorrectableGiven = false;
    double wait = 5.0;
    std::optional<double> duration;
    std::string inventory;
    bool inventoryOptional = false;
    std::string stateDir;
    std::string agentx;  // the snmpd master's AgentX socket
    bool exclusivePorts = false;
    std::string from = "http://127.0.0.1:9477";
    std::string fromCa, fromCredentials;
    std::vector<std::pair<uint32_t, uint32_t>> webAllow;
    std::string webConfig;
    bool help = false, version = false;
};

// The rows, each writing into `o`.
std::vector<options::Option> optionTable(Options& o);

// The text of --help around the option list.
extern const char* const kHelpIntro;
std::string helpOutro();

}  // namespace monitor
