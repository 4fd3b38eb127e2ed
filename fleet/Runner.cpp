#include "fleet/Runner.h"
#include "link/Files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <map>
#include <sstream>

namespace fleet {

namespace {

volatile std::sig_atomic_t noMoreStarts = 0;
int toParent = -1;  // in a worker: its pipe

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Running {
    size_t index;
    pid_t pid;
    int fd;
    std::string data;     // what came, not yet a whole line
    std::string result;   // the result's JSON line
    long long started;
    long long lockedAt = 0;
    long long criticalSince = 0;
    long long calmAt = 0;
    bool waiting = false;  // only waits: its slot is another's
};

Result unanswered(const inventory::Host& h, const std::string& status, const std::string& error) {
    return resultFor(h, status, error);
}

}  // namespace

void workerSays(const char* what) {
    if (toParent >= 0) files::writeAll(toParent, std::string("@") + what + "\n");
}

void stopStarting() { noMoreStarts = 1; }
bool stoppedStarting() { return noMoreStarts != 0; }

std::vector<Result> runAll(const std::vector<const inventory::Host*>& hosts, const RunLimits& limits,
                           const std::function<Result(const inventory::Host&)>& work,
                           const std::function<void(const Result&)>& finished) {
    std::vector<Result> results(hosts.size());
    std::vector<bool> done(hosts.size(), false);
    std::map<int, Running> running;  // by pipe
    size_t next = 0;
    const int parallel = limits.parallel > 0 ? limits.parallel : 1;
    int waiting = 0;  // workers that only wait
    auto finish = [&](size_t index, Result r) {
        results[index] = std::move(r);
        done[index] = true;
        finished(results[index]);
    };
    while (next < hosts.size() || !running.empty()) {
        std::string halted = stoppedStarting() ? "the run was interrupted" : limits.halt ? limits.halt() : "";
        while (next < hosts.size() && static_cast<int>(running.size()) - waiting < parallel &&
               static_cast<int>(running.size()) < parallel * kWaitersPerSlot && halted.empty()) {
            const size_t index = next++;
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                finish(index, unanswered(*hosts[index], "failed", std::string("no pipe: ") + std::strerror(errno)));
                continue;
            }
            const pid_t pid = ::fork();
            if (pid < 0) {
                ::close(fds[0]);
                ::close(fds[1]);
                finish(index, unanswered(*hosts[index], "failed", std::string("no worker: ") + std::strerror(errno)));
                continue;
            }
            if (pid == 0) {
                // The worker: its human output goes nowhere, its result to the pipe.
                // Interrupts go to the parent, which starts no new worker;
                // a worker is never stopped half-way but by its deadline.
                ::signal(SIGINT, SIG_IGN);
                ::signal(SIGTERM, SIG_IGN);
                const int null = ::open("/dev/null", O_RDWR);
                ::dup2(null, STDIN_FILENO);
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
                for (const auto& [fd, other] : running) ::close(fd);
                toParent = fds[1];
                const long long start = nowMs();
                Result r = work(*hosts[index]);
                r.seconds = (nowMs() - start) / 1000.0;
                files::writeAll(fds[1], toJson(r, true).dump() + "\n");
                ::_exit(0);
            }
            ::close(fds[1]);
            Running r;
            r.index = index;
            r.pid = pid;
            r.fd = fds[0];
            r.started = nowMs();
            running[fds[0]] = r;
        }
        if (running.empty()) {
            // Nothing runs and nothing may start: the rest are not attempted.
            for (; next < hosts.size(); ++next)
                finish(next, unanswered(*hosts[next], "not_attempted", halted));
            break;
        }
        std::vector<pollfd> polls;
        for (const auto& [fd, r] : running) polls.push_back({fd, POLLIN, 0});
        ::poll(polls.data(), polls.size(), 100);
        const long long now = nowMs();
        for (const pollfd& p : polls) {
            Running& r = running[p.fd];
            bool ended = false;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[65536];
                const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
                if (n > 0 && r.data.size() + r.result.size() < (64u << 20))
                    r.data.append(buffer, static_cast<size_t>(n));
                else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                    ended = true;
                // Whole lines: what the worker says, then its result.
                for (size_t end; (end = r.data.find('\n')) != std::string::npos; r.data.erase(0, end + 1)) {
                    const std::string line = r.data.substr(0, end);
                    if (line == "@locked" && r.lockedAt == 0) r.lockedAt = now;
                    else if (line == "@critical") r.criticalSince = now;
                    else if (line == "@calm") r.criticalSince = 0, r.calmAt = now;
                    else if (line == "@waiting" && !r.waiting) r.waiting = true, ++waiting;
                    else if (line == "@working" && r.waiting) r.waiting = false, --waiting;
                    else if (!line.empty() && line[0] == '{') r.result = line;
                }
            }
            // The deadline counts from the lock, never cuts a change short
            // (that has a bound of its own), and leaves a settled worker the
            // moment it needs to report.
            const auto ms = [](double seconds) { return static_cast<long long>(seconds * 1000); };
            long long deadline = r.lockedAt != 0 ? r.lockedAt + ms(limits.deadlineSeconds)
                                                 : r.started + ms(limits.beforeLockSeconds + limits.deadlineSeconds);
            if (r.criticalSince != 0) deadline = std::max(deadline, r.criticalSince + ms(limits.criticalSeconds));
            if (r.calmAt != 0) deadline = std::max(deadline, r.calmAt + 5000);
            Result result;
            if (ended) {
                int status = 0;
                ::waitpid(r.pid, &status, 0);
                if (r.result.empty() && !r.data.empty() && r.data[0] == '{') r.result = r.data;
                const nlohmann::json j = nlohmann::json::parse(r.result, nullptr, false);
                if (j.is_object()) {
                    result = fromJson(j);
                } else {
                    result = unanswered(*hosts[r.index], "failed", "the worker ended without a result");
                }
            } else if (now >= deadline) {
                ::kill(r.pid, SIGKILL);
                ::waitpid(r.pid, nullptr, 0);
                std::ostringstream seconds;
                seconds << limits.deadlineSeconds;
                std::string why = "stopped at the deadline of " + seconds.str() + " s";
                if (r.lockedAt == 0) why += " before its lock was held";
                if (limits.stoppedAt) {
                    const std::string stage = limits.stoppedAt(*hosts[r.index]);
                    if (!stage.empty()) why += "; " + stage;
                }
                result = unanswered(*hosts[r.index], "failed", why);
                result.seconds = (now - r.started) / 1000.0;
                ended = true;
            }
            if (!ended) continue;
            const size_t index = r.index;
            if (r.waiting) --waiting;
            ::close(p.fd);
            running.erase(p.fd);
            finish(index, std::move(result));
        }
    }
    return results;
}

}  // namespace fleet
