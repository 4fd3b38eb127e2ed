#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>

namespace {
// In the child: the environment additions, then the program (127 when it
// cannot be run).
[[noreturn]] void execWith(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
    // putenv keeps the pointer it is given, so it gets a copy of its own. Running in the child, it
    // leaves the environment of the test program alone.
    for (const std::string& e : environment) putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and the stdio buffers inherited from the parent, which would
    // otherwise be run or written a second time.
    _exit(127);
}

// Uses the monotonic clock, so setting the system time does not move a deadline.
long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                         int timeoutMs, const std::vector<std::string>& environment) {
    ProcessResult result;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of in[1] in particular: while it held a write end itself,
        // it would never see the end of its input.
        close(in[0]); close(in[1]); close(out[0]); close(out[1]); close(err[0]); close(err[1]);
        execWith(program, args, environment);
    }
    // With these ends still open in the parent, read() would not report the end of output after
    // the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child may exit without reading its input; the write then fails with an error, handled
    // below, and no signal ends the test program. The setting applies to the whole process and
    // outlasts this call.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    } else {
        // A blocking write of a large input could wait on a child that is itself stuck on a full
        // output pipe; this way a write takes what fits and the loop goes on reading.
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    long long deadline = nowMs() + timeoutMs;
    bool outOpen = true, errOpen = true;
    // Ends when both outputs are closed, not when the child exits, so output still in the pipes is
    // not lost.
    while (outOpen || errOpen) {
        long long left = deadline - nowMs();
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd fds[3];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) { fds[n] = {out[0], POLLIN, 0}; outIdx = n++; }
        if (errOpen) { fds[n] = {err[0], POLLIN, 0}; errIdx = n++; }
        if (in[1] >= 0) { fds[n] = {in[1], POLLOUT, 0}; inIdx = n++; }
        // After an interrupted poll the next pass works out the remaining time afresh.
        if (poll(fds, n, static_cast<int>(left)) < 0) continue;
        char buffer[4096];
        // Tests for any event, since a closed pipe may report a hang-up without POLLIN; read()
        // then returns 0 and ends this output.
        if (outIdx >= 0 && fds[outIdx].revents) {
            ssize_t r = read(out[0], buffer, sizeof buffer);
            if (r <= 0) outOpen = false; else result.out.append(buffer, static_cast<size_t>(r));
        }
        if (errIdx >= 0 && fds[errIdx].revents) {
            ssize_t r = read(err[0], buffer, sizeof buffer);
            if (r <= 0) errOpen = false; else result.err.append(buffer, static_cast<size_t>(r));
        }
        if (inIdx >= 0 && fds[inIdx].revents) {
            ssize_t w = write(in[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // Closing the pipe after the last byte is what tells the child that its input is
            // complete.
            if (w < 0 || written == input.size()) { close(in[1]); in[1] = -1; }
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // After a timeout or a death by signal, status keeps its initial value.
    if (!result.timedOut && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                                     const std::vector<std::string>& environment) {
    static int counter = 0;
    const std::string base = "/tmp/talon-bg-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    outPath_ = base + ".out";
    errPath_ = base + ".err";
    // If fork fails, pid_ is -1, which the other methods treat as not running.
    pid_ = fork();
    if (pid_ == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        int o = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        execWith(program, args, environment);
    }
}

BackgroundProcess::~BackgroundProcess() {
    // Kills and collects the child first, so that it cannot go on as an orphan after its files are
    // removed.
    if (pid_ > 0) stop(SIGKILL, 5000);
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
}

bool BackgroundProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // waitpid hands out the exit status just once, so it is stored here. Clearing pid_ keeps a
    // later stop() from signalling a number that the system may have given to another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    return true;
}

// Reads the resident memory in kB from Linux's /proc; -1 once the process has ended, as there is
// then no VmRSS line to find.
long BackgroundProcess::rssKb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 6, "VmRSS:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Returns the exit status, or -1 if the program died by a signal or had to be killed after about
// ms milliseconds. It looks every 10 ms, so a quick exit returns early, and a program that has
// already been collected just gives its stored status.
int BackgroundProcess::stop(int signal, int ms) {
    if (pid_ <= 0) return status_;
    kill(pid_, signal);
    for (int waited = 0; waited <= ms; waited += 10) {
        if (!running()) return status_;
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    status_ = -1;
    return -1;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads the file anew on each call, so it can be used while the program runs and shows what has
// been written so far.
std::string BackgroundProcess::out() const { return fileText(outPath_); }
std::string BackgroundProcess::err() const { return fileText(errPath_); }

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
}

TempFolder::~TempFolder() {
    if (!path.empty()) runProcess("/bin/rm", {"-rf", path});
}
