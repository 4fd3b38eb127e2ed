// backup: every receiver's configuration into the store, one commit per run
// that changed something.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "fleet/Run.h"
#include "fleet/Store.h"
#include "fleet/Worker.h"

namespace fleet {

int backup(Run& run) {
    run.openStore(true);
    Store& store = run.store;
    std::string error;
    const std::map<std::string, JournalEntry> unsettled = run.unsettled();
    // Each worker writes its receiver's files into the store's folder itself,
    // when they differ from the last commit's (read here, before they fork);
    // the parent stages them.
    store.readHead();
    run.receivers(
        [&](const inventory::Host& h) {
            Result r;
            if (!openSession(h, run.passwords[h.name], run.o.firstWait, r)) return r;
            r.identity = identityOf(r);
            std::string problem;
            if (!runningConfig(r.config, problem)) {
                r.status = "failed";
                r.error = problem;
                return r;
            }
            r.status = "ok";
            r.stored = store.writeFor(h.name, r.config, stampIdentity(r));
            return r;
        },
        [&](Result& r) {
            if (unsettled.count(r.name)) {
                const JournalEntry& e = unsettled.at(r.name);
                r.notes.push_back(run.unsettledNote(e));
            }
            if (r.status == "ok") {
                std::string problem;
                if (store.put(r.name, r.config, identityText(r), problem, r.stored)) {
                    r.status = "changed";
                    r.notes.push_back("stored " + r.name + ".xml");
                } else if (!problem.empty()) {
                    r.status = "failed";
                    r.error = problem;
                }
            } else if (r.status != "not_attempted" &&
                       ::access((store.folder() + "/" + r.name + ".xml").c_str(), F_OK) == 0) {
                r.notes.push_back("its previous backup is kept");
            }
        });
    std::vector<std::string> changed;
    for (const Result& r : run.report.all)
        if (r.status == "changed") changed.push_back(r.name);
    std::sort(changed.begin(), changed.end());
    if (!store.commit(changed,
                      "backup: " + std::to_string(changed.size()) + " receiver" + (changed.size() == 1 ? "" : "s") +
                          " changed",
                      error)) {
        std::fprintf(stderr, "talon-fleet: %s\n", error.c_str());
        return kExitFailed;
    }
    return 0;
}

}  // namespace fleet
