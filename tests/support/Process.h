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
