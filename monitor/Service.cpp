/*
 * Answers the monitor's HTTP routes from a copy of the fleet table, renewed when a request finds
 * it older than the current generation. Metrics and fleet data go through serve, which reuses a
 * cached text or has refresh renew the copy and renders again, while keep counts the bytes of each
 * buffer for the budget. A single receiver is rendered per request from the same copy. The landing
 * and fleet pages do not use it.
 */
#include "monitor/Service.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "link/Udp.h"
#include "monitor/Pages.h"
#include "monitor/ProcessMetrics.h"

namespace monitor {

namespace {

constexpr size_t kCachedPages = 32;

double unixNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

HttpResponse badQuery(const std::string& error) {
    nlohmann::json j;
    j["error"] = error;
    return textResponse(400, "application/json", j.dump());
}

// The cache key of a query: its arguments, in order.
std::string keyOf(const std::string& path, const std::map<std::string, std::string>& args) {
    // The map gives its arguments sorted by name, so a=1&b=2 and b=2&a=1 share an entry. An
    // argument left out and the same one given at its default make two entries.
    std::string key = path;
    for (const auto& [k, v] : args) key += '\n' + k + '=' + v;
    return key;
}

}  // namespace

Service::Service(Fleet& fleet, std::mutex& lock, ServiceOptions options, std::function<uint64_t()> droppedLines)
    : fleet_(fleet), lock_(lock), options_(std::move(options)), droppedLines_(std::move(droppedLines)) {}

std::shared_ptr<const std::string> Service::keep(std::string text) {
    // Counted while any client still holds it.
    std::shared_ptr<std::atomic<size_t>> live = live_;
    // Read before the text is moved away, and kept by the deleter so that it takes off exactly
    // what was added. The deleter also holds the counter itself, so a buffer may outlive the
    // service.
    const size_t size = text.size();
    *live += size;
    return std::shared_ptr<const std::string>(new std::string(std::move(text)), [live, size](const std::string* t) {
        *live -= size;
        delete t;
    });
}

void Service::refresh() {
    // Read before the copy is made: if the generation goes from 5 to 6 meanwhile, the copy is
    // marked 5 and the next call takes a new one.
    const uint64_t now = generation_;
    if (snapshotGeneration_ == now) return;
    std::vector<Snapshot> all;
    {
        // Rows and counters are taken under one lock so that they belong together; the old rows
        // are freed after it is released.
        std::lock_guard<std::mutex> guard(lock_);
        all = fleet_.snapshots();
        counters_ = fleet_.counters();
    }
    snapshot_ = std::move(all);
    snapshotMs_ = udp::nowMs();
    snapshotUnix_ = unixNow();
    snapshotGeneration_ = now;
}

HttpResponse Service::serve(Cached& cached, bool gzip, const char* type,
                            const std::function<std::string()>& render) {
    // Over the budget, an entry that has a text keeps it along with its old generation, so a later
    // request tries again. An entry without a text is rendered all the same.
    const bool overBudget = live_->load() > options_.documentBudget && cached.plain;
    if (cached.generation != generation_ && !overBudget) {
        refresh();
        cached.generation = snapshotGeneration_;
        cached.plain = keep(render());
        // The compressed form belongs to the text just replaced; it is made again when a client
        // next asks for gzip.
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

// The handlers keep this object's address, so it must outlive their use by the server.
void Service::install(HttpServer& server) {
    if (options_.metrics)
        server.route("/metrics", [this](const HttpRequest& request) {
            return serve(metrics_, request.gzip, "text/plain; version=0.0.4; charset=utf-8", [this] {
                std::string text = prometheusText(snapshot_, snapshotMs_, options_.silenceMs, counters_,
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
        // The reference must be taken after the clearing above, which would leave it dangling.
        // Clients still being sent a cleared text hold their own share of it.
        Cached& cached = pages_[keyOf("/api/fleet", request.args)];
        return serve(cached, request.gzip, "application/json", [this, &q] {
            auto histories = [this](const std::vector<const Snapshot*>& shown) {
                std::vector<History> out;
                out.reserve(shown.size());
                // The mutex is not recursive: refresh has let go of it before rendering starts, so
                // it can be taken here, once for all the rows shown.
                std::lock_guard<std::mutex> guard(lock_);
                for (const Snapshot* s : shown) out.push_back(fleet_.history(*s, snapshotUnix_));
                return out;
            };
            return fleetJson(snapshot_, histories, snapshotMs_, snapshotUnix_, options_.silenceMs, options_.thresholds, q);
        });
    });
    server.route("/api/receiver", [this](const HttpRequest& request) {
        FleetQuery q;
        std::string error;
        if (!parseQuery(request.args, q, error)) return badQuery(error);
        if (q.name.empty() && q.address.empty()) return badQuery("give name= or address=");
        refresh();
        std::string body = receiverJson(snapshot_, snapshotMs_, snapshotUnix_, options_.silenceMs,
                                        options_.thresholds, q, options_.startedUnix);
        if (body.empty()) return textResponse(404, "application/json", "{\"error\":\"unknown receiver\"}");
        return textResponse(200, "application/json", std::move(body));
    });
}

}  // namespace monitor
