// talon-monitor as the packaged service runs it, against talon-sim: the
// inventory's receivers, the state kept over restarts, checks that do not
// blind it, outputs that cannot stall it, and one meaning of trouble.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/Scenario.h"
#include "monitor/MonitorProcess.h"
#include "support/Process.h"
#include "support/SimProcess.h"

namespace {

using monitortest::get;
using monitortest::onPath;
using monitortest::waitFor;
using monitortest::renderPage;
using monitortest::RenderedPage;
using monitortest::rowAttributes;
using nlohmann::json;



// The value of the series whose line starts with `series` (name and labels), or -1.
double value(const std::string& metrics, const std::string& series) {
    // The leading newline ties the match to the start of a line, and the trailing space to the end
    // of the label set, so a longer name or a comment line cannot match. A series on the very
    // first line of the text would not be found. The 2 added below skips that newline and space,
    // and stod stops at the end of the number.
    const size_t at = metrics.find("\n" + series + " ");
    // Tests use -1 to mean that the series is absent, which is different from 0, a series that is
    // present with the value zero. This only works for figures that are never negative themselves.
    if (at == std::string::npos) return -1;
    return std::stod(metrics.substr(at + series.size() + 2));
}

// The labels of a receiver's series; a receiver of the inventory in one
// group has that group as its groups too (a host under all alone: ungrouped).
std::string labels(const std::string& address, const std::string& mac, const std::string& model,
                   const std::string& name, const std::string& group, bool expected = true) {
    // An unexpected receiver has no groups, one directly under "all" has "ungrouped", and any
    // other has its one group: "london" gives group="london",groups="london". A receiver in
    // several groups cannot be built here, so its test writes the labels out.
    const std::string groups = !expected ? "" : group == "all" ? "ungrouped" : group;
    return "{address=\"" + address + "\",mac=\"" + mac + "\",model=\"" + model + "\",name=\"" + name +
           "\",group=\"" + group + "\",groups=\"" + groups + "\",expected=\"" + (expected ? "true" : "false") + "\"}";
}

// The process id keeps test processes running side by side from writing each other's files.
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "talon-monitor-" + std::to_string(getpid()) + "-" + name;
}

// Two comma-separated objects without enclosing brackets, as the ScenarioSim constructor is given
// them throughout. The 200 ms interval matters: the silence limit and the packet counts in the
// tests below are chosen to fit it.
const std::string kTwo =
    R"({"model": "VelmarQX", "ip": "127.0.0.2", "broadcast": {"enabled": true, "interval_ms": 200}},
       {"model": "Kalvo", "ip": "127.0.0.3", "broadcast": {"enabled": true, "interval_ms": 200}})";

// An inventory as a source of truth writes it: a receiver in two groups is
// one series, labelled with its first group and all of them; one addressed
// by ansible_host is heard there.
TEST(MonitorInventory, AReceiverInSeveralGroupsIsOneSeries) {
    e2e::ScenarioSim sim(kTwo);
    ASSERT_TRUE(sim.ready());
    const std::string inventory = tempPath("groups.yaml");
    std::ofstream(inventory) << "all:\n  children:\n    london:\n      hosts:\n"
                                "        rx-a: {address: 127.0.0.2}\n    dvbs2:\n      hosts:\n        rx-a:\n"
                                "        rx-b: {ansible_host: 127.0.0.3}\n";
    BackgroundProcess monitor(TALON_MONITOR_BIN, {"--inventory", inventory, "--prometheus", "127.0.0.1:9491",
                                                  "--interval", "0.2"});
    std::string m;
    // The first group in the file is the group label, while groups is in alphabetical order:
    // london comes first in the inventory, yet the list reads "dvbs2,london".
    const std::string a = "{address=\"127.0.0.2\",mac=\"02-7a-10-00-00-02\",model=\"VelmarQX\",name=\"rx-a\","
                          "group=\"london\",groups=\"dvbs2,london\",expected=\"true\"}";
    const std::string b = "{address=\"127.0.0.3\",mac=\"02-7a-10-00-00-03\",model=\"Kalvo\",name=\"rx-b\","
                          "group=\"dvbs2\",groups=\"dvbs2\",expected=\"true\"}";
    // Each try stores the reply in m before judging it, so a timeout prints the last metrics seen.
    // Both receivers must be up in the same reply.
    ASSERT_TRUE(waitFor([&] {
        m = get(9491, "/metrics");
        return value(m, "talon_receiver_up" + a) == 1 && value(m, "talon_receiver_up" + b) == 1;
    })) << m;
    // Counts sample lines whatever their labels, since the search stops at the opening brace. One
    // series per group instead of per receiver would give 3 here: rx-a twice and rx-b once.
    size_t series = 0;
    for (size_t at = 0; (at = m.find("\ntalon_receiver_up{", at)) != std::string::npos; ++at) ++series;
    EXPECT_EQ(series, 2u) << m;
    EXPECT_EQ(value(m, "talon_monitor_receivers_expected"), 2);
    // A site's view: the counts and rows of one group, and every group's size.
    json london = json::parse(get(9491, "/api/fleet?history=0&group=london"), nullptr, false);
    // With these arguments a reply that is not JSON is returned as a discarded value instead of
    // throwing, so this check must come before any key is read.
    ASSERT_TRUE(london.is_object());
    EXPECT_EQ(london["receivers_total"], 1);
    EXPECT_EQ(london["states"]["ok"], 1);
    ASSERT_EQ(london["receivers"].size(), 1u);
    EXPECT_EQ(london["receivers"][0]["name"], "rx-a");
    // The group filter narrows the receivers but not this map. rx-a counts in both of its groups,
    // so the sizes add up to 3 for a fleet of two.
    EXPECT_EQ(london["groups"], json::parse(R"({"dvbs2":{"receivers":2,"in_trouble":0},"london":{"receivers":1,"in_trouble":0}})"));
    // A browser does not send the part after # to the server, so this filter has to be applied by
    // the page's own script. The rendered rows and the selected option show that it was.
    const RenderedPage page = renderPage("http://127.0.0.1:9491/fleet#group=london");
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(rowAttributes(page.dom, "data-name"), std::vector<std::string>{"rx-a"}) << page.dom;
    EXPECT_NE(page.dom.find("<option value=\"london\" selected=\"\">london (1)</option>"), std::string::npos)
        << page.dom;
    EXPECT_NE(page.dom.find(">london: 1 receivers, 0 in trouble;"), std::string::npos) << page.dom;
    EXPECT_EQ(monitor.stop(SIGTERM, 3000), 0);
    std::remove(inventory.c_str());
}

// A swapped receiver: the inventory's MAC is not the one its address sends.
// It is a conflict on the page, in the metrics and in the check, not a
// death; a receiver of another model than the inventory's is a warning.
TEST(MonitorInventory, ASwappedReceiverIsAConflict) {
    e2e::ScenarioSim sim(kTwo);
    ASSERT_TRUE(sim.ready());
    const std::string inventory = tempPath("swapped.yaml");
    std::ofstream(inventory) << "all:\n  hosts:\n    rx-swap: {address: 127.0.0.2, mac: 02-7a-10-00-00-99}\n"
                                "    rx-model: {address: 127.0.0.3, model: VelmarQX}\n";
    BackgroundProcess monitor(TALON_MONITOR_BIN, {"--inventory", inventory, "--prometheus", "127.0.0.1:9492",
                                                  "--interval", "0.2"});
    json api;
    // Both states are awaited in one reply, because the two receivers may be heard at different
    // moments. The default of 0 covers a state that is not listed yet.
    ASSERT_TRUE(waitFor([&] {
        api = json::parse(get(9492, "/api/fleet?history=0"), nullptr, false);
        return api.is_object() && api["states"].value("conflict", 0) == 1 && api["states"].value("model_differs", 0) == 1;
    })) << api.dump();
    // The swapped host has not been heard itself, but it must count as a conflict and not as never
    // seen as well.
    EXPECT_EQ(api["states"]["never_seen"], 0);
    const RenderedPage page = renderPage("http://127.0.0.1:9492/fleet");
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_NE(page.dom.find(">conflict 1</button>"), std::string::npos) << page.dom;
    const std::vector<std::string> names = rowAttributes(page.dom, "data-name"),
                                   states = rowAttributes(page.dom, "data-state");
    ASSERT_EQ(names.size(), 2u) << page.dom;
    // The order of the two rows is not assumed: the index of rx-swap is worked out from the names
    // and then used in the list of states, which runs parallel to it.
    EXPECT_EQ(states[names[0] == "rx-swap" ? 0 : 1], "conflict") << page.dom;
    const std::string m = get(9492, "/metrics");
    // The labels describe the receiver the inventory expects: its own MAC, and an empty model,
    // since the inventory gives none and the VelmarQX heard at the address is another unit. The
    // text includes the value and the newline, so only exactly 1 passes.
    EXPECT_NE(m.find("talon_receiver_conflict{address=\"127.0.0.2\",mac=\"02-7a-10-00-00-99\",model=\"\","
                     "name=\"rx-swap\",group=\"all\",groups=\"ungrouped\",expected=\"true\"} 1\n"),
              std::string::npos)
        << m;
    // The check is given a name and no inventory, so it depends on the service at --from to know
    // which address rx-swap has.
    ProcessResult swapped = runProcess(TALON_MONITOR_BIN, {"-H", "rx-swap", "--from", "http://127.0.0.1:9492"}, "", 10000);
    EXPECT_EQ(swapped.status, 1) << swapped.out;
    EXPECT_EQ(swapped.out, "TALON WARNING - rx-swap 127.0.0.2: another receiver (02-7a-10-00-00-02) sends status from "
                           "its address, and it is not heard itself\n");
    ProcessResult model = runProcess(TALON_MONITOR_BIN, {"-H", "rx-model", "--from", "http://127.0.0.1:9492"}, "", 10000);
    EXPECT_EQ(model.status, 1) << model.out;
    EXPECT_NE(model.out.find(", but the inventory says model VelmarQX"), std::string::npos) << model.out;
    EXPECT_EQ(monitor.stop(SIGTERM, 3000), 0);
    std::remove(inventory.c_str());
}

// Three monitors run one after the other with the same arguments, inventory path and state
// directory, each in its own block so that it is gone before the next one needs the port. rx-b is
// silenced during the first run and stays silent, so whatever a later run knows of its MAC, model
// or last status cannot come from a new packet.
TEST(MonitorInventory, ExpectedReceiversFromStartToRestart) {
    e2e::ScenarioSim sim(kTwo);
    ASSERT_TRUE(sim.ready());
    const std::string inventory = tempPath("inventory.yaml"), state = tempPath("state");
    ::mkdir(state.c_str(), 0700);
    std::ofstream(inventory) << "all:\n  children:\n    london:\n      hosts:\n"
                                "        rx-a: {address: 127.0.0.2, mac: 02-7a-10-00-00-02, model: VelmarQX}\n"
                                "        rx-b: {address: 127.0.0.3}\n"
                                "        rx-ghost: {address: 127.0.0.9, model: Kalvo}\n";
    // The silence limit of 0.6 s is three broadcast intervals, so one late packet does not mark a
    // receiver down. The short --forget lets the test outlast it.
    const std::vector<std::string> args = {"--inventory", inventory, "--prometheus", "127.0.0.1:9490", "--interval",
                                           "0.2", "--silence", "0.6", "--forget", "1", "--state-dir", state};
    const std::string a = labels("127.0.0.2", "02-7a-10-00-00-02", "VelmarQX", "rx-a", "london");
    const std::string b = labels("127.0.0.3", "02-7a-10-00-00-03", "Kalvo", "rx-b", "london");
    const std::string ghost = labels("127.0.0.9", "", "Kalvo", "rx-ghost", "london");
    // Declared outside the blocks because the value read in the first run is compared with the one
    // the second run restores.
    double lastSeenB = 0;
    {
        BackgroundProcess monitor(TALON_MONITOR_BIN, args);
        std::string m;
        // The labels of rx-b include a MAC and model that the inventory does not give, so this
        // series can only appear once a broadcast has been heard.
        ASSERT_TRUE(waitFor([&] { return value(m = get(9490, "/metrics"), "talon_receiver_up" + b) == 1; })) << m;
        // A receiver that never broadcasts is there from the start, by name.
        EXPECT_EQ(value(m, "talon_receiver_up" + ghost), 0) << m;
        // rx-b falls silent: down, and still there long after --forget.
        ASSERT_TRUE(sim.sim().set("127.0.0.3", {{"faults", {{"silent", true}}}}));
        // Longer than --silence and --forget together (0.6 s + 1 s), so a receiver that could be
        // forgotten would be gone by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        m = get(9490, "/metrics");
        // 0 means down but still listed; a forgotten series would give -1. The labels must still
        // carry the MAC and model learnt from the earlier broadcasts.
        EXPECT_EQ(value(m, "talon_receiver_up" + b), 0) << m;
        EXPECT_EQ(value(m, "talon_receiver_up" + ghost), 0) << m;
        lastSeenB = value(m, "talon_receiver_last_seen_timestamp_seconds" + b);
        EXPECT_GT(lastSeenB, 0);

        // SIGHUP with a changed inventory: rx-ghost goes, rx-new comes.
        std::ofstream(inventory) << "all:\n  children:\n    london:\n      hosts:\n"
                                    "        rx-a: {address: 127.0.0.2, mac: 02-7a-10-00-00-02, model: VelmarQX}\n"
                                    "        rx-b: {address: 127.0.0.3}\n"
                                    "    rome:\n      hosts:\n        rx-new: {address: 127.0.0.10}\n";
        ::kill(monitor.pid(), SIGHUP);
        // Nothing is simulated at this address and the inventory gives only the address, so MAC
        // and model stay empty.
        const std::string fresh = labels("127.0.0.10", "", "", "rx-new", "rome");
        // The series is absent, and so -1, until the reload has been applied. Waiting for 0
        // therefore waits for the new inventory, which also makes the next check on rx-ghost
        // meaningful.
        ASSERT_TRUE(waitFor([&] { return value(m = get(9490, "/metrics"), "talon_receiver_up" + fresh) == 0; })) << m;
        EXPECT_EQ(value(m, "talon_receiver_up" + ghost), -1) << m;
        // A bad inventory on reload: said why, the one before kept.
        std::ofstream(inventory) << "all:\n  hosts:\n    rx-x: {address: 300.1.1.1}\n";
        ::kill(monitor.pid(), SIGHUP);
        // A rejected inventory leaves the metrics as they were, so the message on standard error
        // is the only sign that the second SIGHUP has been dealt with.
        ASSERT_TRUE(waitFor([&] { return monitor.err().find("keeping the inventory read before") != std::string::npos; }));
        EXPECT_NE(monitor.err().find(inventory + ":3: host rx-x: '300.1.1.1' is not an IPv4 address"), std::string::npos);
        // rx-new is not in the file on disk any more; its series shows that the inventory in use
        // is still the one read before.
        EXPECT_EQ(value(get(9490, "/metrics"), "talon_receiver_up" + fresh), 0);
        EXPECT_EQ(monitor.stop(SIGTERM, 3000), 0);
    }
    // A restart forgets nothing: rx-b is down with its own last_seen.
    std::ofstream(inventory) << "all:\n  children:\n    london:\n      hosts:\n"
                                "        rx-a: {address: 127.0.0.2, mac: 02-7a-10-00-00-02, model: VelmarQX}\n"
                                "        rx-b: {address: 127.0.0.3}\n";
    {
        BackgroundProcess monitor(TALON_MONITOR_BIN, args);
        std::string m;
        // These labels hold the MAC and model of rx-b, which the inventory lacks and the silent
        // receiver does not send, so a match proves they were read from the state directory.
        ASSERT_TRUE(waitFor([&] { return value(m = get(9490, "/metrics"), "talon_receiver_up" + b) == 0; })) << m;
        // Equal to within a few units in the last place: the time must survive both the state file
        // and the metrics text without being rounded or replaced by the time of the restart.
        EXPECT_DOUBLE_EQ(value(m, "talon_receiver_last_seen_timestamp_seconds" + b), lastSeenB);
        EXPECT_NE(monitor.err().find("restored "), std::string::npos) << monitor.err();
        EXPECT_EQ(monitor.stop(SIGTERM, 3000), 0);
    }
    // A damaged state file: an empty table and one line, never a failed start.
    std::ofstream(state + "/receivers.state", std::ios::binary) << "TALONMON garbage";
    {
        BackgroundProcess monitor(TALON_MONITOR_BIN, args);
        std::string m;
        // rx-a still broadcasts, so it is learnt again from nothing. Once it is up, the monitor is
        // known to have started despite the damaged file.
        ASSERT_TRUE(waitFor([&] { return value(m = get(9490, "/metrics"), "talon_receiver_up" + a) == 1; })) << m;
        // Expected, and not heard since the start: no MAC or model known yet.
        const std::string unknown = labels("127.0.0.3", "", "", "rx-b", "london");
        EXPECT_EQ(value(m, "talon_receiver_up" + unknown), 0) << m;
        // Here -1 means that there is no such series: a receiver not heard since an empty start
        // has no last-seen time, and a 0 would read as a real one in 1970.
        EXPECT_EQ(value(m, "talon_receiver_last_seen_timestamp_seconds" + unknown), -1);
        EXPECT_NE(monitor.err().find("starting with an empty table"), std::string::npos) << monitor.err();
        EXPECT_EQ(monitor.stop(SIGTERM, 3000), 0);
    }
    // A bad inventory at start is an error naming the file and the line.
    std::ofstream(inventory) << "all:\n  hosts:\n    rx-1: {address: 10.0.0.1}\n    rx-1: {address: 10.0.0.2}\n";
    ProcessResult bad = runProcess(TALON_MONITOR_BIN, {"--inventory", inventory, "--duration", "1"}, "", 5000);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "talon-monitor: " + inventory + ":4: 'rx-1' is given twice in one mapping (first at line 3)\n");
    runProcess("/bin/rm", {"-rf", state, inventory});
}

TEST(MonitorUnicast, ChecksAndListingsDoNotBlindTheService) {
    // talon-sim sends its status to 127.0.0.1: unicast, which the system
    // gives to one socket only.
    e2e::ScenarioSim sim(kTwo);
    ASSERT_TRUE(sim.ready());
    // The listing and discover below are not told where the monitor is, and their messages name
    // port 9477, so this test cannot simply move to another port. With --exclusive-ports another
    // socket cannot share the status ports, which the bind further down relies on.
    BackgroundProcess monitor(TALON_MONITOR_BIN, {"--prometheus", "127.0.0.1:9477", "--exclusive-ports"});
    std::string m;
    ASSERT_TRUE(waitFor([&] { return value(m = get(9477, "/metrics"), "talon_monitor_receivers") == 2; })) << m;
    // Taken before the ten checks, so that packets lost to any of them would be missing from the
    // final count.
    const double before = value(m, "talon_monitor_packets_accepted_total");
    for (int i = 0; i < 5; ++i) {
        ProcessResult ok = runProcess(TALON_MONITOR_BIN, {"-H", "127.0.0.2"}, "", 10000);
        EXPECT_EQ(ok.status, 0) << ok.out;
        // Searching backwards from position 0 can only match at the start, so this tests a prefix
        // and leaves the rest of the line free.
        EXPECT_EQ(ok.out.rfind("TALON OK - 127.0.0.2 VelmarQX 02-7a-10-00-00-02 locked, C/N 12.3 dB", 0), 0u) << ok.out;
        // With these limits a C/N such as 12.3 dB is below the warning level of 15 but not below
        // the critical level of 10, which makes the status 1 and not 2. The check's own options
        // decide here, not the service's defaults.
        ProcessResult warn = runProcess(TALON_MONITOR_BIN, {"-H", "127.0.0.3", "-w", "15", "-c", "10"}, "", 10000);
        EXPECT_EQ(warn.status, 1) << warn.out;
    }
    // Another program cannot take the port, and a listing says why.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    // On Linux, UDP sockets that all set this option can share a port. Setting it here makes the
    // test strict: the bind still fails only because the monitor's own socket does not allow
    // sharing.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(6516);
    // The address is left zero, which is every local address, so it collides with a socket bound
    // to this port on any of them.
    EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    close(fd);
    // The listing asks the monitor that holds the ports, and says so.
    ProcessResult list = runProcess(TALON_BIN, {"-list"}, "", 20000);
    // The whole of standard output is compared, so the notice about the busy ports must go to
    // standard error and leave the list fit for scripts. The list prints "VelmarQ Xtra" for the
    // model that the metrics call VelmarQX.
    EXPECT_EQ(list.out, "VelmarQ Xtra\tIP address: 127.0.0.2\tMAC: 02-7a-10-00-00-02\n"
                        "Kalvo\tIP address: 127.0.0.3\tMAC: 02-7a-10-00-00-03\n");
    EXPECT_EQ(list.err, "talon: status ports 6516, 8309, 8565, 8821, 9077, 9333, 13429, 17525, 17781, 18037 are in use "
                        "by talon-monitor (pid " + std::to_string(monitor.pid()) +
                        "); the receivers it hears are listed from it (http://127.0.0.1:9477)\n");
    // talon-fleet discover does the same.
    ProcessResult discovered = runProcess(TALON_FLEET_BIN, {"discover", "--wait", "0.5"}, "", 20000);
    EXPECT_EQ(discovered.status, 0) << discovered.err;
    // The output has the form of an inventory entry, with a name made from the MAC without its
    // dashes.
    EXPECT_NE(discovered.out.find("rx-027a10000002: {address: 127.0.0.2, mac: 02-7a-10-00-00-02, model: VelmarQX}"),
              std::string::npos)
        << discovered.out;
    EXPECT_NE(discovered.err.find("what it hears is taken from it (http://127.0.0.1:9477)"), std::string::npos)
        << discovered.err;
    // Without an answer from it (another address asked), it says why nothing is listed.
    ProcessResult blind = runProcess(TALON_BIN, {"-list"}, "", 20000, {"TALON_MONITOR_URL=http://127.0.0.1:9"});
    EXPECT_EQ(blind.out, "No local receivers found.\n");
    EXPECT_NE(blind.err.find("receivers that send their status there are not listed (talon-monitor at "
                             "http://127.0.0.1:9: "),
              std::string::npos)
        << blind.err;
    // Two receivers, five packets a second each: the service heard them all along.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    m = get(9477, "/metrics");
    // Two receivers at five packets a second give about 20 in the 2 s sleep alone. Asking for more
    // than 15 leaves room for a slow machine but not for a service that has stopped hearing one of
    // them.
    EXPECT_GT(value(m, "talon_monitor_packets_accepted_total"), before + 15);
    EXPECT_EQ(value(m, "talon_monitor_receivers_by_state{state=\"ok\"}"), 2) << m;
    EXPECT_EQ(monitor.stop(SIGTERM, 3000), 0);
}

// The order in time is the point: the check takes the ports, the monitor starts half a second
// later and fails to get them, the check ends after about 3 s, and the monitor succeeds on a later
// try, 5 s apart.
TEST(MonitorUnicast, AListeningCheckDelaysTheServiceButDoesNotStopIt) {
    e2e::ScenarioSim sim(kTwo);
    ASSERT_TRUE(sim.ready());
    // A check that listens holds the ports for its wait.
    ProcessResult check;
    // runProcess returns only when the check has ended, so it needs a thread of its own. That
    // thread writes the result, which must not be read before the join.
    std::thread checking([&] {
        check = runProcess(TALON_MONITOR_BIN, {"-H", "127.0.0.9", "--from", "none", "--wait", "3"}, "", 10000);
    });
    // Gives the check time to take the ports first; if the monitor won them, the message about the
    // busy port would not appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    BackgroundProcess monitor(TALON_MONITOR_BIN, {"--prometheus", "127.0.0.1:9478", "--exclusive-ports"});
    std::string m;
    // This must not be an ASSERT: returning here would destroy a thread that is not joined, which
    // terminates the whole test program. The 15 s leave room for more than one retry.
    EXPECT_TRUE(waitFor([&] { return value(m = get(9478, "/metrics"), "talon_monitor_receivers") == 2; }, 15000)) << m;
    checking.join();
    EXPECT_EQ(check.status, 2) << check.out;
    EXPECT_EQ(monitor.stop(SIGTERM, 3000), 0);
    EXPECT_NE(monitor.err().find("talon-monitor: cannot listen on port 6516: Address already in use (tried again every 5 s)\n"),
              std::string::npos)
        << monitor.err();
    EXPECT_NE(monitor.err().find("talon-monitor: listening on port 6516 now\n"), std::string::npos) << monitor.err();
}

// Each case asks three outputs about one receiver: the API that feeds the page, the check, and the
// metrics. The same three receivers are judged first by the default limits and then by looser
// ones, so a limit built into just one of the outputs would show.
TEST(MonitorOutputs, ThePageTheCheckAndTheMetricsAgree) {
    // The signals are chosen to fall between the two sets of limits: the first receiver between 6
    // and 8 dB, the third between 4 and 5 dB. The second has a good signal and a loss rate that
    // the defaults reject and a limit of 100 accepts.
    e2e::ScenarioSim sim(
        R"({"model": "VelmarQX", "ip": "127.0.0.2", "broadcast": {"enabled": true, "interval_ms": 200},
            "signal": {"cn": 65}},
           {"model": "VelmarQX", "ip": "127.0.0.3", "broadcast": {"enabled": true, "interval_ms": 200},
            "counters": {"uncorrectables": 40}},
           {"model": "VelmarQX", "ip": "127.0.0.4", "broadcast": {"enabled": true, "interval_ms": 200},
            "signal": {"cn": 45}})");
    ASSERT_TRUE(sim.ready());
    struct Case {
        std::vector<std::string> options;  // the service's
        const char* address;
        int status;         // of the check, and the page's severity
        const char* trouble;
    } cases[] = {
        {{}, "127.0.0.2", 1, "C/N below 8 dB"},
        {{}, "127.0.0.3", 1, "80 uncorrectable packets/s"},
        {{}, "127.0.0.4", 2, "C/N below 5 dB"},
        {{"--min-cn", "6", "--crit-cn", "4", "--max-uncorrectable", "100"}, "127.0.0.2", 0, ""},
        {{"--min-cn", "6", "--crit-cn", "4", "--max-uncorrectable", "100"}, "127.0.0.3", 0, ""},
        {{"--min-cn", "6", "--crit-cn", "4", "--max-uncorrectable", "100"}, "127.0.0.4", 1, "C/N below 6 dB"},
    };
    // The options of the monitor now running. It is restarted only when they change, so cases with
    // the same options should stay next to each other; the six cases need two starts.
    std::vector<std::string> running;
    std::unique_ptr<BackgroundProcess> monitor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + std::string(" ") + (c.options.empty() ? "defaults" : c.options[1]));
        // The first case has no options, which equals the empty initial value of running, so the
        // test for a null monitor is what starts the first one.
        if (!monitor || running != c.options) {
            // The assignment below would start the new process before destroying the old one, and
            // both need port 9477, so the old one has to be stopped first.
            if (monitor) monitor->stop(SIGTERM, 3000);
            std::vector<std::string> args = {"--prometheus", "127.0.0.1:9477", "--interval", "0.2"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            monitor = std::make_unique<BackgroundProcess>(TALON_MONITOR_BIN, args);
            running = c.options;
            json api;
            ASSERT_TRUE(waitFor([&] {
                api = json::parse(get(9477, "/api/fleet"), nullptr, false);
                return api.is_object() && api.value("receivers_total", 0) == 3;
            }));
        }
        json one = json::parse(get(9477, std::string("/api/receiver?address=") + c.address), nullptr, false);
        ASSERT_TRUE(one.is_object());
        EXPECT_EQ(one["receiver"]["trouble"], c.trouble);
        EXPECT_EQ(one["receiver"]["severity"], c.status);
        // The check asks the service, and judges by its thresholds.
        ProcessResult check = runProcess(TALON_MONITOR_BIN, {"-H", c.address}, "", 10000);
        EXPECT_EQ(check.status, c.status) << check.out;
        const std::string metrics = get(9477, "/metrics");
        // The two outputs are compared with each other rather than with a number, so this holds
        // for both sets of limits.
        EXPECT_EQ(value(metrics, "talon_monitor_threshold{figure=\"cn_db\",level=\"warning\"}"),
                  one["thresholds"]["cn_db_warning"].get<double>());
    }
    monitor->stop(SIGTERM, 3000);
}

TEST(MonitorOutputs, PluginConventions) {
    // The statuses follow the convention for monitoring plugins: 0 OK, 1 warning, 2 critical, 3
    // unknown. A mistake on the command line is therefore 3, with its message on standard output,
    // where a scheduler looks for it. In the first case the wait of 0.5 s is printed as 0 s.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;
    } cases[] = {
        {{"-H", "127.0.0.9", "--wait", "0.5"}, 2, "TALON CRITICAL - no status from 127.0.0.9 for 0 s\n"},
        {{"-H", "127.0.0.9", "-w", "5", "-c", "10"}, 3,
         "TALON UNKNOWN - the critical C/N (10 dB) is above the warning C/N (5 dB): inverted thresholds\n"},
        {{"-H"}, 3, "TALON UNKNOWN - missing value after -H\n"},
        {{"-H", "127.0.0.9", "--colour"}, 3, "TALON UNKNOWN - unknown option '--colour' (see --help)\n"},
        {{"-H", "127.0.0.9", "-w", "x"}, 3, "TALON UNKNOWN - bad C/N 'x'\n"},
    };
    for (const auto& c : cases) {
        ProcessResult r = runProcess(TALON_MONITOR_BIN, c.args, "", 10000);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// talon-monitor with its standard output on a pipe the test holds.
struct PipedMonitor {
    // Positive only while there is a child that has not been reaped. wait() sets it back to -1, so
    // the destructor cannot signal a process that has since been given the same id.
    pid_t pid = -1;
    // A test that closes this itself must set it to -1, or the destructor would close the number
    // again, which may by then belong to another file.
    int readEnd = -1;
    std::string errPath;
    explicit PipedMonitor(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        errPath = tempPath("piped.err");
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            // Standard error goes to a file, not a second pipe, so it cannot fill up and stall the
            // monitor, and err() can read it while the monitor runs.
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            // The child holds a copy of the read end too. If it stayed open, the pipe would still
            // have a reader after the test closes its own, and the monitor would never learn that
            // its reader had gone.
            close(fds[0]);
            std::vector<char*> argv{const_cast<char*>(TALON_MONITOR_BIN)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null pointer. The strings belong to
            // args, which outlives the call.
            argv.push_back(nullptr);
            execv(TALON_MONITOR_BIN, argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and buffered output
            // copied from the test process, which exit would run a second time.
            _exit(127);
        }
        // Leaves the child as the only writer.
        close(fds[1]);
        readEnd = fds[0];
    }
    // The exit status, or -1 (a signal, or still running after `ms`).
    int wait(int ms) {
        // Polls every 50 ms without blocking, so a monitor that hangs costs the test at most about
        // ms: 3000 gives 60 tries.
        for (int waited = 0; waited < ms; waited += 50) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    std::string err() const {
        // Reads the file from the start at each call, so callers can poll it for a message that
        // has not been written yet.
        std::ifstream in(errPath);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ~PipedMonitor() {
        // The guard is essential: kill with -1 would signal every process the user may signal. The
        // waitpid after it keeps the killed child from staying as a zombie.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (readEnd >= 0) close(readEnd);
        std::remove(errPath.c_str());
    }
};

TEST(MonitorOutputs, AStalledReaderCostsLinesNeverPackets) {
    SimProcess fleet({"--fleet", "VelmarQX:1000:1000:6516"});
    ASSERT_TRUE(fleet.ready());
    // The test deliberately never reads readEnd. A pipe holds a limited amount, so the JSON of
    // 1000 receivers ten times a second soon fills it.
    PipedMonitor monitor({"--json", "--interval", "0.1", "--prometheus", "127.0.0.1:9477"});
    std::string m;
    ASSERT_TRUE(waitFor([&] { return value(m = get(9477, "/metrics"), "talon_monitor_receivers") == 1000; })) << m;
    // Nobody reads the JSON lines: they are dropped and counted...
    ASSERT_TRUE(waitFor([&] { return value(m = get(9477, "/metrics"), "talon_monitor_json_lines_dropped_total") > 0; },
                        15000))
        << m;
    // ... and every receiver's status still comes in.
    const double accepted = value(m, "talon_monitor_packets_accepted_total");
    // Lines have already been dropped at this point, so the packets counted during the sleep
    // arrive while the output is stalled.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    m = get(9477, "/metrics");
    // More than 1500 packets from 1000 receivers is over 1.5 each on average, which a monitor
    // blocked in a write could not reach.
    EXPECT_GT(value(m, "talon_monitor_packets_accepted_total"), accepted + 1500);
    EXPECT_EQ(value(m, "talon_monitor_receivers_by_state{state=\"ok\"}"), 1000);
    EXPECT_NE(monitor.err().find("standard output is not read in time"), std::string::npos);
    // The reader goes away: the JSON lines end, the service goes on.
    close(monitor.readEnd);
    monitor.readEnd = -1;
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process, so
    // this message and the metrics that follow show that the monitor outlived it.
    EXPECT_TRUE(waitFor([&] { return monitor.err().find("standard output was closed") != std::string::npos; }));
    EXPECT_GT(value(get(9477, "/metrics"), "talon_monitor_packets_accepted_total"), accepted);
    kill(monitor.pid, SIGTERM);
    // wait() gives -1 for a death by signal, so 0 means that SIGTERM was handled and led to an
    // orderly exit.
    EXPECT_EQ(monitor.wait(3000), 0);
    // Without a server, a reader that goes away ends the monitor, cleanly.
    PipedMonitor alone({"--json", "--interval", "0.1"});
    // Closed at once, so the monitor may find its reader gone at its first write. With neither a
    // reader nor a server it has nothing left to serve, and must end by itself with status 0.
    close(alone.readEnd);
    alone.readEnd = -1;
    EXPECT_EQ(alone.wait(5000), 0);
    EXPECT_NE(alone.err().find("standard output was closed; stopping"), std::string::npos) << alone.err();
}


TEST(MonitorPage, TheWholeFleetInPages) {
    const std::string chromium = onPath("chromium");
    // A missing browser fails the test instead of skipping it, so the page cannot go untested
    // unnoticed.
    if (chromium.empty()) GTEST_FAIL() << "chromium not found (Debian package chromium; scripts/test installs it)";
    // 150 receivers on 127.0.1.1 onwards; the inventory names two of them
    // and one that never broadcasts.
    SimProcess fleet({"--fleet", "VelmarQX:150:500:6516"});
    ASSERT_TRUE(fleet.ready());
    const std::string inventory = tempPath("page-inventory.yaml");
    std::ofstream(inventory) << "all:\n  hosts:\n    rx-first: {address: 127.0.1.1}\n"
                                "    rx-far: {address: 127.0.1.140}\n    rx-ghost: {address: 127.0.9.9}\n";
    BackgroundProcess monitor(TALON_MONITOR_BIN,
                              {"--prometheus", "127.0.0.1:9486", "--interval", "0.2", "--inventory", inventory});
    json api;
    // The limit keeps each polled reply to one receiver, while the counts per state still cover
    // the whole fleet.
    ASSERT_TRUE(waitFor([&] {
        api = json::parse(get(9486, "/api/fleet?limit=1&history=0"), nullptr, false);
        return api.is_object() && api["states"].value("ok", 0) == 150;
    }));
    // A profile of its own keeps the browser away from the user's settings and from other test
    // runs. All calls of dom share it, and it is removed after the last one.
    const std::string profile = ::testing::TempDir() + "talon-chromium-" + std::to_string(getpid());
    // Starts a whole browser for each fragment and returns the document after its scripts have
    // run, which matters because the fragment is not sent to the server. The virtual time budget
    // lets the page's requests and timers finish before the dump.
    auto dom = [&](const std::string& fragment) {
        ProcessResult page = runProcess(
            chromium,
            {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--virtual-time-budget=5000", "--dump-dom",
             "http://127.0.0.1:9486/fleet" + fragment},
            "", 120000);
        EXPECT_EQ(page.status, 0) << page.err;
        return page.out;
    };
    // Finds rows by the text of their opening tag, so it depends on receiver rows being written
    // with class as the first attribute and other rows not being written that way.
    auto rows = [](const std::string& html) {
        std::vector<std::string> names;  // data-name, or the address when it has none
        for (size_t at = 0; (at = html.find("<tr class=\"", at)) != std::string::npos; ++at) {
            const std::string tag = html.substr(at, html.find('>', at) - at);
            // Expects the attribute to be present in the tag; an empty one gives an empty string,
            // which is how a receiver without a name is recognised below.
            auto attribute = [&tag](const std::string& name) {
                const size_t from = tag.find(name + "=\"") + name.size() + 2;
                return tag.substr(from, tag.find('"', from) - from);
            };
            names.push_back(attribute("data-name").empty() ? attribute("data-address") : attribute("data-name"));
        }
        return names;
    };
    // The first page: 100 rows, the receiver never seen first, and the
    // counts per state as buttons.
    const std::string first = dom("");
    const std::vector<std::string> firstRows = rows(first);
    // Stops the test here if the count is wrong, since the first row is read next, and prints only
    // the start of a long page.
    ASSERT_EQ(firstRows.size(), 100u) << first.substr(0, 2000);
    EXPECT_EQ(firstRows[0], "rx-ghost");
    EXPECT_NE(first.find("<button data-state=\"never_seen\" class=\"bad\">never seen 1</button>"), std::string::npos);
    EXPECT_NE(first.find("<button data-state=\"ok\">ok 150</button>"), std::string::npos);
    EXPECT_NE(first.find("1\u2013100 of 151"), std::string::npos);
    // A filter finds one receiver by its name.
    EXPECT_EQ(rows(dom("#q=rx-far")), std::vector<std::string>{"rx-far"});
    // What the first page does not hold is on the next.
    const std::vector<std::string> second = rows(dom("#offset=100"));
    // 151 rows less the 100 of the first page.
    ASSERT_EQ(second.size(), 51u);
    EXPECT_EQ(second.back(), "127.0.1.150");
    runProcess("/bin/rm", {"-rf", profile, inventory});
    EXPECT_EQ(monitor.stop(SIGTERM, 3000), 0);
}

}  // namespace
