// Bringing one logged-in receiver to its wanted configuration: compare by
// meaning, write only what differs, read back, and after a tuner or LNB
// change wait for lock again or put the old configuration back.
#pragma once

#include <functional>
#include <string>

#include "fleet/Journal.h"
#include "fleet/Result.h"
#include "inventory/Inventory.h"

namespace fleet {

struct ConvergeOptions {
    bool check = false;         // report the differences, write nothing
    bool network = false;       // the NETWORK element too
    double verifyLock = -1;     // seconds to wait for lock after a tuner or LNB change; -1: 30 when one is made
    std::string digest;         // from a plan: the running configuration it was made against
    bool fromPlan = false;      // from a plan: only the differences it shows may be written
    std::vector<Change> planned;
    // Given the running configuration before anything is written, to keep
    // it; false (with the reason) stops the change.
    std::function<bool(const std::string& config, std::string& error)> keep;
    // The run journal each stage of a change is recorded in first (none: not journalled).
    const Journal* journal = nullptr;
    std::string run, verb;
};

// The logged-in receiver's lock (signal and data) and its C/N, as said in notes.
struct Lock {
    bool locked = false;
    std::string cn = "none";
};
Lock lockNow();
// Lock again within `seconds`: true with its figures in `after`. The
// worker only waits meanwhile, and says so: its parallel slot goes to
// another receiver.
bool waitForLock(double seconds, Lock& after);

// The digest of a running configuration, as plans carry it.
std::string configDigest(const std::string& text);

// Converges the receiver talon is logged in to (its identity already in `r`)
// to `wanted`, a whole or partial configuration document. Sets r.status:
// ok (nothing differed, nothing written), drift (--check), changed (written
// and read back equal), failed (nothing took, naming what; or a rollback
// that did not end in service), rolled_back (part of the change did not
// take, or no lock again: the old configuration written back, read back and,
// where it was locked, locked again), refused (the plan's digest no longer
// matches) or mismatch (another model's document). Every stage of a write
// is journalled first; the worker says when it enters and leaves them.
// r.config gets the running configuration before any write.
// `host` and `password` serve the fresh login that reads the result back.
void converge(const inventory::Host& host, const std::string& password, const std::string& wanted,
              const ConvergeOptions& o, Result& r);

// Settles what a run left in flight on the receiver talon is logged in to,
// as the journal's entry `e` says: holding the configuration before, it is
// ok; holding the whole change, it is verified (locked again where it was
// locked before and the change touched the tuner) and kept, or rolled back;
// holding part of it, it is rolled back. Says so in r's notes; r.config gets
// the configuration before, r.applied what it holds at the end.
void settleChange(const inventory::Host& host, const std::string& password, const JournalEntry& e, double verifyLock,
                  const Journal* journal, Result& r);

}  // namespace fleet
