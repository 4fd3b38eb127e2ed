// The parallel runner: one worker process per receiver (fork), at most
// `parallel` at a time, each reporting its Result as JSON over a pipe. The
// parent never reads a worker's human output (its standard output and
// error go to /dev/null) and stops a worker that passes its deadline.
#pragma once

#include <functional>
#include <vector>

#include "fleet/Result.h"
#include "inventory/Inventory.h"

namespace fleet {

struct RunLimits {
    int parallel = 16;
    double deadlineSeconds = 60;
    // Asked before each start: a reason to start no new worker (the ones
    // running finish; the rest are not_attempted with it), or "" to go on.
    std::function<std::string()> halt;
};

// Runs `work` for each host in a worker of its own; `finished` is called in
// the parent as each result arrives, in the order they finish. Returns the
// results in the hosts' order.
std::vector<Result> runAll(const std::vector<const inventory::Host*>& hosts, const RunLimits& limits,
                           const std::function<Result(const inventory::Host&)>& work,
                           const std::function<void(const Result&)>& finished);

// Set (from a signal handler) to start no new worker; the ones running finish.
void stopStarting();
bool stoppedStarting();

}  // namespace fleet
