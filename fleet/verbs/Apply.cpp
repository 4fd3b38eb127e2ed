// apply: every receiver brought to its wanted configuration through
// converge, in the rollout's phases; the store gets the configurations
// before and after.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "fleet/Converge.h"
#include "fleet/Run.h"
#include "fleet/Store.h"
#include "fleet/Wanted.h"
#include "fleet/Worker.h"
#include "link/Files.h"

namespace fleet {

int apply(Run& run) {
    const Options& o = run.o;
    if (!o.against.empty()) fail("apply brings receivers to the golden file or a plan, not --against");
    Wanted w = wantedOf(run, !o.plan.empty());
    // A plan made with --network writes the NETWORK element too; one made
    // without it cannot be widened to it here.
    if (!o.plan.empty() && o.network && !w.network) fail("the plan was made without --network; make it again with it");
    const bool network = o.plan.empty() ? o.network : w.network;
    Store store;
    std::string error;
    if (!o.check && !store.open(run.storeFolder(), error)) fail(error);
    std::vector<Result> before, after;  // for the store
    // The lock waits (after the change and after a rollback) come on top of
    // the deadline, so that it never stops a worker in the middle of them.
    const double lockWaits = 2 * (o.verifyLock >= 0 ? o.verifyLock : 30);
    run.receivers(
        [&](const inventory::Host& h) {
            Result r;
            if (w.refused.count(h.name)) return refusedResult(h, w.refused[h.name]);
            if (!openSession(h, run.passwords[h.name], o.firstWait, r)) return r;
            r.identity = identityOf(r);
            ConvergeOptions c;
            c.check = o.check;
            c.network = network;
            c.verifyLock = o.verifyLock;
            if (w.digest.count(h.name)) {
                c.digest = w.digest[h.name];
                c.planned = w.changes[h.name];
                c.fromPlan = true;
            }
            // Backed up before anything is written: into the store's folder
            // at once, committed by the parent after the run.
            c.keep = [&](const std::string& config, std::string& problem) {
                const std::string path = store.folder() + "/" + h.name + ".xml";
                std::string why;
                if (files::writeAtomically(path, config, why)) return true;
                problem = "cannot write " + why;
                return false;
            };
            converge(h, run.passwords[h.name], w.text[h.name], c, r);
            return r;
        },
        [&](Result& r) {
            if (!o.check && !r.config.empty() && r.status != "ok" && r.status != "refused") before.push_back(r);
            if (!o.check && !r.applied.empty() && r.applied != r.config) after.push_back(r);
        },
        lockWaits);
    if (o.check) return 0;
    // The store: the configurations as they were before the change, then as
    // they are after it, one commit each when anything differs.
    int exit = 0;
    auto record = [&](const std::vector<Result>& results, bool applied, const std::string& summary) {
        std::vector<std::string> names;
        for (const Result& r : results) {
            nlohmann::json identity = r.identity;
            identity["time"] = static_cast<long long>(std::time(nullptr));
            std::string problem;
            if (store.put(r.name, applied ? r.applied : r.config, identity.dump(2) + "\n", problem))
                names.push_back(r.name);
            else if (!problem.empty())
                std::fprintf(stderr, "talon-fleet: %s\n", problem.c_str());
        }
        std::sort(names.begin(), names.end());
        std::string problem;
        if (!names.empty() &&
            !store.commit(names, summary + ": " + std::to_string(names.size()) + " receiver" +
                                     (names.size() == 1 ? "" : "s"),
                          problem)) {
            std::fprintf(stderr, "talon-fleet: %s\n", problem.c_str());
            exit |= kExitFailed;
        }
    };
    record(before, false, "before apply");
    record(after, true, "apply");
    return exit;
}

}  // namespace fleet
