// apply: every receiver brought to its wanted configuration through
// converge, in the rollout's phases, each change journalled before it is
// written; what an earlier run left in flight is settled first; the store
// gets the configurations before and after.
#include <algorithm>
#include <cstdio>

#include "fleet/Converge.h"
#include "fleet/Run.h"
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
    // The store is checked before anything is written; a dry run only reads it.
    if (!o.check) {
        run.openStore(true);
        run.settle();
    } else {
        run.openStore(false, false);
    }
    const std::map<std::string, JournalEntry> unsettled = run.unsettled();
    const Journal journal = run.storeOpen ? run.journal() : Journal(std::string());
    if (!o.check) run.store.readHead();
    Run::Kept kept;  // for the store
    run.receivers(
        [&](const inventory::Host& h) {
            Result r;
            if (w.refused.count(h.name)) return refusedResult(h, w.refused[h.name]);
            // Nothing is written to a receiver whose journal entry cannot be read.
            if (!o.check && unsettled.count(h.name) && unsettled.at(h.name).stage == kUnreadable)
                return refusedResult(h, run.unsettledNote(unsettled.at(h.name)));
            if (!openSession(h, run.passwords[h.name], o.firstWait, r)) return r;
            r.identity = identityOf(r);
            ConvergeOptions c;
            c.check = o.check;
            c.network = network;
            std::string badWait;
            if (!verifyLockOf(o, h, r.model, c.verifyLock, badWait)) {
                Result refused = refusedResult(h, badWait);
                refused.mac = r.mac;
                refused.model = r.model;
                return refused;
            }
            if (!o.check) {
                c.journal = &journal;
                c.run = run.id;
                c.verb = run.verb.name;
            }
            if (w.digest.count(h.name)) {
                c.digest = w.digest[h.name];
                c.planned = w.changes[h.name];
                c.fromPlan = true;
            }
            // Backed up before anything is written: into the store's folder
            // at once, committed (and flushed) by the parent after the run;
            // until then the journal's intent holds it durably.
            c.keep = [&](const std::string& config, std::string& problem) {
                const std::string path = run.store.folder() + "/" + h.name + ".xml";
                std::string why;
                if (files::writeAtomically(path, config, why, 0666, files::Sync::Later)) return true;
                problem = "cannot write " + why;
                return false;
            };
            converge(h, run.passwords[h.name], w.text[h.name], c, r);
            if (!o.check) run.writeAfter(r);
            return r;
        },
        [&](Result& r) {
            if (o.check) {
                if (unsettled.count(r.name)) {
                    const JournalEntry& e = unsettled.at(r.name);
                    r.notes.push_back(run.unsettledNote(e));
                    if (r.status == "ok") r.status = "drift";
                }
                return;
            }
            run.keep(kept, r);
        });
    if (o.check) return 0;
    run.recordKept(kept, "before apply", "apply");
    return 0;
}

}  // namespace fleet
