// A program on the slave side of a pseudo-terminal; the test types on the
// master and reads what the program wrote, with bounded waits.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

class PtyProcess {
public:
    PtyProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {});
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    pid_t pid() const { return pid_; }
    void type(const std::string& keys);
    // Reads until `text` appears after the last match (true) or `ms` pass
    // (false); all output is kept.
    bool waitFor(const std::string& text, int ms = 10000);
    // Reads for `ms` and tells whether anything new arrived.
    bool quietFor(int ms);
    // Reads until the terminal is out of canonical (line) mode, as a program
    // that reads key by key sets it (true), or `ms` pass (false).
    bool waitForKeyByKeyInput(int ms = 10000);
    // The exit status within `ms`, or -1 (killed by a signal, or still running).
    int wait(int ms = 10000);
    // Whether it ended by signal `signal` within `ms`.
    bool killedBy(int signal, int ms = 5000);
    // Whether the terminal's local modes and control characters are as they
    // were when the program started.
    bool terminalRestored();
    const std::string& seen() const { return seen_; }

private:
    bool readSome(int ms);

    pid_t pid_ = -1;
    int master_ = -1;
    termios before_{};
    std::string seen_;
    size_t mark_ = 0;
};
