// The verb table: one row per verb, its function in fleet/verbs/. The
// parser, --help, the manual page, the completion and the option check all
// read these rows.
#include "fleet/Run.h"

namespace fleet {

// These declarations let the table below take each function's address. Every definition must keep
// this exact signature and stay in namespace fleet, or the program no longer links.
int discover(Run& run);
int backup(Run& run);
int history(Run& run);
// The word a row begins with is separate from its function's name: "render" leads here, "firmware"
// to firmwareRollout and "inventory" to inventoryFromCsv. Renaming one does not rename the other.
int renderOne(Run& run);
int diff(Run& run);
int apply(Run& run);
int firmwareRollout(Run& run);
int status(Run& run);
int inventoryFromCsv(Run& run);

// The fields go by position, and the two flags after the needs are both plain bools, so swapping
// them still compiles. diff has true, false because it works on receivers without changing them;
// apply has true, true. The needs are bits joined with |, and 0 asks for none of them, as for
// discover and inventory. history asks for the inventory and the store but not for passwords,
// while backup asks for all three. An option a verb takes for itself must stand in its own row's
// list, even when another row has it too, as --message does in three rows.
const std::vector<Verb>& verbs() {
    // name, words, summary, needs, works on receivers, changes them, options of its own, function
    static const std::vector<Verb> rows = {
        {"discover", "",
         "listen for status broadcasts and print an inventory of what answered (merged with --inventory when it "
         "exists), or with --update FILE add what FILE does not name to it in place",
         0, false, false, {"--inventory", "--wait", "--json", "--update", "--from"}, discover},
        {"backup", "",
         "save every receiver's configuration into a git store, one commit per run that changed something",
         kNeedsInventory | kNeedsPasswords | kNeedsStore, true, false, {"--message", "--push"}, backup},
        {"history", "NAME", "the stored versions of a receiver's configuration", kNeedsInventory | kNeedsStore, false,
         false, {"--json"}, history},
        {"render", "NAME", "the golden configuration filled in for one receiver", kNeedsInventory | kNeedsGolden,
         false, false, {}, renderOne},
        {"diff", "",
         "compare every receiver's running configuration with the golden one (or with its backup) by meaning",
         kNeedsInventory | kNeedsPasswords | kNeedsGolden | kNeedsStore, true, false,
         {"--against", "--network", "--plan"}, diff},
        {"apply", "",
         "bring every receiver to its golden configuration: back up, write only what differs, read back, wait for "
         "lock after a tuner change or write the old one back; a canary first, then batches, up to --max-fail "
         "failures",
         kNeedsInventory | kNeedsPasswords | kNeedsGolden | kNeedsStore, true, true,
         {"--network", "--check", "--plan", "--verify-lock", "--message", "--push"}, apply},
        {"firmware", "",
         "load the --manifest's image into every receiver of its models that does not run its version yet "
         "(many at once through one loader port), wait for the restart, check the version it reports and its "
         "lock, and write back any setting the restart lost; a canary of one receiver of each model first",
         kNeedsInventory | kNeedsPasswords | kNeedsStore, true, true,
         {"--manifest", "--window", "--check", "--verify-lock", "--message", "--push"}, firmwareRollout},
        {"status", "", "every receiver's status figures and firmware", kNeedsInventory | kNeedsPasswords, true, false,
         {}, status},
        {"inventory", "",
         "show the inventory as talon (and Ansible) reads it, one receiver a line; with --from-csv FILE print one "
         "made from an asset register in CSV (a header naming name, group, address, mac, model and any variables; "
         "groups separated by ';'), refusing every bad row with its line",
         0, false, false, {"--from-csv", "--inventory", "--json"}, inventoryFromCsv},
    };
    // The rows are built once, on the first call, and stay until the program ends, so a caller may
    // keep the reference or a pointer to a row.
    return rows;
}

}  // namespace fleet
