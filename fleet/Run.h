// talon-fleet's verbs as rows, and the run every verb shares: the option
// check, the inventory and passwords, the rollout over the selected
// receivers (canary, batches, failure limit, interruption) and the outputs
// (lines as receivers finish, --json, --report, --junit,
// --prometheus-textfile). A verb is one function and one row.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fleet/FleetOptions.h"
#include "fleet/Journal.h"
#include "fleet/Result.h"
#include "fleet/Store.h"
#include "inventory/Inventory.h"

namespace fleet {

struct Run;

// What a verb needs before it starts (each said in --help and checked).
enum Needs : unsigned {
    kNeedsInventory = 1,  // the inventory (or --address)
    kNeedsPasswords = 2,  // the selected receivers' passwords
    kNeedsGolden = 4,     // a golden configuration
    kNeedsStore = 8,      // the backup store
};

struct Verb {
    const char* name;
    const char* words;    // its own words after the verb ("NAME"), or ""
    const char* summary;  // for --help and the manual's synopsis
    unsigned needs;
    bool receivers;       // works on the selected receivers, one worker each, with the shared outputs
    bool changes;         // changes receivers: worked on in the rollout's phases
    std::vector<std::string> options;  // the options of its own (beyond those `receivers`/`changes`/`needs` bring)
    int (*run)(Run& run);  // returns its exit bits (the receivers' are added by the run)
};

// Every verb, in the order --help lists them.
const std::vector<Verb>& verbs();
const Verb* findVerb(const std::string& name);
// Every option `verb` takes, by its first name.
std::vector<std::string> optionsOf(const Verb& verb);

// The receivers' results as they finish: one line each (or a JSON line),
// their statuses counted into the exit bits.
struct Report {
    bool json = false;
    bool byName = false;  // --sort name: the lines for people at the end, by name
    std::map<std::string, int> counts;
    int exit = 0;
    std::vector<Result> all;
    // A resumed run's receivers that the run it resumes settled: in the
    // records (--report, --junit, the metrics), not in this run's lines.
    std::vector<Result> carried;
    std::vector<std::pair<std::string, std::string>> held;  // by name: lines waiting for --sort name

    void line(const Result& r);
    // This run's results and the carried ones.
    std::vector<Result> records() const;
    std::string jsonLines(const std::string& verb) const;  // as --json prints them, with the summary
    nlohmann::ordered_json summaryJson(const std::string& verb) const;
    void summary(const std::string& verb);
};

struct Run {
    const Verb& verb;
    Options o;
    inventory::Inventory inv;
    std::vector<const inventory::Host*> hosts;  // the selection, in the inventory's (or --limit's) order
    std::map<std::string, std::string> passwords;
    Report report;
    std::string id = newRunId();
    Store store;
    bool storeOpen = false;
    // Receivers whose password cannot be had (an unset variable): refused alone.
    std::map<std::string, std::string> passwordProblems;

    Run(const Verb& v, const Options& options) : verb(v), o(options) {}

    // The store's folder: --store, or backups/ beside the inventory.
    std::string storeFolder() const { return !o.store.empty() ? o.store : inv.folder + "/backups"; }
    // The golden file of `host`: --golden, or the inventory's golden variable.
    std::string goldenOf(const inventory::Host& host) const;

    // Opens the store once for the run and takes its run lock (one run per
    // store; waiting up to --lock-wait). With `writing`, also checks that a
    // commit can be made, before any receiver is contacted. Without
    // `create`, a store that is not there yet stays closed (false). Ends
    // the run with fail() when the store cannot be used.
    bool openStore(bool writing, bool create = true);
    // The run journal of the store (open it first).
    Journal journal() const { return Journal(store.journalFolder()); }

    // What an earlier run left in flight, by receiver name (the store open).
    // An entry that cannot be read is there too, at the stage kUnreadable
    // (said on standard error once a run): it cannot be settled, and nothing
    // is written to its receiver while it is there.
    std::map<std::string, JournalEntry> unsettled() const;
    // What the report says of a receiver left in flight.
    std::string unsettledNote(const JournalEntry& e) const;
    // Settles what an earlier run left in flight, before anything else: each
    // receiver of the inventory the journal names is read back, its lock
    // verified, the change finished or rolled back (and said so in a line
    // of its own), and the store records it.
    void settle();
    // Records in the store what `results` hold as their receivers' configurations
    // (before, or after the change), one commit. False when it could not be made.
    bool record(const std::vector<Result>& results, bool after, const std::string& summary);
    // What a verb that changes receivers keeps for the store: each
    // receiver's configuration before the change, and after it where it differs.
    struct Kept {
        std::vector<Result> before, after;
        void take(const Result& r);
    };
    // Takes a receiver's end into `kept`; where its configuration before is
    // the stored one, the one after is written into the store's folder
    // while the run waits for its receivers (committed by recordKept).
    void keep(Kept& kept, const Result& r);
    // In a worker, once its change is settled: where the configuration
    // before it is the stored one, writes the one after (and the identity)
    // into the store's folder itself (r.stored), for the parent to stage.
    // The last commit's tree is read before the workers fork (Store::readHead).
    void writeAfter(Result& r);
    // Whether r's configuration after goes into the store's folder before
    // the run's commits: it changed, and the one before is the stored one.
    bool afterGoesAhead(const Result& r);
    // Writes a few of those (while nothing else is to be done); false when none is left.
    bool writeSomeAhead();
    struct Ahead {
        std::string name, config, identity;
    };
    std::vector<Ahead> ahead;  // still to be written
    // Records `kept` (the configurations before, then after: a commit each
    // when anything differs), then forgets the journal's entries this run
    // settled.
    void recordKept(const Kept& kept, const std::string& beforeSummary, const std::string& afterSummary);

    // Works on every selected receiver, `work` in a worker of its own;
    // `finished` (in this process, as each ends) may amend the result before
    // it is reported. A verb that changes receivers goes in phases (the
    // canary alone, then batches) and stops starting receivers when the
    // canary fails or failures pass --max-fail.
    void receivers(const std::function<Result(const inventory::Host&)>& work,
                   const std::function<void(Result&)>& finished = nullptr);
    void receivers(const std::vector<const inventory::Host*>& which,
                   const std::function<Result(const inventory::Host&)>& work,
                   const std::function<void(Result&)>& finished, bool phased);

private:
    mutable std::set<std::string> warnedUnreadable_;  // said once a run
    std::string whatToDoUnreadable(const std::string& name) const;
};

// The message and exit status 1 of a command line, inventory or golden file
// that cannot be used (nothing is contacted).
[[noreturn]] void fail(const std::string& message);

// How long a receiver must take at most to lock again after a tuner or LNB
// change: --verify-lock, else the inventory's verify_lock of `host`, else
// its verify_lock_MODEL (MODEL as it reports it), else 60 s. False with the
// reason when the variable is not a number of seconds.
bool verifyLockOf(const Options& o, const inventory::Host& host, const std::string& model, double& seconds,
                  std::string& error);
constexpr double kDefaultVerifyLock = 60;

// The whole text of a file; "" with `error` set when it cannot be read.
std::string fileText(const std::string& path, std::string& error);

// Differences for people, one a line.
void printChanges(const std::vector<Change>& changes);

// A receiver refused before anything is contacted.
Result refusedResult(const inventory::Host& h, const std::string& why);

// A receiver's NAME.json: its identity and when it was recorded (now, or
// its worker's time where the worker wrote its files itself).
std::string identityText(const Result& r);
// In a worker about to write its receiver's files: the identity stamped
// with the time now, as identityText gives it later.
std::string stampIdentity(Result& r);

// talon-fleet itself: the options, the verb's row, its run and its outputs.
int main(int argc, char** argv);

}  // namespace fleet
