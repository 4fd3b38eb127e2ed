// The batch front end: acts on the parsed switches in a fixed order.
#pragma once

#include "batch/Cmdline.h"

// Exit statuses of the program: everything done; the command line (or the
// settings file) could not be used; no session (no address or password, no
// answer, login refused); logged in, but an operation failed.
constexpr int kExitDone = 0;
constexpr int kExitCommandLine = 1;
constexpr int kExitNoSession = 2;
constexpr int kExitFailed = 3;

// Logs in, acts on the switches and returns the exit status.
int executeCommands(s_Cmdline* cmdline);
