// bench-run: runs a command repeatedly and prints its wall time (median, min,
// max), the peak resident set of the largest run and the CPU time per run.
// Usage: bench-run RUNS COMMAND [ARG...]
// Output (one line of JSON): {"runs":N,"median_ms":..,"min_ms":..,"max_ms":..,
//                             "rss_kb":..,"cpu_ms":..,"failures":..}
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

}  // namespace

// Each run is forked, executed and reaped before the next starts, so runs never overlap. Results
// gather in the parent and are printed once at the end.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-run RUNS COMMAND [ARG...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    // Text that isn't a number becomes 0 and is refused here. At least one run also keeps the
    // median and the division by runs valid.
    if (runs < 1 || runs > 100000) {
        std::fprintf(stderr, "bench-run: RUNS must be 1 to 100000\n");
        return 2;
    }
    std::vector<double> wall;
    long rssKb = 0;
    double cpuMs = 0;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        // Taken before fork, so the wall time covers process creation, exec and exit.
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
            execvp(argv[2], argv + 2);
            // Reached only if exec failed. _exit skips the stdio flush and exit handlers inherited
            // from the parent; the parent counts 127 as a failure.
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child, whereas getrusage would accumulate over all
        // reaped children.
        if (wait4(pid, &status, 0, &usage) < 0) {
            std::perror("bench-run: wait4");
            return 1;
        }
        wall.push_back(nowMs() - start);
        rssKb = std::max(rssKb, usage.ru_maxrss);
        cpuMs += ms(usage.ru_utime) + ms(usage.ru_stime);
        // Other nonzero exit codes are not failures: a command that exits with 1 counts as a
        // normal run. Failed runs stay in the timings.
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) ++failures;
    }
    std::sort(wall.begin(), wall.end());
    const size_t n = wall.size();
    // With 5 runs this is wall[2]; with 4, the mean of wall[1] and wall[2].
    const double median = n % 2 ? wall[n / 2] : (wall[n / 2 - 1] + wall[n / 2]) / 2;
    std::printf("{\"runs\":%d,\"median_ms\":%.3f,\"min_ms\":%.3f,\"max_ms\":%.3f,\"rss_kb\":%ld,\"cpu_ms\":%.3f,"
                "\"failures\":%d}\n",
                runs, median, wall.front(), wall.back(), rssKb, cpuMs / runs, failures);
    return 0;
}
