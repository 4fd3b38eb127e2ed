// The figure registry's rows as the monitor writes them: each row's value
// for a receiver the monitor keeps, and the one writing of each kind per
// output (the JSON lines, the Prometheus text, the live table, the check's
// performance data and the fleet page all walk the rows).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "monitor/Fleet.h"
#include "receiver/Figures.h"

namespace monitor {

using figures::Figure;

// The value of row `f` (at `index`) for `s`: none where the receiver has no
// such figure, or where the row shows only while up and it is not.
std::optional<double> valueOf(const Figure& f, size_t index, const Snapshot& s, bool up);

std::string metricText(double v);
std::string cellText(const Figure& f, std::optional<double> v);

// The figure rows of `s` into `j` (the JSON line's and the page's fields).
void addFigures(nlohmann::ordered_json& j, const Snapshot& s, bool up);

}  // namespace monitor
