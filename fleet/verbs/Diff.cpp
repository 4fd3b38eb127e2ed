// diff: every receiver's running configuration against the wanted one, by
// meaning; --plan writes what apply --plan will do.
#include <cstdio>
#include <ctime>

#include "documents/ConfigFile.h"
#include "fleet/Converge.h"
#include "fleet/Run.h"
#include "fleet/Store.h"
#include "fleet/Wanted.h"
#include "fleet/Worker.h"
#include "link/Files.h"

namespace fleet {

int diff(Run& run) {
    const Options& o = run.o;
    if (!o.plan.empty() && !o.against.empty()) fail("--plan is made against the golden file, not --against");
    Wanted w = wantedOf(run, false);
    // A receiver an earlier run left in flight is not settled, whatever it holds.
    run.openStore(false, false);
    const std::map<std::string, JournalEntry> unsettled = run.unsettled();
    std::map<std::string, ConfigMeaning> wanted;
    std::string error;
    for (const auto& [name, text] : w.text) configMeaningOfText(text, wanted[name], error);
    run.receivers([&](const inventory::Host& h) {
        Result r;
        if (w.refused.count(h.name)) return refusedResult(h, w.refused[h.name]);
        if (!openSession(h, run.passwords[h.name], o.firstWait, r)) return r;
        std::string text, problem;
        ConfigMeaning running;
        if (!runningConfig(text, problem) || !configMeaningOfText(text, running, problem)) {
            r.status = "failed";
            r.error = problem;
            return r;
        }
        r.digest = configDigest(text);
        std::vector<std::string> missing;
        for (const ConfigDifference& d : configDifferences(running, wanted[h.name], o.network, missing))
            r.changes.push_back({d.path, d.before, d.after});
        if (!missing.empty()) {
            r.status = "mismatch";
            r.error = "the wanted configuration has " + missing.front() + (missing.size() > 1 ? " (and more)" : "") +
                      ", which a " + r.model + " does not";
            r.changes.clear();
            return r;
        }
        r.status = r.changes.empty() ? "ok" : "drift";
        return r;
    }, [&](Result& r) {
        if (!unsettled.count(r.name)) return;
        const JournalEntry& e = unsettled.at(r.name);
        if (r.status == "ok" || r.status == "drift") r.status = "drift";
        r.error = run.unsettledNote(e);
    });
    if (o.plan.empty()) return 0;
    // The plan: each receiver that differs, with what it should hold and a
    // digest of what it held when the plan was made.
    nlohmann::ordered_json plan;
    plan["talon_fleet_plan"] = 1;
    plan["made"] = static_cast<long long>(std::time(nullptr));
    plan["network"] = o.network;
    plan["receivers"] = nlohmann::ordered_json::array();
    for (const Result& r : run.report.all) {
        if (r.status != "drift") continue;
        nlohmann::ordered_json entry = receiverJson(r);
        entry["digest"] = r.digest;
        entry["changes"] = toJson(r, false)["changes"];
        entry["wanted"] = w.text[r.name];
        entry["plan_digest"] = planDigest({r.name, r.address, r.digest, w.text[r.name], r.changes}, o.network);
        plan["receivers"].push_back(entry);
    }
    if (!files::writeAtomically(o.plan, plan.dump(2) + "\n", error)) {
        std::fprintf(stderr, "talon-fleet: cannot write %s\n", error.c_str());
        return kExitFailed;
    }
    return 0;
}

}  // namespace fleet
