/*
 * Opens, reads, appends to and replaces files, reporting most failures as a text that starts with
 * the path. The reader and the appender share one open step that accepts only regular files. The
 * replacing writer puts the whole text in a file that does not yet bear the target's name, flushes
 * it if asked, and only then gives it that name; flushing the name comes last.
 */
#include "link/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace files {

namespace {

// `path` opened with `flags`, never blocking (a FIFO put there cannot hang
// the caller), and only when it is a regular file: its descriptor and `st`,
// or -1 with the reason ("PATH: why"); `missing` says whether nothing is there.
int openRegular(const std::string& path, int flags, std::string& error, struct stat& st, bool* missing = nullptr) {
    if (missing != nullptr) *missing = false;
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (missing != nullptr) *missing = errno == ENOENT;
        error = path + ": " + (errno == ELOOP ? std::string("is a link") : std::string(std::strerror(errno)));
        return -1;
    }
    // Checked on the open descriptor, not the path, so the file tested is the file used even if
    // the path changes meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + ": not a regular file";
        return -1;
    }
    return fd;
}

// Flushes a folder's entries to disk (after a file in it was renamed).
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}


}  // namespace

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // write may take only part of the text, and the loop goes on from there; a result of 0
        // ends it rather than spinning.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool syncFilesystem(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) {
        // The message is built before close, which could change errno.
        error = path + ": cannot flush to disk: " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

bool writeAtomically(const std::string& path, const std::string& text, std::string& error, mode_t mode, Sync sync,
                     const std::function<bool()>& flush) {
    auto fail = [&](const std::string& why) {
        error = path + ": " + why;
        return false;
    };
    struct stat target {};
    // lstat looks at a link itself, so a link at the path is refused below instead of followed.
    const bool exists = ::lstat(path.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode)) return fail("exists and is not a regular file");
    const size_t slash = path.rfind('/');
    // The temporary goes in this folder because rename works only within one filesystem. "a/b"
    // splits into a and b, "/b" into / and b, and plain "b" into . and b.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Flushes the written file as `sync` asks; false with `why` (and `reason` when not errno's).
    auto flushFile = [&](int fd, int& why, std::string& reason) {
        if (sync == Sync::Later || (flush ? flush() : ::fsync(fd) == 0)) return true;
        why = errno;
        if (flush) reason = "cannot be flushed to disk";
        return false;
    };
    // Runs once the file has its name, so a false from here comes with the new content already in
    // place. FileOnly and Later flush nothing at this step.
    auto flushName = [&]() {
        if (sync == Sync::Now && flush && !flush()) return fail("written, but its name cannot be flushed to disk");
        if (sync == Sync::Now && !flush) syncFolder(folder);
        return true;
    };
    if (!exists) {
        // A new file: written unnamed in the folder, then linked in whole
        // (one entry made, none renamed). Where the filesystem cannot, or the
        // name was taken meanwhile, the named temporary below does it.
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            int why = 0;
            std::string reason;
            bool ok = writeAll(fd, text);
            if (!ok) why = errno != 0 ? errno : EIO;
            ok = ok && flushFile(fd, why, reason);
            // An unnamed file can be linked through its /proc entry when that link is followed.
            // linkat refuses a name already taken, so a file that appeared since lstat is not
            // overwritten by it.
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            if (ok && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                ::close(fd);
                return flushName();
            }
            ::close(fd);
            // A failed write or flush with a known errno ends the call. A failed link leaves ok
            // true and goes on to the named temporary, where the text is written again.
            if (!ok && why != 0) return fail(!reason.empty() ? reason : std::strerror(why));
        }
    }
    std::string temporary = folder + "/." + base + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) return fail(std::strerror(errno));
    if (exists) {
        ::fchmod(fd, target.st_mode & 07777);
        if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
            // Not permitted: the file stays ours, with the old mode.
        }
    } else {
        // The umask can be read only by setting it, so it is cleared and put back at once. A mode
        // of 0666 with a umask of 022 gives 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, mode & ~mask);
    }
    bool ok = writeAll(fd, text);
    int why = errno;
    std::string reason;  // when it is not errno's
    ok = ok && flushFile(fd, why, reason);
    // close stands first so that it runs even after a failure; its own failure also keeps the
    // rename from happening.
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(!reason.empty() ? reason : std::strerror(why != 0 ? why : EIO));
    }
    return flushName();
}

bool appendLine(const std::string& path, const std::string& line, std::string& error, bool* missing) {
    struct stat st {};
    const int fd = openRegular(path, O_WRONLY | O_APPEND | O_NOFOLLOW, error, st, missing);
    if (fd < 0) return false;
    // The length before the write is where a failed write is cut back to.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) != 1) last = 0;
    const bool written = writeAll(fd, last == '\n' ? line : "\n" + line);
    if (!written) {
        error = path + ": " + std::strerror(errno != 0 ? errno : EIO);
        if (size >= 0 && ::ftruncate(fd, size) != 0) error += " (and it could not be cut back)";
    }
    ::close(fd);
    return written;
}

bool readRegular(const std::string& path, size_t limit, std::string& text, std::string& error, bool noFollow) {
    struct stat st {};
    const int fd = openRegular(path, O_RDONLY | (noFollow ? O_NOFOLLOW : 0), error, st);
    if (fd < 0) return false;
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        ::close(fd);
        error = path + ": larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    // Cleared only now, so a refusal above leaves the caller's text as it was; a later failure
    // leaves what was read so far.
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // The size seen at opening is only an early test; this count holds the limit when the file
        // grows while being read. Exactly the limit is accepted.
        if (text.size() > limit) {
            ::close(fd);
            error = path + ": larger than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
    ::close(fd);
    return true;
}

}  // namespace files
