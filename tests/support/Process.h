// Runs a program as a child process with the given standard input and
// collects its output and exit status, within a bounded time.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;      // exit status, or -1 when killed or not run
    bool timedOut = false;
};

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = std::string(), int timeoutMs = 20000,
                         const std::vector<std::string>& environment = {});

// A program running in the background for a test, its output sent to files;
// stopped (and waited for) when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    int pid() const { return pid_; }
    // Whether it is still running.
    bool running();
    // Resident memory in kB (VmRSS), or -1.
    long rssKb() const;
    // Sends `signal` and waits at most `ms` for the exit: the exit status, or
    // -1 (killed by a signal, or still running after `ms`, then killed).
    int stop(int signal, int ms);
    // What it wrote so far.
    std::string out() const;
    std::string err() const;

private:
    int pid_ = -1;
    int status_ = -1;
    std::string outPath_, errPath_;
};

// A folder of a test's own under /tmp, removed with all it holds when the object goes.
struct TempFolder {
    std::string path;
    explicit TempFolder(const std::string& prefix = "talon-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// The whole of the file at `path`, or "" when it cannot be read.
std::string fileText(const std::string& path);
