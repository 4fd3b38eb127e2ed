// The monitor's pages: a landing page, the live fleet page (which draws its
// table and sparklines itself from /api/fleet, with nothing loaded from
// elsewhere) and the fleet data it reads.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <vector>
#include <optional>
#include <string>

#include "monitor/Fleet.h"

namespace monitor {

// The page at "/": what is served here, with links.
std::string landingPage(bool metrics);

// The fleet page at "/fleet".
const std::string& fleetPage();

// What a client asks of the fleet's data: a page of rows, filtered by state
// and text, sorted by a column.
struct FleetQuery {
    size_t offset = 0;
    size_t limit = 200;
    std::string state;   // a state key, "trouble" (any but ok), or "" for all
    std::string text;    // rows whose address, name, MAC, model or group holds it (any case)
    std::string group;   // only the receivers of this inventory group; "" for all
    std::string sort = "state";  // state (worst first), or a column key
    bool descending = false;
    bool history = true;  // with the last hour of C/N and level
    // For one receiver (/api/receiver): its inventory name or its address.
    std::string name, address;
};
constexpr size_t kMaxFleetRows = 10000;

// Reads a query string ("offset=100&limit=50&state=down&q=lon&sort=cn_db&desc=1").
// False with the reason for a value it cannot take.
bool parseQuery(const std::string& query, FleetQuery& out, std::string& error);

// The histories of the receivers shown (asked for once per page).
using Histories = std::function<std::vector<History>(const std::vector<const Snapshot*>&)>;

// The fleet page's data: counts per state of every receiver of `all` (of
// the query's group when it names one), the receivers and those in trouble
// of every group, then the page of rows the query asks for, each with its
// C/N and level over the last hour.
std::string fleetJson(const std::vector<Snapshot>& all, const Histories& histories, long long nowMs, double nowUnix,
                      long long silenceMs, const Thresholds& thresholds, const FleetQuery& query = {});
// The same of a whole table.
std::string fleetJson(const Fleet& fleet, long long nowMs, double nowUnix, long long silenceMs,
                      const Thresholds& thresholds, const FleetQuery& query = {});

// One receiver's figures and state, as the page shows them ("" when the
// monitor does not know it). `startedUnix` is when the monitor started (a
// receiver never heard has been silent since then).
std::string receiverJson(const std::vector<Snapshot>& all, long long nowMs, double nowUnix, long long silenceMs,
                         const Thresholds& thresholds, const FleetQuery& query, double startedUnix);
std::string receiverJson(const Fleet& fleet, long long nowMs, double nowUnix, long long silenceMs,
                         const Thresholds& thresholds, const FleetQuery& query, double startedUnix);

// The query's arguments from a raw query string, decoded.
std::map<std::string, std::string> queryArguments(const std::string& query);
// A query from arguments already decoded (the HTTP server's).
bool parseQuery(const std::map<std::string, std::string>& args, FleetQuery& out, std::string& error);

// The receiver of a receiverJson answer, whether it is up, how long it has
// been silent and the monitor's thresholds; false when the text is not such
// an answer.
bool snapshotFromJson(const std::string& text, Snapshot& s, bool& up, double& silentSeconds, Thresholds& t);

}  // namespace monitor
