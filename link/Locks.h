// Lock files that another local user cannot defeat: kept in a folder that is
// a real folder (never a link) of root or of this user, sticky where others
// may write; opened without following links and without blocking, taken
// with flock (which needs no write right, so lock files are never writable
// by all), checked after taking to still be the file at the path; the
// holder named from the kernel's lock table, never from what a file says.
// Root replaces a lock path another user planted (a link, a FIFO, a file of
// theirs) by a file of its own, after waiting for any lock held on it.
#pragma once

#include <string>

namespace locks {

// Whether `folder` may hold lock files for this process: "" or the reason
// ("is a link", "belongs to user ops, not root", ...). `ownerMustBeRoot`
// for the host's shared folder; otherwise root or this user may own it.
std::string folderProblem(const std::string& folder, bool ownerMustBeRoot);

struct Wait {
    long long milliseconds = 0;  // how long to wait for the holder; 0: do not wait
    // Told once when the lock is held by another (with the holder), before waiting.
    void (*busy)(const std::string& holder, void* context) = nullptr;
    void* context = nullptr;
};

enum class Outcome {
    Held,      // the lock is ours: `fd` holds it until closed
    Busy,      // another process held it for the whole wait (`holder` says who)
    Unusable,  // the path cannot be a lock file (`problem` says why)
};

struct Result {
    Outcome outcome = Outcome::Unusable;
    int fd = -1;
    std::string holder;
    std::string problem;
};

// Takes the exclusive lock of the file `path` (made, mode 0644, when missing).
Result take(const std::string& path, const Wait& wait);

// Who holds the lock of the open file `fd` besides this process: "pid 812,
// user ops" from the kernel's lock table, or "holder unknown".
std::string holderOf(int fd);

// Writes "pid N, user U, since T" into a lock file this process made (in
// place, never truncating it), for people who look; nothing reads it back.
void describeHolder(int fd);

}  // namespace locks
