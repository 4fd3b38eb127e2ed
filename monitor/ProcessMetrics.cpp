/*
 * Turns what the Linux kernel reports about this process into Prometheus exposition text. The
 * process's stat line is split into fields, which are scaled from clock ticks and pages to seconds
 * and bytes where needed, then written one metric after another through a shared helper. Nothing
 * is kept between calls.
 */
#include "monitor/ProcessMetrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace monitor {

namespace {

void metric(std::string& out, const char* name, const char* type, const char* help, double value) {
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", value);
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " + number + "\n";
}

// Seconds since the epoch at which the system booted.
double bootTime() {
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);)
        if (line.compare(0, 6, "btime ") == 0) return std::stod(line.substr(6));
    return 0;
}

}  // namespace

std::string processMetrics() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold blanks and parentheses.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::string();
    // The + 2 steps over the parenthesis and the blank after it, so that the first field read is
    // the state.
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    // f[0] is field 3 (state): utime is field 14, stime 15, starttime 22,
    // vsize 23, rss 24.
    if (f.size() < 22) return std::string();
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    std::string out;
    // An index is the field number less 3, so utime is f[11] and stime f[12]; 250 and 50 ticks at
    // 100 per second give 3 seconds.
    metric(out, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
           (std::stod(f[11]) + std::stod(f[12])) / ticks);
    // The start is counted in ticks since boot: 5000 ticks at 100 per second put it 50 seconds
    // after the boot time.
    metric(out, "process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.",
           bootTime() + std::stod(f[19]) / ticks);
    metric(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", std::stod(f[20]));
    // Unlike the virtual size, this field counts pages: 1000 pages of 4096 bytes give 4096000.
    metric(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", std::stod(f[21]) * page);
    size_t open = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++open;
        ::closedir(d);
        --open;  // the folder's own descriptor
    }
    metric(out, "process_open_fds", "gauge", "Number of open file descriptors.", static_cast<double>(open));
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        metric(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
               static_cast<double>(limit.rlim_cur));
    return out;
}

}  // namespace monitor
