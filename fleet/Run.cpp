/*
 * Carries one talon-fleet command from its arguments to its exit status. main picks the verb, load
 * fills Run with the selected hosts and their passwords, and the verb's own function then sends
 * work through Run::receivers, which hands hosts to a pool of workers in phases and feeds each
 * result to Report. Around changes, the store gets a commit of the configuration before and one
 * after, and journal entries are dropped only once both are recorded. Output files are written
 * next and the summary is printed last.
 */
#include "fleet/Run.h"
#include "link/Udp.h"

#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <yaml-cpp/yaml.h>

#include "commands/Session.h"
#include "fleet/Converge.h"
#include "fleet/Runner.h"
#include "fleet/Worker.h"
#include "fleet/Store.h"
#include "link/Files.h"
#include "link/Settings.h"
#include "link/Version.h"

namespace fleet {

namespace {
// The store's library starting on a thread of its own: the program never
// ends while it runs (the exit's clean-up would pull the library's state
// from under it).
std::thread* startingLibrary = nullptr;
}  // namespace

// Does not return, so callers need no return after it. The library's thread is joined first
// because std::exit runs the static destructors, which must not meet a thread still starting up.
void fail(const std::string& message) {
    if (startingLibrary != nullptr && startingLibrary->joinable()) startingLibrary->join();
    std::fprintf(stderr, "talon-fleet: %s\n", message.c_str());
    std::exit(kExitInvalid);
}

// An empty file and an unreadable one both give "". Only the second sets `error`, so a caller that
// must tell them apart passes an empty `error` and looks at it afterwards.
std::string fileText(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return std::string();
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// An empty `before` marks something added and an empty `after` something removed; linesFor and
// junitText read a Change the same way.
void printChanges(const std::vector<Change>& changes) {
    for (const Change& c : changes) {
        if (c.before.empty())
            std::printf("    %s + %s\n", c.path.c_str(), c.after.c_str());
        else if (c.after.empty())
            std::printf("    %s - %s\n", c.path.c_str(), c.before.c_str());
        else
            std::printf("    %s %s -> %s\n", c.path.c_str(), c.before.c_str(), c.after.c_str());
    }
}

Result refusedResult(const inventory::Host& h, const std::string& why) { return resultFor(h, "refused", why); }

// A --verify-lock of 0 or more settles the value for the whole run; a negative one means the
// option was not given and the host's variables are looked at. With neither, `seconds` keeps the
// default set on the first line.
bool verifyLockOf(const Options& o, const inventory::Host& host, const std::string& model, double& seconds,
                  std::string& error) {
    seconds = kDefaultVerifyLock;
    if (o.verifyLock >= 0) {
        seconds = o.verifyLock;
        return true;
    }
    for (const std::string& name : {std::string("verify_lock"), "verify_lock_" + model}) {
        auto it = host.vars.find(name);
        if (it == host.vars.end()) continue;
        char* end = nullptr;
        const double v = std::strtod(it->second.c_str(), &end);
        // The empty text needs a test of its own, since strtod then stops at the terminator and
        // looks finished. "12s" leaves `end` on the s and is refused. The range is written as a
        // negation so that "nan", for which both comparisons are false, is refused too.
        if (it->second.empty() || *end != '\0' || !(v >= 0 && v <= 3600)) {
            error = name + " '" + it->second + "' is not a number of seconds from 0 to 3600";
            return false;
        }
        seconds = v;
        return true;
    }
    return true;
}

// --- The verbs' rows ----------------------------------------------------

const Verb* findVerb(const std::string& name) {
    // The pointer returned goes into the table that verbs() hands out. main holds it for the whole
    // run, so the table has to live that long.
    for (const Verb& v : verbs())
        if (name == v.name) return &v;
    return nullptr;
}

// main checks the options given on the command line against this list. It compares first names, so
// the spellings here must equal the first name of each row in the option table.
std::vector<std::string> optionsOf(const Verb& v) {
    std::vector<std::string> out = {"--help", "--version"};
    if (v.needs & kNeedsInventory) out.push_back("--inventory");
    if (v.needs & kNeedsStore) out.push_back("--store");
    if (v.needs & kNeedsGolden) out.push_back("--golden");
    if (v.receivers)
        for (const char* o : {"--limit", "--address", "--name", "--var", "--parallel", "--deadline", "--first-wait", "--lock-wait",
                              "--json", "--report", "--junit", "--prometheus-textfile"})
            out.push_back(o);
    if (v.receivers) out.push_back("--sort");
    if (v.changes)
        for (const char* o : {"--canary", "--batch", "--max-fail", "--max-unreachable", "--resume"}) out.push_back(o);
    // A verb may list an option that its needs have brought in already; it is kept once.
    for (const std::string& o : v.options)
        if (std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
    return out;
}

// --- Output ------------------------------------------------------------------

namespace {

// A receiver's lines for people.
std::string linesFor(const Result& r) {
    std::string out;
    char head[512];
    // Only the name, address and status pass through the fixed buffer, where a very long name
    // would be cut. The error is appended as a string afterwards and keeps its full length.
    std::snprintf(head, sizeof head, "%-20s %-15s %s%s", r.name.c_str(), r.address.c_str(), r.status.c_str(),
                  r.error.empty() ? "" : ": ");
    out += head + r.error + "\n";
    for (const Change& c : r.changes)
        out += "    " + c.path + (c.before.empty() ? " + " + c.after
                                  : c.after.empty() ? " - " + c.before
                                                    : " " + c.before + " -> " + c.after) + "\n";
    for (const std::string& n : r.notes) out += "    " + n + "\n";
    for (const auto& [key, value] : r.facts.items())
        out += "    " + key + " " + (value.is_string() ? value.get<std::string>() : value.dump()) + "\n";
    return out;
}

}  // namespace

// The one place where a finished receiver enters the totals, the exit bits and the list of
// results. JSON lines go out at once even when sorting by name is asked for; only the text for
// people is held back until summary().
void Report::line(const Result& r) {
    ++counts[r.status];
    exit |= exitBit(r.status);
    all.push_back(r);
    if (json) {
        std::printf("%s\n", toJson(r, false).dump().c_str());
    } else if (byName) {
        held.emplace_back(r.name, linesFor(r));
    } else {
        std::fputs(linesFor(r).c_str(), stdout);
    }
    // Flushed per receiver, so that a reader at the other end of a pipe sees each one as it
    // finishes.
    std::fflush(stdout);
}

// Carried results come from the report of a resumed run and stand first. They never passed through
// line(), so `counts` and `exit` speak of this run's receivers alone.
std::vector<Result> Report::records() const {
    std::vector<Result> out = carried;
    out.insert(out.end(), all.begin(), all.end());
    return out;
}

// The closing summary line has no "name" at its top level, which is how load() passes over it when
// this text is read again with --resume.
std::string Report::jsonLines(const std::string& verb) const {
    std::string out;
    for (const Result& r : records()) out += toJson(r, false).dump() + "\n";
    return out + summaryJson(verb).dump() + "\n";
}

// Two receivers ok and one with drift give "receivers" 3, "ok" 2, "drift" 1 and "exit" 8. A status
// nobody had does not appear.
nlohmann::ordered_json Report::summaryJson(const std::string& verb) const {
    size_t total = 0;
    for (const auto& [status, n] : counts) total += static_cast<size_t>(n);
    nlohmann::ordered_json s;
    s["verb"] = verb;
    s["receivers"] = total;
    for (const auto& [status, n] : counts) s[status] = n;
    s["exit"] = exit;
    nlohmann::ordered_json line;
    line["summary"] = s;
    return line;
}

void Report::summary(const std::string& verb) {
    // Results arrive in the order receivers finish. The stable sort keeps that order between equal
    // names, and clearing `held` afterwards keeps a second call from printing the same lines
    // again.
    std::stable_sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, text] : held) std::fputs(text.c_str(), stdout);
    held.clear();
    size_t total = 0;
    for (const auto& [status, n] : counts) total += static_cast<size_t>(n);
    if (json) {
        std::printf("%s\n", summaryJson(verb).dump().c_str());
    } else {
        // One receiver reads "1 receiver: 1 ok". With no results at all the line is "0 receivers"
        // and has no colon, since `parts` stays empty.
        std::string text = std::to_string(total) + " receiver" + (total == 1 ? "" : "s");
        std::string parts;
        for (const auto& [status, n] : counts)
            parts += (parts.empty() ? ": " : ", ") + std::to_string(n) + " " + status;
        std::printf("%s%s\n", text.c_str(), parts.c_str());
    }
    std::fflush(stdout);
}

namespace {

// The Prometheus text format wants backslash, double quote and line feed escaped in a label value.
// A raw line feed in a name would otherwise end the sample in the middle.
std::string labelValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// The value a textfile holds for the series `series` (a whole line's name
// and labels), or "" when it holds none.
std::string valueIn(const std::string& path, const std::string& series) {
    std::string text, error;
    if (!files::readRegular(path, 64u << 20, text, error)) return std::string();
    // The leading line feed ties the match to the start of a line and the space ends the series
    // name. The + 2 below steps over these two characters to the value. A sample on the file's
    // very first line would not be found, but textfileText puts HELP and TYPE lines before it.
    const size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos) return std::string();
    const size_t from = at + series.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

// The run's metrics for node_exporter's textfile collector. `kind` tells
// runs of one verb apart (apply and apply --check); the last success is a
// run's that visited every receiver it selected, else the file keeps the
// one it had.
std::string textfileText(const std::string& path, const std::string& verb, const std::string& kind,
                         const std::vector<Result>& results) {
    std::ostringstream m;
    // Drift is known only to a diff or a dry run, so other runs write neither of these two
    // metrics. A mismatch counts as drift 1 but gets no number of differences.
    if (verb == "diff" || kind == "check") {
        m << "# HELP talon_fleet_drift 1 when the receiver's running configuration differs from the wanted one.\n"
             "# TYPE talon_fleet_drift gauge\n";
        for (const Result& r : results)
            if (r.status == "ok" || r.status == "drift" || r.status == "mismatch")
                m << "talon_fleet_drift{name=\"" << labelValue(r.name) << "\",address=\"" << labelValue(r.address)
                  << "\",model=\"" << labelValue(r.model) << "\"} " << (r.status == "ok" ? 0 : 1) << "\n";
        m << "# HELP talon_fleet_differences Differences found between the running and the wanted configuration.\n"
             "# TYPE talon_fleet_differences gauge\n";
        for (const Result& r : results)
            if (r.status == "ok" || r.status == "drift")
                m << "talon_fleet_differences{name=\"" << labelValue(r.name) << "\",address=\""
                  << labelValue(r.address) << "\",model=\"" << labelValue(r.model) << "\"} " << r.changes.size()
                  << "\n";
    }
    m << "# HELP talon_fleet_receiver_status The status of each receiver in the last run (1 for its status).\n"
         "# TYPE talon_fleet_receiver_status gauge\n";
    // Starts true, so a run that selected no receiver counts as complete. A single not_attempted
    // makes it false; a receiver that failed or gave no session was still visited.
    bool visitedAll = true;
    for (const Result& r : results) {
        m << "talon_fleet_receiver_status{name=\"" << labelValue(r.name) << "\",status=\"" << labelValue(r.status)
          << "\",verb=\"" << verb << "\",kind=\"" << kind << "\"} 1\n";
        visitedAll = visitedAll && r.status != "not_attempted";
    }
    const std::string series =
        "talon_fleet_last_success_timestamp_seconds{verb=\"" + verb + "\",kind=\"" + kind + "\"}";
    // The old value is read from the file this text is about to replace, so it must be fetched
    // before the write. If there was none either, the sample is left out and just its HELP and
    // TYPE lines remain.
    const std::string last = visitedAll ? std::to_string(std::time(nullptr)) : valueIn(path, series);
    m << "# HELP talon_fleet_last_success_timestamp_seconds When the last run of the verb that visited every selected "
         "receiver ended (Unix seconds).\n"
         "# TYPE talon_fleet_last_success_timestamp_seconds gauge\n";
    if (!last.empty()) m << series << " " << last << "\n";
    return m.str();
}

// A JUnit report: one test case per receiver; ok and changed pass,
// not_attempted is skipped, every other status is a failure of that type.
std::string junitText(const std::string& verb, const std::vector<Result>& results) {
    // The totals are gathered while the cases are built, which is why the suite's attributes are
    // set after the loop.
    size_t failures = 0, skipped = 0;
    double seconds = 0;
    TiXmlElement suite("testsuite");
    for (const Result& r : results) {
        TiXmlElement test("testcase");
        test.SetAttribute("classname", "talon-fleet." + verb);
        test.SetAttribute("name", r.name);
        test.SetDoubleAttribute("time", r.seconds);
        seconds += r.seconds;
        std::string detail = r.address + " " + r.status + (r.error.empty() ? "" : ": " + r.error) + "\n";
        for (const Change& c : r.changes)
            detail += c.path + " " +
                      (c.before.empty()  ? "+ " + c.after
                       : c.after.empty() ? "- " + c.before
                                         : c.before + " -> " + c.after) +
                      "\n";
        for (const std::string& n : r.notes) detail += n + "\n";
        if (r.status == "not_attempted") {
            TiXmlElement skip("skipped");
            skip.SetAttribute("message", r.error.empty() ? "not attempted" : r.error);
            test.InsertEndChild(skip);
            ++skipped;
        } else if (r.status != "ok" && r.status != "changed") {
            TiXmlElement failure("failure");
            failure.SetAttribute("type", r.status);
            failure.SetAttribute("message", r.error.empty() ? r.status : r.error);
            failure.InsertEndChild(TiXmlText(detail));
            test.InsertEndChild(failure);
            ++failures;
        }
        // The detail goes into system-out for each receiver, so notes and changes of one that
        // passed can be read as well; a failure carries the same text a second time.
        TiXmlElement out("system-out");
        out.InsertEndChild(TiXmlText(detail));
        test.InsertEndChild(out);
        suite.InsertEndChild(test);
    }
    suite.SetAttribute("name", "talon-fleet " + verb);
    suite.SetAttribute("tests", static_cast<int>(results.size()));
    suite.SetAttribute("failures", static_cast<int>(failures));
    suite.SetAttribute("errors", 0);
    suite.SetAttribute("skipped", static_cast<int>(skipped));
    suite.SetDoubleAttribute("time", seconds);
    // TinyXML's InsertEndChild stores a copy of the node. Each element therefore has to be
    // complete before it goes into its parent, and a later change to `suite` would not reach the
    // document.
    TiXmlElement suites("testsuites");
    suites.SetAttribute("name", "talon-fleet " + verb);
    suites.SetAttribute("tests", static_cast<int>(results.size()));
    suites.SetAttribute("failures", static_cast<int>(failures));
    suites.SetAttribute("skipped", static_cast<int>(skipped));
    suites.InsertEndChild(suite);
    TiXmlDocument doc;
    doc.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
    doc.InsertEndChild(suites);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.CStr();
}

// The files a run of a verb that works on receivers writes after it.
void writeOutputs(Run& run) {
    const Options& o = run.o;
    const std::string verb = run.verb.name;
    // An empty path means the option was not given. A file that cannot be written adds kExitFailed
    // but does not keep the other files from being written.
    auto write = [&run](const std::string& path, const std::string& text) {
        std::string error;
        if (path.empty() || files::writeAtomically(path, text, error)) return;
        std::fprintf(stderr, "talon-fleet: cannot write %s\n", error.c_str());
        run.report.exit |= kExitFailed;
    };
    // Verbs that change receivers are split into "check" for a dry run and "change" for a real
    // one, so that a dry run does not overwrite the meaning of the real run's last success; other
    // verbs are "read".
    const std::string kind = run.verb.changes ? (o.check ? "check" : "change") : "read";
    write(o.textfile, o.textfile.empty() ? "" : textfileText(o.textfile, verb, kind, run.report.records()));
    write(o.report, o.report.empty() ? "" : run.report.jsonLines(verb));
    write(o.junit, o.junit.empty() ? "" : junitText(verb, run.report.records()));
}

// What counts against --max-fail; no_session has a budget of its own (--max-unreachable).
bool isFailure(const std::string& status) {
    return status == "failed" || status == "rolled_back" || status == "refused" || status == "mismatch";
}

// The receivers in the order they are worked on, as ranges of `hosts`:
// the canary alone, then batches of the --batch sizes (the last repeating;
// all the rest at once when none is given).
std::vector<std::pair<size_t, size_t>> phasesOf(const std::vector<const inventory::Host*>& hosts, const Options& o) {
    // For 10 hosts, a canary of 1 and batch sizes that come to 2 and 5, the ranges are 0-1, 1-3,
    // 3-8 and 8-10, the end not included. The third batch takes the last size again and is cut
    // from 5 to the 2 hosts left.
    std::vector<std::pair<size_t, size_t>> phases;
    size_t next = 0;
    auto take = [&](size_t n) {
        // At least one host is taken, since a share that came to 0 would leave `next` where it is
        // and the loop below would never end.
        n = std::min(std::max<size_t>(n, 1), hosts.size() - next);
        phases.emplace_back(next, next + n);
        next += n;
    };
    if (o.canary > 0 && next < hosts.size()) take(static_cast<size_t>(o.canary));
    for (size_t b = 0; next < hosts.size(); ++b) {
        if (o.batches.empty())
            take(hosts.size() - next);
        else
            take(shareOf(o.batches[std::min(b, o.batches.size() - 1)], hosts.size()));
    }
    return phases;
}

// The one-receiver form: an inventory of the receiver at --address alone
// (named by --name), its variables from --var, its password from
// TALON_PASSWORD.
std::string inventoryOfAddress(const Options& o) {
    // The text is built with the YAML emitter and not by joining strings, so a value with a colon,
    // a quote or a line feed stays one value when inventory::parse reads it back.
    YAML::Node host(YAML::NodeType::Map);
    host["address"] = o.address;
    // Split at the first equals sign: "a=b=c" sets a to "b=c".
    for (const std::string& v : o.vars) host[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
    YAML::Node doc;
    doc["all"]["vars"]["password_env"] = "TALON_PASSWORD";
    doc["all"]["hosts"][o.name.empty() ? o.address : o.name] = host;
    YAML::Emitter out;
    out << doc;
    return out.c_str();
}

// The inventory, the selection and (when the verb needs them) the passwords.
void load(Run& run) {
    // Checks the options against each other, reads the inventory, applies --limit, looks up the
    // passwords and last cuts the hosts down for --resume. Trouble that concerns the whole run
    // ends the program through fail(), before any receiver is contacted.
    const Options& o = run.o;
    inventory::LoadOptions checks;
    checks.passwords = (run.verb.needs & kNeedsPasswords) != 0;
    std::string error;
    if (!o.vars.empty() && o.address.empty()) fail("--var goes with --address (an inventory has its own variables)");
    if (!o.name.empty() && o.address.empty()) fail("--name goes with --address (an inventory names its receivers)");
    if (!o.address.empty()) {
        if (o.inventoryGiven) fail("--address and --inventory exclude each other");
        if (!inventory::parse(inventoryOfAddress(o), "--address", run.inv, error, checks)) fail(error);
    } else if (!inventory::load(o.inventory, run.inv, error, checks)) {
        fail(error);
    }
    std::vector<std::string> unknown;
    run.hosts = inventory::select(run.inv, o.limit, &unknown);
    if (!unknown.empty()) fail("--limit names no receiver of the inventory: " + unknown.front());
    // A receiver whose password cannot be had is refused alone.
    if (checks.passwords)
        for (const inventory::Host* h : run.hosts) {
            // The problem is stored under the receiver's name; Run::receivers later turns it into
            // a refused result without starting the verb's work for that receiver.
            std::string password;
            if (inventory::password(run.inv, *h, password, error))
                run.passwords[h->name] = password;
            else
                run.passwordProblems[h->name] = error;
        }
    if (o.resume.empty()) return;
    // A resumed run: the receivers the earlier run did not attempt or did not
    // reach at all; the others' results are carried into the records.
    std::string text;
    if (!files::readRegular(o.resume, 256u << 20, text, error)) fail(error);
    std::map<std::string, Result> earlier;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Parsing without exceptions gives a discarded value for a broken line. That value is no
        // object, so the line is skipped, and a file of which no line fits is refused below. If a
        // name occurs twice, its last line counts.
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("name") && j["name"].is_string() && j.contains("status"))
            earlier[j["name"].get<std::string>()] = fromJson(j);
    }
    if (earlier.empty()) fail(o.resume + ": not a --report of talon-fleet");
    std::vector<const inventory::Host*> left;
    for (const inventory::Host* h : run.hosts) {
        // Absent from the report or marked not_attempted means the receiver is worked on now. A
        // carried result goes into Report::carried, from where records() puts it into the output
        // files.
        auto it = earlier.find(h->name);
        if (it == earlier.end() || it->second.status == "not_attempted")
            left.push_back(h);
        else
            run.report.carried.push_back(it->second);
    }
    run.hosts = left;
}

// Runs as a signal handler, so what it calls has to be async-signal-safe.
void onStop(int) { stopStarting(); }

}  // namespace

std::string Run::goldenOf(const inventory::Host& host) const {
    if (!o.golden.empty()) return o.golden;
    return inv.fileOf(host, "golden");
}

// Returns false only when `create` is false and the folder holds no repository; every other
// trouble that matters ends the program through fail(). Once the store is open, a further call
// returns true at once without looking at its arguments, so the lock and the soundness check are
// those of the first call.
bool Run::openStore(bool writing, bool create) {
    if (storeOpen) return true;
    const std::string folder = storeFolder();
    if (!create && ::access((folder + "/.git").c_str(), F_OK) != 0) return false;
    std::string error;
    if (!store.open(folder, error)) fail(error);
    bool busy = false;
    // A run that only reads the store (diff) goes on where it may not make
    // the lock file (a read-only store), but waits like any for a run that writes.
    if (!store.lockRun(static_cast<long long>(o.lockWait * 1000), error, &busy) && (writing || busy)) fail(error);
    if (writing && !store.sound(error)) fail(error);
    store.setMessage(o.message);
    storeOpen = true;
    return true;
}

// One entry per receiver, by name. Damaged entries are put in last with the stage kUnreadable, so
// callers must test for that stage before using the run or other fields. The warning for a name is
// printed once, however often this is called.
std::map<std::string, JournalEntry> Run::unsettled() const {
    std::map<std::string, JournalEntry> out;
    if (!storeOpen) return out;
    std::vector<std::string> damaged;
    for (JournalEntry& e : journal().entries(&damaged)) out[e.name] = e;
    for (const std::string& name : damaged) {
        JournalEntry& e = out[name];
        e.name = name;
        e.stage = kUnreadable;
        if (warnedUnreadable_.insert(name).second)
            std::fprintf(stderr, "talon-fleet: the journal's entry of %s cannot be read; %s\n", name.c_str(),
                         whatToDoUnreadable(name).c_str());
    }
    return out;
}

std::string Run::whatToDoUnreadable(const std::string& name) const {
    return "look at the receiver, then remove " + journal().folder() + "/" + name + ".json";
}

std::string Run::unsettledNote(const JournalEntry& e) const {
    if (e.stage == kUnreadable) return "not settled: its journal entry cannot be read; " + whatToDoUnreadable(e.name);
    return "not settled: run " + e.run + " left it in flight at stage " + e.stage + " (talon-fleet apply settles it)";
}

// When a worker has already written the files, the time it stamped is kept, so this text equals
// the one on disk. Otherwise the present time is set on a copy and `r` stays as it was.
std::string identityText(const Result& r) {
    nlohmann::json identity = r.identity;
    if (!r.stored || !identity.contains("time")) identity["time"] = static_cast<long long>(std::time(nullptr));
    return identity.dump(2) + "\n";
}

// Unlike identityText, puts the time into `r` itself. The result carries it along, and
// identityText can later give the same text again.
std::string stampIdentity(Result& r) {
    r.identity["time"] = static_cast<long long>(std::time(nullptr));
    return r.identity.dump(2) + "\n";
}

// Puts each result's files into the store, then makes one commit for all of them. `after` selects
// the configuration read back after the change instead of the earlier one. A false return means
// the commit failed; recordKept and settle then leave the journal alone. With nothing to commit it
// returns true.
bool Run::record(const std::vector<Result>& results, bool after, const std::string& summary) {
    std::vector<std::string> names;
    for (const Result& r : results) {
        std::string problem;
        // put can return false without a problem; that receiver is then left out of the commit and
        // nothing is said.
        if (store.put(r.name, after ? r.applied : r.config, identityText(r), problem, after && r.stored))
            names.push_back(r.name);
        else if (!problem.empty())
            std::fprintf(stderr, "talon-fleet: %s\n", problem.c_str());
    }
    std::sort(names.begin(), names.end());
    std::string problem;
    if (!names.empty() &&
        !store.commit(names, summary + ": " + std::to_string(names.size()) + " receiver" + (names.size() == 1 ? "" : "s"),
                      problem)) {
        std::fprintf(stderr, "talon-fleet: %s\n", problem.c_str());
        report.exit |= kExitFailed;
        return false;
    }
    return true;
}

// Sorts a result into the two commits of a change; it can go into both, one or neither. The
// earlier configuration is left out for ok and refused, and the later one when it equals the
// earlier.
void Run::Kept::take(const Result& r) {
    if (!r.config.empty() && r.status != "ok" && r.status != "refused") before.push_back(r);
    if (!r.applied.empty() && r.applied != r.config) after.push_back(r);
}

// True when the new configuration's files may be written before the run's commits. If the store's
// head does not hold r.config yet, recordKept has to commit that first, and the new files must not
// take its place early.
bool Run::afterGoesAhead(const Result& r) {
    // Nothing is committed before it: its files are final already.
    return storeOpen && !r.applied.empty() && r.applied != r.config && store.holdsAtHead(r.name, r.config);
}

// Only queues the files; writeSomeAhead writes them while the workers are busy, and recordKept
// picks up whatever is still waiting.
void Run::keep(Kept& kept, const Result& r) {
    kept.take(r);
    // Written now, unless its worker wrote them.
    if (!r.stored && afterGoesAhead(r)) ahead.push_back({r.name, r.applied, identityText(r)});
}

// Setting `stored` has two effects later on: keep() does not queue these files a second time, and
// identityText keeps the time stamped here. stampIdentity must therefore work on `r` and not on a
// copy.
void Run::writeAfter(Result& r) {
    if (afterGoesAhead(r)) r.stored = store.writeFor(r.name, r.applied, stampIdentity(r));
}

// Returns true while files are still waiting. With 10 queued, the first call writes 8 and returns
// true, the second writes 2 and returns false.
bool Run::writeSomeAhead() {
    // A few at a time (a few milliseconds), so that a worker is never kept waiting long.
    for (int k = 0; k < 8 && !ahead.empty(); ++k) {
        store.writeAhead(ahead.back().name, ahead.back().config, ahead.back().identity);
        ahead.pop_back();
    }
    return !ahead.empty();
}

void Run::recordKept(const Kept& kept, const std::string& beforeSummary, const std::string& afterSummary) {
    ahead.clear();  // what is left is written by the record
    // The order matters: the earlier configuration is committed before the later one, and the
    // journal is touched last. If either commit fails, the entries stay, so the next run can still
    // see what was in flight.
    if (!record(kept.before, false, beforeSummary) || !record(kept.after, true, afterSummary)) return;
    // This run's entries its workers left at "done" (as their results say:
    // a worker stopped on the way says nothing, and its entry stays).
    std::vector<std::string> done;
    for (const Result& r : report.all)
        if (r.journalled) done.push_back(r.name);
    journal().forget(done);
}

// Finishes what an earlier run left in the journal: opens a session to each such receiver, has
// settleChange bring it to an end, commits the configurations before and after, and then forgets
// the entries that reached "done". With an empty journal it does nothing.
void Run::settle() {
    const std::map<std::string, JournalEntry> left = unsettled();
    if (left.empty()) return;
    std::vector<const inventory::Host*> which;
    for (const auto& [name, e] : left) {
        if (e.stage == kUnreadable) continue;  // said already; nothing to settle it from
        const inventory::Host* h = inv.find(name);
        if (h == nullptr) {
            std::fprintf(stderr, "talon-fleet: the journal holds %s (run %s, stage %s), which the inventory no longer "
                                 "names; it stays in the journal\n", name.c_str(), e.run.c_str(), e.stage.c_str());
            continue;
        }
        std::string password, error;
        // Receivers outside this run's selection have no password yet, so it is looked up here,
        // before the work below reads it from the map. One that cannot be had ends the whole
        // program, whereas load() refuses just that receiver.
        if (!passwords.count(name)) {
            if (!inventory::password(inv, *h, password, error)) fail(error);
            passwords[name] = password;
        }
        which.push_back(h);
    }
    std::vector<Result> before, after;
    const Journal j = journal();
    // Called with phased false, so neither the canary nor the batches and failure limits apply
    // here. Each settled receiver still goes through report.line and counts in this run's totals.
    receivers(
        which,
        [&](const inventory::Host& h) {
            Result r;
            if (!openSession(h, passwords[h.name], o.firstWait, r)) return r;
            r.identity = identityOf(r);
            settleChange(h, passwords[h.name], left.at(h.name), o.verifyLock, &j, r);
            return r;
        },
        [&](Result& r) {
            if (!r.config.empty()) before.push_back(r);
            if (!r.applied.empty()) after.push_back(r);
        },
        false);
    std::string run;  // the run that left them (the first readable entry's)
    for (const auto& [name, e] : left)
        if (run.empty() && e.stage != kUnreadable) run = e.run;
    // The second commit is not tried when the first one fails, so an "after" never stands in the
    // store without its "before".
    const bool recorded = record(before, false, "before the change of run " + run) && record(after, true, "settled run " + run);
    // What was settled and recorded is forgotten; the rest stays.
    if (!recorded) return;
    std::vector<std::string> done;
    for (const Result& r : report.all) {
        JournalEntry e;
        // The stage is read from the journal again, since `left` holds the stages from before the
        // settling. An entry goes only if it was there at the start, is "done" now and its
        // receiver gave back a configuration that could be recorded.
        if (j.find(r.name, e) && e.stage == "done" && left.count(r.name) && !r.applied.empty()) done.push_back(r.name);
    }
    j.forget(done);
}

void Run::receivers(const std::function<Result(const inventory::Host&)>& work,
                    const std::function<void(Result&)>& finished) {
    receivers(hosts, work, finished, verb.changes);
}

// Runs `work` for each host through the workers and handles each result here: `finished` first,
// then the failure counts, then the report. `phased` turns on the canary, the batches and the
// limits; without it all hosts form one phase.
void Run::receivers(const std::vector<const inventory::Host*>& which,
                    const std::function<Result(const inventory::Host&)>& work,
                    const std::function<void(Result&)>& finished, bool phased) {
    const size_t maxFail = shareOf(o.maxFail, which.size());
    // Without --max-unreachable the limit is one more than there are hosts, which the count can
    // never exceed.
    const size_t maxUnreachable = o.maxUnreachable.empty() ? which.size() + 1 : shareOf(o.maxUnreachable, which.size());
    size_t failures = 0, unreachable = 0;
    bool canaryFailed = false;
    // A dry run visits every receiver: no canary, no batches, no failure limit.
    phased = phased && !o.check;
    const auto phases =
        phased ? phasesOf(which, o) : std::vector<std::pair<size_t, size_t>>{{0, which.size()}};
    const bool journalled = storeOpen;
    // The journal without a folder is a mere placeholder for a closed store; the callbacks below
    // test `journalled` before they use it.
    const Journal j = storeOpen ? journal() : Journal(std::string());
    // The longest lock wait any receiver may need bounds a change's time.
    double longestWait = o.verifyLock >= 0 ? o.verifyLock : kDefaultVerifyLock;
    for (const inventory::Host* h : which)
        for (const auto& [name, value] : h->vars)
            if (name.compare(0, 11, "verify_lock") == 0) longestWait = std::max(longestWait, std::atof(value.c_str()));
    // One pool of workers for every phase; each leaves its receiver (its
    // session and lock) before it takes the next.
    Workers workers(which, [&](const inventory::Host& h) {
        // The receiver's password problem is looked up before `work` is called, so a refused one
        // is never contacted by the verb. logout_command runs in either case.
        auto problem = passwordProblems.find(h.name);
        Result r = problem != passwordProblems.end() ? refusedResult(h, problem->second) : work(h);
        logout_command();
        return r;
    });
    for (size_t phase = 0; phase < phases.size(); ++phase) {
        const bool canary = phased && phase == 0 && o.canary > 0;
        RunLimits limits;
        limits.parallel = o.parallel;
        limits.deadlineSeconds = o.deadline;
        // Sums the waits a worker may go through before it holds the lock, plus 30 seconds: a lock
        // wait of 5 and a first wait of 10 give 45.
        limits.beforeLockSeconds = o.lockWait + o.firstWait + 30;
        // A change and its settlement: two lock waits, the writes and reads.
        limits.criticalSeconds = 2 * std::min(longestWait, 3600.0) + 120;
        // An empty text means go on. The comparisons are strict: a limit of 0 halts at the first
        // failure, a limit of 2 at the third. The counters live outside the phase loop, so
        // failures add up over the batches, and once there is a reason it holds for the later
        // phases too.
        limits.halt = [&]() -> std::string {
            if (!phased) return "";
            if (canaryFailed) return "the canary failed";
            if (failures > maxFail) return "more than " + std::to_string(maxFail) + " receivers failed";
            if (unreachable > maxUnreachable)
                return "more than " + std::to_string(maxUnreachable) + " receivers gave no session";
            return "";
        };
        limits.idle = [this]() { return writeSomeAhead(); };
        limits.tellAhead = !phased && !verb.changes;
        // True only if the store is open and the sync worked, so a true answer means that journal
        // entries written so far have been pushed to disk.
        limits.flush = [&]() {
            std::string why;
            return journalled && files::syncFilesystem(j.folder(), why);
        };
        // Adds to the message of a receiver whose worker was stopped. An empty text means the
        // journal has no entry for it.
        limits.stoppedAt = [&](const inventory::Host& h) -> std::string {
            JournalEntry e;
            if (!journalled || !j.find(h.name, e)) return "";
            return "the journal holds it at stage " + e.stage + " (the next run settles it)";
        };
        workers.run(phases[phase].first, phases[phase].second, limits, [&](const Result& done) {
            // A copy, because `finished` may change the result. It runs before the counting and
            // the report, so both see the result as it left it.
            Result r = done;
            if (finished) finished(r);
            // For the canary, a receiver that gives no session is a failure and halts the run; in
            // later batches it counts against --max-unreachable instead.
            if (isFailure(r.status) || (canary && r.status == "no_session")) {
                ++failures;
                if (canary) canaryFailed = true;
            } else if (r.status == "no_session") {
                ++unreachable;
            }
            report.line(r);
        });
    }
}

// Sets up the process, reads the options, loads the hosts, runs the verb and then pushes the
// store, writes the files and prints the summary. The parse problem is looked at only after --help
// and --version, so these two work even beside a wrong option.
int main(int argc, char** argv) {
    settings::loadOrExit("talon-fleet");
    settings::keepSecretsInProcess();
    // Many workers wait for replies at once: each sleeps rather than spins
    // (measured: the same wall time, a quarter more CPU with the spin).
    udp::setSpinMicros(0);
    Options o;
    std::vector<options::Option> table = optionTable(o);
    // Which options were given, by their first names: a verb refuses the
    // ones it does not take.
    std::vector<std::string> given;
    for (options::Option& row : table) {
        // The original handler is copied before row.take is replaced; a wrapper that called
        // row.take would call itself. The name recorded is the row's first one, so an option given
        // by another of its names still matches optionsOf.
        auto take = row.take;
        const std::string name = row.names.front();
        row.take = [take, name, &given](const std::string& v) {
            given.push_back(name);
            return take(v);
        };
    }
    std::vector<std::string> words;
    const std::string problem = options::parse(table, argc, argv, &words);
    if (o.help) {
        std::printf("%s", helpText().c_str());
        return 0;
    }
    if (o.version) {
        std::printf("talon-fleet %s\n", TALON_VERSION);
        return 0;
    }
    if (!problem.empty()) fail(problem);
    if (words.empty()) fail("no verb (" + verbNames() + "; see --help)");
    const Verb* verb = findVerb(words.front());
    if (verb == nullptr) fail("unknown verb '" + words.front() + "' (" + verbNames() + ")");
    const std::vector<std::string> takes = optionsOf(*verb);
    // Rounds up to whole seconds: 2.1 becomes 3.099 and is cut to 3, while 2 becomes 2.999 and
    // stays 2.
    setLockWaitSeconds(static_cast<int>(o.lockWait + 0.999));
    for (const std::string& name : given)
        if (std::find(takes.begin(), takes.end(), name) == takes.end())
            fail(std::string(verb->name) + " does not take " + name);
    o.verb = verb->name;
    o.words.assign(words.begin() + 1, words.end());
    // SIGINT and SIGTERM do not end the program: they only keep further receivers from being
    // started. Ignoring SIGPIPE turns a write to a closed pipe into an ordinary error.
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    std::signal(SIGPIPE, SIG_IGN);

    Run run(*verb, o);
    run.report.json = o.json;
    run.report.byName = o.sort == "name";
    // The store's library starts beside the inventory's reading (joined
    // before any worker is forked, and before a refusal ends the program).
    std::thread storeLibrary;
    try {
        if (verb->needs & kNeedsStore) storeLibrary = std::thread(Store::startLibrary);
    } catch (const std::system_error&) {
        // No thread: the store starts it when it opens.
    }
    // Lets fail() find the thread while load() runs, as most refusals come from there.
    startingLibrary = &storeLibrary;
    if (verb->needs & kNeedsInventory) load(run);
    // A forked child has only the thread that called fork, so forking while the library still
    // starts would leave the child with it half set up. The pointer is cleared next, since it
    // refers to a local variable.
    if (storeLibrary.joinable()) storeLibrary.join();
    startingLibrary = nullptr;
    const int own = verb->run(run);
    // The store copied off the host: a failure is said, the run does not fail for it.
    if (run.storeOpen && run.store.committed() && !o.push.empty()) {
        std::string error;
        if (!run.store.push(o.push, error)) std::fprintf(stderr, "talon-fleet: %s\n", error.c_str());
    }
    // Verbs that do not work on receivers have no results: they write no output files, print no
    // summary, and their own value is the exit status.
    if (!verb->receivers) return own;
    writeOutputs(run);
    // Joined before the summary is printed, so the exit value it shows under --json is the one the
    // process returns.
    run.report.exit |= own;
    run.report.summary(verb->name);
    return run.report.exit;
}

}  // namespace fleet
