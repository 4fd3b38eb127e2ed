// talon-fleet's options: one table feeds the parser, --help, the manual page
// and the completion.
#pragma once

#include <string>
#include <vector>

#include "link/Options.h"

namespace fleet {

struct Options {
    std::string verb;                   // discover backup history render diff
    std::vector<std::string> words;     // the verb's own words (a receiver's name)
    std::string inventory = "inventory.yaml";
    bool inventoryGiven = false;
    std::string limit;
    int parallel = 16;
    double deadline = 60;
    double firstWait = 2;
    bool json = false;
    double wait = 5;
    std::string store;
    std::string golden;
    std::string against;
    bool network = false;
    std::string textfile;
    bool help = false, version = false;
};

std::vector<options::Option> optionTable(Options& o);

extern const char* const kHelpIntro;
extern const char* const kHelpOutro;

}  // namespace fleet
