/*
 * Produces the landing page, the fleet page with its script, and the JSON that the script fetches.
 * A query string goes through queryArguments() and parseQuery() into a FleetQuery, by which
 * fleetJson() picks and orders the receivers. receiverJson() writes a single receiver through the
 * same rowJson(), and snapshotFromJson() turns that text back into a Snapshot. Writers, reader and
 * script share the key names, so a renamed key must change in all of them.
 */
#include "monitor/Pages.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <cmath>
#include <nlohmann/json.hpp>

#include "link/Version.h"
#include "monitor/Figures.h"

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

// The page holds no data itself: its script asks /api/fleet for up to 100 rows, again every 5
// seconds and after a change of filter, sort or page. The view is kept in the address's fragment,
// so a reload restores it. An answer is thrown away when its query is no longer the one in
// pending. Cells are filled through textContent, so a name that holds markup is shown as plain
// text.
const std::string& fleetPage() {
    // The delimiter PAGE is needed because the script contains a closing parenthesis followed by a
    // quote, which would end a plain raw string early. Being static, the text is built once and
    // the returned reference stays valid.
    static const std::string page = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>TALON fleet</title>
<style>
body { font: 14px system-ui, sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.3em; margin: 0 0 .3em; }
#summary { color: #555; margin: 0 0 .6em; }
#states button { margin: 0 .3em .4em 0; padding: .2em .6em; border: 1px solid #bbb; border-radius: 3px;
  background: #f7f7f7; cursor: pointer; font: inherit; }
#states button.chosen { background: #1f5fbf; color: #fff; border-color: #1f5fbf; }
#states button.bad { border-color: #b00020; }
#tools { margin: 0 0 .8em; }
#tools input { font: inherit; padding: .2em .4em; width: 20em; }
#pager button { font: inherit; margin-left: .4em; }
table { border-collapse: collapse; }
th, td { padding: .25em .6em; text-align: left; border-bottom: 1px solid #ddd; white-space: nowrap; }
th { background: #f2f2f2; font-weight: 600; cursor: pointer; user-select: none; }
th.sorted::after { content: " \25B2"; font-size: .7em; }
th.sorted.desc::after { content: " \25BC"; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.trouble td.state { color: #b00020; font-weight: 600; }
tr.warning td.state { color: #a05a00; font-weight: 600; }
tr.ok td.state { color: #1b7f3b; }
svg.spark path { fill: none; stroke-width: 1.5; stroke-linecap: round; }
svg.cn path { stroke: #1f5fbf; }
svg.level path { stroke: #8a5a00; }
</style>
</head>
<body>
<h1>TALON fleet</h1>
<p id="summary">Loading&hellip;</p>
<div id="states"></div>
<div id="tools"><input id="filter" type="search" placeholder="Filter: address, name, MAC, model, group">
<span id="pager"><span id="range"></span><button id="previous">&larr; Previous</button><button id="next">Next &rarr;</button></span></div>
<table id="fleet">
<thead><tr><th data-sort="state">State</th><th data-sort="name">Name</th><th data-sort="address">Address</th>
<th data-sort="mac">MAC</th><th data-sort="model">Model</th><th data-sort="group">Group</th><th>Lock</th>
<th data-sort="cn_db">C/N dB</th><th>C/N, last hour</th><th data-sort="level">Level</th><th>Level, last hour</th>
<th data-sort="error_rate">Error rate</th><th data-sort="uncorrectables_per_s">Unc/s</th>
<th data-sort="last_seen">Last seen</th></tr></thead>
<tbody></tbody>
</table>
<script>
"use strict";
const SVG = "http://www.w3.org/2000/svg";
const PAGE = 100;
const LABELS = {never_seen: "never seen", down: "down", not_locked: "not locked", lnb_fault: "LNB fault",
  low_cn: "low C/N", uncorrectables: "uncorrectables", conflict: "conflict", moved: "moved",
  model_differs: "model differs", ok: "ok"};
// What is shown: the page's own state, also kept in the address's fragment.
const view = {state: "", q: "", sort: "state", desc: false, offset: 0};

function readFragment() {
  const p = new URLSearchParams(location.hash.slice(1));
  view.state = p.get("state") || "";
  view.q = p.get("q") || "";
  view.sort = p.get("sort") || "state";
  view.desc = p.get("desc") === "1";
  view.offset = Math.max(0, parseInt(p.get("offset") || "0", 10) || 0);
}

function writeFragment() {
  const p = new URLSearchParams();
  if (view.state) p.set("state", view.state);
  if (view.q) p.set("q", view.q);
  if (view.sort !== "state") p.set("sort", view.sort);
  if (view.desc) p.set("desc", "1");
  if (view.offset) p.set("offset", view.offset);
  history.replaceState(null, "", "#" + p.toString());
}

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
  if (seconds < 7200) return Math.round(seconds / 60) + " min ago";
  return Math.round(seconds / 3600) + " h ago";
}

function showStates(data) {
  const box = document.getElementById("states");
  const buttons = [];
  const add = (key, text, count, bad) => {
    const b = document.createElement("button");
    b.textContent = text + " " + count;
    b.dataset.state = key;
    if (view.state === key) b.className = "chosen";
    else if (bad && count > 0) b.className = "bad";
    b.onclick = () => { view.state = view.state === key ? "" : key; view.offset = 0; refresh(); };
    buttons.push(b);
  };
  add("", "all", data.receivers_total, false);
  add("trouble", "in trouble", data.in_trouble, true);
  for (const [key, count] of Object.entries(data.states)) {
    if (count > 0 || view.state === key) add(key, LABELS[key] || key, count, key !== "ok");
  }
  box.replaceChildren(...buttons);
}

let pending = null;
async function refresh() {
  writeFragment();
  const summary = document.getElementById("summary");
  const query = new URLSearchParams({offset: view.offset, limit: PAGE, sort: view.sort});
  if (view.state) query.set("state", view.state);
  if (view.q) query.set("q", view.q);
  if (view.desc) query.set("desc", "1");
  const asked = query.toString();
  pending = asked;
  try {
    const response = await fetch("/api/fleet?" + asked, {cache: "no-store"});
    const data = await response.json();
    if (pending !== asked) return;  // a newer question is on its way
    const rows = [];
    for (const rx of data.receivers) {
      const row = document.createElement("tr");
      row.className = rx.severity >= 2 ? "trouble" : rx.severity === 1 ? "warning" : "ok";
      row.dataset.address = rx.address;
      row.dataset.name = rx.name;
      row.dataset.state = rx.state;
      row.dataset.trouble = rx.trouble;
      cell(row, rx.trouble || "ok", "state");
      cell(row, rx.name);
      cell(row, rx.address + (rx.heard_address && rx.heard_address !== rx.address ? " (at " + rx.heard_address + ")" : ""));
      cell(row, rx.mac);
      cell(row, rx.model);
      cell(row, rx.group);
      cell(row, rx.up ? (rx.locked ? "on" : "off") : "\u2013");
      cell(row, rx.up && rx.cn_db !== null ? rx.cn_db.toFixed(1) : "\u2013", "num");
      cell(row, "").appendChild(sparkline(rx.cn_history, "cn"));
      const level = rx.level_dbm !== undefined ? rx.level_dbm + " dBm" : rx.level_percent + " %";
      cell(row, rx.up ? level : "\u2013", "num");
      cell(row, "").appendChild(sparkline(rx.level_history, "level"));
      cell(row, rx.up ? rx.error_rate.toExponential(2) : "\u2013", "num");
      cell(row, rx.up ? String(rx.uncorrectables_per_s) : "\u2013", "num");
      cell(row, rx.last_seen === null ? "never" : ago(data.time - rx.last_seen));
      rows.push(row);
    }
    document.querySelector("#fleet tbody").replaceChildren(...rows);
    for (const th of document.querySelectorAll("th[data-sort]")) {
      th.classList.toggle("sorted", th.dataset.sort === view.sort);
      th.classList.toggle("desc", th.dataset.sort === view.sort && view.desc);
    }
    showStates(data);
    const first = data.shown ? data.offset + 1 : 0;
    document.getElementById("range").textContent =
      first + "\u2013" + (data.offset + data.shown) + " of " + data.matching;
    document.getElementById("previous").disabled = data.offset === 0;
    document.getElementById("next").disabled = data.offset + data.shown >= data.matching;
    summary.textContent = data.receivers_total + " receivers, " + data.in_trouble + " in trouble; updated " +
      new Date(data.time * 1000).toLocaleTimeString();
    // When the first rows were drawn, for measuring (scripts/bench).
    if (!document.body.dataset.firstRenderMs) document.body.dataset.firstRenderMs = Math.round(performance.now());
  } catch (e) {
    summary.textContent = "No data from the monitor (" + e + ")";
  }
}

readFragment();
document.getElementById("filter").value = view.q;
let typing = null;
document.getElementById("filter").addEventListener("input", e => {
  clearTimeout(typing);
  typing = setTimeout(() => { view.q = e.target.value.trim(); view.offset = 0; refresh(); }, 200);
});
for (const th of document.querySelectorAll("th[data-sort]")) {
  th.onclick = () => {
    if (view.sort === th.dataset.sort) view.desc = !view.desc;
    else { view.sort = th.dataset.sort; view.desc = false; }
    view.offset = 0;
    refresh();
  };
}
document.getElementById("previous").onclick = () => { view.offset = Math.max(0, view.offset - PAGE); refresh(); };
document.getElementById("next").onclick = () => { view.offset += PAGE; refresh(); };
window.addEventListener("hashchange", () => { readFragment(); document.getElementById("filter").value = view.q; refresh(); });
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
    // Only whole groups of three count: 360 values give 120 points, and one or two values left
    // over at the end are ignored.
    for (size_t i = 0; i + 2 < values.size(); i += 3) {
        // The last value present wins, so a gap does not hide an earlier one: 7.1, nothing,
        // nothing gives 7.1. A group without a value becomes null, which the page draws as a break
        // in the line.
        std::optional<double> v;
        for (size_t k = i; k < i + 3; ++k)
            if (values[k]) v = values[k];
        out.push_back(v ? nlohmann::json(std::round(*v * 10) / 10) : nlohmann::json(nullptr));
    }
    return out;
}

// Gives -1 for a character that is no hex digit, since 0 is a digit; callers must test for >= 0
// before they compute with it.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one key or value. The result is not scanned again, so %2B gives a plus sign (2 * 16 + 11
// = 43) and not a space. A % without two hex digits after it, as in 50% or %zz, is kept as it
// stands.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string lower(std::string text) {
    // The cast matters: std::tolower is undefined for the negative values that bytes above 127
    // have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Takes digits only, without sign or space. Nine of them fit even a 32-bit unsigned long, so
// std::stoul cannot throw. A number above high is still written to out, so out counts only when
// the result is true.
bool wholeNumber(const std::string& text, size_t high, size_t& out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = static_cast<size_t>(std::stoul(text));
    return out <= high;
}

// The names parseQuery() lets through, the same as the data-sort values in the page. A key added
// here also needs a branch in fleetJson() or figureOf(); without one all rows compare equal and
// the list stays in its incoming order.
const char* const kSortKeys[] = {"state", "address", "name", "mac", "model", "group", "cn_db", "level",
                                 "error_rate", "uncorrectables_per_s", "last_seen"};

// One receiver on its way into the answer. s points into the caller's vector of snapshots, so that
// vector must outlive the row and must not grow meanwhile. The assessment is made once and then
// serves counting, filtering, sorting and output.
struct Row {
    const Snapshot* s;
    bool up;
    Assessment a;
};

// Used for the fleet list and for the single receiver. Keys appear in the order they are set.
// Without a history the two history keys are absent, not empty.
nlohmann::ordered_json rowJson(const Row& r, const History* history) {
    const Snapshot& s = *r.s;
    nlohmann::ordered_json j;
    j["name"] = s.name;
    j["group"] = s.group;
    j["expected"] = s.expected;
    j["address"] = s.address;
    j["heard_address"] = s.heardAddress;
    j["mac"] = s.mac;
    j["model"] = s.model;
    j["expected_model"] = s.expectedModel;
    j["state"] = r.a.key;
    j["trouble"] = r.a.text;
    j["severity"] = r.a.severity;
    j["conflicts"] = s.conflicts;
    addFigures(j, s, r.up);
    if (history != nullptr) {
        const History& h = *history;
        std::vector<std::optional<double>> levels(h.level.begin(), h.level.end());
        j["cn_history"] = series(h.cnDb);
        j["level_history"] = series(levels);
    }
    return j;
}

nlohmann::ordered_json thresholdsJson(const Thresholds& t) {
    nlohmann::ordered_json j;
    j["cn_db_warning"] = t.warnCnDb;
    j["cn_db_critical"] = t.critCnDb;
    j["uncorrectables_per_second"] = t.maxUncorrectablePerS;
    return j;
}

// Sort values of a row: numbers, with rows lacking the figure last.
std::optional<double> figureOf(const Row& r, const std::string& key) {
    const Snapshot& s = *r.s;
    // The figures of a receiver that is not up count as missing. The C/N can also be missing while
    // it is up, so the optional is passed on as it is.
    if (key == "cn_db") return r.up ? s.cnDb : std::nullopt;
    if (s.neverSeen()) return std::nullopt;
    if (key == "level") return r.up ? std::optional<double>(s.level) : std::nullopt;
    if (key == "error_rate") return r.up ? std::optional<double>(s.errorRate) : std::nullopt;
    if (key == "uncorrectables_per_s") return r.up ? std::optional<double>(s.uncorrectablesPerS) : std::nullopt;
    // Does not ask for up: a receiver that went silent still has a time when it was last heard.
    // One never seen has none and was sorted out above.
    if (key == "last_seen") return s.lastSeenUnix;
    return std::nullopt;
}

}  // namespace

// Splits before it decodes, so an encoded & or = stays part of a value: q=a%26b gives q the text
// a&b. A key without = gets an empty value. emplace() keeps the first of repeated keys, and
// reading stops once 64 different keys are held.
std::map<std::string, std::string> queryArguments(const std::string& query) {
    std::map<std::string, std::string> args;
    size_t start = 0;
    while (start < query.size() && args.size() < 64) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        args.emplace(percentDecoded(pair.substr(0, equals)),
                     equals == std::string::npos ? std::string() : percentDecoded(pair.substr(equals + 1)));
        start = end + 1;
    }
    return args;
}

bool parseQuery(const std::string& query, FleetQuery& out, std::string& error) {
    if (query.size() > 4096) {
        error = "the query is too long";
        return false;
    }
    return parseQuery(queryArguments(query), out, error);
}

// Stops at the first bad argument with the reason in error; out may then be partly filled and must
// not be used. An empty value counts as an absent one. In that case offset, limit and sort keep
// what out held before, while the other fields are overwritten.
bool parseQuery(const std::map<std::string, std::string>& args, FleetQuery& out, std::string& error) {
    auto value = [&args](const char* key) {
        auto it = args.find(key);
        return it == args.end() ? std::string() : it->second;
    };
    const std::string offset = value("offset"), limit = value("limit");
    if (!offset.empty() && !wholeNumber(offset, 100000000, out.offset)) {
        error = "offset must be a whole number";
        return false;
    }
    if (!limit.empty() && !wholeNumber(limit, kMaxFleetRows, out.limit)) {
        error = "limit must be a whole number up to " + std::to_string(kMaxFleetRows);
        return false;
    }
    out.state = value("state");
    // trouble is no state of its own but takes in each receiver with a severity above 0, so it is
    // let through without a look at stateKeys().
    if (!out.state.empty() && out.state != "trouble") {
        bool known = false;
        for (const char* k : stateKeys()) known = known || out.state == k;
        if (!known) {
            error = "unknown state '" + out.state.substr(0, 40) + "'";
            return false;
        }
    }
    out.text = value("q").substr(0, 200);
    const std::string sort = value("sort");
    if (!sort.empty()) {
        bool known = false;
        for (const char* k : kSortKeys) known = known || sort == k;
        if (!known) {
            error = "unknown sort key '" + sort.substr(0, 40) + "'";
            return false;
        }
        out.sort = sort;
    }
    const std::string desc = value("desc");
    // Descending needs 1 or true, while history is on unless it is exactly 0.
    out.descending = desc == "1" || desc == "true";
    out.history = value("history") != "0";
    out.name = value("name").substr(0, 200);
    out.address = value("address").substr(0, 64);
    return true;
}

std::string fleetJson(const Fleet& fleet, long long nowMs, double nowUnix, long long silenceMs,
                      const Thresholds& thresholds, const FleetQuery& query) {
    const std::vector<Snapshot> all = fleet.snapshots();
    // Histories are not fetched up front: the callback gets just the rows that are shown. It must
    // return one history per pointer in the same order, since rows and histories are matched by
    // position.
    auto histories = [&fleet, nowUnix](const std::vector<const Snapshot*>& shown) {
        std::vector<History> out;
        for (const Snapshot* s : shown) out.push_back(fleet.history(*s, nowUnix));
        return out;
    };
    return fleetJson(all, histories, nowMs, nowUnix, silenceMs, thresholds, query);
}

// Judges and counts the whole fleet, then filters, sorts and cuts out the page. receivers_total,
// in_trouble and states therefore do not change with the filters, while matching counts the rows
// left after them. The snapshots must come in address order, because the sort by address and the
// breaking of ties rely on it.
std::string fleetJson(const std::vector<Snapshot>& all, const Histories& histories, long long nowMs, double nowUnix,
                      long long silenceMs, const Thresholds& thresholds, const FleetQuery& query) {
    std::map<std::string, size_t> states;
    for (const char* key : stateKeys()) states[key] = 0;
    std::vector<Row> rows;
    rows.reserve(all.size());
    size_t inTrouble = 0;
    const std::string needle = lower(query.text);
    for (const Snapshot& s : all) {
        const bool up = isUp(s, nowMs, silenceMs);
        Row r{&s, up, assess(s, up, thresholds)};
        ++states[r.a.key];
        if (r.a.severity > 0) ++inTrouble;
        // For trouble, rows of severity 0 are dropped; for another state, rows with a different
        // key. An empty state drops none.
        if (!query.state.empty() && (query.state == "trouble" ? r.a.severity == 0 : query.state != r.a.key)) continue;
        if (!needle.empty()) {
            bool found = false;
            for (const std::string* field : {&s.address, &s.heardAddress, &s.name, &s.mac, &s.model, &s.group})
                found = found || lower(*field).find(needle) != std::string::npos;
            if (!found) continue;
        }
        rows.push_back(std::move(r));
    }
    // The order by address (the table's own) breaks every tie.
    const std::string& key = query.sort;
    auto text = [&key](const Snapshot& s) -> const std::string& {
        return key == "name" ? s.name : key == "mac" ? s.mac : key == "model" ? s.model : s.group;
    };
    // Has to be a stable sort, so that rows that compare equal keep the order they came in. With
    // std::sort, receivers of the same severity could end up in any order.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        // Plain order puts the highest severity first, so descending means the mildest first:
        // severities 0, 2, 1 come out as 2, 1, 0.
        if (key == "state") return query.descending ? a.a.severity < b.a.severity : a.a.severity > b.a.severity;
        // All rows count as equal, which keeps the incoming order; the reversal for descending
        // follows after the sort.
        if (key == "address") return false;
        if (key == "name" || key == "mac" || key == "model" || key == "group") {
            const std::string &x = text(*a.s), &y = text(*b.s);
            // Tested before the direction, so empty texts come last either way: with x filled and
            // y empty this gives true and a goes first.
            if (x.empty() != y.empty()) return y.empty();  // empty last
            return query.descending ? x > y : x < y;
        }
        const std::optional<double> x = figureOf(a, key), y = figureOf(b, key);
        // The same for figures: a row that has one goes before a row without, ascending or
        // descending.
        if (x.has_value() != y.has_value()) return x.has_value();
        if (!x) return false;
        return query.descending ? *x > *y : *x < *y;
    });
    if (key == "address" && query.descending) std::reverse(rows.begin(), rows.end());

    nlohmann::ordered_json out;
    out["time"] = nowUnix;
    out["silence_s"] = silenceMs / 1000.0;
    out["thresholds"] = thresholdsJson(thresholds);
    out["min_cn_db"] = thresholds.warnCnDb;
    out["receivers_total"] = all.size();
    out["in_trouble"] = inTrouble;
    nlohmann::ordered_json counts;
    // Copied out of the map because that is sorted by name; here the states follow stateKeys(),
    // and the page draws its buttons in this order.
    for (const char* k : stateKeys()) counts[k] = states[k];
    out["states"] = counts;
    out["matching"] = rows.size();
    out["offset"] = query.offset;
    out["limit"] = query.limit;
    // An offset past the end is pulled back to it and gives an empty list, not an error. With 250
    // rows, offset 200 and limit 100, from is 200, to is 250 and shown is 50.
    const size_t from = std::min(query.offset, rows.size());
    const size_t to = std::min(rows.size(), from + query.limit);
    out["shown"] = to - from;
    std::vector<History> shownHistories;
    if (query.history && to > from) {
        std::vector<const Snapshot*> shown;
        for (size_t i = from; i < to; ++i) shown.push_back(rows[i].s);
        shownHistories = histories(shown);
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // When no histories were fetched the vector is empty, the test fails and rowJson() gets a null
    // pointer.
    for (size_t i = from; i < to; ++i)
        list.push_back(rowJson(rows[i], i - from < shownHistories.size() ? &shownHistories[i - from] : nullptr));
    out["receivers"] = std::move(list);
    return out.dump();
}

std::string receiverJson(const Fleet& fleet, long long nowMs, double nowUnix, long long silenceMs,
                         const Thresholds& thresholds, const FleetQuery& query, double startedUnix) {
    return receiverJson(fleet.snapshots(), nowMs, nowUnix, silenceMs, thresholds, query, startedUnix);
}

std::string receiverJson(const std::vector<Snapshot>& all, long long nowMs, double nowUnix, long long silenceMs,
                         const Thresholds& thresholds, const FleetQuery& query, double startedUnix) {
    const Snapshot* s = findSnapshot(all, query.name, query.address);
    // An empty string means no such receiver. One that is found gives a JSON object, so the two
    // cannot be confused.
    if (s == nullptr) return std::string();
    const bool up = isUp(*s, nowMs, silenceMs);
    nlohmann::ordered_json out;
    out["time"] = nowUnix;
    out["silence_s"] = silenceMs / 1000.0;
    out["thresholds"] = thresholdsJson(thresholds);
    nlohmann::ordered_json row = rowJson(Row{s, up, assess(*s, up, thresholds)}, nullptr);
    // Seconds of silence, 0 for a receiver that is up. One last heard at 940 has been silent for
    // 60 at time 1000; one never seen is counted from startedUnix, so a start at 400 gives 600.
    // The max keeps a wall clock that was set back from giving a negative number.
    row["silent_s"] = up ? 0.0 : std::max(0.0, nowUnix - (s->neverSeen() ? startedUnix : s->lastSeenUnix));
    out["receiver"] = std::move(row);
    return out.dump();
}

// Reads what receiverJson() wrote, not the answer of fleetJson(), which has no receiver object and
// no silent_s. On false the output arguments may be partly set and must not be used.
bool snapshotFromJson(const std::string& text, Snapshot& s, bool& up, double& silentSeconds, Thresholds& t) {
    // With false as the last argument, bad JSON throws nothing: the value is marked as discarded,
    // is no object and fails the test below.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("receiver") || !j["receiver"].is_object()) return false;
    // From here on at() and get() throw for a missing key or a wrong type, and the one catch turns
    // that into false.
    try {
        const nlohmann::json& r = j["receiver"];
        const nlohmann::json& th = j.at("thresholds");
        t.warnCnDb = th.at("cn_db_warning").get<double>();
        t.critCnDb = th.at("cn_db_critical").get<double>();
        t.maxUncorrectablePerS = th.at("uncorrectables_per_second").get<double>();
        s = Snapshot{};
        s.name = r.at("name").get<std::string>();
        s.group = r.at("group").get<std::string>();
        s.expected = r.at("expected").get<bool>();
        s.address = r.at("address").get<std::string>();
        s.heardAddress = r.at("heard_address").get<std::string>();
        s.mac = r.at("mac").get<std::string>();
        s.model = r.at("model").get<std::string>();
        s.expectedModel = r.at("expected_model").get<std::string>();
        up = r.at("up").get<bool>();
        s.locked = r.at("locked").get<bool>();
        s.dataLocked = r.at("data_locked").get<bool>();
        if (!r.at("cn_db").is_null()) s.cnDb = r.at("cn_db").get<double>();
        // The key tells the unit: without level_dbm the text must have level_percent, or at()
        // throws.
        s.levelInDbm = r.contains("level_dbm");
        s.level = r.at(s.levelInDbm ? "level_dbm" : "level_percent").get<long>();
        s.errorRate = r.at("error_rate").get<double>();
        s.uncorrectablesPerS = r.at("uncorrectables_per_s").get<long>();
        s.lnbFault = r.at("lnb_fault").get<bool>();
        s.conflicts = r.at("conflicts").get<uint64_t>();
        // last_seen is null for a receiver never heard. For one that was, packets becomes 1 as a
        // mark, not as a real count.
        if (!r.at("last_seen").is_null()) {
            s.lastSeenUnix = r.at("last_seen").get<double>();
            s.packets = 1;
        }
        silentSeconds = r.at("silent_s").get<double>();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return true;
}

}  // namespace monitor
