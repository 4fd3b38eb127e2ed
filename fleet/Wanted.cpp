#include "fleet/Wanted.h"

#include <algorithm>

#include "documents/ConfigFile.h"
#include "fleet/Render.h"
#include "fleet/Store.h"

namespace fleet {

Wanted wantedOf(Run& run, bool fromPlan) {
    const Options& o = run.o;
    Wanted w;
    std::string error;
    if (fromPlan) {
        const std::string text = fileText(o.plan, error);
        if (!error.empty()) fail(error);
        const nlohmann::json plan = nlohmann::json::parse(text, nullptr, false);
        if (!plan.is_object() || !plan.contains("receivers") || !plan["receivers"].is_array())
            fail(o.plan + ": not a plan of talon-fleet diff --plan");
        for (const nlohmann::json& r : plan["receivers"]) {
            const std::string name = r.value("name", "");
            const auto host = std::find_if(run.hosts.begin(), run.hosts.end(),
                                           [&](const inventory::Host* h) { return h->name == name; });
            if (host == run.hosts.end()) continue;  // not selected
            if ((*host)->address != r.value("address", "")) fail(o.plan + ": " + name + " has another address now");
            w.text[name] = r.value("wanted", "");
            w.digest[name] = r.value("digest", "");
        }
        // Only the receivers the plan names, in the selection's order.
        std::vector<const inventory::Host*> kept;
        for (const inventory::Host* h : run.hosts)
            if (w.text.count(h->name)) kept.push_back(h);
        run.hosts = kept;
        return w;
    }
    std::string revision;
    const bool againstBackup = !o.against.empty();
    if (againstBackup) {
        if (o.against.compare(0, 6, "backup") != 0 || (o.against.size() > 6 && o.against[6] != '@'))
            fail("--against takes backup or backup@REV, not '" + o.against + "'");
        revision = o.against.size() > 7 ? o.against.substr(7) : "HEAD";
    }
    std::map<std::string, std::string> goldens;  // path -> text, read once
    Store store;
    if (againstBackup && !store.open(run.storeFolder(), error)) fail(error);
    for (const inventory::Host* h : run.hosts) {
        std::string text;
        if (againstBackup) {
            if (!store.stored(h->name, revision, text, error)) {
                w.refused[h->name] = error;
                continue;
            }
        } else {
            const std::string path = run.goldenOf(*h);
            if (path.empty())
                fail("no golden file for " + h->name + ": give --golden or the inventory's golden variable");
            if (!goldens.count(path)) {
                goldens[path] = fileText(path, error);
                if (!error.empty()) fail(error);
                ConfigMeaning check;
                if (!configMeaningOfText(goldens[path], check, error)) fail(path + ": " + error);
            }
            if (!render(goldens[path], *h, text, error)) {
                w.refused[h->name] = error;
                continue;
            }
        }
        ConfigMeaning check;
        if (!configMeaningOfText(text, check, error))
            w.refused[h->name] = error;
        else
            w.text[h->name] = text;
    }
    return w;
}

}  // namespace fleet
