// Bringing one logged-in receiver to its wanted configuration: compare by
// meaning, write only what differs, read back, and after a tuner or LNB
// change wait for lock again or put the old configuration back.
#pragma once

#include <functional>
#include <string>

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
};

// The digest of a running configuration, as plans carry it.
std::string configDigest(const std::string& text);

// Converges the receiver talon is logged in to (its identity already in `r`)
// to `wanted`, a whole or partial configuration document. Sets r.status:
// ok (nothing differed, nothing written), drift (--check), changed (written
// and read back equal), failed (naming what did not take), rolled_back (no
// lock again; the old configuration written back), refused (the plan's
// digest no longer matches) or mismatch (another model's document).
// r.config gets the running configuration before any write.
// `host` and `password` serve the fresh login that reads the result back.
void converge(const inventory::Host& host, const std::string& password, const std::string& wanted,
              const ConvergeOptions& o, Result& r);

}  // namespace fleet
