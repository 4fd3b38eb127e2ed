// What a worker does with its receiver, through talon's own operations:
// the session (a first request, the lock, the login), the identity, the
// running configuration.
#pragma once

#include <string>

#include "fleet/Result.h"
#include "inventory/Inventory.h"

namespace fleet {

// Logs in to `host`. A receiver that does not answer one status request
// within `firstWaitSeconds` is no_session at once (not after the login's
// four waits). The identity is checked against the inventory's MAC and model:
// another is `mismatch`. False with `r` saying why; true with `r`'s MAC and
// model filled in.
bool openSession(const inventory::Host& host, const std::string& password, double firstWaitSeconds, Result& r);

// The receiver's firmware versions and model, as its device report gives them.
nlohmann::json identityOf(const Result& r);

// The logged-in receiver's configuration, exactly as talon -save writes it.
// False with the reason.
bool runningConfig(std::string& text, std::string& error);

}  // namespace fleet
