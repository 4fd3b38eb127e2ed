#include "commands/Session.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <memory>
#include <vector>

#include "discovery/MonitorAsk.h"
#include "discovery/ReceiverSearch.h"
#include "receiver/Catalogue.h"
#include "link/Locks.h"
#include "link/Udp.h"

Receiver* hdev = nullptr;
bool loggedIn = false;
char deviceIPStr[20] = "";

namespace {
// The receiver of the session, which hdev shows while logged in.
std::unique_ptr<Receiver> sessionReceiver;
constexpr int kPasswordPrompts = 3;
bool livenessLatch = false;
bool receiverGone = false;  // the liveness check failed under the latch
bool settingsRead = false;  // every table answered the session's last read of them
constexpr size_t kPasswordLength = 8;
}  // namespace

bool readPassword(const char* prompt, std::string& word) {
    word.clear();
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // Character at a time, no echo, and the interrupt key read as a key;
        // set before the prompt shows, so that nothing typed at it is echoed
        // or taken as a signal.
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG));
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    bool ended = false;
    for (;;) {
        const int c = std::getc(stdin);
        if (c == EOF) {
            ended = word.empty();
            break;
        }
        if (c == '\n' || c == '\r') break;
        if (terminal) {
            const auto key = static_cast<cc_t>(c);
            if (key == saved.c_cc[VINTR] || (key == saved.c_cc[VEOF] && word.empty())) {
                ended = true;
                break;
            }
            if (key == saved.c_cc[VERASE] || c == '\b') {
                if (!word.empty()) word.pop_back();
                continue;
            }
            if (key == saved.c_cc[VKILL]) {
                word.clear();
                continue;
            }
        }
        if (word.size() < 256) word.push_back(static_cast<char>(c));
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    if (ended) {
        std::fill(word.begin(), word.end(), '\0');
        word.clear();
    }
    return !ended;
}

namespace {
bool outEndsLine = true;  // what out() printed last ended its line
}  // namespace

void out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        std::fputs(small, stdout);
        if (n > 0) outEndsLine = small[n - 1] == '\n';
    } else if (n >= 0) {
        std::vector<char> large(static_cast<size_t>(n) + 1);
        std::vsnprintf(large.data(), large.size(), format, args);
        std::fputs(large.data(), stdout);
        if (n > 0) outEndsLine = large[static_cast<size_t>(n) - 1] == '\n';
    }
    va_end(args);
    std::fflush(stdout);
}

void reason(const char* format, ...) {
    // Where standard output and error are one terminal (or file), a reason
    // starts a line of its own even when the specified text before it ends
    // without a line end.
    struct stat o {}, e {};
    if (!outEndsLine && ::fstat(STDOUT_FILENO, &o) == 0 && ::fstat(STDERR_FILENO, &e) == 0 && o.st_dev == e.st_dev &&
        o.st_ino == e.st_ino)
        std::fputc('\n', stderr);
    std::fputs("talon: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

namespace {

// Reads four numbers with "%d.%d.%d.%d"; false when fewer were read.
bool fourNumbers(const char* text, unsigned n[4]) {
    if (text == nullptr) return false;
    int v[4];
    if (std::sscanf(text, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
    for (int i = 0; i < 4; ++i) n[i] = static_cast<unsigned>(v[i]);
    return true;
}

// --- One talon at a time per receiver --------------------------------------

// The advisory lock on the current receiver, held from login until logout
// or exit, so that two talon processes on this host changing one receiver
// take turns instead of overwriting each other's table writes.
int receiverLock = -1;
int lockWaitSetMs = 0;
void (*lockedHook)() = nullptr;
LoginFailure loginFailure = LoginFailure::None;

void unlockReceiver() {
    if (receiverLock >= 0) ::close(receiverLock);  // closing releases the lock
    receiverLock = -1;
}

// Where lock files go: one folder for every user of the host, owned by
// root, sticky and writable by all (made by the package, or by root's first
// run), so that two users' talon processes see each other's locks.
// TALON_LOCK_DIR names another (the tests' own), which may also be this
// user's. "" with `problem` set when the folder cannot be used; "" without
// one when there is none and this user may not make it.
std::string lockFolder(std::string& problem) {
    problem.clear();
    if (const char* chosen = std::getenv("TALON_LOCK_DIR"); chosen != nullptr && *chosen == '/') {
        problem = locks::folderProblem(chosen, false);
        return problem.empty() ? chosen : std::string();
    }
    const std::string folder = "/run/lock/talon";
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
        if (::geteuid() != 0) return std::string();
        const mode_t mask = ::umask(0);
        ::mkdir(folder.c_str(), 01777);
        ::umask(mask);
    }
    problem = locks::folderProblem(folder, true);
    return problem.empty() ? folder : std::string();
}

int lockWaitMs() {
    if (lockWaitSetMs > 0) return lockWaitSetMs;
    // Tests shorten the wait through the environment; two minutes otherwise.
    const char* text = std::getenv("TALON_TEST_LOCK_WAIT_MS");
    const long ms = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return ms > 0 && ms < 120000 ? static_cast<int>(ms) : 120000;
}

struct LockTarget {
    const unsigned* n;
};

void sayBusy(const std::string& holder, void* context) {
    const unsigned* n = static_cast<LockTarget*>(context)->n;
    reason("receiver %u.%u.%u.%u is in use (%s); waiting up to %d s", n[0], n[1], n[2], n[3],
                 holder.c_str(), lockWaitMs() / 1000);
}

// Takes the lock of the receiver at the four numbers `n`, waiting while
// another process holds it (bounded). False, with a message on standard
// error, when the wait ran out or no lock can be had where there should be
// one. Where there is no lock folder and this user may not make one, it
// goes on without a lock.
bool lockReceiver(const unsigned n[4]) {
    unlockReceiver();
    std::string problem;
    const std::string folder = lockFolder(problem);
    if (!problem.empty()) {
        reason("the lock folder %s %s; refusing to go on without a lock for %u.%u.%u.%u",
                     std::getenv("TALON_LOCK_DIR") != nullptr ? std::getenv("TALON_LOCK_DIR") : "/run/lock/talon",
                     problem.c_str(), n[0], n[1], n[2], n[3]);
        loginFailure = LoginFailure::Locked;
        return false;
    }
    if (folder.empty()) {
        reason("no lock folder (/run/lock/talon) for the receiver; going on without a lock");
        return true;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/talon-%u.%u.%u.%u.lock", n[0], n[1], n[2], n[3]);
    const std::string path = folder + name;
    LockTarget target{n};
    locks::Wait wait;
    wait.milliseconds = lockWaitMs();
    wait.busy = sayBusy;
    wait.context = &target;
    const locks::Result r = locks::take(path, wait);
    if (r.outcome == locks::Outcome::Unusable) {
        reason("the lock of receiver %u.%u.%u.%u (%s) %s; refusing to go on without it", n[0],
                     n[1], n[2], n[3], path.c_str(), r.problem.c_str());
        loginFailure = LoginFailure::Locked;
        return false;
    }
    if (r.outcome == locks::Outcome::Busy) {
        reason("receiver %u.%u.%u.%u is in use by another talon on this host (%s; %s); gave up waiting after %d s",
                     n[0], n[1], n[2], n[3], r.holder.c_str(), path.c_str(), lockWaitMs() / 1000);
        loginFailure = LoginFailure::Locked;
        return false;
    }
    receiverLock = r.fd;
    locks::describeHolder(receiverLock);
    if (lockedHook != nullptr) lockedHook();
    return true;
}

void dropReceiver() {
    receiverGone = false;
    settingsRead = false;
    unlockReceiver();
    if (hdev != nullptr) hdev->disconnect();
    sessionReceiver.reset();
    hdev = nullptr;
    loggedIn = false;
}

}  // namespace

bool validIP(const char* text) {
    unsigned n[4];
    return fourNumbers(text, n) && n[0] >= 1 && n[0] <= 255 && n[1] <= 255 && n[2] <= 255 && n[3] >= 1 &&
           n[3] <= 255;
}

bool validMask(const char* text) {
    unsigned n[4];
    return fourNumbers(text, n) && n[0] >= 1 && n[0] <= 255 && n[1] <= 255 && n[2] <= 255 && n[3] <= 252;
}

LoginFailure lastLoginFailure() { return loginFailure; }

void onReceiverLocked(void (*hook)()) { lockedHook = hook; }

void setLockWaitSeconds(int seconds) { lockWaitSetMs = seconds > 0 ? seconds * 1000 : 1; }

int login_command(const char* address, int waitMs, bool interactive, const char* password,
                  std::unique_ptr<Receiver> heard) {
    dropReceiver();
    deviceIPStr[0] = '\0';
    loginFailure = LoginFailure::None;
    if (!validIP(address)) {
        out("Invalid receiver IP address specified: %s.\n", address ? address : "");
        loginFailure = LoginFailure::BadAddress;
        return -1;
    }
    unsigned numbers[4];
    fourNumbers(address, numbers);
    if (!lockReceiver(numbers)) return -1;
    ReceiverSearch search;
    sessionReceiver = heard != nullptr ? std::move(heard) : search.getRemote(address, waitMs, 4);
    hdev = sessionReceiver.get();
    TARSIN_ERRORS error = TARSIN_NO_ERROR;
    if (hdev == nullptr || !hdev->connect(LIVENESS_TIMEOUT_MS, error, false)) {
        out("Unable to communicate with receiver at IP address %s\n.", address);
        out("Error code: %d\n.", hdev == nullptr ? -1 : static_cast<int>(error));
        // Why, on standard error: the specified text above stays as it is.
        if (hdev == nullptr && search.lastRemote().unknownType >= 0)
            reason("%s answered, but with an unknown model type 0x%02x", address, search.lastRemote().unknownType);
        else if (hdev == nullptr)
            reason("no answer from %s within %.1f s (4 status requests)", address,
                   static_cast<double>(search.lastRemote().waitedMs) / 1000.0);
        else
            reason("%s answered, but its configuration ports could not be opened (error %d)", address,
                   static_cast<int>(error));
        loginFailure = hdev == nullptr ? LoginFailure::NoAnswer : LoginFailure::NoConnection;
        unlockReceiver();
        return -1;
    }
    int attemptsLeft = kPasswordPrompts;
    if (password != nullptr) {
        if (hdev->login(password))
            loggedIn = true;
        else if (interactive)
            out("\nInvalid password. %d attempts left\n", attemptsLeft);
    }
    while (interactive && !loggedIn) {
        if (attemptsLeft == 0) break;
        --attemptsLeft;
        std::string word;
        // End of input or Ctrl-C abandons the login at once.
        if (!readPassword("Password: ", word)) break;
        word.resize(std::min(word.size(), kPasswordLength));
        if (hdev->login(word)) {
            loggedIn = true;
            break;
        }
        out("\nInvalid password. %d attempts left\n", attemptsLeft);
    }
    if (!loggedIn) {
        if (password != nullptr || interactive)
            reason("%s answered, but refused the login: a wrong password, or it does not accept logins",
                         address);
        loginFailure = LoginFailure::Refused;
        unlockReceiver();
        return -1;
    }
    std::string ip = hdev->getParameter(RECEIVER_IP, CURRENT_SET)->asString();
    std::snprintf(deviceIPStr, sizeof deviceIPStr, "%s", ip.c_str());
    hdev->getStatus();
    hdev->updateStatus();
    settingsRead = hdev->readCurrentSettings();
    return 0;
}

bool settingsAllRead() {
    // A table that did not answer at the login is asked once more.
    if (!settingsRead && hdev != nullptr) settingsRead = hdev->readCurrentSettings();
    return settingsRead;
}

int logout_command() {
    dropReceiver();
    return 0;
}

int list_command() {
    ReceiverSearch search;
    ReceiverList list;
    search.discoverLocal(&list);
    // Where talon-monitor holds the status ports, what it hears is asked of it.
    std::vector<HeardByMonitor> fromMonitor;
    std::string holder, asked, why;
    if (!list.busyPorts().empty()) {
        holder = udp::portHolder(list.busyPorts().front());
        if (holder.rfind("talon-monitor", 0) == 0) {
            asked = monitorUrl();
            if (!askMonitor(asked, fromMonitor, why)) asked.clear();
        }
    }
    std::vector<std::string> lines;
    for (int i = 0; i < list.count(); ++i) {
        Receiver* r = list.getReceiver(i);
        std::string type = r->enumToString(DEVICE_TYPE, r->getParameter(DEVICE_TYPE, CURRENT_SET)->asShort());
        lines.push_back(type + "\tIP address: " + r->getParameter(RECEIVER_IP, CURRENT_SET)->asString() + "\tMAC: " +
                        r->getParameter(RECEIVER_MAC, CURRENT_SET)->asString() + "\n");
    }
    for (const HeardByMonitor& h : fromMonitor) {
        const ModelInfo* model = catalogue::byName(h.model);
        const std::string line = std::string(model != nullptr ? model->displayName : h.model.c_str()) +
                                 "\tIP address: " + h.address + "\tMAC: " + h.mac + "\n";
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    }
    if (lines.empty()) out("No local receivers found.\n");
    for (const std::string& line : lines) out("%s", line.c_str());
    if (list.truncated()) std::fprintf(stderr, "The list was cut at %d receivers.\n", ReceiverSearch::kMaxReceivers);
    // Unicast status sent to a port another program holds reaches only it.
    if (!list.busyPorts().empty()) {
        std::string ports;
        for (unsigned short port : list.busyPorts()) ports += (ports.empty() ? "" : ", ") + std::to_string(port);
        const char* s = list.busyPorts().size() > 1 ? "s" : "";
        const char* are = list.busyPorts().size() > 1 ? "are" : "is";
        if (!asked.empty())
            reason("status port%s %s %s in use by %s; the receivers it hears are listed from it (%s)", s, ports.c_str(),
                   are, holder.c_str(), asked.c_str());
        else
            reason("status port%s %s %s in use by %s; receivers that send their status there are not listed (%s)", s,
                   ports.c_str(), are, holder.empty() ? "another program" : holder.c_str(),
                   why.empty() ? "see talon-monitor(1)" : ("talon-monitor at " + monitorUrl() + ": " + why).c_str());
    }
    return 0;
}

bool standardChecks() { return loginCheck() && livenessCheck(); }

bool loginCheck() {
    if (!loggedIn || hdev == nullptr) {
        out("\nError: Not logged in to any device.  Use LOGIN command.\n");
        return false;
    }
    return true;
}

void latchLivenessFailure(bool on) { livenessLatch = on; }

bool livenessCheck() {
    if (receiverGone) {
        out("\nDevice is not responding.\n");
        return false;
    }
    if (!hdev->connected(LIVENESS_TIMEOUT_MS)) {
        // Reconnecting opens the sockets again; the receiver counts as
        // responding only when that also brought a status from it.
        TARSIN_ERRORS error;
        if (!hdev->connect(LIVENESS_TIMEOUT_MS, error, false) || !hdev->statusAtLastConnect()) {
            out("\nDevice is not responding.\n");
            receiverGone = livenessLatch;
            return false;
        }
    }
    return true;
}

bool modelHas(ReceiverParameter p) {
    if (hdev != nullptr && hdev->hasParameter(p)) return true;
    out("\nCommand not available for this receiver model.\n");
    return false;
}

void refreshStatus() {
    if (hdev == nullptr) return;
    hdev->getStatus();
    hdev->updateStatus();
}

bool setPendingValues(std::initializer_list<PendingValue> values) {
    struct Earlier {
        ReceiverParameter parameter;
        bool marked;
        std::string text;
    };
    std::vector<Earlier> done;
    for (const PendingValue& v : values) {
        Earlier before{v.parameter, hdev->isModified(v.parameter),
                       hdev->getParameter(v.parameter, PENDING_SET)->getM_value()};
        if (hdev->setParameter(v.parameter, v.text)) {
            done.push_back(before);
            continue;
        }
        for (auto e = done.rbegin(); e != done.rend(); ++e) {
            if (e->marked)
                hdev->setParameter(e->parameter, e->text);
            else
                hdev->cancelParameter(e->parameter);
        }
        return false;
    }
    return true;
}

bool writeValues(std::initializer_list<PendingValue> values) {
    return setPendingValues(values) && hdev->apply(ALL_PARAMETERS);
}

bool setPendingCells(const std::vector<PendingCell>& cells) {
    std::vector<PendingCell> earlier;
    for (const PendingCell& c : cells) {
        PendingCell before{c.parameter, c.row, hdev->getIndexedParameter(c.parameter, c.row, PENDING_SET)->getM_value()};
        if (hdev->setIndexedParameter(c.parameter, c.row, c.text)) {
            earlier.push_back(before);
            continue;
        }
        for (auto e = earlier.rbegin(); e != earlier.rend(); ++e) hdev->setIndexedParameter(e->parameter, e->row, e->text);
        return false;
    }
    return true;
}

int tableRows(ReceiverParameter sizeParameter) {
    int n = hdev->getParameter(sizeParameter, CURRENT_SET)->asShort();
    return n > 0 ? n : 0;
}

const ParameterValue* cell(ReceiverParameter column, int row, ParameterSet set) {
    return hdev->getIndexedParameter(column, row, set);
}
