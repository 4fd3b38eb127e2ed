/*
 * Settles which configuration text each selected receiver should have, taken from a plan file, a
 * stored backup or a golden file. A plan entry counts only if planDigest gives the seal it
 * carries, so whatever makes a plan must seal it with the same fields in the same order. Without a
 * plan, a backup that cannot be read or a filled-in text that is no configuration goes into
 * refused for that receiver alone, and the loop carries on. With a plan, run.hosts itself is
 * narrowed, which code using the same Run afterwards sees.
 */
#include "fleet/Wanted.h"

#include <algorithm>
#include <unordered_map>

#include "documents/ConfigFile.h"
#include "fleet/Converge.h"
#include "fleet/Render.h"
#include "fleet/Store.h"

namespace fleet {

std::string planDigest(const PlanEntry& e, bool network) {
    // Starts as an empty array, so an entry without changes is sealed with [] rather than null.
    nlohmann::json changes = nlohmann::json::array();
    for (const Change& c : e.changes) changes.push_back({c.path, c.before, c.after});
    // Dumping a JSON array quotes each field, so "ab","c" and "a","bc" seal differently.
    // Reordering or adding a field changes every seal, and plans made before that are refused.
    const std::string sealed = nlohmann::json::array({e.name, e.address, e.digest, e.wanted, network, changes}).dump();
    return configDigest(sealed);
}

Wanted wantedOf(Run& run, bool fromPlan) {
    const Options& o = run.o;
    Wanted w;
    std::string error;
    if (fromPlan) {
        const std::string text = fileText(o.plan, error);
        if (!error.empty()) fail(error);
        // With exceptions off, text that is not JSON gives a discarded value, which is no object
        // and so fails the next test.
        const nlohmann::json plan = nlohmann::json::parse(text, nullptr, false);
        if (!plan.is_object() || !plan.contains("receivers") || !plan["receivers"].is_array())
            fail(o.plan + ": not a plan of talon-fleet diff --plan");
        // Every field of the plan with its type checked: a wrong one is
        // refused naming it, nothing contacted.
        auto field = [&](const nlohmann::json& j, const char* key, nlohmann::json::value_t type,
                         const std::string& where) -> const nlohmann::json& {
            // The key must be known to exist before j[key] below, since reading a missing key of a
            // const object is undefined. This counts on fail not returning. The reference handed
            // back points into the plan.
            if (!j.is_object() || !j.contains(key) || j[key].type() != type)
                fail(o.plan + ": " + where + key + " is missing or not " +
                     (type == nlohmann::json::value_t::string ? "a text"
                      : type == nlohmann::json::value_t::boolean ? "true or false"
                                                                 : "a list"));
            return j[key];
        };
        // Read before the receivers because every entry's seal includes it.
        w.network = field(plan, "network", nlohmann::json::value_t::boolean, "").get<bool>();
        size_t index = 0;
        for (const nlohmann::json& r : plan["receivers"]) {
            // A second receiver with a numeric digest is reported as "receivers[1].digest is
            // missing or not a text".
            const std::string where = "receivers[" + std::to_string(index++) + "].";
            PlanEntry entry;
            entry.name = field(r, "name", nlohmann::json::value_t::string, where).get<std::string>();
            entry.address = field(r, "address", nlohmann::json::value_t::string, where).get<std::string>();
            entry.digest = field(r, "digest", nlohmann::json::value_t::string, where).get<std::string>();
            entry.wanted = field(r, "wanted", nlohmann::json::value_t::string, where).get<std::string>();
            const std::string sealed = field(r, "plan_digest", nlohmann::json::value_t::string, where).get<std::string>();
            for (const nlohmann::json& c : field(r, "changes", nlohmann::json::value_t::array, where)) {
                const std::string at = where + "changes[].";
                entry.changes.push_back({field(c, "path", nlohmann::json::value_t::string, at).get<std::string>(),
                                         field(c, "before", nlohmann::json::value_t::string, at).get<std::string>(),
                                         field(c, "after", nlohmann::json::value_t::string, at).get<std::string>()});
            }
            // What the plan shows is what it applies: its seal covers the
            // differences it lists, what it writes and the network flag.
            if (planDigest(entry, w.network) != sealed)
                fail(o.plan + ": the entry of " + entry.name + " was changed after the plan was made");
            // The seal was checked before this lookup, so an altered entry stops the run even when
            // its receiver is not selected.
            const auto host = std::find_if(run.hosts.begin(), run.hosts.end(),
                                           [&](const inventory::Host* h) { return h->name == entry.name; });
            if (host == run.hosts.end()) continue;  // not selected
            if ((*host)->address != entry.address) fail(o.plan + ": " + entry.name + " has another address now");
            // A name listed twice in the plan keeps its later entry, in all three maps alike.
            w.text[entry.name] = entry.wanted;
            w.digest[entry.name] = entry.digest;
            w.changes[entry.name] = entry.changes;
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
        // "backup" and "backup@HEAD~2" pass; "backups" does not, its seventh character not being
        // '@'.
        if (o.against.compare(0, 6, "backup") != 0 || (o.against.size() > 6 && o.against[6] != '@'))
            fail("--against takes backup or backup@REV, not '" + o.against + "'");
        // The revision starts at index 7, after the '@': "backup@HEAD~2" gives "HEAD~2", while
        // "backup" and a bare "backup@" both give "HEAD".
        revision = o.against.size() > 7 ? o.against.substr(7) : "HEAD";
    }
    std::map<std::string, std::string> goldens;  // path -> text, read once
    std::unordered_map<std::string, std::string> checked;  // a wanted text -> why it is no configuration, or ""
    if (againstBackup) run.openStore(false);
    Store& store = run.store;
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
            // A golden file is checked once, as it stands before filling in, when the first
            // receiver using it comes up. A fault there stops the whole run, since it belongs to
            // the file and not to one receiver.
            if (!goldens.count(path)) {
                goldens[path] = fileText(path, error);
                if (!error.empty()) fail(error);
                ConfigMeaning check;
                if (!configMeaningOfText(goldens[path], check, error)) fail(path + ": " + error);
                if (const std::string where = misplacedPlaceholder(goldens[path]); !where.empty())
                    fail(path + ": " + where);
            }
            if (!fillPlaceholders(goldens[path], *h, text, error)) {
                w.refused[h->name] = error;
                continue;
            }
        }
        // Receivers of one golden file mostly render the same text: each
        // text is checked once.
        auto known = checked.find(text);
        if (known == checked.end()) {
            ConfigMeaning check;
            // The condition runs first, so error already holds this text's reason when it is
            // copied. An empty string stands for a valid text, so a failed check has to leave a
            // reason.
            known = checked.emplace(text, configMeaningOfText(text, check, error) ? "" : error).first;
        }
        if (!known->second.empty())
            w.refused[h->name] = known->second;
        else
            w.text[h->name] = text;
    }
    // Each host is now in either text or refused, and run.hosts still holds both kinds. digest and
    // changes are filled only from a plan.
    return w;
}

}  // namespace fleet
