// talon-sim's options: one table feeds the parser, --help, the manual page
// and the completion.
#pragma once

#include <string>
#include <vector>

#include "link/Options.h"

namespace sim {

class Simulator;

struct SimOptions {
    Simulator* simulator = nullptr;  // receivers are added to it as the options are read
    std::string journalPath, readyFile;
    long controlPort = 0, duration = 3600;
    int receivers = 0;
    bool fleet = false;
    long fleetMembers = 0;
    long threads = 1;
    bool help = false, version = false, listModels = false;
};

std::vector<options::Option> optionTable(SimOptions& o);

// The text of --help around the option list (kHelpItems takes the model names).
extern const char* const kHelpIntro;
extern const char* const kHelpItems;

}  // namespace sim
