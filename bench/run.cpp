// bench-run: runs commands repeatedly, interleaved (A B A B ...), and prints
// for each its wall time (median, min, max), the peak resident set of its
// largest run and its CPU time per run.
// Usage: bench-run RUNS [NAME=VALUE...] COMMAND [ARG...] [--- [NAME=VALUE...] COMMAND [ARG...]]...
// (NAME=VALUE before a command sets its environment, as env(1) would, without
// another program's start in the time.)
// Output (one line of JSON per command, in the order given):
//   {"runs":N,"median_ms":..,"min_ms":..,"max_ms":..,"rss_kb":..,"cpu_ms":..,
//    "failures":..,"nonzero":..}
// failures counts runs that could not start or were killed; nonzero those
// that exited with another status than 0.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

struct Command {
    std::vector<char*> environment;
    std::vector<char*> argv;  // null-terminated
    std::vector<double> wall;
    long rssKb = 0;
    double cpuMs = 0;
    int failures = 0, nonzero = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-run RUNS COMMAND [ARG...] [--- COMMAND [ARG...]]...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    if (runs < 1 || runs > 100000) {
        std::fprintf(stderr, "bench-run: RUNS must be 1 to 100000\n");
        return 2;
    }
    std::vector<Command> commands(1);
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "---") == 0) {
            commands.emplace_back();
            continue;
        }
        Command& c = commands.back();
        if (c.argv.empty() && std::strchr(argv[i], '=') != nullptr && argv[i][0] != '=' && argv[i][0] != '/')
            c.environment.push_back(argv[i]);
        else
            c.argv.push_back(argv[i]);
    }
    for (Command& c : commands) {
        if (c.argv.empty()) {
            std::fprintf(stderr, "bench-run: an empty command\n");
            return 2;
        }
        c.argv.push_back(nullptr);
    }
    for (int i = 0; i < runs; ++i)
        for (Command& c : commands) {
            const double start = nowMs();
            pid_t pid = fork();
            if (pid < 0) {
                std::perror("bench-run: fork");
                return 1;
            }
            if (pid == 0) {
                int null = open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
                for (char* assignment : c.environment) putenv(assignment);
                execvp(c.argv[0], c.argv.data());
                _exit(127);
            }
            int status = 0;
            rusage usage{};
            if (wait4(pid, &status, 0, &usage) < 0) {
                std::perror("bench-run: wait4");
                return 1;
            }
            c.wall.push_back(nowMs() - start);
            c.rssKb = std::max(c.rssKb, usage.ru_maxrss);
            c.cpuMs += ms(usage.ru_utime) + ms(usage.ru_stime);
            if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
                ++c.failures;
            else if (WEXITSTATUS(status) != 0)
                ++c.nonzero;
        }
    for (Command& c : commands) {
        std::sort(c.wall.begin(), c.wall.end());
        const size_t n = c.wall.size();
        const double median = n % 2 ? c.wall[n / 2] : (c.wall[n / 2 - 1] + c.wall[n / 2]) / 2;
        std::printf("{\"runs\":%d,\"median_ms\":%.3f,\"min_ms\":%.3f,\"max_ms\":%.3f,\"rss_kb\":%ld,\"cpu_ms\":%.3f,"
                    "\"failures\":%d,\"nonzero\":%d}\n",
                    runs, median, c.wall.front(), c.wall.back(), c.rssKb, c.cpuMs / runs, c.failures, c.nonzero);
    }
    return 0;
}
