// Status packets of the simulated receivers, encoded from their state.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/SimState.h"

namespace sim {

// The status packet of the receiver in its line's layout and exact length.
std::vector<uint8_t> encodeStatus(const json& state);
// The same for a receiver that shares `state` with others and has MAC `mac`.
std::vector<uint8_t> encodeStatus(const json& state, const json& mac);

}  // namespace sim
