// What talon-monitor writes on standard output each interval, one row per
// format: its option, its help and its writer. A new format is a writer and
// a row here; its option, help, manual entry and completion follow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/Fleet.h"

namespace monitor {

// What a writer is given each interval.
struct Interval {
    const std::vector<Snapshot>& fleet;
    long long nowMs;
    double nowUnix;
    long long silenceMs;
    bool named;     // an inventory is read
    bool terminal;  // standard output is a terminal
    uint64_t accepted, rejected;
};

struct Output {
    const char* name;  // the option is --name
    const char* help;
    std::string (*write)(const Interval& i);
};

const std::vector<Output>& outputs();
// The format written when none is asked for and no HTTP server runs.
constexpr const char* kDefaultOutput = "table";

}  // namespace monitor
