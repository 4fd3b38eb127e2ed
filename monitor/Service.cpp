/*
 * Answers the monitor's HTTP requests from a table copy taken at most once per interval. Advancing
 * the generation number makes the copy and the documents rendered from it out of date, and the
 * next request for a document takes a fresh copy and renders again. Metrics and fleet data go
 * through one caching path that counts the bytes still held by clients, while a single receiver's
 * answer is rendered for each request.
 */
#include "monitor/Service.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "link/Udp.h"
#include "monitor/Pages.h"
#include "monitor/ProcessMetrics.h"

namespace monitor {

namespace {

// Checked before a new key is added, so the map can reach 33 entries before it is emptied.
constexpr size_t kCachedPages = 32;

double unixNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The check mode in main.cpp reports this 400 as UNKNOWN, whereas a 404 becomes CRITICAL.
HttpResponse badQuery(const std::string& error) {
    nlohmann::json j;
    j["error"] = error;
    return textResponse(400, "application/json", j.dump());
}

// The cache key of a query: its arguments, in order.
std::string keyOf(const std::string& path, const std::map<std::string, std::string>& args) {
    std::string key = path;
    // The map is sorted, so limit=50&sort=cn_db and sort=cn_db&limit=50 share one key and one
    // rendering.
    for (const auto& [k, v] : args) key += '\n' + k + '=' + v;
    return key;
}

}  // namespace

void Snapshots::nextInterval() {
    std::shared_ptr<const Taken> last;
    {
        std::lock_guard<std::mutex> mine(mine_);
        ++generation_;
        last = std::move(taken_);
    }
}  // freed here, outside the lock, when nobody else holds it

// Takes mine_ and then lock_, so a caller must not already hold the table's lock. Concurrent
// callers wait here and share one copy.
std::shared_ptr<const Taken> Snapshots::current() {
    std::lock_guard<std::mutex> mine(mine_);
    // nextInterval() also needs mine_, so the generation cannot move while the copy is made.
    const uint64_t now = generation_;
    if (taken_ && taken_->generation == now) return taken_;
    auto t = std::make_shared<Taken>();
    {
        std::lock_guard<std::mutex> guard(lock_);
        t->receivers = fleet_.snapshots();
        t->counters = fleet_.counters();
    }
    // Both clocks are read once and kept with the copy, so documents of one interval compute ages
    // from the same moment.
    t->ms = udp::nowMs();
    t->unix = unixNow();
    t->generation = now;
    taken_ = std::move(t);
    return taken_;
}

Service::Service(Snapshots& snapshots, ServiceOptions options, std::function<uint64_t()> droppedLines)
    : snapshots_(snapshots), options_(std::move(options)), droppedLines_(std::move(droppedLines)) {}

// The deleter shares ownership of the counter, so a buffer released after the Service is gone
// still has a valid count to reduce.
std::shared_ptr<const std::string> Service::keep(std::string text) {
    // Counted while any client still holds it.
    std::shared_ptr<std::atomic<size_t>> live = live_;
    const size_t size = text.size();
    *live += size;
    return std::shared_ptr<const std::string>(new std::string(std::move(text)), [live, size](const std::string* t) {
        *live -= size;
        delete t;
    });
}

void Service::refresh() { taken_ = snapshots_.current(); }

HttpResponse Service::serve(Cached& cached, bool gzip, const char* type,
                            const std::function<std::string()>& render) {
    // Over budget, an old rendering is served again, but a document that has none is still
    // rendered.
    const bool overBudget = live_->load() > options_.documentBudget && cached.plain;
    // A new entry has generation 0 and the counter starts at 1, so its first request renders.
    if (cached.generation != snapshots_.generation() && !overBudget) {
        refresh();
        // Taken from the copy itself: if the interval advances from 7 to 8 before refresh(), the
        // entry is marked 8, matching its data.
        cached.generation = taken_->generation;
        cached.plain = keep(render());
        // The compressed form belongs to the previous text; it is made again when a client first
        // asks for gzip.
        cached.gzip.reset();
    }
    HttpResponse r;
    r.contentType = type;
    if (gzip) {
        if (!cached.gzip) cached.gzip = keep(gzipped(*cached.plain));
        r.body = cached.gzip;
        r.gzipped = true;
    } else {
        r.body = cached.plain;
    }
    return r;
}

void Service::install(HttpServer& server) {
    if (options_.metrics)
        server.route("/metrics", [this](const HttpRequest& request) {
            return serve(metrics_, request.gzip, "text/plain; version=0.0.4; charset=utf-8", [this] {
                std::string text = prometheusText(taken_->receivers, taken_->ms, options_.silenceMs, taken_->counters,
                                                  options_.thresholds, options_.named);
                text += "# HELP talon_monitor_json_lines_dropped_total JSON lines or tables dropped because standard "
                        "output was not read in time.\n# TYPE talon_monitor_json_lines_dropped_total counter\n"
                        "talon_monitor_json_lines_dropped_total " +
                        std::to_string(droppedLines_ ? droppedLines_() : 0) + "\n";
                text += processMetrics();
                return text;
            });
        });
    server.route("/", [this](const HttpRequest&) {
        return textResponse(200, "text/html; charset=utf-8", landingPage(options_.metrics));
    });
    server.route("/fleet", [](const HttpRequest&) {
        // Built on the first request and shared from then on, outside the document budget.
        static const std::shared_ptr<const std::string> page = std::make_shared<const std::string>(fleetPage());
        HttpResponse r;
        r.contentType = "text/html; charset=utf-8";
        r.body = page;
        return r;
    });
    server.route("/api/fleet", [this](const HttpRequest& request) {
        FleetQuery q;
        std::string error;
        if (!parseQuery(request.args, q, error)) return badQuery(error);
        // One rendering per query and interval; the table's lock only for
        // the history of the rows shown.
        if (pages_.size() > kCachedPages) pages_.clear();
        Cached& cached = pages_[keyOf("/api/fleet", request.args)];
        // Capturing q by reference is sound because serve() calls the renderer before it returns.
        return serve(cached, request.gzip, "application/json", [this, &q] {
            auto histories = [this](const std::vector<const Snapshot*>& shown) {
                std::vector<History> out;
                out.reserve(shown.size());
                std::lock_guard<std::mutex> guard(snapshots_.lock());
                // Uses the copy's time, not the present, so the history matches the row beside it.
                for (const Snapshot* s : shown) out.push_back(snapshots_.fleet().history(*s, taken_->unix));
                return out;
            };
            return fleetJson(taken_->receivers, histories, taken_->ms, taken_->unix, options_.silenceMs,
                             options_.thresholds, q);
        });
    });
    server.route("/api/receiver", [this](const HttpRequest& request) {
        FleetQuery q;
        std::string error;
        if (!parseQuery(request.args, q, error)) return badQuery(error);
        if (q.name.empty() && q.address.empty()) return badQuery("give name= or address=");
        // Repeated lookups within an interval reuse the same copy, though each answer is rendered
        // anew.
        refresh();
        std::string body = receiverJson(taken_->receivers, taken_->ms, taken_->unix, options_.silenceMs,
                                        options_.thresholds, q, options_.startedUnix);
        if (body.empty()) return textResponse(404, "application/json", "{\"error\":\"unknown receiver\"}");
        return textResponse(200, "application/json", std::move(body));
    });
}

}  // namespace monitor
