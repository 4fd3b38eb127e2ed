// status: each receiver's status figures (the figure registry's rows, as
// talon-monitor names them) and its firmware.
#include <ctime>

#include "commands/Session.h"
#include "fleet/Run.h"
#include "fleet/Worker.h"
#include "receiver/Figures.h"

namespace fleet {

int status(Run& run) {
    run.receivers([&](const inventory::Host& h) {
        Result r;
        if (!openSession(h, run.passwords[h.name], run.o.firstWait, r)) return r;
        refreshStatus();
        // Every figure row: the receiver is up and was seen now.
        const figures::Values values = figures::derive(*hdev);
        const double now = static_cast<double>(std::time(nullptr));
        figures::addJson(r.facts, [&](const figures::Figure& row, size_t i) -> figures::Value {
            if (row.origin == figures::Origin::Up) return 1.0;
            if (row.origin == figures::Origin::LastSeen) return now;
            return values[i];
        });
        r.facts["firmware"] = identityOf(r)["firmware"];
        r.status = "ok";
        return r;
    });
    return 0;
}

}  // namespace fleet
