// talon-fleet's options: one table feeds the parser, --help, the manual page
// and the completion.
#pragma once

#include <string>
#include <vector>

#include "link/Options.h"

namespace fleet {

struct Options {
    std::string verb;                   // a row of the verb table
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
    bool check = false;
    std::string plan;
    int canary = 1;
    bool canaryGiven = false;
    std::vector<std::string> batches;  // sizes: "10" or "10%"; the last repeats
    std::string maxFail = "0";         // "N" or "P%"
    std::string maxUnreachable;        // "N" or "P%"; "" for no limit
    std::string resume;                // a --report of the run to resume
    std::string sort;                  // "name": lines for people sorted by name
    std::string message;               // for the store's commits
    std::string push;                  // a remote the store is pushed to after a commit
    double verifyLock = -1;            // -1: not given (the inventory's verify_lock, else 60 s)
    double lockWait = 120;             // for another run on the store, and for a receiver's lock
    std::string junit;
    std::string report;
    std::string fromCsv;               // inventory: the asset register
    std::string update;                // discover: the inventory to add what answers to, in place
    std::string from;                  // discover: the talon-monitor to ask where it holds the status ports
    std::string manifest;              // firmware: the images
    std::string window;                // firmware: "HH:MM-HH:MM", local time
    int windowFrom = 0, windowTo = 0;  // its ends in minutes of the day
    std::string address;               // one receiver without an inventory
    std::string name;                  // its name (the address when not given)
    std::vector<std::string> vars;     // its variables, NAME=VALUE
    bool help = false, version = false;
};

std::vector<options::Option> optionTable(Options& o);

// How many of `total` a share ("N" or "P%", rounded up) is.
size_t shareOf(const std::string& share, size_t total);

// --help: the verbs (from the verb table), the options, and the rest.
std::string helpText();
// The verbs' names, comma-separated, for messages.
std::string verbNames();

}  // namespace fleet
