// What a worker reports for one receiver, and the run's statuses and exit
// bits: the contract between the workers, the outputs and the callers of
// talon-fleet's --json lines.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inventory/Inventory.h"

namespace fleet {

struct Change {
    std::string path, before, after;
};

struct Result {
    std::string name, address, mac, model;
    std::string group, groups;  // the first group that lists it, and all of them (sorted, comma-separated)
    std::string status;  // ok changed drift failed no_session mismatch refused rolled_back not_attempted
    std::vector<Change> changes;
    std::string error;
    double seconds = 0;
    std::vector<std::string> notes;  // what else the verb says of the receiver
    nlohmann::ordered_json facts = nlohmann::ordered_json::object();  // status: its figures and firmware
    nlohmann::ordered_json firmware = nlohmann::ordered_json::object();  // firmware: before, after, image
    // For the parent only, never printed: the running configuration and the
    // identity the receiver reported.
    std::string config;
    nlohmann::json identity = nlohmann::json::object();
    std::string digest;   // of `config`, for plans
    std::string applied;  // apply: the configuration read back after the change
    bool stored = false;  // backup: the worker wrote `config` and `identity` into the store's folder
    bool journalled = false;  // apply, firmware: the worker left its journal entry of this run at "done"
};

// The receiver's name, address, MAC, model, group and groups: the first
// fields of every object talon-fleet writes about a receiver.
nlohmann::ordered_json receiverJson(const Result& r);
nlohmann::ordered_json toJson(const Result& r, bool internal);
// A result that names `host` (its name, address and groups) with `status`.
Result resultFor(const inventory::Host& host, const std::string& status, const std::string& error = std::string());
Result fromJson(const nlohmann::json& j);

// Exit status bits, combined.
constexpr int kExitInvalid = 1;     // command line, inventory or golden file invalid; nothing contacted
constexpr int kExitNoSession = 2;   // a receiver gave no session
constexpr int kExitFailed = 4;      // a receiver failed
constexpr int kExitDifference = 8;  // a difference found or pending
constexpr int kExitHalted = 16;     // the run halted early; some receivers not attempted

// The bit a status adds to the exit status.
int exitBit(const std::string& status);

}  // namespace fleet
