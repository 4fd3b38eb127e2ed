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
    std::map<std::string, std::string> digest;  // from a plan
    std::map<std::string, std::string> refused;
};

// From the plan (--plan, keeping only the receivers it names), else from
// --against or the golden files. Whatever cannot be used at all ends the run
// with fail().
Wanted wantedOf(Run& run, bool fromPlan);

}  // namespace fleet
