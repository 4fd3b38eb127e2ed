#include "monitor/Pages.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "link/Version.h"

namespace monitor {

std::string landingPage(bool metrics) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>talon-monitor</title></head>\n"
        "<body><h1>talon-monitor " TALON_VERSION "</h1>\n<p>Watches Tarsin receivers through their status "
        "broadcasts.</p>\n<ul>\n<li><a href=\"/fleet\">Fleet</a>: every receiver, those in trouble first, with C/N and "
        "level over the last hour</li>\n<li><a href=\"/api/fleet\">/api/fleet</a>: the fleet page's data (JSON)</li>\n";
    if (metrics) page += "<li><a href=\"/metrics\">Metrics</a> for Prometheus</li>\n";
    page += "</ul></body></html>\n";
    return page;
}

const std::string& fleetPage() {
    static const std::string page = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>TALON fleet</title>
<style>
body { font: 14px system-ui, sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.3em; margin: 0 0 .3em; }
#summary { color: #555; margin: 0 0 1em; }
table { border-collapse: collapse; }
th, td { padding: .25em .6em; text-align: left; border-bottom: 1px solid #ddd; white-space: nowrap; }
th { background: #f2f2f2; font-weight: 600; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.trouble td.state { color: #b00020; font-weight: 600; }
tr.ok td.state { color: #1b7f3b; }
svg.spark path { fill: none; stroke-width: 1.5; stroke-linecap: round; }
svg.cn path { stroke: #1f5fbf; }
svg.level path { stroke: #8a5a00; }
</style>
</head>
<body>
<h1>TALON fleet</h1>
<p id="summary">Loading&hellip;</p>
<table id="fleet">
<thead><tr><th>State</th><th>Address</th><th>MAC</th><th>Model</th><th>Lock</th><th>C/N dB</th><th>C/N, last hour</th>
<th>Level</th><th>Level, last hour</th><th>Error rate</th><th>Last seen</th></tr></thead>
<tbody></tbody>
</table>
<script>
"use strict";
const SVG = "http://www.w3.org/2000/svg";

// A sparkline of an hour of values (null where nothing arrived).
function sparkline(values, kind) {
  const w = 120, h = 24;
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("width", w);
  svg.setAttribute("height", h);
  svg.setAttribute("viewBox", "0 0 " + w + " " + h);
  svg.setAttribute("class", "spark " + kind);
  const present = values.filter(v => v !== null);
  let d = "";
  if (present.length > 0) {
    let lo = Math.min(...present), hi = Math.max(...present);
    if (hi - lo < 1e-9) { hi += 1; lo -= 1; }
    const step = w / Math.max(1, values.length - 1);
    values.forEach((v, i) => {
      if (v === null) return;
      const x = (i * step).toFixed(1), y = (h - 2 - (v - lo) / (hi - lo) * (h - 4)).toFixed(1);
      const joined = i > 0 && values[i - 1] !== null;
      const alone = !joined && (i + 1 >= values.length || values[i + 1] === null);
      // A point without neighbours is drawn as a short dash, to be seen.
      d += (joined ? "L" : "M") + x + " " + y + (alone ? " h-3" : "") + " ";
    });
  }
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("d", d.trim() || "M0 0");
  svg.appendChild(path);
  return svg;
}

function cell(row, text, kind) {
  const td = document.createElement("td");
  td.textContent = text;
  if (kind) td.className = kind;
  row.appendChild(td);
  return td;
}

function ago(seconds) {
  if (seconds < 1) return "now";
  if (seconds < 120) return Math.round(seconds) + " s ago";
  return Math.round(seconds / 60) + " min ago";
}

async function refresh() {
  const summary = document.getElementById("summary");
  try {
    const response = await fetch("/api/fleet", {cache: "no-store"});
    const data = await response.json();
    const rows = [];
    for (const rx of data.receivers) {
      const row = document.createElement("tr");
      row.className = rx.trouble ? "trouble" : "ok";
      row.dataset.address = rx.address;
      row.dataset.trouble = rx.trouble;
      cell(row, rx.trouble || "ok", "state");
      cell(row, rx.address);
      cell(row, rx.mac);
      cell(row, rx.model);
      cell(row, rx.up ? (rx.locked ? "on" : "off") : "\u2013");
      cell(row, rx.up && rx.cn_db !== null ? rx.cn_db.toFixed(1) : "\u2013", "num");
      cell(row, "").appendChild(sparkline(rx.cn_history, "cn"));
      cell(row, rx.up ? rx.level + " " + rx.level_unit : "\u2013", "num");
      cell(row, "").appendChild(sparkline(rx.level_history, "level"));
      cell(row, rx.up ? rx.error_rate.toExponential(2) : "\u2013", "num");
      cell(row, ago(data.time - rx.last_seen));
      rows.push(row);
    }
    document.querySelector("#fleet tbody").replaceChildren(...rows);
    let text = data.receivers_total + " receivers, " + data.in_trouble + " in trouble";
    if (data.shown < data.receivers_total) text += "; showing " + data.shown;
    summary.textContent = text + "; updated " + new Date(data.time * 1000).toLocaleTimeString();
  } catch (e) {
    summary.textContent = "No data from the monitor (" + e + ")";
  }
}

refresh();
setInterval(refresh, 5000);
</script>
</body>
</html>
)PAGE";
    return page;
}

namespace {

// An hour of history in 120 points (the last value of each three).
nlohmann::json series(const std::vector<std::optional<double>>& values) {
    nlohmann::json out = nlohmann::json::array();
    for (size_t i = 0; i + 2 < values.size(); i += 3) {
        std::optional<double> v;
        for (size_t k = i; k < i + 3; ++k)
            if (values[k]) v = values[k];
        out.push_back(v ? nlohmann::json(std::round(*v * 10) / 10) : nlohmann::json(nullptr));
    }
    return out;
}

}  // namespace

std::string fleetJson(const Fleet& fleet, long long nowMs, double nowUnix, long long silenceMs,
                      std::optional<double> minCnDb, size_t rows) {
    struct Row {
        const Snapshot* s;
        bool up;
        std::string trouble;
    };
    const std::vector<Snapshot> all = fleet.snapshots();
    std::vector<Row> order;
    order.reserve(all.size());
    size_t inTrouble = 0;
    for (const Snapshot& s : all) {
        const bool up = isUp(s, nowMs, silenceMs);
        order.push_back({&s, up, trouble(s, up, minCnDb)});
        if (!order.back().trouble.empty()) ++inTrouble;
    }
    // Trouble first; the order by address within each part stays.
    std::stable_partition(order.begin(), order.end(), [](const Row& r) { return !r.trouble.empty(); });
    if (order.size() > rows) order.resize(rows);

    nlohmann::ordered_json out;
    out["time"] = nowUnix;
    out["silence_s"] = silenceMs / 1000.0;
    out["min_cn_db"] = minCnDb ? nlohmann::ordered_json(*minCnDb) : nlohmann::ordered_json(nullptr);
    out["receivers_total"] = all.size();
    out["in_trouble"] = inTrouble;
    out["shown"] = order.size();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Row& r : order) {
        const Snapshot& s = *r.s;
        const History h = fleet.history(s, nowUnix);
        std::vector<std::optional<double>> levels(h.level.begin(), h.level.end());
        nlohmann::ordered_json j;
        j["address"] = s.address;
        j["mac"] = s.mac;
        j["model"] = s.model;
        j["up"] = r.up;
        j["trouble"] = r.trouble;
        j["locked"] = s.locked;
        j["data_locked"] = s.dataLocked;
        j["cn_db"] = s.cnDb ? nlohmann::ordered_json(*s.cnDb) : nlohmann::ordered_json(nullptr);
        j["level"] = s.level;
        j["level_unit"] = s.levelInDbm ? "dBm" : "%";
        j["error_rate"] = s.errorRate;
        j["lnb_fault"] = s.lnbFault;
        j["last_seen"] = s.lastSeenUnix;
        j["cn_history"] = series(h.cnDb);
        j["level_history"] = series(levels);
        list.push_back(std::move(j));
    }
    out["receivers"] = std::move(list);
    return out.dump();
}

}  // namespace monitor
