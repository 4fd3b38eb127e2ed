// history NAME: the stored versions of a receiver's configuration, newest
// first, each with what changed since the one before it, by meaning.
#include <cstdio>

#include "documents/ConfigFile.h"
#include "fleet/Run.h"
#include "fleet/Store.h"

namespace fleet {

// Opens the store, asks it for the versions of one receiver and prints a record for each, setting
// a version against the next entry in the list, which is the older one. A comparison that cannot
// be made becomes a note on that version, so the rest of the listing still appears.
int history(Run& run) {
    const Options& o = run.o;
    if (o.words.size() != 1) fail("history takes one receiver's name");
    if (run.inv.find(o.words[0]) == nullptr) fail("no receiver " + o.words[0] + " in " + o.inventory);
    Store store;
    std::string error;
    if (!store.open(run.storeFolder(), error)) fail(error);
    const std::vector<StoredVersion> versions = store.history(o.words[0], error);
    for (size_t i = 0; i < versions.size(); ++i) {
        const StoredVersion& v = versions[i];
        std::vector<Change> changes;
        // The last entry has nothing older to compare with. With three versions, 0 is compared
        // with 1 and 1 with 2, and 2 gets this note, which also keeps versions[i + 1] within range
        // below.
        std::string note = i + 1 == versions.size() ? "first backup" : "";
        ConfigMeaning newer, older;
        std::string problem;
        if (note.empty()) {
            if (!configMeaningOfText(v.config, newer, problem) ||
                !configMeaningOfText(versions[i + 1].config, older, problem)) {
                note = "cannot compare: " + problem;
            } else {
                std::vector<std::string> missing;
                // The older meaning goes first, so that before and after come out the right way
                // round.
                for (const ConfigDifference& d : configDifferences(older, newer, true, missing))
                    changes.push_back({d.path, d.before, d.after});
                if (!missing.empty()) note = "its model's elements changed";
            }
        }
        if (o.json) {
            nlohmann::ordered_json j;
            j["commit"] = v.commit;
            j["time"] = v.time;
            j["message"] = v.message;
            j["changes"] = nlohmann::ordered_json::array();
            for (const Change& c : changes)
                j["changes"].push_back({{"path", c.path}, {"before", c.before}, {"after", c.after}});
            // The note key is left out when there is nothing to say, while changes is present even
            // when empty.
            if (!note.empty()) j["note"] = note;
            std::printf("%s\n", j.dump().c_str());
        } else {
            std::printf("%s  %s  %s\n", v.commit.c_str(), v.time.c_str(), v.message.c_str());
            printChanges(changes);
            if (!note.empty()) std::printf("    %s\n", note.c_str());
        }
    }
    // Goes to standard error, so standard output stays empty.
    if (versions.empty()) std::fprintf(stderr, "talon-fleet: no stored version of %s\n", o.words[0].c_str());
    return 0;
}

}  // namespace fleet
