// The parallel runner: one worker process per receiver (fork), at most
// `parallel` at work at a time, each reporting its Result as JSON over a
// pipe. A worker that only waits (for its receiver's lock after a retune)
// gives its slot to the next receiver, up to kWaitersPerSlot times as many
// workers in all, so that a batch is one wave. The parent never reads a
// worker's human output (its standard output and error go to /dev/null) and
// stops a worker that passes its deadline.
#pragma once

#include <functional>
#include <vector>

#include "fleet/Result.h"
#include "inventory/Inventory.h"

namespace fleet {

constexpr int kWaitersPerSlot = 4;

struct RunLimits {
    int parallel = 16;
    // A worker's time once its receiver's lock is held (it says so); before
    // that it may take `beforeLockSeconds` (the login and the lock wait).
    double deadlineSeconds = 60;
    double beforeLockSeconds = 180;
    // A worker is never stopped between a write to its receiver and its
    // settlement (it says when it enters and leaves that), unless that
    // lasts longer than this.
    double criticalSeconds = 300;
    // Asked before each start: a reason to start no new worker (the ones
    // running finish; the rest are not_attempted with it), or "" to go on.
    std::function<std::string()> halt;
    // What a worker stopped at its deadline had done (the journal's stage), for its report.
    std::function<std::string(const inventory::Host&)> stoppedAt;
};

// Runs `work` for each host in a worker of its own; `finished` is called in
// the parent as each result arrives, in the order they finish. Returns the
// results in the hosts' order.
std::vector<Result> runAll(const std::vector<const inventory::Host*>& hosts, const RunLimits& limits,
                           const std::function<Result(const inventory::Host&)>& work,
                           const std::function<void(const Result&)>& finished);

// In a worker: tells the parent that the receiver's lock is held ("locked"),
// that a change is being written and settled ("critical") or that it is
// settled ("calm"), that it only waits ("waiting") or works again ("working").
void workerSays(const char* what);

// In a worker: while one lives, the worker says it only waits (its slot
// goes to another receiver), and that it works again when it goes.
struct OnlyWaiting {
    OnlyWaiting() { workerSays("waiting"); }
    ~OnlyWaiting() { workerSays("working"); }
    OnlyWaiting(const OnlyWaiting&) = delete;
    OnlyWaiting& operator=(const OnlyWaiting&) = delete;
};

// Set (from a signal handler) to start no new worker; the ones running finish.
void stopStarting();
bool stoppedStarting();

}  // namespace fleet
