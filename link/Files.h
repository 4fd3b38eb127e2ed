// Files written and read safely: one atomic writer for every file the
// programs replace (configuration files, the backup store, reports, plans,
// metrics for the textfile collector, the monitor's state), and one reader
// of a bounded regular file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace files {

// Writes `text` to `path` so that a reader sees the old content or the new,
// never part of it: a new file made under an unpredictable name (mkstemp) in
// the target's folder, written, flushed to disk, renamed over `path`, then
// the folder flushed (where there is no file at `path` yet, the new file is
// made without a name, O_TMPFILE, and linked in as `path` once written).
// Nothing planted beside the target (a link at any name) can redirect the
// write, and only a regular file is replaced (never a link,
// device, FIFO or folder). An existing file keeps its mode and, where
// permitted, its owner; a new one gets `mode` less the umask. False with the
// reason ("PATH: why") in `error`; the old file is then as it was.
// With `Sync::Later` nothing is flushed: the caller writes many files and
// then flushes them all at once with syncFilesystem (or the file's content
// is durable elsewhere already). With `Sync::FileOnly` the new file is
// flushed but not the folder: after a crash the folder names the old file
// or the new one, each whole (for a file that replaces a durable one, where
// either will do). Given `flush`, each flush is asked of it instead (a flush
// of the whole filesystem, which may serve several writers at once); its
// failure is the write's.
enum class Sync { Now, FileOnly, Later };
bool writeAtomically(const std::string& path, const std::string& text, std::string& error, mode_t mode = 0666,
                     Sync sync = Sync::Now, const std::function<bool()>& flush = {});

// Flushes everything written to the filesystem that holds `path` (one call
// for a run's many files). False with the reason.
bool syncFilesystem(const std::string& path, std::string& error);

// Writes all of `text` to `fd` (again after a signal); false when the descriptor takes no more.
bool writeAll(int fd, const std::string& text);

// Adds `line` (ending in a newline) at the end of the regular file `path`,
// on a line of its own whatever was left before it (a line cut short), and
// not flushed. Never through a link at `path`, never waiting on a FIFO; a
// write that did not go out whole is cut back off. False with the reason
// ("PATH: why"); `missing` is set when there is no file at `path`.
bool appendLine(const std::string& path, const std::string& line, std::string& error, bool* missing = nullptr);

// Reads the regular file `path` whole, opened without blocking (a FIFO
// cannot hang the reader) and, with `noFollow`, never through a link at its
// last component. False with the reason when it cannot be opened, is not a
// regular file or is larger than `limit` bytes.
bool readRegular(const std::string& path, size_t limit, std::string& text, std::string& error, bool noFollow = false);

}  // namespace files
