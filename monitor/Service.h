// What the monitor serves over HTTP, rendered at most once per interval
// from a snapshot of the table (taken under the table's lock, rendered
// without it) into immutable buffers that every client is sent from.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/Fleet.h"
#include "monitor/Http.h"

namespace monitor {

struct ServiceOptions {
    bool metrics = true;     // serve /metrics
    bool named = false;      // an inventory is read: name, group and expected labels
    long long silenceMs = 10000;
    Thresholds thresholds;
    double startedUnix = 0;
    // The bytes of rendered documents alive at once (clients still being
    // sent old ones included); beyond it the newest is served again.
    size_t documentBudget = 32u << 20;
};

class Service {
public:
    Service(Fleet& fleet, std::mutex& lock, ServiceOptions options, std::function<uint64_t()> droppedLines);
    // The routes: /, /fleet, /api/fleet, /api/receiver and, with metrics, /metrics.
    void install(HttpServer& server);
    // A new interval: what is served next is rendered again.
    void nextInterval() { ++generation_; }
    // Bytes of rendered documents alive now.
    size_t documentBytes() const { return live_->load(); }

private:
    struct Cached {
        uint64_t generation = 0;
        std::shared_ptr<const std::string> plain, gzip;
    };
    void refresh();
    std::shared_ptr<const std::string> keep(std::string text);
    HttpResponse serve(Cached& cached, bool gzip, const char* type, const std::function<std::string()>& render);

    Fleet& fleet_;
    std::mutex& lock_;
    ServiceOptions options_;
    std::function<uint64_t()> droppedLines_;
    std::atomic<uint64_t> generation_{1};
    std::shared_ptr<std::atomic<size_t>> live_ = std::make_shared<std::atomic<size_t>>(0);
    // Used by the HTTP thread only.
    uint64_t snapshotGeneration_ = 0;
    std::vector<Snapshot> snapshot_;
    FleetCounters counters_;
    long long snapshotMs_ = 0;
    double snapshotUnix_ = 0;
    Cached metrics_;
    std::map<std::string, Cached> pages_;
};

}  // namespace monitor
