#include "link/Locks.h"
#include "link/Users.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace locks {

namespace {

std::string userName(uid_t uid) { return users::name(uid); }

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool samePath(const std::string& path, const struct stat& st) {
    struct stat now {};
    return ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// Waits for the exclusive lock of `fd`; false when another held it for the whole wait.
bool waitFor(int fd, const Wait& wait, std::string& holder) {
    const long long deadline = nowMs() + wait.milliseconds;
    bool told = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no locking on this file system: go on
        if (!told) {
            holder = holderOf(fd);
            if (wait.busy != nullptr) wait.busy(holder, wait.context);
            told = true;
        }
        if (nowMs() >= deadline) {
            holder = holderOf(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A new lock file of root's own put in place of `path`, locked before it is
// there; -1 when it cannot be made.
int replaceWithOwn(const std::string& path) {
    const std::string folder = folderOf(path);
    std::string temporary = folder + "/." + path.substr(folder.size() + 1) + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) return -1;
    ::fchmod(fd, 0644);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string folderProblem(const std::string& folder, bool ownerMustBeRoot) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return "is a link";
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
    if (st.st_uid != 0 && (ownerMustBeRoot || st.st_uid != ::geteuid()))
        return "belongs to user " + userName(st.st_uid) + ", not root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "can be written by others and is not sticky";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "cannot be written by this user";
    return std::string();
}

Result take(const std::string& path, const Wait& wait) {
    Result r;
    const bool root = ::geteuid() == 0;
    for (int round = 0; round < 8; ++round) {
        // Never through a link, never blocking (a FIFO planted at the path
        // would hang the open); read-only where the file is another's.
        int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd >= 0) ::fchmod(fd, 0644);
        }
        struct stat at {};
        const bool present = ::lstat(path.c_str(), &at) == 0;
        if (fd < 0) {
            const int why = errno;
            // What another user put at the path gives way to root's own file.
            if (root && present && at.st_uid != 0 && ::unlink(path.c_str()) == 0) continue;
            r.problem = why == ELOOP ? "is a link"
                        : why == EACCES && present ? "belongs to user " + userName(at.st_uid) + " and cannot be opened"
                                                   : std::string(std::strerror(why));
            return r;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            if (root && st.st_uid != 0 && ::unlink(path.c_str()) == 0) continue;
            r.problem = "is not a regular file";
            return r;
        }
        if (!waitFor(fd, wait, r.holder)) {
            ::close(fd);
            r.outcome = Outcome::Busy;
            return r;
        }
        // Removed or replaced while we waited: take the one there now.
        if (!samePath(path, st)) {
            ::close(fd);
            continue;
        }
        if (root && st.st_uid != 0) {
            // Another user's file, which she could remove while root holds
            // it: root's own file takes its place, locked before it is there.
            const int own = replaceWithOwn(path);
            ::close(fd);
            if (own < 0) continue;
            fd = own;
        }
        r.outcome = Outcome::Held;
        r.fd = fd;
        return r;
    }
    r.problem = "keeps being replaced";
    return r;
}

std::string holderOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "holder unknown";
    std::ifstream locks("/proc/locks");
    const pid_t self = ::getpid();
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, mode, access, pid, device;
        words >> number >> kind;
        if (kind == "->") continue;  // a waiter, not a holder
        words >> mode >> access >> pid >> device;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (inode != static_cast<unsigned long long>(st.st_ino) || major != ::major(st.st_dev) ||
            minor != ::minor(st.st_dev))
            continue;
        const long holder = std::strtol(pid.c_str(), nullptr, 10);
        if (holder <= 0 || holder == self) continue;
        std::ifstream status("/proc/" + pid + "/status");
        std::string user;
        for (std::string s; std::getline(status, s);) {
            if (s.compare(0, 4, "Uid:") != 0) continue;
            std::istringstream ids(s.substr(4));
            unsigned long real = 0, effective = 0;
            if (ids >> real >> effective) user = userName(static_cast<uid_t>(effective));
        }
        return "pid " + pid + (user.empty() ? std::string() : ", user " + user);
    }
    return "holder unknown";
}

void describeHolder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) return;
    char since[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    ::gmtime_r(&now, &utc);
    std::strftime(since, sizeof since, "%Y-%m-%dT%H:%M:%SZ", &utc);
    char text[96];
    // A line of fixed length written over the last one: no truncation, so
    // nothing is flushed to disk at the close.
    std::snprintf(text, sizeof text, "%-79.79s\n",
                  ("pid " + std::to_string(::getpid()) + ", user " + userName(::geteuid()) + ", since " + since).c_str());
    if (::pwrite(fd, text, 80, 0) != 80) return;
}

}  // namespace locks
