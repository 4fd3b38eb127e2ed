#include "fleet/Runner.h"
#include "link/Files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace fleet {

namespace {

volatile std::sig_atomic_t noMoreStarts = 0;
int toParent = -1;  // in a worker: its socket

long long nowMs() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so deadlines and durations stay
    // right.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// In a worker: a line from the parent (at most 31 characters), or false
// when its socket closed.
bool lineFromParent(int fd, std::string& line) {
    line.clear();
    // Waited for in poll, not in read: the parent reading what this worker
    // wrote then wakes it only when a line is there (a reader of the socket
    // is woken at every read of the other side).
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    char c;
    while (line.size() < 32) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

// In a worker: the next receiver's place, or false when the parent is done
// with it (its socket closed) or says something else.
bool nextIndex(int fd, size_t& index) {
    std::string line;
    if (!lineFromParent(fd, line) || line.empty() || line.find_first_not_of("0123456789") != std::string::npos)
        return false;
    index = static_cast<size_t>(std::strtoull(line.c_str(), nullptr, 10));
    return true;
}

// Tells a worker its next receiver; false when it is gone (never a SIGPIPE,
// whatever the program does with that signal).
bool tell(int fd, const std::string& text) {
    for (size_t sent = 0; sent < text.size();) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void workerSays(const char* what) {
    if (toParent >= 0) files::writeAll(toParent, std::string("@") + what + "\n");
}

bool flushFilesystem(const std::string& path) {
    std::string answer, error;
    if (toParent < 0) return files::syncFilesystem(path, error);
    return files::writeAll(toParent, "@flush\n") && lineFromParent(toParent, answer) && answer == "flushed";
}

void stopStarting() { noMoreStarts = 1; }
bool stoppedStarting() { return noMoreStarts != 0; }

Workers::Workers(std::vector<const inventory::Host*> hosts, Work work)
    : hosts_(std::move(hosts)), work_(std::move(work)), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

Workers::~Workers() {
    if (epoll_ >= 0) ::close(epoll_);
    // Every idle worker is told at once, then waited for: they end side by
    // side. The helpers that forked them first, so that every worker is this
    // process's own child by then.
    for (const auto& [fd, w] : workers_) ::close(fd);
    for (pid_t pid : leaving_) ::waitpid(pid, nullptr, 0);
    for (const auto& [fd, w] : workers_)
        if (w.pid > 0) ::waitpid(w.pid, nullptr, 0);
}

void Workers::serve(int fd) {
    // The worker: its human output goes nowhere, its results to the socket.
    // Interrupts go to the parent, which starts no new receiver; a worker is
    // never stopped half-way but by its deadline.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
    for (const auto& [other, w] : workers_) ::close(other);
    if (epoll_ >= 0) ::close(epoll_);
    toParent = fd;
    // Forked by a helper: the parent learns who it is from itself.
    if (!files::writeAll(fd, "@pid " + std::to_string(::getpid()) + "\n")) ::_exit(0);
    size_t index = 0;
    while (nextIndex(fd, index) && index < hosts_.size()) {
        const long long start = nowMs();
        Result r = work_(*hosts_[index]);
        r.seconds = static_cast<double>(nowMs() - start) / 1000.0;
        if (!files::writeAll(fd, toJson(r, true).dump() + "\n")) break;
    }
    ::_exit(0);
}

bool Workers::introduced(Worker& w) {
    char buffer[64];
    const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
    if (n <= 0) return n < 0 && (errno == EINTR || errno == EAGAIN);
    w.data.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = w.data.find('\n')) != std::string::npos; w.data.erase(0, end + 1)) {
        if (w.pid > 0 || w.data.compare(0, 5, "@pid ") != 0) return false;
        w.pid = std::atoi(w.data.c_str() + 5);
    }
    return w.data.size() < 32;
}

size_t Workers::spawnSome(size_t count, std::string& error) {
    // The workers' sockets are made here and usable at once (a receiver told
    // before its worker runs waits in the socket); the processes are forked
    // by one short-lived helper, so that this process forks once a batch,
    // not once a worker. When the helper ends, its children are this
    // process's (it is their subreaper; where it cannot be, they are the
    // system's, which reaps them).
    if (!subreaper_) subreaper_ = true, ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<int> made, theirs;  // the parent's end of each new socket, and the worker's
    for (size_t i = 0; i < count; ++i) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            error = std::string("no socket for a worker: ") + std::strerror(errno);
            break;
        }
        // The parent waits for what its workers say in one epoll set.
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.fd = fds[0];
        if (epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fds[0], &watch) != 0) {
            error = std::string("no worker: ") + std::strerror(epoll_ < 0 ? EMFILE : errno);
            ::close(fds[0]);
            ::close(fds[1]);
            break;
        }
        workers_[fds[0]].fd = fds[0];
        made.push_back(fds[0]);
        theirs.push_back(fds[1]);
    }
    if (made.empty()) return 0;
    const pid_t helper = ::fork();
    if (helper == 0) {
        // A worker the helper cannot fork ends its socket unsaid: the parent
        // then knows it never took its receiver.
        for (size_t i = 0; i < theirs.size(); ++i) {
            const pid_t pid = ::fork();
            if (pid < 0) break;
            if (pid == 0) {
                for (size_t j = 0; j < theirs.size(); ++j)
                    if (j != i) ::close(theirs[j]);
                serve(theirs[i]);
            }
        }
        ::_exit(0);
    }
    for (int fd : theirs) ::close(fd);
    if (helper < 0) {
        error = std::string("no worker: ") + std::strerror(errno);
        for (int fd : made) end(fd, false);
        return 0;
    }
    leaving_.push_back(helper);  // reaped with the workers that left
    forked_ += made.size();
    return made.size();
}

void Workers::end(int fd, bool kill) {
    auto it = workers_.find(fd);
    if (it == workers_.end()) return;
    // An idle worker leaves when its socket closes; it is reaped later, so
    // that the run does not wait for its exit. One that never said who it is
    // never ran.
    const pid_t pid = it->second.pid;
    if (kill && pid > 0) ::kill(pid, SIGKILL);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    if (pid > 0) leaving_.push_back(pid);
    workers_.erase(it);
    // Reaped when gone; kept while running or while its helper still has it.
    leaving_.erase(std::remove_if(leaving_.begin(), leaving_.end(),
                                  [](pid_t p) {
                                      const pid_t r = ::waitpid(p, nullptr, WNOHANG);
                                      return r > 0 || (r < 0 && errno != ECHILD);
                                  }),
                   leaving_.end());
}

std::vector<Result> Workers::run(size_t first, size_t last, const RunLimits& limits,
                                 const std::function<void(const Result&)>& finished) {
    last = std::min(last, hosts_.size());
    first = std::min(first, last);
    std::vector<Result> results(last - first);
    size_t next = first;
    // Receivers told ahead to a worker that went before it took them: they go first.
    std::vector<size_t> returned;
    const auto haveNext = [&] { return next < last || !returned.empty(); };
    const auto takeNext = [&] {
        if (returned.empty()) return next++;
        const size_t index = returned.back();
        returned.pop_back();
        return index;
    };
    const int parallel = limits.parallel > 0 ? limits.parallel : 1;
    int busy = 0, waiting = 0;  // workers with a receiver, and those of them that only wait
    // Workers that only wait cost nothing but a process: a phase may have
    // one each, up to kMostWorkers, however few may work at once.
    const int most = std::max(parallel * kWaitersPerSlot,
                              static_cast<int>(std::min<size_t>(last - first, static_cast<size_t>(kMostWorkers))));
    auto finish = [&](size_t index, Result r) {
        results[index - first] = std::move(r);
        finished(results[index - first]);
    };
    auto idle = [&]() -> Worker* {
        for (auto& [fd, w] : workers_)
            if (!w.busy) return &w;
        return nullptr;
    };
    bool idleWork = static_cast<bool>(limits.idle);  // there may be some
    long long sweptAt = nowMs();
    while (haveNext() || busy > 0) {
        const std::string halted = stoppedStarting() ? "the run was interrupted" : limits.halt ? limits.halt() : "";
        while (haveNext() && busy - waiting < parallel && busy < most && halted.empty()) {
            const size_t index = takeNext();
            // An idle worker takes it, or a new one; a worker that is gone
            // before it took the receiver is replaced (the receiver was not touched).
            std::string error;
            Worker* w = nullptr;
            for (int tries = 0; tries < 2 && w == nullptr; ++tries) {
                w = idle();
                if (w == nullptr) {
                    // As many as can start now, forked together.
                    const int room = std::max(1, std::min(parallel - (busy - waiting), most - busy));
                    if (spawnSome(std::min(last - index, static_cast<size_t>(room)), error) > 0) w = idle();
                }
                if (w == nullptr) break;
                if (!tell(w->fd, std::to_string(index) + "\n")) {
                    end(w->fd, true);
                    w = nullptr;
                    error = "the worker ended before it took the receiver";
                }
            }
            if (w == nullptr) {
                finish(index, resultFor(*hosts_[index], "failed", error));
                continue;
            }
            w->busy = true;
            w->served++;
            w->begin(index, nowMs());
            w->told = false;
            ++busy;
        }
        // Each busy worker knows its next receiver, within its share.
        if (limits.tellAhead && halted.empty())
            for (auto& [fd, w] : workers_) {
                if (!haveNext()) break;
                if (!w.busy || w.told || w.served >= kReceiversPerWorker) continue;
                const size_t index = takeNext();
                if (!tell(fd, std::to_string(index) + "\n")) {
                    returned.push_back(index);
                    continue;
                }
                w.told = true;
                w.next = index;
                w.served++;
            }
        if (busy == 0) {
            // Nothing runs and nothing may start: the rest are not attempted.
            while (haveNext()) {
                const size_t index = takeNext();
                finish(index, resultFor(*hosts_[index], "not_attempted", halted));
            }
            break;
        }
        // Work that can wait is done while the workers are quiet (in a lock wait, say).
        epoll_event events[64];
        int ready = ::epoll_wait(epoll_, events, 64, idleWork ? 5 : 100);
        if (ready < 0) ready = 0;
        if (ready == 0 && idleWork) idleWork = limits.idle();
        const long long now = nowMs();
        std::vector<int> flushing;  // workers that wait for a flush
        // What a busy worker said (when `readable`), its result, its end or its deadline.
        auto look = [&](int fd, bool readable) {
            Worker& w = workers_[fd];
            bool ended = false;
            if (readable) {
                char buffer[65536];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0 && w.data.size() < (64u << 20))
                    w.data.append(buffer, static_cast<size_t>(n));
                else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                    ended = true;
            }
            // Result after result while it goes on with the receivers it was told ahead.
            for (;;) {
                std::string line;  // its result
                // Whole lines: what the worker says, then its result.
                for (size_t end; line.empty() && (end = w.data.find('\n')) != std::string::npos;
                     w.data.erase(0, end + 1)) {
                    const std::string said = w.data.substr(0, end);
                    if (said.compare(0, 5, "@pid ") == 0) w.pid = w.pid > 0 ? w.pid : std::atoi(said.c_str() + 5);
                    else if (said == "@locked" && w.lockedAt == 0) w.lockedAt = now;
                    else if (said == "@critical") w.criticalSince = now;
                    else if (said == "@calm") w.criticalSince = 0, w.calmAt = now;
                    else if (said == "@waiting" && !w.waiting) w.waiting = true, ++waiting;
                    else if (said == "@working" && w.waiting) w.waiting = false, --waiting;
                    else if (said == "@flush") flushing.push_back(fd);
                    else if (!said.empty() && said[0] == '{') line = said;
                }
                // The deadline counts from the lock, never cuts a change short
                // (that has a bound of its own), and leaves a settled worker the
                // moment it needs to report.
                const auto ms = [](double seconds) { return static_cast<long long>(seconds * 1000); };
                long long deadline = w.lockedAt != 0 ? w.lockedAt + ms(limits.deadlineSeconds)
                                                     : w.started + ms(limits.beforeLockSeconds + limits.deadlineSeconds);
                if (w.criticalSince != 0) deadline = std::max(deadline, w.criticalSince + ms(limits.criticalSeconds));
                if (w.calmAt != 0) deadline = std::max(deadline, w.calmAt + 5000);
                Result result;
                bool retire = false, kill = true;  // the worker goes; stopped first
                if (!line.empty()) {
                    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
                    result = j.is_object() ? fromJson(j)
                                           : resultFor(*hosts_[w.index], "failed", "the worker's result could not be read");
                    // One that said more than a result is not trusted again
                    // (what follows is its next receiver's when it was told one).
                    kill = !j.is_object() || (!w.data.empty() && !w.told);
                    retire = kill || (w.served >= kReceiversPerWorker && !w.told);
                } else if (ended) {
                    result = resultFor(*hosts_[w.index], "failed",
                                       w.pid > 0 ? "the worker ended without a result" : "no worker could be started for it");
                    retire = true;
                } else if (now >= deadline) {
                    std::ostringstream seconds;
                    seconds << limits.deadlineSeconds;
                    std::string why = "stopped at the deadline of " + seconds.str() + " s";
                    if (w.lockedAt == 0) why += " before its lock was held";
                    if (limits.stoppedAt) {
                        const std::string stage = limits.stoppedAt(*hosts_[w.index]);
                        if (!stage.empty()) why += "; " + stage;
                    }
                    result = resultFor(*hosts_[w.index], "failed", why);
                    result.seconds = static_cast<double>(now - w.started) / 1000.0;
                    retire = true;
                } else {
                    return;
                }
                const size_t index = w.index;
                if (w.waiting) --waiting;
                w.waiting = false;
                if (!retire && w.told) {
                    // On to the receiver it was told ahead, at once.
                    w.told = false;
                    w.begin(w.next, now);
                    finish(index, std::move(result));
                    idleWork = static_cast<bool>(limits.idle);
                    continue;
                }
                // One told ahead that the worker will not take goes to another.
                if (w.told) returned.push_back(w.next);
                w.told = false;
                --busy;
                w.busy = false;
                // A worker that ended, was stopped, said more than a result or
                // served its share is replaced when one is needed.
                if (retire) end(fd, kill);
                finish(index, std::move(result));
                idleWork = static_cast<bool>(limits.idle);
                return;
            }
        };
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            const auto it = workers_.find(fd);
            if (it == workers_.end()) continue;
            // An idle worker says who it is and nothing else: one that says
            // more, or ends, goes.
            if (!it->second.busy) {
                if (!introduced(it->second)) end(fd, true);
            } else {
                look(fd, true);
            }
        }
        // Every deadline is looked at a few times a second, and when all is quiet.
        if (ready == 0 || now - sweptAt >= 100) {
            sweptAt = now;
            std::vector<int> running;
            for (const auto& [fd, w] : workers_)
                if (w.busy) running.push_back(fd);
            for (int fd : running) look(fd, false);
        }
        // One flush for every worker that asked (those still there).
        if (!flushing.empty()) {
            const bool flushed = limits.flush && limits.flush();
            for (int fd : flushing) {
                const auto it = workers_.find(fd);
                if (it != workers_.end() && it->second.busy) tell(fd, flushed ? "flushed\n" : "unflushed\n");
            }
        }
    }
    return results;
}

}  // namespace fleet
