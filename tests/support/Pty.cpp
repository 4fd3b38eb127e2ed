/*
 * Drives a program through a pseudo-terminal and keeps what it prints. The constructor forks the
 * child onto the slave side; keys go in and output comes back through the master. Output is
 * gathered only while a call waits, into one growing buffer whose mark separates text already
 * matched from text still open to a search. Collecting the exit clears the process id, so the
 * destructor then has nothing to kill.
 */
#include "support/Pty.h"

#include <algorithm>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {
using Clock = std::chrono::steady_clock;

// Rounds toward zero, so 0.6 ms left gives 0, and goes negative past the deadline. Callers stop at
// 0 or below, since a negative time-out would make poll wait without limit.
int msLeft(Clock::time_point end) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
}
}  // namespace

PtyProcess::PtyProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment) {
    winsize size{24, 100, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        // putenv keeps the pointer it gets, so each entry needs its own lasting copy.
        for (const std::string& e : environment) putenv(strdup(e.c_str()));
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if exec fails; _exit skips the exit handlers and buffered output inherited
        // from the test.
        _exit(127);
    }
    tcgetattr(master_, &before_);
}

PtyProcess::~PtyProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtyProcess::type(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = write(master_, keys.data() + done, keys.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

bool PtyProcess::readSome(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen_.append(buffer, static_cast<size_t>(n));
    return true;
}

bool PtyProcess::waitFor(const std::string& text, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (seen_.find(text, mark_) == std::string::npos) {
        const int left = msLeft(end);
        if (left <= 0) return false;
        if (!readSome(left) && seen_.find(text, mark_) == std::string::npos) {
            // Nothing more to read: the program may have closed the terminal.
            pollfd p{master_, POLLIN, 0};
            // After a hang-up poll returns at once, so without this check the loop would spin
            // until the deadline.
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) return false;
        }
    }
    // With "ab> cd> " seen, waiting for "> " matches at 2 and moves the mark to 4; the next such
    // wait matches at 6.
    mark_ = seen_.find(text, mark_) + text.size();
    return true;
}

bool PtyProcess::waitForKeyByKeyInput(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        termios now{};
        if (tcgetattr(master_, &now) == 0 && !(now.c_lflag & ICANON)) return true;
        const int left = msLeft(end);
        if (left <= 0) return false;
        // A mode change sends nothing to the master, so the wait is cut into slices of at most 20
        // ms to look again.
        readSome(std::min(left, 20));
    }
}

bool PtyProcess::quietFor(int ms) {
    const size_t before = seen_.size();
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (int left = ms; left > 0; left = msLeft(end)) readSome(left);
    return seen_.size() == before;
}

int PtyProcess::wait(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        // Keeps draining output, as a child blocked on a full terminal buffer could not exit.
        readSome(0);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10000);
    }
    return -1;
}

bool PtyProcess::killedBy(int signal, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        readSome(0);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFSIGNALED(status) && WTERMSIG(status) == signal;
        }
        usleep(10000);
    }
    return false;
}

bool PtyProcess::terminalRestored() {
    termios after;
    tcgetattr(master_, &after);
    return after.c_lflag == before_.c_lflag && std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc) == 0;
}
