// The parallel runner: a pool of worker processes (fork), each taking
// receivers one after another, at most `parallel` at work at a time, each
// reporting a receiver's Result as a JSON line over its socket. A worker
// that only waits (for its receiver's lock after a retune) gives its slot to
// the next receiver, up to kWaitersPerSlot times as many workers in all or
// the whole phase (at most kMostWorkers), so that a batch is one wave. The workers outlive a phase, so that a rollout's
// batches do not fork again; a worker serves kReceiversPerWorker receivers
// and is then replaced, and one that dies or passes its deadline costs only
// its receiver. The parent never reads a worker's human output (its standard
// output and error go to /dev/null).
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fleet/Result.h"
#include "inventory/Inventory.h"

namespace fleet {

constexpr int kWaitersPerSlot = 4;
constexpr int kMostWorkers = 512;
constexpr int kReceiversPerWorker = 64;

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
    // Asked before each start: a reason to start no new receiver (the ones
    // running finish; the rest are not_attempted with it), or "" to go on.
    std::function<std::string()> halt;
    // What a worker stopped at its deadline had done (the journal's stage), for its report.
    std::function<std::string(const inventory::Host&)> stoppedAt;
    // Flushes the filesystem of the run's journal when workers ask (flushFilesystem).
    std::function<bool()> flush;
    // Does a little of the work that can wait, when no worker has said
    // anything for a few milliseconds; false when none is left.
    std::function<bool()> idle;
    // A worker is told its next receiver while it works on one, so that it
    // goes on without waiting for the parent: for work that changes nothing,
    // where nothing decides between receivers whether the next may start
    // (after an interrupt a worker still does the one it was told).
    bool tellAhead = false;
};

class Workers {
public:
    using Work = std::function<Result(const inventory::Host&)>;
    // Workers running `work` (which must leave no session open behind it)
    // for receivers of `hosts`, named to a worker by their place there: a
    // worker may be forked before a later phase is chosen.
    Workers(std::vector<const inventory::Host*> hosts, Work work);
    // Ends the workers (each finishes nothing: they are all idle by then).
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Runs the work for hosts [first, last); `finished` is called in the
    // parent as each result arrives, in the order they finish. Returns the
    // results in the hosts' order.
    std::vector<Result> run(size_t first, size_t last, const RunLimits& limits,
                            const std::function<void(const Result&)>& finished);

    // How many worker processes were forked so far.
    size_t forked() const { return forked_; }

private:
    struct Worker {
        pid_t pid = -1;    // as the worker says (forked by a helper)
        int fd = -1;       // the parent's end of its socket
        int served = 0;    // receivers given to it
        bool busy = false;
        size_t index = 0;  // its receiver, while busy
        std::string data;  // what came, not yet a whole line
        long long started = 0, lockedAt = 0, criticalSince = 0, calmAt = 0;
        bool waiting = false;  // only waits: its slot is another's
        bool told = false;     // told its next receiver already (tellAhead)
        size_t next = 0;       // that one
        // Starts on receiver `i` at `now`: its clocks from there.
        void begin(size_t i, long long now) {
            index = i;
            started = now;
            lockedAt = criticalSince = calmAt = 0;
            waiting = false;
        }
    };
    std::vector<const inventory::Host*> hosts_;
    Work work_;
    std::map<int, Worker> workers_;  // by the parent's end of the socket
    std::vector<pid_t> leaving_;     // told to go, not yet reaped
    int epoll_ = -1;                 // every worker's socket, for what they say
    size_t forked_ = 0;
    bool subreaper_ = false;  // asked to take its helpers' children
    // Starts up to `count` workers at once; how many, with the reason when fewer.
    size_t spawnSome(size_t count, std::string& error);
    // Reads what an idle worker said: its process id alone is allowed.
    bool introduced(Worker& w);
    void end(int fd, bool kill);
    [[noreturn]] void serve(int fd);
};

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

// Flushes the filesystem that holds `path` to disk. In a worker, the parent
// does it: once for all the workers that ask while it flushes or before it
// looks (each waits for the answer), not once a file.
bool flushFilesystem(const std::string& path);

// Set (from a signal handler) to start no new worker; the ones running finish.
void stopStarting();
bool stoppedStarting();

}  // namespace fleet
