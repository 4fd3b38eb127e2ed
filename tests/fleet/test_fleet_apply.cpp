// talon-fleet apply against talon-sim fleets with faults: only what differs
// is written and read back, the lock gate rolls back, the canary, batches
// and the failure limit stop a bad change, plans refuse a changed receiver,
// SIGTERM leaves nothing half-written, and the records parse.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <cstdlib>

#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "fleet/FleetSite.h"

namespace {

using namespace fleettest;
using nlohmann::json;

// The golden file: the configuration of the receiver at `ip`, retuned to `rf` MHz.
void writeGolden(const Site& site, const std::string& ip, const std::string& rf) {
    // Saving from a live receiver gives a complete configuration that differs from it in RF alone.
    // The receiver must still be at 1200 MHz, so this has to run before an apply retunes it.
    ASSERT_EQ(runProcess(TALON_BIN, {"-ip", ip, "-pw", kPassword, "-save", site.path("golden.xml")}).status, 0);
    std::string golden = site.read("golden.xml");
    const size_t at = golden.find("RF=\"1200\"");
    ASSERT_NE(at, std::string::npos) << golden;
    // Nine is the length of RF="1200" with its quotes, so the whole attribute is replaced.
    golden.replace(at, 9, "RF=\"" + rf + "\"");
    site.write("golden.xml", golden);
}

// The writes each receiver got since journal line `from`: "address op" -> count.
std::map<std::string, int> writesSince(SimProcess& sim, size_t from) {
    std::map<std::string, int> writes;
    const std::vector<json> journal = sim.journal();
    for (size_t i = from; i < journal.size(); ++i) {
        const json& j = journal[i];
        // The size test comes first because op.size() - 6 would wrap around for a shorter name.
        // For "rf_write", 8 characters long, the comparison starts at 2 and matches "_write".
        // Reads and replies are left out.
        const std::string op = j.value("op", "");
        if (j.value("dir", "") == "in" && op.size() > 6 && op.compare(op.size() - 6, 6, "_write") == 0)
            ++writes[j.value("receiver", "") + " " + op];
    }
    return writes;
}

// The summary line has no name and is skipped. Keying by name makes the comparison independent of
// the order in which receivers finish.
std::map<std::string, std::string> statuses(const std::vector<json>& results) {
    std::map<std::string, std::string> out;
    for (const json& r : results)
        if (r.contains("name")) out[r["name"]] = r["status"];
    return out;
}

}  // namespace

TEST(FleetApply, WritesOnlyWhatDiffersAndReadsItBack) {
    // One healthy receiver, one that ignores writes and one that carries them out but loses the
    // acknowledgement. The counts of 20 are meant to outlast the attempts of a single apply.
    e2e::ScenarioSim sim(receiver("127.0.0.2") + "," + receiver("127.0.0.3", R"({"ignore_writes": 20})") + "," +
                         receiver("127.0.0.4", R"({"lose_acks": 20})"));
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", inventoryOf({"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
    writeGolden(site, "127.0.0.2", "1250.0");

    // --check: the differences, nothing written.
    size_t mark = sim.sim().journal().size();
    ProcessResult check = site.fleet({"apply", "--check", "--json"});
    EXPECT_EQ(check.status, 8) << check.out << check.err;
    EXPECT_EQ(statuses(lines(check.out)),
              (std::map<std::string, std::string>{{"rx-1", "drift"}, {"rx-2", "drift"}, {"rx-3", "drift"}}));
    EXPECT_TRUE(writesSince(sim.sim(), mark).empty());

    // The change: the RF write is the only write; an ignored write fails and
    // is named; a write whose acknowledgement is lost but that reads back is
    // changed, with a note.
    mark = sim.sim().journal().size();
    // Without a canary, the failure of rx-2 does not keep rx-3 from being attempted.
    ProcessResult applied = site.fleet({"apply", "--canary", "0", "--json", "--verify-lock", "0"});
    EXPECT_EQ(applied.status, 4) << applied.out << applied.err;
    const std::vector<json> results = lines(applied.out);
    EXPECT_EQ(byName(results, "rx-1")["status"], "changed");
    // The new value is reported as the golden file spells it, 1250.0, while the stored
    // configuration below says 1250. The later run still finds rx-1 ok, so the two spellings must
    // compare as equal.
    EXPECT_EQ(byName(results, "rx-1")["changes"],
              json::parse(R"([{"path": "SATELLITE/SIGNAL@RF", "before": "1200", "after": "1250.0"}])"));
    EXPECT_EQ(byName(results, "rx-2")["status"], "failed");
    EXPECT_EQ(byName(results, "rx-2")["error"], "did not take: SATELLITE/SIGNAL@RF");
    EXPECT_EQ(byName(results, "rx-3")["status"], "changed");
    EXPECT_NE(byName(results, "rx-3").dump().find("not acknowledged, but read back as written: LBAND_FREQUENCY"),
              std::string::npos)
        << byName(results, "rx-3");
    // The count is only printed, not checked, since a write that is ignored or not acknowledged
    // may be sent again.
    for (const auto& [write, count] : writesSince(sim.sim(), mark))
        EXPECT_NE(write.find(" rf_write"), std::string::npos) << write << " x" << count;
    EXPECT_EQ(results.back()["summary"]["exit"], 4);

    // The store holds the configurations before the change, then after it.
    ProcessResult log = runProcess("/usr/bin/git", {"-C", site.path("backups"), "log", "--format=%s"});
    // Git lists the newest commit first. All three receivers are stored before the change, but
    // only rx-1 and rx-3 afterwards, because rx-2 still holds what was saved.
    EXPECT_EQ(log.out, "apply: 2 receivers\nbefore apply: 3 receivers\n") << log.err;
    EXPECT_NE(site.read("backups/rx-1.xml").find("RF=\"1250\""), std::string::npos);
    EXPECT_NE(site.read("backups/rx-2.xml").find("RF=\"1200\""), std::string::npos);

    // Once the fault is gone the last one converges; then every receiver is
    // ok and nothing at all is written (idempotence).
    ASSERT_TRUE(sim.sim().set("127.0.0.3", {{"faults", {{"ignore_writes", 0}}}}));
    ProcessResult again = site.fleet({"apply", "--canary", "0", "--json", "--verify-lock", "0"});
    // The lost acknowledgements of rx-3 do not matter here: it already matches the golden file, so
    // it gets no write to acknowledge.
    EXPECT_EQ(statuses(lines(again.out)),
              (std::map<std::string, std::string>{{"rx-1", "ok"}, {"rx-2", "changed"}, {"rx-3", "ok"}}));
    mark = sim.sim().journal().size();
    // This run keeps the default canary and lock check, which must not cause writes when there is
    // no difference.
    ProcessResult idle = site.fleet({"apply", "--json"});
    EXPECT_EQ(idle.status, 0) << idle.out;
    EXPECT_EQ(statuses(lines(idle.out)),
              (std::map<std::string, std::string>{{"rx-1", "ok"}, {"rx-2", "ok"}, {"rx-3", "ok"}}));
    EXPECT_TRUE(writesSince(sim.sim(), mark).empty());
}

// Every document of an apply (running, wanted, read back) stays in memory:
// the only files it creates are the store's and the receiver's lock.
TEST(FleetApply, CreatesNoTemporaryConfigurationFile) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace not installed (scripts/test installs it)";
    e2e::ScenarioSim sim(receiver("127.0.0.2"));
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", inventoryOf({"127.0.0.2"}));
    writeGolden(site, "127.0.0.2", "1250.0");
    const std::string trace = site.path("trace");
    // The leak checker cannot run under a tracer: off for the traced run only.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
    ProcessResult applied = runProcess(
        "/usr/bin/strace", {"-f", "-qq", "-o", trace, "-e", "trace=open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2",
                            TALON_FLEET_BIN, "apply", "--canary", "0", "--verify-lock", "0", "--inventory",
                            site.path("inventory.yaml")},
        "", 120000, {"SITE_PW=" + kPassword, noLeakCheck});
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
    ASSERT_NE(applied.out.find("changed"), std::string::npos) << applied.out;
    // Each path a call created (or renamed into place) is in the store or
    // the lock folder.
    std::istringstream calls(site.read("trace"));
    size_t created = 0;
    for (std::string line; std::getline(calls, line);) {
        const bool creates = line.find("O_CREAT") != std::string::npos || line.find("mkdir") != std::string::npos ||
                             line.find("rename") != std::string::npos;
        if (!creates || line.find(" = -1 ") != std::string::npos) continue;
        const size_t quote = line.find('"');
        ASSERT_NE(quote, std::string::npos) << line;
        const std::string path = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
        ++created;
        const bool inStore = path.rfind(site.path("backups"), 0) == 0;
        const std::string name = path.substr(path.rfind('/') + 1);
        const bool lock = name.rfind("talon-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0;
        EXPECT_TRUE(inStore || lock || path == "/dev/null") << line;
    }
    EXPECT_GT(created, 0u);
}

TEST(FleetApply, NoLockAgainRollsBack) {
    // rx-1 relocks after 0.6 s; rx-2 loses lock at the new frequency but
    // relocks once rolled back; rx-3 never relocks, not even rolled back;
    // rx-4 had no lock before the change.
    e2e::ScenarioSim sim(receiver("127.0.0.2", R"({"relock_after_ms": 600, "relock_cn": 160})") + "," +
                         receiver("127.0.0.3", R"({"relock_after_ms": 300, "lost_lock_writes": 1})") + "," +
                         receiver("127.0.0.4", R"({"relock_after_ms": -1})") + "," +
                         R"({"model": "VelmarQX", "ip": "127.0.0.5", "password": ")" + kPassword +
                         R"(", "rf": {"lband": 12000, "lo": 9750}, "signal": {"locked": 0, "data_locked": 0}})");
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", inventoryOf({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}));
    writeGolden(site, "127.0.0.2", "1250");
    ASSERT_EQ(site.fleet({"backup"}).status, 0);
    ProcessResult r = site.fleet({"apply", "--canary", "0", "--json", "--verify-lock", "3"});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    const std::vector<json> results = lines(r.out);
    EXPECT_EQ(byName(results, "rx-1")["status"], "changed");
    EXPECT_NE(byName(results, "rx-1").dump().find("locked again, C/N"), std::string::npos) << byName(results, "rx-1");
    const json back = byName(results, "rx-2");
    EXPECT_EQ(back["status"], "rolled_back");
    EXPECT_EQ(back["error"].get<std::string>().rfind("no lock within 3 s (C/N before ", 0), 0u) << back;
    EXPECT_NE(back["error"].get<std::string>().find("; the old configuration was written back, and it is locked again"),
              std::string::npos)
        << back;
    // Rolled back is not back in service: without lock again it is failed, saying so.
    const json lost = byName(results, "rx-3");
    EXPECT_EQ(lost["status"], "failed");
    EXPECT_NE(lost["error"].get<std::string>().find("; rolled back, but no lock within 3 s: C/N "), std::string::npos)
        << lost;
    // Without lock before, the lock is not checked, and it says so.
    const json unlocked = byName(results, "rx-4");
    EXPECT_EQ(unlocked["status"], "changed");
    EXPECT_NE(unlocked.dump().find("no lock before the change; lock not checked"), std::string::npos) << unlocked;
    // The rolled-back ones hold their old configuration again.
    for (const char* ip : {"127.0.0.3", "127.0.0.4"}) {
        ProcessResult shown = runProcess(TALON_BIN, {"-ip", ip, "-pw", kPassword, "-shsat"});
        EXPECT_NE(shown.out.find("Frequency:\t\t1200.0 MHz"), std::string::npos) << ip << shown.out;
    }
    // The two changed ones (whose files their workers wrote) are committed
    // as they are in the folder, identities too; the configurations before
    // were the stored ones, so no commit precedes.
    const std::string store = site.path("backups");
    EXPECT_EQ(runProcess("/usr/bin/git", {"-C", store, "log", "--format=%s"}).out,
              "apply: 2 receivers\nbackup: 4 receivers changed\n");
    for (const char* name : {"rx-1", "rx-4"}) {
        const std::string committed = runProcess("/usr/bin/git", {"-C", store, "show", std::string("HEAD:") + name + ".xml"}).out;
        EXPECT_NE(committed.find("RF=\"1250\""), std::string::npos) << name << committed;
        EXPECT_EQ(committed, site.read(std::string("backups/") + name + ".xml")) << name;
        EXPECT_EQ(runProcess("/usr/bin/git", {"-C", store, "show", std::string("HEAD:") + name + ".json"}).out,
                  site.read(std::string("backups/") + name + ".json"))
            << name;
    }
    EXPECT_EQ(runProcess("/usr/bin/git", {"-C", store, "status", "--porcelain"}).out, "");
}

// A dry run never halts: apply --check visits every receiver (no canary, no
// failure limit), the silent ones too. A run that halted is resumed with
// what it left: neither its failures nor its changes are tried again.
TEST(FleetApply, DryRunsVisitEveryReceiverAndAHaltedRunResumes) {
    std::string receivers;
    std::vector<std::string> addresses;
    for (int i = 0; i < 20; ++i) {
        addresses.push_back("127.0.0." + std::to_string(2 + i));
        receivers += (i ? "," : "") + receiver(addresses.back(), i % 2 == 1 ? R"({"silent": true})" : "{}");
    }
    e2e::ScenarioSim sim(receivers);
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", inventoryOf(addresses));
    writeGolden(site, "127.0.0.2", "1250");
    ProcessResult check = site.fleet({"apply", "--check", "--json", "--first-wait", "0.3", "--parallel", "20"});
    EXPECT_EQ(check.status, 2 | 8) << check.out << check.err;
    const std::vector<json> seen = lines(check.out);
    ASSERT_EQ(seen.size(), 21u) << check.out;
    EXPECT_EQ(seen.back()["summary"]["drift"], 10);
    EXPECT_EQ(seen.back()["summary"]["no_session"], 10);
    EXPECT_FALSE(seen.back()["summary"].contains("not_attempted"));
    // For real: the canary (a silent one) halts the run; the rest are not attempted.
    ProcessResult halted = site.fleet({"apply", "--json", "--first-wait", "0.3", "--canary", "2", "--verify-lock", "0",
                                       "--report", site.path("first.json"), "--limit", "rx-1,rx-2,rx-3,rx-4"});
    EXPECT_EQ(halted.status & 16, 16) << halted.out;
    EXPECT_EQ(statuses(lines(halted.out)), (std::map<std::string, std::string>{{"rx-1", "changed"},
                                                                                 {"rx-2", "no_session"},
                                                                                 {"rx-3", "not_attempted"},
                                                                                 {"rx-4", "not_attempted"}}));
    // Resumed: only what was left, and the records hold all four.
    const size_t mark = sim.sim().journal().size();
    ProcessResult resumed = site.fleet({"apply", "--json", "--first-wait", "0.3", "--canary", "0", "--verify-lock", "0",
                                        "--resume", site.path("first.json"), "--report", site.path("second.json"),
                                        "--limit", "rx-1,rx-2,rx-3,rx-4"});
    EXPECT_EQ(statuses(lines(resumed.out)),
              (std::map<std::string, std::string>{{"rx-3", "changed"}, {"rx-4", "no_session"}}));
    std::set<std::string> contacted;
    const std::vector<json> journal = sim.sim().journal();
    for (size_t i = mark; i < journal.size(); ++i) contacted.insert(journal[i].value("receiver", ""));
    EXPECT_EQ(contacted.count("127.0.0.2"), 0u) << "a receiver changed before was contacted again";
    std::ifstream records(site.path("second.json"));
    std::string text((std::istreambuf_iterator<char>(records)), std::istreambuf_iterator<char>());
    EXPECT_EQ(statuses(lines(text)), (std::map<std::string, std::string>{{"rx-1", "changed"},
                                                                          {"rx-2", "no_session"},
                                                                          {"rx-3", "changed"},
                                                                          {"rx-4", "no_session"}}));
}

// The lock wait per model or per receiver, from the inventory's variables
// (--verify-lock overrides them).
TEST(FleetApply, TheLockWaitComesFromTheInventory) {
    e2e::ScenarioSim sim(receiver("127.0.0.2", R"({"relock_after_ms": 300, "lost_lock_writes": 1})") + "," +
                         receiver("127.0.0.3", R"({"relock_after_ms": 300, "lost_lock_writes": 1})"));
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", "all:\n  vars: {password_env: SITE_PW, golden: golden.xml, verify_lock_VelmarQX: 2}\n"
                                 "  hosts:\n    rx-1: {address: 127.0.0.2}\n    rx-2: {address: 127.0.0.3, verify_lock: 1}\n");
    writeGolden(site, "127.0.0.2", "1250");
    ProcessResult r = site.fleet({"apply", "--canary", "0", "--json"});
    const std::vector<json> results = lines(r.out);
    EXPECT_EQ(byName(results, "rx-1")["error"].get<std::string>().rfind("no lock within 2 s", 0), 0u) << r.out;
    EXPECT_EQ(byName(results, "rx-2")["error"].get<std::string>().rfind("no lock within 1 s", 0), 0u) << r.out;
}

TEST(FleetApply, CanaryBatchesAndTheFailureLimit) {
    const std::string ignoring = R"({"ignore_writes": 50})";
    e2e::ScenarioSim sim(receiver("127.0.0.2", ignoring) + "," + receiver("127.0.0.3") + "," +
                         receiver("127.0.0.4", ignoring) + "," + receiver("127.0.0.5", ignoring) + "," +
                         receiver("127.0.0.6") + "," + receiver("127.0.0.7"));
    ASSERT_TRUE(sim.ready());
    Site site;
    // Saving only reads, so one golden file serves both halves of the test. It comes from a
    // receiver without a fault.
    writeGolden(site, "127.0.0.3", "1250");
    // The canary fails: nothing else is touched.
    site.write("inventory.yaml", inventoryOf({"127.0.0.2", "127.0.0.3", "127.0.0.6"}));
    size_t mark = sim.sim().journal().size();
    ProcessResult canary = site.fleet({"apply", "--json", "--verify-lock", "0", "--junit", site.path("canary.xml")});
    // The exit status combines bits: 4 for a failed receiver and 16 for a run that stopped before
    // attempting all of them, together 20.
    EXPECT_EQ(canary.status, 4 | 16) << canary.out << canary.err;
    std::vector<json> results = lines(canary.out);
    EXPECT_EQ(statuses(results),
              (std::map<std::string, std::string>{{"rx-1", "failed"}, {"rx-2", "not_attempted"}, {"rx-3", "not_attempted"}}));
    EXPECT_EQ(byName(results, "rx-2")["error"], "the canary failed");
    for (const auto& [write, count] : writesSince(sim.sim(), mark)) EXPECT_EQ(write.rfind("127.0.0.2 ", 0), 0u) << write;
    // The JUnit report: a failure and two skipped cases, readable by Python.
    ProcessResult junit = runProcess("/usr/bin/python3",
                                     {"-c",
                                      "import sys, xml.etree.ElementTree as E\n"
                                      "s = E.parse(sys.argv[1]).getroot().find('testsuite')\n"
                                      "print(s.get('tests'), s.get('failures'), s.get('skipped'))\n"
                                      "for c in s.findall('testcase'):\n"
                                      "    print(c.get('name'), ' '.join(x.tag for x in c if x.tag != 'system-out'))\n",
                                      site.path("canary.xml")});
    EXPECT_EQ(junit.out, "3 1 2\nrx-1 failure\nrx-2 skipped\nrx-3 skipped\n") << junit.err;

    // A good canary, batches of one, --max-fail 1: the second failure stops it.
    site.write("inventory.yaml",
               inventoryOf({"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}));
    mark = sim.sim().journal().size();
    // The limit is the number of failures tolerated. After rx-2 the count is 1, which is not more
    // than 1, so rx-3 is still tried. Its failure makes 2 and the run stops before rx-4. Batches
    // of one let the limit take effect between single receivers.
    ProcessResult limited = site.fleet({"apply", "--json", "--verify-lock", "0", "--batch", "1", "--max-fail", "1"});
    EXPECT_EQ(limited.status, 4 | 16) << limited.out;
    results = lines(limited.out);
    EXPECT_EQ(statuses(results), (std::map<std::string, std::string>{{"rx-1", "changed"},
                                                                      {"rx-2", "failed"},
                                                                      {"rx-3", "failed"},
                                                                      {"rx-4", "not_attempted"},
                                                                      {"rx-5", "not_attempted"}}));
    EXPECT_EQ(byName(results, "rx-4")["error"], "more than 1 receivers failed");
    std::set<std::string> written;
    for (const auto& [write, count] : writesSince(sim.sim(), mark)) written.insert(write.substr(0, write.find(' ')));
    // The two failed receivers belong in the set, because the journal records a write that arrives
    // even if the receiver then ignores it.
    EXPECT_EQ(written, (std::set<std::string>{"127.0.0.3", "127.0.0.4", "127.0.0.5"}));
}

TEST(FleetApply, PlansRefuseAReceiverChangedSince) {
    e2e::ScenarioSim sim(receiver("127.0.0.2") + "," + receiver("127.0.0.3"));
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", inventoryOf({"127.0.0.2", "127.0.0.3"}));
    writeGolden(site, "127.0.0.2", "1250");
    ProcessResult planned = site.fleet({"diff", "--plan", site.path("plan.json")});
    EXPECT_EQ(planned.status, 8) << planned.out << planned.err;
    const json plan = json::parse(site.read("plan.json"));
    ASSERT_EQ(plan["receivers"].size(), 2u) << plan;
    // The plan keeps a digest of each receiver's configuration, which lets apply notice a later
    // change.
    EXPECT_EQ(plan["receivers"][0]["digest"].get<std::string>().rfind("sha1:", 0), 0u);
    // The second receiver is changed by hand after the plan was made.
    ASSERT_EQ(runProcess(TALON_BIN, {"-ip", "127.0.0.3", "-pw", kPassword, "-lnbpwr", "off"}).status, 0);
    ProcessResult applied = site.fleet({"apply", "--plan", site.path("plan.json"), "--canary", "0", "--json",
                                        "--verify-lock", "0", "--report", site.path("report.jsonl")});
    // A refused receiver counts as a failure in the exit status, although rx-1 was changed.
    EXPECT_EQ(applied.status, 4) << applied.out;
    const std::vector<json> results = lines(applied.out);
    EXPECT_EQ(byName(results, "rx-1")["status"], "changed");
    EXPECT_EQ(byName(results, "rx-2")["status"], "refused");
    EXPECT_EQ(byName(results, "rx-2")["error"], "the running configuration has changed since the plan was made");
    // The report file must hold exactly the lines printed with --json, summary included.
    EXPECT_EQ(site.read("report.jsonl"), applied.out);
    // Refused means untouched: the frequency is still the old one, not the 1250 of the golden
    // file.
    ProcessResult shown = runProcess(TALON_BIN, {"-ip", "127.0.0.3", "-pw", kPassword, "-shsat"});
    EXPECT_NE(shown.out.find("Frequency:\t\t1200.0 MHz"), std::string::npos) << shown.out;
}

TEST(FleetApply, SigtermFinishesTheReceiversInFlight) {
    // Twelve receivers that each take a second to lock again, in batches of
    // four, one at work at a time (and the rest of its batch while those only
    // wait for their lock).
    std::string receivers;
    std::vector<std::string> addresses;
    for (int i = 2; i <= 13; ++i) {
        const std::string ip = "127.0.0." + std::to_string(i);
        receivers += (receivers.empty() ? "" : ",") + receiver(ip, R"({"relock_after_ms": 1000})");
        addresses.push_back(ip);
    }
    e2e::ScenarioSim sim(receivers);
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", inventoryOf(addresses));
    writeGolden(site, "127.0.0.2", "1250");
    BackgroundProcess run(TALON_FLEET_BIN,
                          {"apply", "--json", "--canary", "0", "--batch", "4", "--parallel", "1", "--verify-lock", "5",
                           "--inventory",
                           site.path("inventory.yaml")},
                          {"SITE_PW=" + kPassword});
    // Once the first write went out, SIGTERM.
    for (int i = 0; i < 200 && writesSince(sim.sim(), 0).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_FALSE(writesSince(sim.sim(), 0).empty());
    ::kill(run.pid(), SIGTERM);
    const int status = run.stop(0, 20000);
    EXPECT_EQ(status, 16) << run.out() << run.err();
    const std::vector<json> results = lines(run.out());
    std::map<std::string, int> counts;
    for (const auto& [name, state] : statuses(results)) ++counts[state];
    // Those started finished; none started after the signal.
    EXPECT_GE(counts["changed"], 1) << run.out();
    EXPECT_LE(counts["changed"], 4) << run.out();  // the first batch at most
    EXPECT_EQ(counts["changed"] + counts["not_attempted"], 12) << run.out();
    // Every receiver holds one whole configuration: the new one or the old.
    ProcessResult after = site.fleet({"diff", "--json"});
    for (const json& r : lines(after.out)) {
        if (!r.contains("name")) continue;
        const std::string was = statuses(results)[r["name"]];
        EXPECT_EQ(r["status"], was == "changed" ? "ok" : "drift") << r;
        if (was != "changed") {
            EXPECT_EQ(r["changes"].size(), 1u) << r;
        }
    }
}

TEST(FleetApply, OneReceiverByAddressWithAPartialGolden) {
    e2e::ScenarioSim sim(receiver("127.0.0.2"));
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("rf.xml", "<ORIN_CONFIG><SATELLITE><SIGNAL RF=\"${rf}\"/></SATELLITE></ORIN_CONFIG>\n");
    const size_t mark = sim.sim().journal().size();
    ProcessResult r = runProcess(TALON_FLEET_BIN,
                                 {"apply", "--address", "127.0.0.2", "--golden", site.path("rf.xml"), "--var",
                                  "rf=1300", "--json", "--verify-lock", "0", "--store", site.path("backups")},
                                 "", 60000, {"TALON_PASSWORD=" + kPassword});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<json> results = lines(r.out);
    EXPECT_EQ(byName(results, "127.0.0.2")["status"], "changed");
    EXPECT_EQ(byName(results, "127.0.0.2")["changes"].size(), 1u);
    EXPECT_EQ(writesSince(sim.sim(), mark), (std::map<std::string, int>{{"127.0.0.2 rf_write", 1}}));
    // Named, and checked against the MAC and model it must have: the store
    // holds it under its name, and another MAC is not touched.
    const size_t named = sim.sim().journal().size();
    r = runProcess(TALON_FLEET_BIN,
                   {"apply", "--address", "127.0.0.2", "--name", "rx-lon-01", "--golden", site.path("rf.xml"), "--var",
                    "rf=1310", "--var", "mac=02-7a-10-00-00-02", "--var", "model=VelmarQX", "--json", "--store",
                    site.path("backups")},
                   "", 60000, {"TALON_PASSWORD=" + kPassword});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(byName(lines(r.out), "rx-lon-01")["status"], "changed") << r.out;
    EXPECT_NE(site.read("backups/rx-lon-01.xml").find("RF=\"1310\""), std::string::npos);
    r = runProcess(TALON_FLEET_BIN,
                   {"apply", "--address", "127.0.0.2", "--name", "rx-lon-01", "--golden", site.path("rf.xml"), "--var",
                    "rf=1320", "--var", "mac=02-7a-10-00-00-99", "--json", "--store", site.path("backups")},
                   "", 60000, {"TALON_PASSWORD=" + kPassword});
    EXPECT_EQ(r.status, 8) << r.out << r.err;
    EXPECT_EQ(byName(lines(r.out), "rx-lon-01")["status"], "mismatch") << r.out;
    EXPECT_EQ(writesSince(sim.sim(), named), (std::map<std::string, int>{{"127.0.0.2 rf_write", 1}}));
    // --var and --name go with --address only.
    EXPECT_EQ(runProcess(TALON_FLEET_BIN, {"diff", "--var", "rf=1"}).status, 1);
    EXPECT_EQ(runProcess(TALON_FLEET_BIN, {"diff", "--name", "rx-1"}).err,
              "talon-fleet: --name goes with --address (an inventory names its receivers)\n");
}
