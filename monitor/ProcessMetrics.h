// The standard process metrics every Prometheus exporter serves, read from
// /proc/self: CPU time, start time, memory, open and allowed descriptors.
#pragma once

#include <string>

namespace monitor {

// The exposition text of process_cpu_seconds_total, process_start_time_seconds,
// process_resident_memory_bytes, process_virtual_memory_bytes,
// process_open_fds and process_max_fds ("" where /proc cannot be read).
std::string processMetrics();

}  // namespace monitor
