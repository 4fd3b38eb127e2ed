/*
 * Builds the landing page and the JSON answers about receivers, and reads one such answer back
 * into a Snapshot. parseQuery() checks the arguments into a FleetQuery; fleetJson() then counts,
 * filters, sorts and cuts the snapshot list to one page, while receiverJson() looks up a single
 * receiver. Both write receivers through rowJson(), whose keys snapshotFromJson() reads, so a
 * renamed key has to change on both sides. The page's columns are derived once from the figure
 * rows and serve the column description, the sort key check and the sorting alike. Rows point into
 * the snapshot list, which must stay unchanged until the answer is complete.
 */
#include "monitor/Pages.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <cmath>
#include <nlohmann/json.hpp>

#include "link/Version.h"
#include "monitor/Figures.h"
#include "monitor/FleetPage.h"

namespace monitor {

std::string landingPage(bool metrics) {
    // TALON_VERSION is joined to its neighbours by the compiler, so it has to be a string literal
    // macro.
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
    // Built on the first call and kept, so the returned reference stays valid and later requests
    // copy nothing here.
    static const std::string page = kFleetPage;
    return page;
}

namespace {

// An hour of history in 120 points (the last value of each three).
nlohmann::json series(const std::vector<std::optional<double>>& values) {
    nlohmann::json out = nlohmann::json::array();
    // Works in whole groups of three, so 360 values give 120 points and one or two left over at
    // the end are not shown.
    for (size_t i = 0; i + 2 < values.size(); i += 3) {
        std::optional<double> v;
        // A later value overwrites an earlier one and gaps are passed over, so a point is empty
        // only when its three values are. 4.21, nothing, 4.26 keeps 4.26, which is rounded to 4.3
        // below.
        for (size_t k = i; k < i + 3; ++k)
            if (values[k]) v = values[k];
        // A gap is written as null rather than left out, so that the positions in the array still
        // stand for time.
        out.push_back(v ? nlohmann::json(std::round(*v * 10) / 10) : nlohmann::json(nullptr));
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Not a hex digit; percentDecoded() tests for this before it uses the value.
    return -1;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // Needs two characters after the percent sign, both hex digits: "%41" is 4 * 16 + 1 =
            // 65, the letter A. Anything else, such as the end of "100%", is kept as it stands
            // instead of failing the request.
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            // Skips the two digits; the loop itself steps over the percent sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string lower(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool wholeNumber(const std::string& text, size_t high, size_t& out) {
    // Nine digits at most keep the number below 2^32, so stoul cannot throw for overflow, and the
    // digit check rules out its exception for text that is no number.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // out is written before the range is checked, so it is meaningful to the caller only when the
    // result is true.
    out = static_cast<size_t>(std::stoul(text));
    return out <= high;
}

// The sort keys of the identity columns; the figure columns add theirs.
const char* const kIdentitySortKeys[] = {"state", "address", "name", "mac", "model", "group"};

// The fleet page's figure columns: the rows naming a page column, rows
// naming the same one sharing it.
struct PageColumn {
    const figures::PageColumn* column;
    std::vector<size_t> rows;
};

const std::vector<PageColumn>& pageColumns() {
    // Built once, on first use. The entries keep pointers into figures::rows(), so that table must
    // neither move nor change afterwards.
    static const std::vector<PageColumn> columns = [] {
        std::vector<PageColumn> out;
        const std::vector<Figure>& rows = figures::rows();
        for (size_t i = 0; i < rows.size(); ++i) {
            // A row without a page key has no column on the fleet page.
            if (rows[i].page.key == nullptr) continue;
            auto same = std::find_if(out.begin(), out.end(), [&](const PageColumn& c) {
                return std::string(c.column->key) == rows[i].page.key;
            });
            // Columns appear in the order their key is first met, and title, sortable and history
            // are taken from that first row. If rows 2 and 5 name the same key, there is one
            // column with rows {2, 5}, in that order, which is also the order figureOf() tries
            // them in.
            if (same != out.end())
                same->rows.push_back(i);
            else
                out.push_back({&rows[i].page, {i}});
        }
        return out;
    }();
    return columns;
}

bool isSortKey(const std::string& key) {
    // The comparison is exact, including case. parseQuery() turns down what this does not know, so
    // the sorting need not deal with a misspelt key.
    for (const char* k : kIdentitySortKeys)
        if (key == k) return true;
    for (const PageColumn& c : pageColumns())
        if (c.column->sortable && key == c.column->key) return true;
    return false;
}

// How the page shows its figure columns (its head, its cells, its sorting).
nlohmann::ordered_json columnsJson() {
    // The ordered kind of JSON keeps keys in the order they are added; the plain kind would sort
    // them by name.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const PageColumn& c : pageColumns()) {
        nlohmann::ordered_json column;
        column["key"] = c.column->key;
        column["title"] = c.column->title;
        column["sortable"] = c.column->sortable;
        column["history"] = c.column->history != nullptr ? nlohmann::ordered_json(c.column->history) : nullptr;
        nlohmann::ordered_json shown = nlohmann::ordered_json::array();
        for (size_t i : c.rows) {
            const Figure& f = figures::rows()[i];
            shown.push_back({{"key", f.key}, {"kind", figures::kindName(f.kind)}, {"unit", f.unit},
                             {"on", f.table.on}, {"off", f.table.off}});
        }
        column["figures"] = std::move(shown);
        out.push_back(std::move(column));
    }
    return out;
}

struct Row {
    // Points into the caller's snapshot list and does not own it, which keeps sorting and moving
    // rows cheap.
    const Snapshot* s;
    bool up;
    Assessment a;
};

nlohmann::ordered_json rowJson(const Row& r, const History* history) {
    const Snapshot& s = *r.s;
    nlohmann::ordered_json j;
    j["name"] = s.name;
    j["group"] = s.group;
    j["groups"] = s.groups;
    j["expected"] = s.expected;
    j["address"] = s.address;
    j["heard_address"] = s.heardAddress;
    j["mac"] = s.mac;
    j["model"] = s.model;
    j["expected_model"] = s.expectedModel;
    // State, trouble and severity are results of the assessment, not receiver data.
    // snapshotFromJson() does not read them: with the thresholds in the answer they can be worked
    // out again.
    j["state"] = r.a.key;
    j["trouble"] = r.a.text;
    j["severity"] = r.a.severity;
    j["conflicts"] = s.conflicts;
    j["conflicting"] = s.conflicting;
    j["conflict_mac"] = s.conflictMac;
    addFigures(j, s, r.up);
    // Without a history both keys are missing altogether, rather than present with empty arrays.
    if (history != nullptr) {
        const History& h = *history;
        // Copied into optional doubles because series() takes no other element type.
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

// Sort values of a row: the value its page column shows, with rows lacking
// the figure last.
std::optional<double> figureOf(const Row& r, const std::string& key) {
    for (const PageColumn& c : pageColumns()) {
        if (key != c.column->key) continue;
        // Where rows share a column, the first that has a value for this receiver supplies the
        // sort value, so one column can mix receivers that report different figures.
        for (size_t i : c.rows)
            if (std::optional<double> v = valueOf(figures::rows()[i], i, *r.s, r.up)) return v;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::map<std::string, std::string> queryArguments(const std::string& query) {
    std::map<std::string, std::string> args;
    size_t start = 0;
    // The cap counts distinct names, since a repeated one does not make the map grow; arguments
    // after the 64th are ignored without an error.
    while (start < query.size() && args.size() < 64) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        // Splitting comes before decoding, so "%26" and "%3D" in a value do not cut it. emplace
        // keeps the first of a repeated name: "sort=mac&sort=name" sorts by mac. A name without
        // "=" gets an empty value.
        args.emplace(percentDecoded(pair.substr(0, equals)),
                     equals == std::string::npos ? std::string() : percentDecoded(pair.substr(equals + 1)));
        start = end + 1;
    }
    return args;
}

bool parseQuery(const std::string& query, FleetQuery& out, std::string& error) {
    // Checked before splitting, which bounds the work one request can cause.
    if (query.size() > 4096) {
        error = "the query is too long";
        return false;
    }
    return parseQuery(queryArguments(query), out, error);
}

bool parseQuery(const std::map<std::string, std::string>& args, FleetQuery& out, std::string& error) {
    // A missing argument and an empty one look the same from here on. For offset, limit and sort,
    // either leaves the caller's preset in out untouched.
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
    // "trouble" is accepted besides the state keys and stands for whatever has a severity above 0,
    // not for a single state. out may already be partly filled when an error is returned.
    if (!out.state.empty() && out.state != "trouble") {
        bool known = false;
        for (const char* k : stateKeys()) known = known || out.state == k;
        if (!known) {
            // The client's text is cut before it is repeated, so the message stays short.
            error = "unknown state '" + out.state.substr(0, 40) + "'";
            return false;
        }
    }
    out.text = value("q").substr(0, 200);
    out.group = value("group").substr(0, 200);
    const std::string sort = value("sort");
    if (!sort.empty()) {
        if (!isSortKey(sort)) {
            error = "unknown sort key '" + sort.substr(0, 40) + "'";
            return false;
        }
        out.sort = sort;
    }
    const std::string desc = value("desc");
    out.descending = desc == "1" || desc == "true";
    // History is on unless switched off with exactly "0", while descending order is off unless
    // asked for.
    out.history = value("history") != "0";
    out.name = value("name").substr(0, 200);
    out.address = value("address").substr(0, 64);
    return true;
}

std::string fleetJson(const Fleet& fleet, long long nowMs, double nowUnix, long long silenceMs,
                      const Thresholds& thresholds, const FleetQuery& query) {
    const std::vector<Snapshot> all = fleet.snapshots();
    // Called with the receivers of the page shown only, so the histories of the rest of the fleet
    // are never fetched. The pointers it gets lead into all, which lives until the answer is
    // built.
    auto histories = [&fleet, nowUnix](const std::vector<const Snapshot*>& shown) {
        std::vector<History> out;
        for (const Snapshot* s : shown) out.push_back(fleet.history(*s, nowUnix));
        return out;
    };
    return fleetJson(all, histories, nowMs, nowUnix, silenceMs, thresholds, query);
}

std::string fleetJson(const std::vector<Snapshot>& all, const Histories& histories, long long nowMs, double nowUnix,
                      long long silenceMs, const Thresholds& thresholds, const FleetQuery& query) {
    std::map<std::string, size_t> states;
    // Starting each state at 0 makes states no receiver is in appear in the answer too.
    for (const char* key : stateKeys()) states[key] = 0;
    std::vector<Row> rows;
    rows.reserve(all.size());
    size_t inTrouble = 0, total = 0;
    struct GroupCount {
        size_t receivers = 0, inTrouble = 0;
    };
    std::map<std::string, GroupCount> groups;
    const std::string needle = lower(query.text);
    for (const Snapshot& s : all) {
        const bool up = isUp(s, nowMs, silenceMs);
        Row r{&s, up, assess(s, up, thresholds)};
        bool inGroup = query.group.empty();
        // Walks a comma-separated list. "a,b" yields "a" from 0 to 1, then "b" from 2 to 3, and
        // start 4 ends the loop; the min turns "no more commas" into the end of the text. A
        // receiver in two groups counts in both, one without groups in none.
        for (size_t start = 0; start < s.groups.size();) {
            const size_t end = std::min(s.groups.find(',', start), s.groups.size());
            GroupCount& g = groups[s.groups.substr(start, end - start)];
            ++g.receivers;
            if (r.a.severity > 0) ++g.inTrouble;
            // Compares the whole name, so asking for "north" does not match "north-2".
            inGroup = inGroup || s.groups.compare(start, end - start, query.group) == 0;
            start = end + 1;
        }
        // The order of the steps sets what the numbers cover: the group counts above take in the
        // whole fleet, the totals and states below the chosen group, and the state and text
        // filters after that narrow just the rows listed. Moving a filter up would change the
        // counts.
        if (!inGroup) continue;
        ++total;
        ++states[r.a.key];
        if (r.a.severity > 0) ++inTrouble;
        if (!query.state.empty() && (query.state == "trouble" ? r.a.severity == 0 : query.state != r.a.key)) continue;
        if (!needle.empty()) {
            bool found = false;
            // A match in one field is enough, anywhere within it and regardless of case, as the
            // needle was lowered too.
            for (const std::string* field : {&s.address, &s.heardAddress, &s.name, &s.mac, &s.model, &s.groups})
                found = found || lower(*field).find(needle) != std::string::npos;
            if (!found) continue;
        }
        rows.push_back(std::move(r));
    }
    // The order by address (the table's own) breaks every tie.
    const std::string& key = query.sort;
    // Falls back to the group for whatever is not one of the three names, so it must be called
    // with the four text keys alone.
    auto text = [&key](const Snapshot& s) -> const std::string& {
        return key == "name" ? s.name : key == "mac" ? s.mac : key == "model" ? s.model : s.group;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        // Ascending order by state means the most severe first; descending turns that round.
        if (key == "state") return query.descending ? a.a.severity < b.a.severity : a.a.severity > b.a.severity;
        if (key == "address") return false;
        if (key == "name" || key == "mac" || key == "model" || key == "group") {
            const std::string &x = text(*a.s), &y = text(*b.s);
            // Decided before the direction is looked at, so receivers lacking the value come last
            // in both directions. The figures below follow the same rule.
            if (x.empty() != y.empty()) return y.empty();  // empty last
            return query.descending ? x > y : x < y;
        }
        const std::optional<double> x = figureOf(a, key), y = figureOf(b, key);
        if (x.has_value() != y.has_value()) return x.has_value();
        if (!x) return false;
        return query.descending ? *x > *y : *x < *y;
    });
    // The comparison calls all rows equal for this key, which leaves the order they came in;
    // descending is then simply that order reversed.
    if (key == "address" && query.descending) std::reverse(rows.begin(), rows.end());

    nlohmann::ordered_json out;
    out["time"] = nowUnix;
    out["silence_s"] = silenceMs / 1000.0;
    out["thresholds"] = thresholdsJson(thresholds);
    out["min_cn_db"] = thresholds.warnCnDb;
    out["columns"] = columnsJson();
    out["group"] = query.group;
    out["receivers_total"] = total;
    out["in_trouble"] = inTrouble;
    nlohmann::ordered_json counts;
    // Copied out in the order of stateKeys(), as the map itself is sorted by name.
    for (const char* k : stateKeys()) counts[k] = states[k];
    out["states"] = counts;
    // Made an object explicitly, since a default value would be written as null when there are no
    // groups.
    nlohmann::ordered_json byGroup = nlohmann::ordered_json::object();
    for (const auto& [name, g] : groups) {
        nlohmann::ordered_json& one = byGroup[name];
        one["receivers"] = g.receivers;
        one["in_trouble"] = g.inTrouble;
    }
    out["groups"] = std::move(byGroup);
    out["matching"] = rows.size();
    out["offset"] = query.offset;
    out["limit"] = query.limit;
    // An offset beyond the end gives an empty page, not an error. With 250 rows, offset 200 and
    // limit 100, from is 200, to is 250 and 50 are shown.
    const size_t from = std::min(query.offset, rows.size());
    const size_t to = std::min(rows.size(), from + query.limit);
    out["shown"] = to - from;
    std::vector<History> shownHistories;
    if (query.history && to > from) {
        std::vector<const Snapshot*> shown;
        for (size_t i = from; i < to; ++i) shown.push_back(rows[i].s);
        // The answer must be in the order of the pointers passed, since rows and histories are
        // matched by position below.
        shownHistories = histories(shown);
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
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
    // An empty string is how the caller learns that no receiver matched; an answer that was found
    // is never empty.
    if (s == nullptr) return std::string();
    const bool up = isUp(*s, nowMs, silenceMs);
    nlohmann::ordered_json out;
    out["time"] = nowUnix;
    out["silence_s"] = silenceMs / 1000.0;
    out["thresholds"] = thresholdsJson(thresholds);
    nlohmann::ordered_json row = rowJson(Row{s, up, assess(*s, up, thresholds)}, nullptr);
    // A receiver that was never heard counts as silent since the monitor started, as it has no
    // last time to count from. Last heard at 940 with the time now 1000 gives 60 s; the max keeps
    // the result from going negative when the clock was set back.
    row["silent_s"] = up ? 0.0 : std::max(0.0, nowUnix - (s->neverSeen() ? startedUnix : s->lastSeenUnix));
    out["receiver"] = std::move(row);
    return out.dump();
}

bool snapshotFromJson(const std::string& text, Snapshot& s, bool& up, double& silentSeconds, Thresholds& t) {
    // With exceptions turned off, text that is not JSON gives a value that is no object, so the
    // next check catches it as well.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("receiver") || !j["receiver"].is_object()) return false;
    try {
        const nlohmann::json& r = j["receiver"];
        // at() and get() throw on a missing key or a wrong type, and the handler below turns that
        // into false. The outputs may be partly overwritten by then, so they are to be used only
        // after a true result.
        const nlohmann::json& th = j.at("thresholds");
        t.warnCnDb = th.at("cn_db_warning").get<double>();
        t.critCnDb = th.at("cn_db_critical").get<double>();
        t.maxUncorrectablePerS = th.at("uncorrectables_per_second").get<double>();
        s = Snapshot{};
        s.name = r.at("name").get<std::string>();
        s.group = r.at("group").get<std::string>();
        // value() accepts an answer without this key, unlike the at() calls around it; the two
        // conflict fields further down are as lenient.
        s.groups = r.value("groups", std::string());
        s.expected = r.at("expected").get<bool>();
        s.address = r.at("address").get<std::string>();
        s.heardAddress = r.at("heard_address").get<std::string>();
        s.mac = r.at("mac").get<std::string>();
        s.model = r.at("model").get<std::string>();
        s.expectedModel = r.at("expected_model").get<std::string>();
        up = r.at("up").get<bool>();
        // Every figure row the answer holds, by its key.
        const std::vector<Figure>& rows = figures::rows();
        for (size_t i = 0; i < rows.size(); ++i) {
            // A figure the answer lacks keeps its empty state from the fresh Snapshot, while one
            // that is present but does not convert fails the whole answer.
            if (!r.contains(rows[i].key)) continue;
            std::optional<double> v;
            if (!figures::fromJson(rows[i].kind, r[rows[i].key], v)) return false;
            if (rows[i].origin == figures::Origin::LastSeen) {
                if (v) s.lastSeenUnix = *v;
                // The answer's packet count is not carried over here: 1 or 0 just marks whether
                // the receiver has been heard at all.
                s.packets = v ? 1 : 0;
            } else if (rows[i].origin == figures::Origin::Status) {
                // Stored under the row's index in figures::rows(), the same index figureOf()
                // passes along with the row. Figures of other origins are checked for form but not
                // stored.
                s.values[i] = v;
            }
        }
        s.conflicts = r.at("conflicts").get<uint64_t>();
        s.conflicting = r.value("conflicting", false);
        s.conflictMac = r.value("conflict_mac", std::string());
        silentSeconds = r.at("silent_s").get<double>();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return true;
}

}  // namespace monitor
