/*
 * Lists the output formats and holds their writers, which turn the snapshots of one interval into
 * text; a row's function pointer ties the format to its writer.
 */
#include "monitor/Outputs.h"

#include <cstdio>

namespace monitor {

namespace {

std::string jsonLines(const Interval& i) {
    std::string text;
    // Receivers never seen are left out of the JSON, though the table is given the whole fleet.
    for (const Snapshot& s : i.fleet)
        if (!s.neverSeen()) text += jsonLine(s, i.nowUnix, isUp(s, i.nowMs, i.silenceMs), i.named) + "\n";
    return text;
}

std::string liveTable(const Interval& i) {
    // On a terminal the cursor goes home and the screen is cleared, so each table replaces the
    // last.
    std::string text = i.terminal ? "\033[H\033[2J" : "";
    text += table(i.fleet, i.nowMs, i.silenceMs);
    char tail[160];
    std::snprintf(tail, sizeof tail, "%zu receivers, %llu packets accepted, %llu rejected\n%s", i.fleet.size(),
                  static_cast<unsigned long long>(i.accepted), static_cast<unsigned long long>(i.rejected),
                  i.terminal ? "" : "\n");
    return text + tail;
}

}  // namespace

const std::vector<Output>& outputs() {
    static const std::vector<Output> rows = {
        {"json",
         "one JSON object per receiver per interval on standard output (a reader that stalls loses lines, counted, "
         "never status packets)",
         jsonLines},
        {"table", "the live table on standard output (the default when no other output and no HTTP server is chosen)",
         liveTable},
    };
    return rows;
}

}  // namespace monitor
