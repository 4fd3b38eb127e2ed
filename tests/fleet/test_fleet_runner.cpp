// The worker pool: receivers taken one after another by few processes,
// across phases; a worker that dies or passes its deadline costs only its
// receiver; a halt leaves the rest not attempted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fleet/Runner.h"

namespace {

struct Site {
    std::vector<inventory::Host> hosts;
    std::vector<const inventory::Host*> pointers;
    explicit Site(size_t n) : hosts(n) {
        for (size_t i = 0; i < n; ++i) {
            hosts[i].name = "rx-" + std::to_string(i);
            hosts[i].address = "127.0.0.1";
        }
        for (const inventory::Host& h : hosts) pointers.push_back(&h);
    }
};

// The worker's process id, as its result's only note.
fleet::Result byPid(const inventory::Host& h) {
    fleet::Result r = fleet::resultFor(h, "ok");
    r.notes.push_back(std::to_string(::getpid()));
    return r;
}

}  // namespace

TEST(FleetRunner, FewWorkersServeEveryPhaseAndAreReplacedAfterTheirShare) {
    // Told one receiver at a time, and told the next while on one.
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "told ahead" : "one at a time");
        Site site(200);
        fleet::Workers workers(site.pointers, byPid);
        fleet::RunLimits limits;
        limits.parallel = 4;
        limits.tellAhead = ahead;
        std::map<std::string, std::set<int>> phasesOfPid;  // which phases each worker served
        std::map<std::string, int> servedBy;
        const std::vector<std::pair<size_t, size_t>> phases = {{0, 1}, {1, 21}, {21, 200}};
        size_t finished = 0;
        for (size_t phase = 0; phase < phases.size(); ++phase) {
            const std::vector<fleet::Result> results =
                workers.run(phases[phase].first, phases[phase].second, limits, [&](const fleet::Result&) { ++finished; });
            ASSERT_EQ(results.size(), phases[phase].second - phases[phase].first);
            for (size_t i = 0; i < results.size(); ++i) {
                const fleet::Result& r = results[i];
                EXPECT_EQ(r.name, site.hosts[phases[phase].first + i].name);  // in the hosts' order
                ASSERT_EQ(r.status, "ok") << r.error;
                ASSERT_EQ(r.notes.size(), 1u);
                phasesOfPid[r.notes[0]].insert(static_cast<int>(phase));
                ++servedBy[r.notes[0]];
            }
        }
        EXPECT_EQ(finished, 200u);
        // Not a process per receiver: at most four at a time, each replaced
        // after its share.
        EXPECT_LE(workers.forked(), 4u + 200u / fleet::kReceiversPerWorker);
        EXPECT_EQ(servedBy.size(), workers.forked());
        bool acrossPhases = false;
        for (const auto& [pid, count] : servedBy) {
            EXPECT_LE(count, fleet::kReceiversPerWorker) << pid;
            acrossPhases = acrossPhases || phasesOfPid[pid].size() > 1;
        }
        EXPECT_TRUE(acrossPhases) << "a phase forked its own workers";
    }
}

TEST(FleetRunner, AWorkerThatDiesOrHangsCostsOnlyItsReceiver) {
    // The receiver a dead or stopped worker was told ahead goes to another.
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "told ahead" : "one at a time");
        Site site(12);
        fleet::Workers workers(site.pointers, [](const inventory::Host& h) {
            if (h.name == "rx-3") ::_exit(3);  // a crash half-way
            if (h.name == "rx-7") ::sleep(30);  // past its deadline
            return byPid(h);
        });
        fleet::RunLimits limits;
        limits.parallel = 2;
        limits.deadlineSeconds = 0.3;
        limits.beforeLockSeconds = 0;
        limits.stoppedAt = [](const inventory::Host& h) { return "stage of " + h.name; };
        limits.tellAhead = ahead;
        const std::vector<fleet::Result> results = workers.run(0, 12, limits, [](const fleet::Result&) {});
        ASSERT_EQ(results.size(), 12u);
        for (size_t i = 0; i < results.size(); ++i) {
            const fleet::Result& r = results[i];
            if (i == 3) {
                EXPECT_EQ(r.status, "failed");
                EXPECT_EQ(r.error, "the worker ended without a result");
            } else if (i == 7) {
                EXPECT_EQ(r.status, "failed");
                EXPECT_EQ(r.error, "stopped at the deadline of 0.3 s before its lock was held; stage of rx-7");
            } else {
                EXPECT_EQ(r.status, "ok") << r.name << ": " << r.error;
            }
        }
    }
}

TEST(FleetRunner, AHaltLeavesTheRestNotAttempted) {
    Site site(20);
    fleet::Workers workers(site.pointers, byPid);
    fleet::RunLimits limits;
    limits.parallel = 1;
    size_t finished = 0;
    limits.halt = [&]() -> std::string { return finished >= 5 ? "enough" : ""; };
    const std::vector<fleet::Result> results =
        workers.run(0, 20, limits, [&](const fleet::Result& r) { finished += r.status == "ok"; });
    size_t ok = 0, notAttempted = 0;
    for (const fleet::Result& r : results) {
        ok += r.status == "ok";
        if (r.status == "not_attempted") {
            ++notAttempted;
            EXPECT_EQ(r.error, "enough");
        }
    }
    EXPECT_EQ(ok, 5u);
    EXPECT_EQ(notAttempted, 15u);
}

TEST(FleetRunner, WorkersThatOnlyWaitLetTheWholePhaseRunInOneWave) {
    // Forty receivers that each only wait a moment (as for a relock), two
    // at work at a time: all forty wait side by side, not two by two.
    Site site(40);
    auto ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    fleet::Workers workers(site.pointers, [&](const inventory::Host& h) {
        fleet::Result r = fleet::resultFor(h, "ok");
        const long long start = ms();
        {
            const fleet::OnlyWaiting waiting;
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        }
        r.notes = {std::to_string(start), std::to_string(ms())};
        return r;
    });
    fleet::RunLimits limits;
    limits.parallel = 2;
    const std::vector<fleet::Result> results = workers.run(0, 40, limits, [](const fleet::Result&) {});
    // The most waits going on at one moment: each start while all the
    // earlier ones have not ended yet.
    long long firstEnd = -1, lastStart = -1;
    for (const fleet::Result& r : results) {
        ASSERT_EQ(r.status, "ok") << r.error;
        ASSERT_EQ(r.notes.size(), 2u);
        const long long start = std::stoll(r.notes[0]), end = std::stoll(r.notes[1]);
        firstEnd = firstEnd < 0 ? end : std::min(firstEnd, end);
        lastStart = std::max(lastStart, start);
    }
    EXPECT_LT(lastStart, firstEnd) << "the phase ran in more than one wave";
    EXPECT_EQ(workers.forked(), 40u);
}
