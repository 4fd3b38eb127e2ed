// Asking a running talon-monitor which receivers it hears, for the programs
// that would listen on the status ports themselves (talon -list,
// talon-fleet discover) when the monitor holds them.
#pragma once

#include <string>
#include <vector>

struct HeardByMonitor {
    std::string address, mac, model;  // model: the catalogue's class name
};

// The monitor to ask: TALON_MONITOR_URL, else http://127.0.0.1:9477.
std::string monitorUrl();

// The receivers the monitor at `url` (plain http://host:port) hears now,
// sorted as it sorts them. False with the reason when it does not answer.
bool askMonitor(const std::string& url, std::vector<HeardByMonitor>& out, std::string& error, int timeoutMs = 3000);
