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

// The table as every output of an interval shows it: taken once per
// interval under the table's lock, then shared read-only by the HTTP
// documents and the SNMP subagent, whatever thread asks.
struct Taken {
    uint64_t generation = 0;
    std::vector<Snapshot> receivers;
    FleetCounters counters;
    long long ms = 0;   // monotonic clock when it was taken
    double unix = 0;    // wall clock when it was taken
};

class Snapshots {
public:
    Snapshots(Fleet& fleet, std::mutex& lock) : fleet_(fleet), lock_(lock) {}
    // A new interval: the next one asked for is taken afresh, and the last
    // is let go (it lives on only while someone still holds it).
    void nextInterval();
    uint64_t generation() const { return generation_; }
    // This interval's.
    std::shared_ptr<const Taken> current();
    Fleet& fleet() { return fleet_; }
    std::mutex& lock() { return lock_; }

private:
    Fleet& fleet_;
    std::mutex& lock_;
    std::atomic<uint64_t> generation_{1};
    std::mutex mine_;
    std::shared_ptr<const Taken> taken_;
};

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
    Service(Snapshots& snapshots, ServiceOptions options, std::function<uint64_t()> droppedLines);
    // The routes: /, /fleet, /api/fleet, /api/receiver and, with metrics, /metrics.
    void install(HttpServer& server);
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

    Snapshots& snapshots_;
    ServiceOptions options_;
    std::function<uint64_t()> droppedLines_;
    std::shared_ptr<std::atomic<size_t>> live_ = std::make_shared<std::atomic<size_t>>(0);
    // Used by the HTTP thread only: the snapshot being rendered.
    std::shared_ptr<const Taken> taken_ = std::make_shared<const Taken>();
    Cached metrics_;
    std::map<std::string, Cached> pages_;
};

}  // namespace monitor
