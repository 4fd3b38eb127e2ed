// The receiver's PID table (MPE-processed and raw-forwarded PIDs) and its
// destination table: adding, removing, mapping and showing. Each operation
// returns 0 on success and -1 on failure, after printing its messages.
#pragma once

#include <string>

int addpidmpe_command(int* pids, int count);
int delpidmpe_command(int* pids, int count);
int showpids_command();
// `applyNow` false leaves the change pending for the caller to apply.
int mappid_command(int pid, const char* ip, int port, bool applyNow);
int unmappid_command(int pid, const char* ip, int port, bool applyNow);
int showmap_command();

// Lookups in the pending values: the first PID row holding `pid` (8191: the
// first free row), the destination row of ip:port (port 0: the first free
// row), and the number of destination rows in use; -1 when none.
// pidIndex checks the receiver's liveness first: LOOKUP_NOT_RESPONDING when
// that failed (its message printed), which says nothing of the table.
int pidIndex(int pid);
int destinationIndex(const std::string& ip, int port);
int destinationCount();

// The mask bit of destination row `d` (0 for a row the mask cannot name).
unsigned destinationBit(int d);
