// The monitor's pages: a landing page, the live fleet page (which draws its
// table and sparklines itself from /api/fleet, with nothing loaded from
// elsewhere) and the fleet data it reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "monitor/Fleet.h"

namespace monitor {

// The page at "/": what is served here, with links.
std::string landingPage(bool metrics);

// The fleet page at "/fleet".
const std::string& fleetPage();

// The fleet page's data: receivers in trouble first (not up, not locked, LNB
// fault, C/N below `minCnDb`), then by address; at most `rows` of them, each
// with its C/N and level over the last hour.
std::string fleetJson(const Fleet& fleet, long long nowMs, double nowUnix, long long silenceMs,
                      std::optional<double> minCnDb, size_t rows = 200);

}  // namespace monitor
