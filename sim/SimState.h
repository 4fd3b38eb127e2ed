// The state of one simulated receiver, kept as a JSON document so that
// scenarios, the control interface and the journal all speak the same
// vocabulary (documented in talon-sim --help).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "sim/SimModels.h"

namespace sim {

using json = nlohmann::json;

// A complete state for `model` with every field at its default, then the
// fields of `overrides` merged in (objects merge, arrays and values replace;
// table rows given as arrays are merged row by row).
json defaultState(const SimModel& model);
void mergeState(json& state, const json& overrides);
// Checks overrides before they are merged into `state`: every field known to
// the state and of the same kind, no more table rows than it has. Returns ""
// or a message naming the field.
std::string checkOverrides(const json& state, const json& overrides);

// Checks a merged state: known model, loopback address, a MAC with six hex
// pairs, tables of the model's sizes. Returns "" or a message.
std::string checkState(const json& state);

}  // namespace sim
