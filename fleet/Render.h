// The golden configuration for one receiver: the configuration file format
// with ${name} placeholders, filled from the receiver's inventory variables.
#pragma once

#include <string>

#include "inventory/Inventory.h"

namespace fleet {

// `golden` with every ${name} replaced by the host's variable (escaped for
// XML). False, naming the first placeholder without a value, when one has none.
bool render(const std::string& golden, const inventory::Host& host, std::string& out, std::string& error);
// The same for a golden file `misplacedPlaceholder` found sound already (one
// check for all the receivers it is rendered for).
bool fillPlaceholders(const std::string& golden, const inventory::Host& host, std::string& out, std::string& error);

// A placeholder of `golden` that stands anywhere but inside a quoted
// attribute value (where an escaped value can add no attribute or element):
// "" when there is none, else which one and its line.
std::string misplacedPlaceholder(const std::string& golden);

}  // namespace fleet
