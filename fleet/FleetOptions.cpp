/*
 * Turns the command line's option texts into an Options and prints the help from the same rows, so
 * what is accepted and what is documented come from one table. Each row carries a setter that
 * checks its text, writes into the caller's Options and returns an empty string, or returns the
 * message to show. Sizes given as a number or a percentage stay text after the check, since the
 * number of receivers is not known while parsing; shareOf turns them into a count later and relies
 * on that check. The verb table supplies the verbs' part of the help and says which verbs take
 * which option.
 */
#include "fleet/FleetOptions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fleet/Run.h"

namespace fleet {

namespace {

using options::flag;
using options::real;
using options::text;

// "N" or "P%" (P up to 100); zero only where `zero` allows it.
bool validShare(const std::string& text, bool zero = false) {
    const bool percent = !text.empty() && text.back() == '%';
    const std::string number = percent ? text.substr(0, text.size() - 1) : text;
    // The limit of six digits keeps the atol below from overflowing, and the digits-only test
    // refuses signs, spaces and fractions. A lone "%" leaves an empty number and is refused too.
    if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos) return false;
    const long v = std::atol(number.c_str());
    // The bound of 100 is for percentages alone: "150%" is refused, "150" is a plain count and
    // passes.
    return (zero || v > 0) && (!percent || v <= 100);
}

// A whole number from `low` to `high`.
std::string whole(const std::string& text, const char* what, double low, double high, int& out) {
    // Parsed as a double so that real's range check and messages serve here as well; `out` is
    // written only once the value has passed.
    double n = 0;
    const std::string e = real(text, what, low, high, n);
    if (!e.empty()) return e;
    // The cast is only defined while the value fits an int, so `low` and `high` must lie within
    // int's range. 2.5 becomes 2, differs from itself and is refused.
    if (n != static_cast<int>(n)) return std::string(what) + " takes a whole number";
    out = static_cast<int>(n);
    return std::string();
}

}  // namespace

// Expects text that validShare has passed: a negative number would wrap to a huge size_t. An empty
// share gives 0, so a caller for whom empty means "no limit" has to test for that first. A plain
// number is not capped at `total`: "10" of 4 receivers is still 10.
size_t shareOf(const std::string& share, size_t total) {
    const bool percent = !share.empty() && share.back() == '%';
    // atol stops at the percent sign, so "10%" reads as 10 without cutting it off.
    const size_t v = static_cast<size_t>(std::atol(share.c_str()));
    // Adding 99 before the division rounds up: 10% of 25 is (250 + 99) / 100 = 3, and 1% of a
    // single receiver is still 1, while 0% stays 0 whatever the total.
    return percent ? (total * v + 99) / 100 : v;
}

namespace {

// Printed as it stands, straight after the options; the line break that opens the raw string is
// part of the output. The exit bits add up: a run with one receiver without a session and another
// failed ends with 2 + 4 = 6.
const char* const kHelpOutro = R"(
The inventory is YAML in the shape of an Ansible inventory (see
talon-fleet(1)); the password comes from the environment variable its
password_env names, or from its password_file (mode 0600 or 0640), or from
TALON_PASSWORD, never from the command line.

Receivers are worked on by a pool of worker processes (at most --parallel
at work at a time), each locked as talon locks it and reported in one line
as it finishes;
with --json one JSON object per line, then {"summary": {...}}. Statuses: ok,
changed, drift, failed, no_session, mismatch, refused, rolled_back,
not_attempted. An option a verb does not take is refused.

Exit status, bits that combine: 0 all done and nothing differs; 1 the command
line, the inventory or the golden file is invalid (nothing was contacted);
2 a receiver gave no session; 4 a receiver failed; 8 a difference was found;
16 the run stopped early.
)";

}  // namespace

std::string verbNames() {
    std::string out;
    for (const Verb& v : verbs()) out += std::string(out.empty() ? "" : ", ") + v.name;
    return out;
}

std::string helpText() {
    // A throwaway: optionTable needs an Options for its setters to refer to, and it has to live
    // until the help text is built.
    Options o;
    std::string verbsText;
    for (const Verb& v : verbs()) {
        std::string head = std::string("  ") + v.name + (*v.words ? std::string(" ") + v.words : std::string());
        // Summaries start at column 23. A head of 22 characters still gets one space as a gap;
        // from 23 on there is no room for one, so the summary moves to the next line, indented to
        // the same column.
        if (head.size() < 23) head += std::string(23 - head.size(), ' ');
        else head += "\n" + std::string(23, ' ');
        verbsText += head + options::wrap(v.summary, 23, 78, 23) + "\n";
    }
    return std::string("talon-fleet - a fleet of Tarsin receivers as one\n\nUsage: talon-fleet VERB [options]\n\nVerbs:\n") +
           verbsText + "\nOptions:\n" + options::help(optionTable(o)) + kHelpOutro;
}

// The setters hold a reference to `o`, so it must outlive the returned table and every copy of it.
// The defaults in the rows are text for the help only; the values in force are the initialisers in
// Options, and the two have to be changed together.
std::vector<options::Option> optionTable(Options& o) {
    std::vector<options::Option> rows = {
        {{"--inventory"}, "FILE", "the inventory to read", "inventory.yaml",
         [&o](const std::string& v) {
             o.inventory = v;
             // Tells an explicit "--inventory inventory.yaml" from the default of the same name.
             o.inventoryGiven = true;
             return std::string();
         },
         "@file"},
        {{"--limit"}, "PATTERN",
         "only these receivers: names, groups or globs, separated by commas; a leading ! leaves out", "",
         text(o.limit)},
        {{"--parallel"}, "N", "receivers worked on at once", "16",
         [&o](const std::string& v) { return whole(v, "--parallel", 1, 1024, o.parallel); }},
        {{"--deadline"}, "SECONDS", "a receiver's worker still busy after this long is stopped and reported failed (apply adds its two lock waits)",
         "60", [&o](const std::string& v) { return real(v, "--deadline", 1, 86400, o.deadline); }},
        {{"--first-wait"}, "SECONDS",
         "how long a receiver may take to answer its first status request before it is no_session", "2",
         [&o](const std::string& v) { return real(v, "--first-wait", 0.1, 60, o.firstWait); }},
        {{"--json"}, "", "one JSON object per receiver and a summary, instead of lines for people", "", flag(o.json)},
        {{"--wait"}, "SECONDS", "how long to listen", "5",
         [&o](const std::string& v) { return real(v, "--wait", 0.1, 600, o.wait); }},
        {{"--store"}, "DIR", "the backup store", "backups/ beside the inventory",
         text(o.store), "@dir"},
        {{"--golden"}, "FILE", "the golden configuration", "the inventory's golden variable",
         text(o.golden), "@file"},
        {{"--against"}, "backup[@REV]",
         "compare with each receiver's stored backup (at REV, a commit or HEAD~N) instead of the golden file",
         "", text(o.against)},
        {{"--network"}, "", "compare (and write) the NETWORK element too (addresses are per receiver)", "", flag(o.network)},
        {{"--prometheus-textfile"}, "FILE",
         "write the run's metrics for node_exporter's textfile collector (atomically)", "",
         text(o.textfile), "@file"},
        {{"--check"}, "", "write nothing, report the differences (drift)", "", flag(o.check)},
        {{"--plan"}, "FILE",
         "diff writes the differences and a digest of each running configuration to FILE; apply applies exactly "
         "those, refusing a receiver whose configuration changed since",
         "", text(o.plan), "@file"},
        {{"--canary"}, "N", "the first N receivers alone; any failure among them halts the run",
         "1 (firmware: one of each model)",
         [&o](const std::string& v) {
             // The default canary is also 1, so the number alone cannot show whether the user
             // asked for it; the help promises firmware another default.
             o.canaryGiven = true;
             return whole(v, "--canary", 0, 100000, o.canary);
         }},
        {{"--batch"}, "SIZE",
         "after the canary, batches of SIZE receivers (a number or a percentage), each finished before the "
         "next; repeatable, the last size repeats",
         "all the rest",
         [&o](const std::string& v) {
             // Zero is refused here, unlike in the two failure limits below: a batch of no
             // receivers would make no headway.
             if (!validShare(v)) return "bad --batch '" + v + "' (a number or a percentage)";
             // Appended, not replaced: the order on the command line is the order of the batches.
             o.batches.push_back(v);
             return std::string();
         }},
        {{"--max-fail"}, "N|P%",
         "failures allowed over the whole run; once exceeded no new receiver is started", "0",
         [&o](const std::string& v) {
             // Zero is a real limit here: no failure is tolerated.
             if (!validShare(v, true)) return "bad --max-fail '" + v + "' (a number or a percentage)";
             o.maxFail = v;
             return std::string();
         }},
        {{"--max-unreachable"}, "N|P%",
         "receivers that give no session allowed before no new receiver is started (apart from --max-fail)",
         "no limit",
         [&o](const std::string& v) {
             // "0" and not giving the option are opposites: the first allows no unreachable
             // receiver, the empty default sets no limit.
             if (!validShare(v, true)) return "bad --max-unreachable '" + v + "' (a number or a percentage)";
             o.maxUnreachable = v;
             return std::string();
         }},
        {{"--resume"}, "REPORT",
         "only the receivers an earlier run (its --report file) did not attempt or did not reach; the "
         "others' results are carried into this run's records",
         "", text(o.resume), "@file"},
        {{"--verify-lock"}, "SECONDS",
         "a receiver locked before a tuner or LNB change must lock again within this time, else its old "
         "configuration is written back (0: do not wait); overrides the inventory's verify_lock (else its "
         "verify_lock_MODEL) variable",
         "60 when such a change is made",
         [&o](const std::string& v) { return real(v, "--verify-lock", 0, 3600, o.verifyLock); }},
        {{"--lock-wait"}, "SECONDS",
         "how long to wait for another talon-fleet run on the same store, and for a receiver another talon "
         "holds, before giving up",
         "120", [&o](const std::string& v) { return real(v, "--lock-wait", 0, 86400, o.lockWait); }},
        {{"--sort"}, "name", "lines for people sorted by the receivers' names, after the run (not as they finish)", "",
         [&o](const std::string& v) {
             if (v != "name") return "bad --sort '" + v + "' (name)";
             o.sort = v;
             return std::string();
         },
         "name"},
        {{"--message"}, "TEXT", "why: written into the store's commits of the run", "", text(o.message)},
        {{"--push"}, "REMOTE",
         "after a commit, push the store to REMOTE (a remote's name or a URL; a failure is reported, the run "
         "does not fail)",
         "", text(o.push)},
        {{"--report"}, "FILE", "also write the JSON lines and the summary to FILE", "", text(o.report),
         "@file"},
        {{"--junit"}, "FILE", "a JUnit XML report, one test case per receiver", "", text(o.junit), "@file"},
        {{"--manifest"}, "FILE",
         "the firmware images to load (YAML: file, sha256, models and version of each; see talon-fleet(1))", "",
         text(o.manifest), "@file"},
        {{"--window"}, "HH:MM-HH:MM",
         "start no receiver outside this time of day (local time; it may pass midnight)", "",
         [&o](const std::string& v) {
             int a = 0, b = 0, c = 0, d = 0;
             char end = 0;
             // The fifth conversion catches text left over after the minutes, which would make the
             // count 5. The length of 11 asks for two characters per number, so "8:00-17:00" is
             // refused. Equal ends are refused because they could mean no time at all or the whole
             // day.
             if (std::sscanf(v.c_str(), "%2d:%2d-%2d:%2d%c", &a, &b, &c, &d, &end) != 4 || v.size() != 11 || a > 23 ||
                 b > 59 || c > 23 || d > 59 || (a == c && b == d))
                 return "bad --window '" + v + "' (HH:MM-HH:MM, two different times)";
             o.window = v;
             // Minutes since midnight: "22:30-05:15" gives 1350 and 315. A start greater than the
             // end is accepted and stands for a window that passes midnight.
             o.windowFrom = a * 60 + b;
             o.windowTo = c * 60 + d;
             return std::string();
         }},
        {{"--from"}, "URL",
         "where talon-monitor holds the status ports, ask it what it hears (http://host:port)",
         "TALON_MONITOR_URL, else http://127.0.0.1:9477", text(o.from)},
        {{"--update"}, "FILE",
         "add the receivers that answer and FILE does not name to its group discovered, in place (its text and "
         "comments kept; replaced atomically)",
         "", text(o.update), "@file"},
        {{"--from-csv"}, "FILE", "the asset register (CSV) to make an inventory of", "", text(o.fromCsv), "@file"},
        {{"--address"}, "ADDRESS",
         "one receiver at ADDRESS without an inventory (password from TALON_PASSWORD)", "",
         text(o.address)},
        {{"--name"}, "NAME", "with --address: the receiver's name in results and the store", "the address",
         text(o.name)},
        {{"--var"}, "NAME=VALUE",
         "with --address: a variable for the golden file, or its mac or model to check (repeatable)", "",
         [&o](const std::string& v) {
             const size_t eq = v.find('=');
             // Only the first '=' counts, so a value may be empty or hold further '=' signs; only
             // the name must not be empty.
             if (eq == 0 || eq == std::string::npos) return "bad --var '" + v + "' (NAME=VALUE)";
             o.vars.push_back(v);
             return std::string();
         }},
        {{"--help", "-h"}, "", "show this text", "", flag(o.help)},
        {{"--version"}, "", "show the version", "", flag(o.version)},
    };
    // Each option's help names the verbs that take it, from the verb table
    // (none where every verb does).
    for (options::Option& row : rows) {
        std::string takers;
        size_t count = 0;
        for (const Verb& v : verbs()) {
            const std::vector<std::string> takes = optionsOf(v);
            // Matched by the row's first name, dashes included; a short form such as -h plays no
            // part. An option spelled differently in the verb table would lose that verb from its
            // help.
            if (std::find(takes.begin(), takes.end(), row.names.front()) == takes.end()) continue;
            takers += std::string(takers.empty() ? "" : ", ") + v.name;
            ++count;
        }
        // The verbs appear in the verb table's order, so an option that only the verbs A and B
        // take reads "A, B: " and then its own help.
        if (count < verbs().size()) row.help = takers + ": " + row.help;
    }
    return rows;
}

}  // namespace fleet
