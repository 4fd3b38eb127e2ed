// talon-fleet against talon-sim fleets: discovery into an inventory, backups
// with history, diff by meaning against a golden file with per-group
// variables, exit bits, JSON lines, the textfile, and the refusals that
// contact nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fleet/FleetSite.h"

namespace {

using namespace fleettest;
using nlohmann::json;

TEST(Fleet, BackupsCommitOnlyWhatChanged) {
    e2e::ScenarioSim sim(kThree);
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", kInventory + "        rx-silent: {address: 127.0.0.9}\n");
    // First run: every receiver that answers; the silent one is reported.
    ProcessResult first = site.fleet({"backup", "--json"});
    EXPECT_EQ(first.status, 2) << first.out << first.err;
    std::vector<json> runOne = lines(first.out);
    ASSERT_EQ(runOne.size(), 5u) << first.out << first.err;
    EXPECT_EQ(byName(runOne, "rx-lon-01")["status"], "changed");  // stored for the first time
    EXPECT_EQ(byName(runOne, "rx-silent")["status"], "no_session");
    EXPECT_EQ(runOne.back()["summary"]["exit"], 2);
    EXPECT_EQ(runOne.back()["summary"]["changed"], 3);
    // The stored configuration is what talon -save writes.
    ProcessResult saved = runProcess(TALON_BIN, {"-ip", "127.0.0.3", "-pw", kPassword, "-save", site.path("by-talon.xml")});
    ASSERT_EQ(saved.status, 0);
    EXPECT_EQ(site.read("backups/rx-lon-02.xml"), site.read("by-talon.xml"));
    // What was committed is what the folder holds (written by the workers, staged by the parent).
    for (const char* file : {"rx-lon-02.xml", "rx-lon-02.json"})
        EXPECT_EQ(runProcess("/usr/bin/git", {"-C", site.path("backups"), "show", std::string("HEAD:") + file}).out,
                  site.read(std::string("backups/") + file))
            << file;
    const json identity = json::parse(site.read("backups/rx-lon-02.json"));
    EXPECT_EQ(identity["model"], "VelmarQX");
    EXPECT_EQ(identity["mac"], "02-7a-10-00-00-03");
    EXPECT_TRUE(identity["firmware"].contains("DSP_VERSION"));
    // Second run: nothing changed, no commit.
    ProcessResult second = site.fleet({"backup"});
    EXPECT_EQ(second.status, 2);
    // Third: one receiver retuned between runs; one commit naming it alone.
    ASSERT_EQ(runProcess(TALON_BIN, {"-ip", "127.0.0.3", "-pw", kPassword, "-rfreq", "1250"}).status, 0);
    ProcessResult third = site.fleet({"backup"});
    EXPECT_NE(third.out.find("rx-lon-02            127.0.0.3       changed\n"), std::string::npos) << third.out;
    EXPECT_NE(third.out.find("rx-lon-01            127.0.0.2       ok\n"), std::string::npos) << third.out;
    const ProcessResult log = runProcess("/usr/bin/git", {"-C", site.path("backups"), "log", "--format=%s|%b"});
    EXPECT_EQ(log.out, "backup: 1 receiver changed|rx-lon-02\n\nbackup: 3 receivers changed|rx-lon-01\nrx-lon-02\nrx-par-01\n\n")
        << log.out;
    // git finds the folder as the index has it, by the files' stat data
    // alone (diff-files does not look into a file whose stat data agrees).
    const ProcessResult files = runProcess("/usr/bin/git", {"-C", site.path("backups"), "diff-files", "--name-only"});
    EXPECT_EQ(files.status, 0) << files.err;
    EXPECT_EQ(files.out, "");
    const ProcessResult status = runProcess("/usr/bin/git", {"-C", site.path("backups"), "status", "--porcelain"});
    EXPECT_EQ(status.out, "");
    // history: the two versions of rx-lon-02, newest first, each with what
    // changed by meaning; one of rx-lon-01.
    ProcessResult history = site.fleet({"history", "--json", "rx-lon-02"});
    EXPECT_EQ(history.status, 0);
    const std::vector<json> versions = lines(history.out);
    ASSERT_EQ(versions.size(), 2u) << history.out;
    EXPECT_EQ(versions[0]["message"], "backup: 1 receiver changed");
    EXPECT_EQ(versions[0]["changes"],
              json::parse(R"([{"path": "SATELLITE/SIGNAL@RF", "before": "1200", "after": "1250"}])"));
    EXPECT_EQ(versions[1]["note"], "first backup");
    const std::string once = site.fleet({"history", "rx-lon-01"}).out;
    EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 2) << once;  // its version and "first backup"
    EXPECT_NE(once.find("  backup: 3 receivers changed\n    first backup\n"), std::string::npos) << once;
    // The silent receiver's earlier backup stays as it was.
    site.write("inventory.yaml", kInventory);
    ASSERT_TRUE(sim.sim().set("127.0.0.4", {{"faults", {{"silent", true}}}}));
    const std::string before = site.read("backups/rx-par-01.xml");
    ProcessResult fourth = site.fleet({"backup"});
    EXPECT_EQ(fourth.status, 2);
    EXPECT_NE(fourth.out.find("rx-par-01            127.0.0.4       no_session"), std::string::npos) << fourth.out;
    EXPECT_NE(fourth.out.find("its previous backup is kept"), std::string::npos);
    EXPECT_EQ(site.read("backups/rx-par-01.xml"), before);
    // The password is nowhere: not in the output, the store or the process list.
    const ProcessResult grep = runProcess("/bin/grep", {"-r", "-l", kPassword, site.path("backups")});
    EXPECT_EQ(grep.out, "");
    for (const ProcessResult* r : {&first, &second, &third, &fourth}) {
        EXPECT_EQ(r->out.find(kPassword), std::string::npos);
        EXPECT_EQ(r->err.find(kPassword), std::string::npos);
    }
}

TEST(Fleet, DiffByMeaningAgainstTheGoldenFile) {
    e2e::ScenarioSim sim(kThree + R"(, {"model": "Kalvo", "ip": "127.0.0.5", "password": ")" + kPassword + R"("})");
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", kInventory + "        rx-par-02: {address: 127.0.0.5}\n");
    // The golden file: one receiver's configuration with its RF and LO as
    // variables (Paris writes its RF as 1300.0: the same value as 1300).
    ASSERT_EQ(runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", kPassword, "-save", site.path("saved.xml")}).status, 0);
    std::string golden = site.read("saved.xml");
    for (auto [from, to] : {std::pair<std::string, std::string>{"RF=\"1200\"", "RF=\"${rf}\""},
                            {"LOFrequency=\"9750\"", "LOFrequency=\"${lo}\""}}) {
        const size_t at = golden.find(from);
        ASSERT_NE(at, std::string::npos) << from << golden;
        golden.replace(at, from.size(), to);
    }
    site.write("golden.xml", golden);
    EXPECT_NE(site.fleet({"render", "rx-par-01"}).out.find("LOFrequency=\"10750\""), std::string::npos);

    // As everything stands, nothing differs but the Kalvo, which has no such tables.
    ProcessResult clean = site.fleet({"diff", "--json", "--prometheus-textfile", site.path("fleet.prom")});
    std::vector<json> results = lines(clean.out);
    for (const char* name : {"rx-lon-01", "rx-lon-02", "rx-par-01"})
        EXPECT_EQ(byName(results, name)["status"], "ok") << name << clean.out;
    EXPECT_EQ(byName(results, "rx-par-02")["status"], "mismatch");
    EXPECT_EQ(clean.status, 8);
    // The drift: an RF, an LNB setting and a PID row changed on one receiver.
    ASSERT_EQ(runProcess(TALON_BIN, {"-ip", "127.0.0.3", "-pw", kPassword, "-rfreq", "1210.5", "-lnbpwr", "off",
                                     "-add", "7000"})
                  .status,
              0);
    ProcessResult drift = site.fleet({"diff", "--json", "--limit", "london,rx-par-01"});
    EXPECT_EQ(drift.status, 8) << drift.out;
    results = lines(drift.out);
    EXPECT_EQ(byName(results, "rx-lon-01")["status"], "ok");
    const json changed = byName(results, "rx-lon-02");
    EXPECT_EQ(changed["status"], "drift");
    std::set<std::string> seen;
    for (const json& c : changed["changes"])
        seen.insert(c["path"].get<std::string>() + " " + c["before"].get<std::string>() + " -> " + c["after"].get<std::string>());
    EXPECT_EQ(seen, (std::set<std::string>{"SATELLITE/SIGNAL@RF 1210.5 -> 1200",
                                           "SATELLITE/LNB/LNBControl@Power OFF -> ON",
                                           "CONTENT/TRANSPORT_STREAM/PID Number=7000 Processing=MPE -> "}))
        << changed.dump();
    EXPECT_EQ(results.back()["summary"]["drift"], 1);
    // A human line per receiver with its differences.
    ProcessResult human = site.fleet({"diff", "--limit", "rx-lon-02"});
    EXPECT_NE(human.out.find("    SATELLITE/SIGNAL@RF 1210.5 -> 1200\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("    CONTENT/TRANSPORT_STREAM/PID - Number=7000 Processing=MPE\n"), std::string::npos);
    // The textfile passes promtool.
    const std::string textfile = site.read("fleet.prom");
    EXPECT_NE(textfile.find("talon_fleet_drift{name=\"rx-lon-01\",address=\"127.0.0.2\",model=\"VelmarQX\"} 0\n"),
              std::string::npos)
        << textfile;
    ProcessResult lint = runProcess("/usr/bin/promtool", {"check", "metrics"}, textfile);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    EXPECT_EQ(textfile.find(kPassword), std::string::npos);
    // Against the stored backups: after a backup, nothing differs.
    ASSERT_EQ(site.fleet({"backup", "--limit", "london"}).status, 0);
    EXPECT_EQ(site.fleet({"diff", "--limit", "london", "--against", "backup"}).status, 0);
}

// An inventory with what a person wrote into it: a comment, a variable and
// a receiver that is gone.
std::string kept() {
    return "# Site London: rack 4 (ops@example.org)\nall:\n  vars: {password_env: SITE_PW}\n  children:\n"
           "    london:\n      vars: {lo: 9750}  # the LNB's LO\n      hosts:\n        rx-lon-01: {address: 127.0.0.2}\n"
           "        rx-gone: {address: 127.0.0.9}\n";
}

TEST(Fleet, DiscoverMakesAndMergesTheInventory) {
    e2e::ScenarioSim sim(
        R"({"model": "VelmarQX", "ip": "127.0.0.2", "broadcast": {"enabled": true, "interval_ms": 200}},
           {"model": "Kalvo", "ip": "127.0.0.3", "broadcast": {"enabled": true, "interval_ms": 200}})");
    ASSERT_TRUE(sim.ready());
    Site site;
    // Without an inventory: what answered, sorted by address.
    ProcessResult made = runProcess(TALON_FLEET_BIN, {"discover", "--wait", "1.5"}, "", 20000);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out,
              "all:\n  children:\n    discovered:\n      hosts:\n"
              "        rx-027a10000002: {address: 127.0.0.2, mac: 02-7a-10-00-00-02, model: VelmarQX}\n"
              "        rx-027a10000003: {address: 127.0.0.3, mac: 02-7a-10-00-00-03, model: Kalvo}\n");
    // Merged: a name, its group and variables kept; the other added; one
    // that did not answer reported, not removed.
    site.write("inventory.yaml", "all:\n  vars: {password_env: SITE_PW}\n  children:\n    london:\n      vars: {lo: 9750}\n"
                                 "      hosts:\n        rx-lon-01: {address: 127.0.0.2}\n        rx-gone: {address: 127.0.0.9}\n");
    ProcessResult merged = site.fleet({"discover", "--wait", "1.5"});
    EXPECT_EQ(merged.status, 2);
    EXPECT_EQ(merged.err, "talon-fleet: rx-gone (127.0.0.9) of the inventory did not answer\n");
    site.write("merged.yaml", merged.out);
    ProcessResult again = runProcess(TALON_FLEET_BIN, {"render", "rx-lon-01", "--inventory", site.path("merged.yaml"),
                                                       "--golden", site.write("g.xml", "<ORIN_CONFIG lo=\"${lo}\"/>")});
    EXPECT_EQ(again.out, "<ORIN_CONFIG lo=\"9750\"/>");
    EXPECT_NE(merged.out.find("rx-027a10000003: {address: 127.0.0.3, mac: 02-7a-10-00-00-03, model: Kalvo}"),
              std::string::npos)
        << merged.out;
    EXPECT_NE(merged.out.find("rx-gone: {address: 127.0.0.9}"), std::string::npos);
    EXPECT_EQ(merged.out.find("rx-027a10000002"), std::string::npos);  // it has its name already

    // Printing over the inventory it reads is refused, the file as it was
    // (opened for writing without being emptied, as a shell's 1<> does).
    const std::string inventory = kept();
    site.write("inventory.yaml", inventory);
    ProcessResult over = runProcess("/bin/sh", {"-c", std::string(TALON_FLEET_BIN) + " discover --wait 0.5 --inventory " +
                                                          site.path("inventory.yaml") + " 1<>" + site.path("inventory.yaml")},
                                    "", 20000);
    EXPECT_EQ(over.status, 1);
    EXPECT_NE(over.err.find("standard output is the inventory " + site.path("inventory.yaml") + " itself"),
              std::string::npos)
        << over.err;
    EXPECT_EQ(site.read("inventory.yaml"), inventory);
    // --update adds what answered under discovered, in place: the comment, the
    // variable and the receiver that did not answer stay, and it still reads.
    ProcessResult updated = runProcess(TALON_FLEET_BIN, {"discover", "--wait", "1.5", "--update", site.path("inventory.yaml")},
                                       "", 20000);
    EXPECT_EQ(updated.status, 2) << updated.err;
    EXPECT_EQ(updated.out, "rx-027a10000003 127.0.0.3 Kalvo added under discovered\n");
    const std::string after = site.read("inventory.yaml");
    EXPECT_EQ(after.rfind(inventory, 0), 0u) << after;  // everything before kept, byte for byte
    EXPECT_NE(after.find("discovered:\n  hosts:\n    rx-027a10000003: {address: 127.0.0.3, mac: 02-7a-10-00-00-03, "
                         "model: Kalvo}\n"),
              std::string::npos)
        << after;
    ProcessResult twice = runProcess(TALON_FLEET_BIN, {"discover", "--wait", "1.5", "--update", site.path("inventory.yaml")},
                                     "", 20000);
    EXPECT_EQ(twice.out, "");  // nothing new the second time
    EXPECT_EQ(site.read("inventory.yaml"), after);
}

// A table that never answers leaves no configuration made of what did not
// answer: talon's save fails and writes no file, and talon-fleet reports the
// receiver failed, not a difference against its golden file.
TEST(Fleet, ATableThatDoesNotAnswerIsAFailureNotADifference) {
    e2e::ScenarioSim sim(receiver("127.0.0.2") + "," +
                         receiver("127.0.0.3", R"({"unanswered_reads": ["cam_watchdog_read"]})"));
    ASSERT_TRUE(sim.ready());
    Site site;
    ASSERT_EQ(runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", kPassword, "-save", site.path("golden.xml")}).status, 0);
    const ProcessResult saved = runProcess(TALON_BIN, {"-ip", "127.0.0.3", "-pw", kPassword, "-save", site.path("mute.xml")});
    EXPECT_EQ(saved.status, 3);  // an operation failed
    EXPECT_NE(saved.out.find("Error saving configuration."), std::string::npos) << saved.out;
    EXPECT_NE(saved.err.find("not every setting could be read: a table of the receiver did not answer"),
              std::string::npos)
        << saved.err;
    EXPECT_FALSE(std::ifstream(site.path("mute.xml")).good());
    site.write("inventory.yaml", inventoryOf({"127.0.0.3"}));
    const ProcessResult diff = site.fleet({"diff", "--json"});
    const std::vector<json> results = lines(diff.out);
    EXPECT_EQ(byName(results, "rx-1")["status"], "failed") << diff.out;
    EXPECT_EQ(byName(results, "rx-1")["error"],
              "the configuration could not be read: a table of the receiver did not answer");
}

TEST(Fleet, EachReceiverIsBoundedAndTheExitBitsAddUp) {
    // One as saved, one retuned, one silent, one that stops answering after
    // its login (its worker would otherwise wait out every specified wait).
    e2e::ScenarioSim sim(kThree + R"(,
        {"model": "VelmarQX", "ip": "127.0.0.5", "password": ")" + kPassword + R"(", "rf": {"lband": 12000, "lo": 9750}})");
    ASSERT_TRUE(sim.ready());
    Site site;
    ASSERT_EQ(runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", kPassword, "-save", site.path("golden.xml")}).status, 0);
    ASSERT_TRUE(sim.sim().set("127.0.0.4", {{"faults", {{"silent", true}}}}));
    ASSERT_EQ(runProcess(TALON_BIN, {"-ip", "127.0.0.3", "-pw", kPassword, "-rfreq", "1250"}).status, 0);
    site.write("inventory.yaml", R"(all:
  vars: {password_env: SITE_PW, golden: golden.xml}
  hosts:
    rx-ok: {address: 127.0.0.2}
    rx-retuned: {address: 127.0.0.3}
    rx-silent: {address: 127.0.0.4}
    rx-stuck: {address: 127.0.0.5}
)");
    const struct {
        std::string limit;
        int exit;
    } cases[] = {
        {"rx-ok", 0}, {"rx-silent", 2}, {"rx-stuck", 4}, {"rx-retuned", 8},
        {"rx-silent,rx-retuned", 10}, {"rx-ok,rx-stuck,rx-retuned", 12}, {"all", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        // Eight datagrams, counted from now: the first status request, the
        // login's three (a status, its proof, a status), and the first reads.
        ASSERT_TRUE(sim.sim().set("127.0.0.5", {{"faults", {{"silent_after", 8}}}}));
        ProcessResult r = site.fleet({"diff", "--json", "--deadline", "1.5", "--first-wait", "1", "--limit", c.limit});
        EXPECT_EQ(r.status, c.exit) << r.out << r.err;
        const std::vector<json> results = lines(r.out);
        EXPECT_EQ(results.back()["summary"]["exit"], c.exit);
        if (c.limit == "all") {
            ASSERT_EQ(results.size(), 5u) << r.out;
            EXPECT_EQ(byName(results, "rx-ok")["status"], "ok");
            EXPECT_EQ(byName(results, "rx-retuned")["status"], "drift");
            EXPECT_EQ(byName(results, "rx-silent")["status"], "no_session");
            EXPECT_EQ(byName(results, "rx-stuck")["status"], "failed");
            EXPECT_EQ(byName(results, "rx-stuck")["error"], "stopped at the deadline of 1.5 s");
        }
    }
}

TEST(Fleet, BadInventoriesContactNothing) {
    e2e::ScenarioSim sim(R"({"model": "VelmarQX", "ip": "127.0.0.2", "password": "x"})");
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("site.pw", "x\n");
    ::chmod(site.path("site.pw").c_str(), 0644);
    const struct {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"bad YAML", "all:\n  hosts:\n    rx-1: {address: 127.0.0.2\n", ":4: "},
        {"duplicate host", "all:\n  hosts:\n    rx-1: {address: 127.0.0.2}\n    rx-1: {address: 127.0.0.3}\n",
         ":4: 'rx-1' is given twice in one mapping (first at line 3)"},
        {"bad address", "all:\n  hosts:\n    rx-1: {address: 127.0.0.299}\n",
         ":3: host rx-1: '127.0.0.299' is not an IPv4 address"},
        {"alias bomb", [] {
             // Each line ten aliases of the one before: a billion nodes from 400 bytes.
             std::string bomb = "x0: &a0 [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]\n";
             for (int i = 1; i < 9; ++i) {
                 bomb += "x" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
                 for (int k = 0; k < 10; ++k) bomb += std::string(k ? ", " : "") + "*a" + std::to_string(i - 1);
                 bomb += "]\n";
             }
             return bomb;
         }(),
         ":6: aliases expand to more than 1000000 nodes"},
        {"a host name that is not UTF-8", "all:\n  hosts:\n    rx-\xff: {address: 127.0.0.2}\n",
         ":3: host rx-?: is not UTF-8 text"},
        {"a host name that is a path", "all:\n  hosts:\n    ../outside: {address: 127.0.0.2}\n",
         ":3: host ../outside: must not begin with '.' or '-'"},
        {"password file readable by all", "all:\n  vars:\n    password_file: site.pw\n  hosts:\n    rx-1: {address: 127.0.0.2}\n",
         ":3: password_file site.pw has mode 0644"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        site.write("inventory.yaml", c.text);
        ProcessResult r = site.fleet({"backup"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("talon-fleet: " + site.path("inventory.yaml") + c.error, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Refused over and over, always the same way: the refusal never ends the
    // program while the store's library is starting beside the inventory's reading.
    site.write("inventory.yaml", cases[1].text);
    for (int run = 0; run < 40; ++run) {
        const ProcessResult r = site.fleet({"backup"});
        ASSERT_EQ(r.status, 1) << "run " << run << ": " << r.err;
    }
    // A plan whose field has the wrong type: refused naming it, nothing contacted.
    site.write("inventory.yaml", "all:\n  vars: {password_env: SITE_PW}\n  hosts:\n    rx-1: {address: 127.0.0.2}\n");
    site.write("plan.json", R"({"talon_fleet_plan": 1, "network": false, "receivers": [{"name": 5}]})");
    ProcessResult typed = site.fleet({"apply", "--plan", site.path("plan.json")});
    EXPECT_EQ(typed.status, 1);
    EXPECT_EQ(typed.err, "talon-fleet: " + site.path("plan.json") + ": receivers[0].name is missing or not a text\n");
    // A placeholder outside a quoted attribute value: refused, nothing contacted.
    site.write("golden.xml", "<ORIN_CONFIG><SATELLITE><SIGNAL RF=${rf}/></SATELLITE></ORIN_CONFIG>");
    ProcessResult unquoted = site.fleet({"diff", "--golden", site.path("golden.xml")});
    EXPECT_EQ(unquoted.status, 1);
    EXPECT_EQ(unquoted.err, "talon-fleet: " + site.path("golden.xml") +
                                ": ${rf} at line 1 is not inside a quoted attribute value\n");
    // A golden file with a placeholder the receiver has no value for: refused, nothing contacted.
    site.write("inventory.yaml", "all:\n  vars: {password_env: SITE_PW}\n  hosts:\n    rx-1: {address: 127.0.0.2}\n");
    site.write("golden.xml", "<ORIN_CONFIG><SATELLITE><SIGNAL RF=\"${rf}\"/></SATELLITE></ORIN_CONFIG>");
    ProcessResult refused = site.fleet({"diff", "--golden", site.path("golden.xml")});
    EXPECT_EQ(refused.status, 4);
    EXPECT_NE(refused.out.find("refused: no value for ${rf}"), std::string::npos) << refused.out;
    EXPECT_TRUE(sim.sim().journal().empty());
}

// Which options each verb takes, pair by pair: an option a verb does not take
// is refused naming the verb, before anything is read or contacted.
TEST(Fleet, EachVerbTakesItsOptionsAndRefusesTheRest) {
    const struct {
        const char* option;
        const char* value;  // "" for an option without one; a file name is made a path in the test's folder
    } options[] = {
        {"--inventory", "inventory.yaml"}, {"--limit", "rx-1"},       {"--parallel", "2"},
        {"--deadline", "30"},              {"--first-wait", "1"},     {"--json", ""},
        {"--wait", "1"},                   {"--store", "store/"},     {"--golden", "golden.xml"},
        {"--against", "backup"},           {"--network", ""},         {"--prometheus-textfile", "t.prom"},
        {"--check", ""},                   {"--plan", "plan.json"},   {"--canary", "2"},
        {"--batch", "10%"},                {"--max-fail", "1"},       {"--verify-lock", "5"},
        {"--report", "r.json"},            {"--junit", "j.xml"},      {"--address", "127.0.0.2"},
        {"--var", "rf=1200"},              {"--lock-wait", "5"},      {"--from-csv", "register.csv"},
        {"--max-unreachable", "10%"},      {"--resume", "r.json"},    {"--sort", "name"},
        {"--message", "why"},              {"--push", "origin"},      {"--update", "inventory.yaml"},
        {"--from", "http://127.0.0.1:9"}, {"--name", "rx-1"},
    };
    const std::string receivers = "--inventory --limit --address --name --var --parallel --deadline --first-wait --lock-wait "
                                  "--json --report --junit --prometheus-textfile --sort ";
    const struct {
        const char* verb;
        std::string takes;
    } verbs[] = {
        {"discover", "--inventory --wait --json --update --from "},
        {"backup", receivers + "--store --message --push "},
        {"history", "--inventory --store --json "},
        {"render", "--inventory --golden "},
        {"diff", receivers + "--store --golden --against --network --plan "},
        {"apply", receivers + "--store --golden --network --check --plan --canary --batch --max-fail --verify-lock "
                           "--max-unreachable --resume --message --push "},
        {"status", receivers},
        {"inventory", "--from-csv --inventory --json "},
    };
    Site site;
    for (const auto& v : verbs) {
        for (const auto& o : options) {
            SCOPED_TRACE(std::string(v.verb) + " " + o.option);
            std::vector<std::string> args = {v.verb, o.option};
            const std::string value = o.value;
            const bool file = value.find('.') != std::string::npos && std::string(o.option) != "--address";
            if (!value.empty()) args.push_back(file || value.back() == '/' ? site.path(value) : value);
            // A taken option runs the verb: on an inventory that is not
            // there (refused at once), or listening for a tenth of a second.
            if (std::string(v.verb) == "discover" && std::string(o.option) != "--wait")
                args.insert(args.end(), {"--wait", "0.1"});
            const ProcessResult r = runProcess(TALON_FLEET_BIN, args, "", 20000);
            const std::string refusal = "talon-fleet: " + std::string(v.verb) + " does not take " + o.option + "\n";
            if (v.takes.find(std::string(o.option) + " ") != std::string::npos) {
                EXPECT_EQ(r.err.find("does not take"), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, refusal);
                EXPECT_EQ(r.out, "");
            }
        }
    }
}

// Links planted at the names the writers once used beside their files
// (FILE.new) redirect nothing: the reports, the plan, the metrics and the
// store's files are written where they belong, the links' target untouched.
TEST(Fleet, LinksBesideTheOutputsRedirectNothing) {
    e2e::ScenarioSim sim(kThree);
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", kInventory);
    site.write("victim", "someone else's\n");
    ASSERT_EQ(runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", kPassword, "-save", site.path("golden.xml")}).status, 0);
    ::mkdir(site.path("backups").c_str(), 0750);
    const std::vector<std::string> outputs = {"report.json", "junit.xml", "metrics.prom", "plan.json",
                                              "backups/rx-lon-01.xml", "backups/rx-lon-01.json"};
    for (const std::string& o : outputs)
        ASSERT_EQ(::symlink(site.path("victim").c_str(), site.path(o + ".new").c_str()), 0) << o;
    ProcessResult diff = site.fleet({"diff", "--report", site.path("report.json"), "--junit", site.path("junit.xml"),
                                     "--prometheus-textfile", site.path("metrics.prom"), "--plan",
                                     site.path("plan.json")});
    EXPECT_EQ(diff.status & ~8, 0) << diff.out << diff.err;
    ProcessResult backup = site.fleet({"backup"});
    EXPECT_EQ(backup.status, 0) << backup.out << backup.err;
    EXPECT_EQ(site.read("victim"), "someone else's\n");
    for (const std::string& o : outputs) {
        struct stat st {};
        ASSERT_EQ(::lstat(site.path(o).c_str(), &st), 0) << o;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << o;
        EXPECT_NE(site.read(o), "someone else's\n") << o;
    }
}

// A host in two groups (as a source of truth writes it), one addressed by
// ansible_host: backup and diff work on each receiver once, --limit reaches
// one through its second group, and the JSON line gives its group and groups.
TEST(Fleet, AnInventoryAsAnsibleReadsIt) {
    e2e::ScenarioSim sim(kThree);
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", R"(all:
  vars: {password_env: SITE_PW}
  children:
    london:
      hosts:
        rx-lon-01: {address: 127.0.0.2}
        rx-lon-02: {ansible_host: 127.0.0.3}
    dvbs2:
      hosts:
        rx-lon-01:
        rx-par-01: {ansible_host: 127.0.0.4}
)");
    ProcessResult backup = site.fleet({"backup", "--json"});
    EXPECT_EQ(backup.status, 0) << backup.out << backup.err;
    const std::vector<json> all = lines(backup.out);
    ASSERT_EQ(all.size(), 4u) << backup.out;  // three receivers, each once, and the summary
    EXPECT_EQ(byName(all, "rx-lon-01")["group"], "london");
    EXPECT_EQ(byName(all, "rx-lon-01")["groups"], "dvbs2,london");
    EXPECT_EQ(byName(all, "rx-lon-02")["address"], "127.0.0.3");
    ProcessResult limited = site.fleet({"diff", "--json", "--against", "backup", "--limit", "dvbs2"});
    EXPECT_EQ(limited.status, 0) << limited.out << limited.err;
    const std::vector<json> two = lines(limited.out);
    ASSERT_EQ(two.size(), 3u) << limited.out;
    EXPECT_EQ(byName(two, "rx-lon-01")["status"], "ok");
    EXPECT_EQ(byName(two, "rx-par-01")["status"], "ok");
}

// An asset register made an inventory; its bad rows refused with their lines, nothing printed.
TEST(Fleet, AnInventoryFromAnAssetRegister) {
    Site site;
    site.write("register.csv", "name,group,address,mac,model,lo\n"
                               "rx-lon-01,london;dvbs2,10.1.0.11,02:7A:10:00:00:0B,VelmarQX,9750\n"
                               "rx-par-01,,10.2.0.11,,Kalvo,\n");
    ProcessResult made = runProcess(TALON_FLEET_BIN, {"inventory", "--from-csv", site.path("register.csv")});
    EXPECT_EQ(made.status, 0) << made.err;
    site.write("made.yaml", made.out);
    ProcessResult read = site.fleet({"render", "rx-lon-01", "--golden", site.write("g.xml", "<X LO=\"${lo}\"/>")},
                                    "made.yaml");
    EXPECT_EQ(read.out, "<X LO=\"9750\"/>") << read.err << made.out;
    site.write("bad.csv", "name,group,address\nrx-1,a,10.0.0.1\nrx-1,b,10.0.0.2\nrx-2,a,10.0.0.300\n");
    ProcessResult bad = runProcess(TALON_FLEET_BIN, {"inventory", "--from-csv", site.path("bad.csv")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "talon-fleet: " + site.path("bad.csv") + ":3: rx-1 is listed twice (first at line 2)\n"
                       "talon-fleet: " + site.path("bad.csv") + ":4: rx-2: '10.0.0.300' is not an IPv4 address\n");
}

// Who changed what, and why, and a copy off the host: the person is the
// commit's author (through sudo, the one who ran it), talon-fleet its
// committer, --message its reason, --push copies the store to a remote (a
// remote that fails is said, and the run does not fail for it).
TEST(Fleet, CommitsSayWhoAndWhyAndGoOffTheHost) {
    e2e::ScenarioSim sim(kThree);
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", kInventory);
    ASSERT_EQ(runProcess("/usr/bin/git", {"init", "-q", "--bare", site.path("off-site.git")}).status, 0);
    ProcessResult r = runProcess(TALON_FLEET_BIN,
                                 {"backup", "--inventory", site.path("inventory.yaml"), "--message", "weekly check, ticket 42",
                                  "--push", site.path("off-site.git")},
                                 "", 60000, {"SITE_PW=" + kPassword, "SUDO_USER=alice"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const ProcessResult log =
        runProcess("/usr/bin/git", {"-C", site.path("backups"), "log", "-1", "--format=%an|%ae|%cn|%B"});
    EXPECT_EQ(log.out.rfind("alice|alice@", 0), 0u) << log.out;
    EXPECT_NE(log.out.find("|talon-fleet|backup: 3 receivers changed\n\nweekly check, ticket 42\n\nrx-lon-01\n"),
              std::string::npos)
        << log.out;
    const ProcessResult copied = runProcess("/usr/bin/git", {"-C", site.path("off-site.git"), "log", "-1", "--format=%s"});
    EXPECT_EQ(copied.out, "backup: 3 receivers changed\n") << copied.err;
    // A remote that cannot be reached: said, and the backup still done.
    ASSERT_EQ(runProcess(TALON_BIN, {"-ip", "127.0.0.3", "-pw", kPassword, "-rfreq", "1250"}).status, 0);
    ProcessResult unreachable = runProcess(
        TALON_FLEET_BIN,
        {"backup", "--inventory", site.path("inventory.yaml"), "--push", site.path("no-such-remote.git")}, "", 60000,
        {"SITE_PW=" + kPassword});
    EXPECT_EQ(unreachable.status, 0) << unreachable.err;
    EXPECT_NE(unreachable.err.find("talon-fleet: cannot push the store to " + site.path("no-such-remote.git")),
              std::string::npos)
        << unreachable.err;
}

// A receiver whose password variable is unset is refused alone; the others are worked on.
TEST(Fleet, AnUnsetPasswordRefusesItsReceiverAlone) {
    e2e::ScenarioSim sim(kThree);
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", kInventory + "        rx-par-02: {address: 127.0.0.4, password_env: PARIS_TWO_PW}\n");
    ::unsetenv("PARIS_TWO_PW");
    ProcessResult r = site.fleet({"backup", "--json"});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    const std::vector<json> all = lines(r.out);
    EXPECT_EQ(byName(all, "rx-par-02")["status"], "refused");
    EXPECT_EQ(byName(all, "rx-par-02")["error"],
              "the environment variable PARIS_TWO_PW (the password of rx-par-02) is not set");
    EXPECT_EQ(byName(all, "rx-lon-01")["status"], "changed");
}

}  // namespace
