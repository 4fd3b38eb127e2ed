// talon-fleet leaves nothing half-done and unreported: kill -9 of the whole
// run at each stage of an apply is settled by the next run (and diff never
// calls such a receiver ok), a deadline never cuts a change short, a change
// partly taken is undone whole, two runs on one store take turns, and a
// store that cannot commit is refused before any receiver hears a word.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fleet/FleetSite.h"

namespace {

using namespace fleettest;
using nlohmann::json;

// The configuration of the receiver at `ip` with its RF replaced by `rf` (and `more` replacements).
std::string goldenOf(const Site& site, const std::string& ip, const std::string& rf,
                     const std::vector<std::pair<std::string, std::string>>& more = {}) {
    EXPECT_EQ(runProcess(TALON_BIN, {"-ip", ip, "-pw", kPassword, "-save", site.path("saved.xml")}).status, 0);
    std::string golden = site.read("saved.xml");
    std::vector<std::pair<std::string, std::string>> all = {{"RF=\"1200\"", "RF=\"" + rf + "\""}};
    all.insert(all.end(), more.begin(), more.end());
    for (const auto& [from, to] : all) {
        const size_t at = golden.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) golden.replace(at, from.size(), to);
    }
    return golden;
}

std::string frequencyOf(const std::string& ip) {
    const std::string out = runProcess(TALON_BIN, {"-ip", ip, "-pw", kPassword, "-shsat"}).out;
    const size_t at = out.find("Frequency:\t\t");
    return at == std::string::npos ? out : out.substr(at + 12, out.find(' ', at + 12) - at - 12);
}

bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::vector<json> linesOf(const std::string& out) { return lines(out); }

TEST(FleetJournal, KillNineAtEachStageIsSettledByTheNextRun) {
    const struct {
        const char* what;
        const char* faults;      // while the apply runs
        const char* verifyLock;
        const char* stage;       // the journal's stage when the run is killed
        const char* settled;     // the status the next apply's settlement gives
        const char* note;        // and what it says
        size_t rfWrites;         // RF writes the receiver has answered by then
    } cases[] = {
        {"after the write, its acknowledgement lost", R"({"lose_acks": 20})", "5", "intent", "changed",
         "; the change had taken whole and it is locked", 0},
        {"during the lock wait", R"({"relock_after_ms": -1})", "20", "read_back", "changed",
         "; the change had taken whole and it is locked", 0},
        // Once the old configuration is back (the stage is written before it is sent).
        {"during the rollback", R"({"relock_after_ms": 20000, "lost_lock_writes": 1})", "4", "rolling_back", "ok",
         "; it holds the configuration before the change", 2},
    };
    auto rfWritesAnswered = [](SimProcess& sim) {
        size_t n = 0;
        for (const json& j : sim.journal()) n += j.value("dir", "") == "out" && j.value("op", "") == "rf_write";
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::ScenarioSim sim(receiver("127.0.0.2", c.faults));
        ASSERT_TRUE(sim.ready());
        Site site;
        site.write("inventory.yaml", inventoryOf({"127.0.0.2"}));
        site.write("golden.xml", goldenOf(site, "127.0.0.2", "1250"));
        const std::string entry = site.path("backups/.git/talon-fleet-journal/rx-1.json");
        // The run in a process group of its own, killed whole once the journal shows the stage.
        BackgroundProcess run("/usr/bin/setsid",
                              {TALON_FLEET_BIN, "apply", "--canary", "0", "--json", "--verify-lock", c.verifyLock,
                               "--inventory", site.path("inventory.yaml")},
                              {"SITE_PW=" + kPassword});
        ASSERT_TRUE(waitFor([&] {
            return site.read(entry.substr(site.path("").size())).find(std::string("\"stage\":\"") + c.stage + "\"") !=
                       std::string::npos &&
                   rfWritesAnswered(sim.sim()) >= c.rfWrites;
        }))
            << site.read(entry.substr(site.path("").size())) << run.err();
        ::kill(-run.pid(), SIGKILL);
        run.stop(SIGKILL, 5000);
        // The receiver is healthy again (lock back, acknowledgements sent).
        ASSERT_TRUE(sim.sim().set("127.0.0.2", {{"faults", {{"lose_acks", 0}, {"relock_after_ms", 0}}},
                                                {"signal", {{"locked", 1}, {"data_locked", 1}}}}));
        // diff never calls it ok while it is not settled.
        ProcessResult diff = site.fleet({"diff", "--json"});
        EXPECT_EQ(diff.status, 8) << diff.out << diff.err;
        const json seen = byName(linesOf(diff.out), "rx-1");
        EXPECT_EQ(seen["status"], "drift") << seen;
        EXPECT_NE(seen["error"].get<std::string>().find(std::string("left it in flight at stage ") + c.stage),
                  std::string::npos)
            << seen;
        // The next apply settles it first, says how, and records it.
        ProcessResult again = site.fleet({"apply", "--canary", "0", "--json", "--verify-lock", "5"});
        const std::vector<json> results = linesOf(again.out);
        ASSERT_GE(results.size(), 3u) << again.out << again.err;
        EXPECT_EQ(results[0]["name"], "rx-1");
        EXPECT_EQ(results[0]["status"], c.settled) << results[0];
        EXPECT_NE(results[0].dump().find(c.note), std::string::npos) << results[0];
        EXPECT_NE(results[0].dump().find("settled: run "), std::string::npos) << results[0];
        EXPECT_EQ(again.status & 4, 0) << again.out << again.err;
        EXPECT_EQ(frequencyOf("127.0.0.2"), "1250.0");  // and the apply itself then did its work
        EXPECT_NE(::access(entry.c_str(), F_OK), 0) << "the journal still holds it";
        // The store's history has the configuration before the change, and what the settlement kept.
        const ProcessResult log = runProcess("/usr/bin/git", {"-C", site.path("backups"), "log", "--format=%s"});
        EXPECT_NE(log.out.find("before the change of run "), std::string::npos) << log.out;
        if (std::string(c.settled) == "changed") {
            EXPECT_NE(log.out.find("settled run "), std::string::npos) << log.out;
        }
        // Settled: the next diff is clean.
        EXPECT_EQ(site.fleet({"diff"}).status, 0);
    }
}

TEST(FleetJournal, ADeadlineNeverCutsAChangeShort) {
    // The lock wait outlasts the deadline: the worker is not stopped in it,
    // the receiver is rolled back and relocks, and it says so.
    e2e::ScenarioSim sim(receiver("127.0.0.2", R"({"relock_after_ms": 300, "lost_lock_writes": 1})"));
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", inventoryOf({"127.0.0.2"}));
    site.write("golden.xml", goldenOf(site, "127.0.0.2", "1250"));
    ProcessResult r = site.fleet({"apply", "--canary", "0", "--json", "--deadline", "1", "--verify-lock", "3"});
    const json rx = byName(linesOf(r.out), "rx-1");
    EXPECT_EQ(rx["status"], "rolled_back") << r.out << r.err;
    EXPECT_NE(rx["error"].get<std::string>().find("the old configuration was written back, and it is locked again"),
              std::string::npos)
        << rx;
    EXPECT_EQ(frequencyOf("127.0.0.2"), "1200.0");
    EXPECT_NE(::access(site.path("backups/.git/talon-fleet-journal/rx-1.json").c_str(), F_OK), 0);
}

TEST(FleetJournal, APartlyTakenChangeIsUndoneWhole) {
    // The receiver takes the PID table's change and ignores the RF write.
    e2e::ScenarioSim sim(receiver("127.0.0.2", R"({"ignore_operations": ["rf_write"]})"));
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", inventoryOf({"127.0.0.2"}));
    site.write("golden.xml", goldenOf(site, "127.0.0.2", "1250",
                                      {{"<PID Number=\"NULL\" Processing=\"RAW\" />",
                                        "<PID Number=\"777\" Processing=\"MPE\" />\n"
                                        "<PID Number=\"NULL\" Processing=\"RAW\" />"}}));
    ProcessResult r = site.fleet({"apply", "--canary", "0", "--json", "--verify-lock", "2"});
    const json rx = byName(linesOf(r.out), "rx-1");
    EXPECT_EQ(rx["status"], "rolled_back") << r.out << r.err;
    const std::string error = rx["error"].get<std::string>();
    EXPECT_NE(error.find("did not take: SATELLITE/SIGNAL@RF; took: CONTENT/TRANSPORT_STREAM/PID"), std::string::npos)
        << error;
    EXPECT_NE(error.find("the old configuration was written back"), std::string::npos) << error;
    // The part that took is gone again.
    ASSERT_EQ(runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", kPassword, "-save", site.path("now.xml")}).status, 0);
    EXPECT_EQ(site.read("now.xml").find("Number=\"777\""), std::string::npos) << site.read("now.xml");
    EXPECT_EQ(frequencyOf("127.0.0.2"), "1200.0");
}

// A table goes whole: a new MPE row among free raw ones is written with its
// own processing, not with the one the receiver held in that row.
TEST(FleetJournal, ARowAddedToATableKeepsItsOwnColumns) {
    e2e::ScenarioSim sim(receiver("127.0.0.2"));
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", inventoryOf({"127.0.0.2"}));
    site.write("golden.xml", goldenOf(site, "127.0.0.2", "1200",
                                      {{"<PID Number=\"NULL\" Processing=\"RAW\" />",
                                        "<PID Number=\"777\" Processing=\"MPE\" />\n"
                                        "<PID Number=\"NULL\" Processing=\"RAW\" />"}}));
    ProcessResult r = site.fleet({"apply", "--canary", "0", "--json"});
    EXPECT_EQ(byName(linesOf(r.out), "rx-1")["status"], "changed") << r.out << r.err;
    ASSERT_EQ(runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", kPassword, "-save", site.path("now.xml")}).status, 0);
    EXPECT_NE(site.read("now.xml").find("<PID Number=\"777\" Processing=\"MPE\" />"), std::string::npos)
        << site.read("now.xml");
}

TEST(FleetJournal, TwoRunsOnOneStoreTakeTurns) {
    std::vector<std::string> addresses;
    std::string receivers;
    for (int i = 2; i < 12; ++i) {
        addresses.push_back("127.0.0." + std::to_string(i));
        receivers += (receivers.empty() ? "" : ",") + receiver(addresses.back());
    }
    e2e::ScenarioSim sim(receivers);
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", inventoryOf(addresses));
    site.write("a.xml", goldenOf(site, "127.0.0.2", "1250"));
    site.write("b.xml", goldenOf(site, "127.0.0.2", "1300"));
    ASSERT_EQ(site.fleet({"backup"}).status, 0);
    auto start = [&](const char* golden) {
        return std::make_unique<BackgroundProcess>(
            TALON_FLEET_BIN,
            std::vector<std::string>{"apply", "--canary", "0", "--verify-lock", "0", "--parallel", "4", "--golden",
                                     site.path(golden), "--inventory", site.path("inventory.yaml")},
            std::vector<std::string>{"SITE_PW=" + kPassword});
    };
    auto a = start("a.xml");
    auto b = start("b.xml");
    const int first = a->stop(0, 60000), second = b->stop(0, 60000);
    EXPECT_EQ(first, 0) << a->out() << a->err();
    EXPECT_EQ(second, 0) << b->out() << b->err();
    const std::string waited = a->err() + b->err();
    EXPECT_NE(waited.find("another run holds the store"), std::string::npos) << waited;
    // Every receiver on one configuration, and HEAD agrees with each.
    const std::string one = frequencyOf(addresses[0]);
    for (size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(frequencyOf(addresses[i]), one) << addresses[i];
        const ProcessResult head = runProcess(
            "/usr/bin/git", {"-C", site.path("backups"), "show", "HEAD:rx-" + std::to_string(i + 1) + ".xml"});
        const std::string rf = one.substr(0, one.find('.'));
        EXPECT_NE(head.out.find("RF=\"" + rf + "\""), std::string::npos) << addresses[i] << head.out;
    }
}

TEST(FleetJournal, AStoreThatCannotCommitIsRefusedBeforeAnyWrite) {
    e2e::ScenarioSim sim(receiver("127.0.0.2"));
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", inventoryOf({"127.0.0.2"}));
    site.write("golden.xml", goldenOf(site, "127.0.0.2", "1250"));
    ASSERT_EQ(site.fleet({"backup"}).status, 0);
    site.write("backups/.git/index.lock", "");
    const size_t mark = sim.sim().journal().size();
    ProcessResult r = site.fleet({"apply", "--canary", "0"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("index.lock, left by a git process; remove it once no git runs there"), std::string::npos)
        << r.err;
    EXPECT_EQ(sim.sim().journal().size(), mark) << "a datagram reached the receiver";
    // A damaged HEAD the same.
    std::remove(site.path("backups/.git/index.lock").c_str());
    site.write("backups/.git/HEAD", "ref: refs/heads/nowhere\n");
    ProcessResult head = site.fleet({"apply", "--canary", "0"});
    EXPECT_EQ(head.status, 1) << head.out << head.err;
    EXPECT_NE(head.err.find("talon-fleet: the store "), std::string::npos) << head.err;
    EXPECT_EQ(sim.sim().journal().size(), mark);
}

}  // namespace

// An entry of the journal that cannot be read is said, never settled from,
// and keeps its receiver from being written to; the others go on.
TEST(FleetJournal, AnUnreadableEntryIsSaidAndItsReceiverLeftAlone) {
    e2e::ScenarioSim sim(receiver("127.0.0.2") + "," + receiver("127.0.0.3"));
    ASSERT_TRUE(sim.ready());
    Site site;
    site.write("inventory.yaml", inventoryOf({"127.0.0.2", "127.0.0.3"}));
    site.write("golden.xml", goldenOf(site, "127.0.0.2", "1250"));
    ASSERT_EQ(site.fleet({"backup"}).status, 0);
    const std::string entry = "backups/.git/talon-fleet-journal/rx-1.json";
    ASSERT_EQ(runProcess("/bin/mkdir", {"-p", site.path("backups/.git/talon-fleet-journal")}).status, 0);
    site.write(entry, "{\"run\": \"20270102T000000Z-1\", \"stage\": \"writ");  // cut short
    const std::string note = "not settled: its journal entry cannot be read; look at the receiver, then remove " +
                             site.path(entry);
    const struct {
        std::vector<std::string> args;
        const char* status;  // rx-1's
        std::string said;    // where: its error or a note
        const char* other;   // rx-2's status
    } cases[] = {
        {{"diff", "--json"}, "drift", "error", "drift"},
        {{"backup", "--json"}, "ok", "notes", "ok"},
        {{"apply", "--canary", "0", "--json"}, "refused", "error", "changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProcessResult r = site.fleet(c.args);
        const std::vector<json> out = linesOf(r.out);
        const json rx = byName(out, "rx-1");
        EXPECT_EQ(rx["status"], c.status) << r.out << r.err;
        const std::string said = c.said == "error" ? rx["error"].get<std::string>() : rx["notes"].dump();
        EXPECT_NE(said.find(note), std::string::npos) << said;
        EXPECT_EQ(byName(out, "rx-2")["status"], c.other) << r.out << r.err;
        // Said once on standard error.
        const std::string warning = "talon-fleet: the journal's entry of rx-1 cannot be read; look at the receiver";
        const size_t at = r.err.find(warning);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r.err;
    }
    EXPECT_EQ(frequencyOf("127.0.0.2"), "1200.0");
    EXPECT_EQ(frequencyOf("127.0.0.3"), "1250.0");
    EXPECT_EQ(site.read(entry), "{\"run\": \"20270102T000000Z-1\", \"stage\": \"writ");
}
