// What each selected receiver should hold, as text: its rendered golden
// file, its stored backup (--against), or the plan's; with the reason for
// each receiver that cannot have one (it is refused, nothing contacted).
#pragma once

#include <map>
#include <string>

#include "fleet/Run.h"

namespace fleet {

struct Wanted {
    std::map<std::string, std::string> text;
    std::map<std::string, std::string> digest;  // from a plan: the running configuration it was made against
    std::map<std::string, std::vector<Change>> changes;  // from a plan: the differences it shows
    bool network = false;  // from a plan: whether it was made with --network
    std::map<std::string, std::string> refused;
};

// One receiver's entry of a plan.
struct PlanEntry {
    std::string name, address, digest, wanted;
    std::vector<Change> changes;
};

// The seal of a plan's entry: a digest of everything it shows and applies.
std::string planDigest(const PlanEntry& e, bool network);

// From the plan (--plan, keeping only the receivers it names), else from
// --against or the golden files. Whatever cannot be used at all ends the run
// with fail().
Wanted wantedOf(Run& run, bool fromPlan);

}  // namespace fleet
