// talon-monitor in SNMP, with Debian's snmpd as the AgentX master (its
// socket in the test's folder, UDP on a loopback port), snmpbulkwalk and
// snmptrapd: the table matches /metrics and /api/fleet, a lock lost is one
// notification, snmpd may go and come back. Numeric identifiers only (Debian
// ships no base MIB modules). The Zabbix template names only metrics
// /metrics exports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/Scenario.h"
#include "support/Process.h"
#include "support/SimProcess.h"

namespace {

using nlohmann::json;

const std::string kEntry = ".1.3.6.1.4.1.32473.1.1.1.1";
const std::string kSnmpPort = "127.0.0.1:11161";
const std::string kTrapPort = "127.0.0.1:11162";

bool haveSnmpd() {
    return ::access("/usr/sbin/snmpd", X_OK) == 0 && ::access("/usr/sbin/snmptrapd", X_OK) == 0 &&
           ::access("/usr/bin/snmpbulkwalk", X_OK) == 0;
}

// Polls `done` every 100 ms for at most `ms`.
bool within(int ms, const std::function<bool()>& done) {
    for (int waited = 0; waited <= ms; waited += 100) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A folder with snmpd's and snmptrapd's configuration; snmpd started and
// stopped at will.
class SnmpSite {
public:
    SnmpSite() : dir_(::testing::TempDir() + "talon-snmp-" + std::to_string(getpid())) {
        ::mkdir(dir_.c_str(), 0700);
        std::ofstream(dir_ + "/snmpd.conf") << "master agentx\nagentXSocket " << socket() << "\nagentaddress udp:"
                                            << kSnmpPort << "\nrocommunity public 127.0.0.1\ntrap2sink " << kTrapPort
                                            << " public\n";
        std::ofstream(dir_ + "/snmptrapd.conf") << "disableAuthorization yes\n";
        traps_ = std::make_unique<BackgroundProcess>(
            "/usr/sbin/snmptrapd",
            std::vector<std::string>{"-f", "-Lo", "-On", "-C", "-c", dir_ + "/snmptrapd.conf", "udp:" + kTrapPort}, env());
    }
    ~SnmpSite() {
        snmpd_.reset();
        traps_.reset();
        runProcess("/bin/rm", {"-rf", dir_});
    }
    std::string socket() const { return dir_ + "/agentx.sock"; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> env() const { return {"SNMP_PERSISTENT_DIR=" + dir_ + "/persist", "MIBS="}; }
    bool startSnmpd() {
        ::unlink(socket().c_str());
        snmpd_ = std::make_unique<BackgroundProcess>(
            "/usr/sbin/snmpd", std::vector<std::string>{"-f", "-Lo", "-C", "-c", dir_ + "/snmpd.conf"}, env());
        return within(5000, [&] { return ::access(socket().c_str(), F_OK) == 0; });
    }
    void stopSnmpd() { snmpd_.reset(); }
    std::string traps() const { return traps_->out(); }

    // column -> index -> value of the receiver table (quotes taken off strings).
    std::map<int, std::map<int, std::string>> walk() const {
        const ProcessResult r = runProcess("/usr/bin/snmpbulkwalk", {"-On", "-v2c", "-c", "public", "-t", "2", "-r", "1",
                                                                     kSnmpPort, kEntry},
                                           "", 20000, env());
        std::map<int, std::map<int, std::string>> table;
        std::istringstream lines(r.out);
        // ENTRY.COLUMN.INDEX = TYPE: VALUE
        for (std::string l; std::getline(lines, l);) {
            const size_t equals = l.find(" = ");
            if (l.rfind(kEntry + ".", 0) != 0 || equals == std::string::npos) continue;
            std::istringstream place(l.substr(kEntry.size() + 1, equals - kEntry.size() - 1));
            int column = 0, index = 0;
            char dot = 0;
            if (!(place >> column >> dot >> index)) continue;
            std::string v = l.substr(equals + 3);
            const size_t colon = v.find(": ");
            if (colon != std::string::npos && v.find('"') > colon) v = v.substr(colon + 2);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            table[column][index] = v;
        }
        return table;
    }

private:
    std::string dir_;
    std::unique_ptr<BackgroundProcess> traps_, snmpd_;
};

// Two receivers broadcasting (the Kalvo without lock) and an inventory
// that names a third, never heard.
const std::string kReceivers =
    R"({"model": "VelmarQX", "ip": "127.0.0.2", "broadcast": {"enabled": true, "interval_ms": 200}},
       {"model": "Kalvo", "ip": "127.0.0.3", "broadcast": {"enabled": true, "interval_ms": 200}, "dsp": 73,
        "network": {"broadcast_port": 8309}, "signal": {"locked": 0, "data_locked": 0}})";
const std::string kInventory =
    "all:\n  children:\n    london:\n      hosts:\n        rx-a: {address: 127.0.0.2}\n        rx-b: {address: 127.0.0.3}\n"
    "        rx-never: {address: 127.0.0.9}\n";

std::unique_ptr<BackgroundProcess> startMonitor(const SnmpSite& site, double silence = 2,
                                                const std::string& inventory = kInventory,
                                                const std::vector<std::string>& more = {}) {
    std::ofstream(site.path("inventory.yaml")) << inventory;
    std::vector<std::string> args = {"--inventory", site.path("inventory.yaml"), "--agentx", site.socket(), "--prometheus",
                                     "127.0.0.1:9477", "--interval", "0.3", "--silence", std::to_string(silence),
                                     "--duration", "120"};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<BackgroundProcess>(TALON_MONITOR_BIN, args, site.env());
}

std::string get(const std::string& path) {
    return runProcess(TALON_CURL_BIN, {"-s", "--max-time", "5", "http://127.0.0.1:9477" + path}).out;
}

// The value of the monitor's own metric `name` (without labels), or -1.
long long metric(const std::string& name) {
    const std::string metrics = get("/metrics"), line = "\n" + name + " ";
    const size_t at = metrics.find(line);
    return at == std::string::npos ? -1LL : std::atoll(metrics.c_str() + at + line.size());
}

TEST(Snmp, TheTableMatchesTheMetricsAndTheFleetPage) {
    if (!haveSnmpd()) GTEST_SKIP() << "snmpd, snmptrapd or snmp not installed (scripts/test installs them)";
    e2e::ScenarioSim sim(kReceivers);
    ASSERT_TRUE(sim.ready());
    SnmpSite site;
    ASSERT_TRUE(site.startSnmpd());
    auto monitor = startMonitor(site);
    std::map<int, std::map<int, std::string>> table;
    ASSERT_TRUE(within(10000, [&] {
        table = site.walk();
        return table[2].size() == 3 && table[8].size() == 2;  // every name; both heard receivers' lock
    })) << monitor->err();
    // The inventory's order: rx-a, rx-b, then rx-never, heard or not.
    EXPECT_EQ(table[2], (std::map<int, std::string>{{1, "rx-a"}, {2, "rx-b"}, {3, "rx-never"}}));
    EXPECT_EQ(table[4], (std::map<int, std::string>{{1, "127.0.0.2"}, {2, "127.0.0.3"}, {3, "127.0.0.9"}}));
    EXPECT_EQ(table[3][1], "london");
    EXPECT_EQ(table[15][2], "4.9");
    // The same as the fleet page's data, receiver by receiver.
    const json fleet = json::parse(get("/api/fleet"), nullptr, false);
    ASSERT_TRUE(fleet.contains("receivers")) << fleet.dump();
    const std::vector<std::string> states = {"ok", "never_seen", "down", "not_locked", "lnb_fault", "low_cn",
                                             "uncorrectables", "conflict", "moved", "model_differs"};
    size_t compared = 0;
    for (const json& r : fleet["receivers"]) {
        int index = 0;
        for (const auto& [i, name] : table[2])
            if (name == r.value("name", "")) index = i;
        ASSERT_GT(index, 0) << r.dump();
        ++compared;
        EXPECT_EQ(table[13][index], std::to_string(std::find(states.begin(), states.end(), r["state"]) - states.begin() + 1))
            << r.dump();
        if (r.contains("locked"))
            EXPECT_EQ(table[8][index], r["locked"].get<bool>() ? "1" : "2") << r.dump();
        else
            EXPECT_EQ(table[8].count(index), 0u) << r.dump();
        if (r.contains("cn_db") && r["cn_db"].is_number())
            EXPECT_EQ(table[10][index], std::to_string(std::lround(r["cn_db"].get<double>() * 10))) << r.dump();
        else
            EXPECT_EQ(table[10].count(index), 0u) << r.dump();
    }
    EXPECT_EQ(compared, 3u);
    // And as /metrics: lock by name.
    const std::string metrics = get("/metrics");
    EXPECT_NE(metrics.find(R"(talon_receiver_locked{address="127.0.0.2",mac="02-7a-10-00-00-02",model="VelmarQX",name="rx-a")"),
              std::string::npos);
    EXPECT_EQ(table[8][1], "1");
    EXPECT_EQ(table[8][2], "2");

    // The Zabbix template reads only series /metrics has.
    std::set<std::string> exported;
    std::istringstream lines(metrics);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("# TYPE ", 0) == 0) exported.insert(l.substr(7, l.find(' ', 7) - 7));
    const YAML::Node zabbix = YAML::LoadFile(std::string(TALON_TEST_DATA) + "/../docs/monitoring/zabbix/talon-monitor.yaml");
    size_t named = 0;
    std::function<void(const YAML::Node&)> visit = [&](const YAML::Node& n) {
        if (n.IsMap()) {
            if (n["type"] && n["parameters"] && n["type"].as<std::string>().rfind("PROMETHEUS", 0) == 0) {
                const std::string pattern = n["parameters"][0].as<std::string>();
                EXPECT_TRUE(exported.count(pattern.substr(0, pattern.find('{')))) << pattern;
                ++named;
            }
            for (const auto& kv : n) visit(kv.second);
        } else if (n.IsSequence()) {
            for (const auto& item : n) visit(item);
        }
    };
    visit(zabbix);
    EXPECT_GE(named, 9u);
}

TEST(Snmp, ALockLostIsOneNotificationAndSnmpdMayComeAndGo) {
    if (!haveSnmpd()) GTEST_SKIP() << "snmpd, snmptrapd or snmp not installed (scripts/test installs them)";
    e2e::ScenarioSim sim(kReceivers);
    ASSERT_TRUE(sim.ready());
    SnmpSite site;
    ASSERT_TRUE(site.startSnmpd());
    const double silence = 1;
    auto monitor = startMonitor(site, silence);
    // Settled: both receivers heard for longer than the silence limit.
    ASSERT_TRUE(within(10000, [&] { return site.walk()[8].size() == 2; })) << monitor->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string lost = ".1.3.6.1.4.1.32473.1.0.1";
    auto countOf = [&](const std::string& what) {
        const std::string t = site.traps();
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
        return n;
    };
    ASSERT_EQ(countOf(lost), 0u) << site.traps();
    ASSERT_TRUE(sim.sim().set("127.0.0.2", {{"signal", {{"locked", 0}, {"data_locked", 0}}}}));
    EXPECT_TRUE(within(static_cast<int>((silence + 1) * 1000), [&] { return countOf(lost) >= 1; })) << site.traps();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::string t = site.traps();
    EXPECT_EQ(countOf(lost), 1u) << t;
    EXPECT_NE(t.find(kEntry + ".2.1 = STRING: \"rx-a\""), std::string::npos) << t;

    // snmpd goes away: the monitor goes on hearing.
    site.stopSnmpd();
    auto accepted = [] { return metric("talon_monitor_packets_accepted_total"); };
    const long long before = accepted();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GT(accepted(), before);
    // Back: the rows return within 30 s.
    ASSERT_TRUE(site.startSnmpd());
    EXPECT_TRUE(within(30000, [&] { return site.walk()[2].size() == 3; }));
    EXPECT_TRUE(monitor->running()) << monitor->err();
}

// With a state directory a receiver keeps its index across restarts: one
// the inventory does not name included, and one the inventory gains later
// comes after them.
TEST(Snmp, IndexesStayAcrossRestarts) {
    if (!haveSnmpd()) GTEST_SKIP() << "snmpd, snmptrapd or snmp not installed (scripts/test installs them)";
    e2e::ScenarioSim sim(kReceivers + R"(,
       {"model": "VelmarQX", "ip": "127.0.0.4", "broadcast": {"enabled": true, "interval_ms": 200}})");
    ASSERT_TRUE(sim.ready());
    SnmpSite site;
    ASSERT_TRUE(site.startSnmpd());
    const std::string state = site.path("state");
    ::mkdir(state.c_str(), 0700);
    std::map<int, std::map<int, std::string>> table;
    {
        auto monitor = startMonitor(site, 2, kInventory, {"--state-dir", state});
        ASSERT_TRUE(within(10000, [&] { return (table = site.walk())[4].size() == 4; })) << monitor->err();
        EXPECT_EQ(table[4], (std::map<int, std::string>{
                                {1, "127.0.0.2"}, {2, "127.0.0.3"}, {3, "127.0.0.9"}, {4, "127.0.0.4"}}));
        EXPECT_EQ(table[2][4], "");  // heard, not in the inventory
        monitor->stop(SIGTERM, 5000);
    }
    // The inventory now names rx-new first; the others keep their indexes.
    const std::string grown = "all:\n  hosts:\n    rx-new: {address: 127.0.0.8}\n" + kInventory.substr(5);
    auto monitor = startMonitor(site, 2, grown, {"--state-dir", state});
    ASSERT_TRUE(within(10000, [&] { return (table = site.walk())[4].size() == 5; })) << monitor->err();
    EXPECT_EQ(table[4], (std::map<int, std::string>{
                            {1, "127.0.0.2"}, {2, "127.0.0.3"}, {3, "127.0.0.9"}, {4, "127.0.0.4"}, {5, "127.0.0.8"}}));
    EXPECT_EQ(table[2][5], "rx-new");
}

}  // namespace

// A whole site going silent at once is a bounded number of notifications
// an interval, not one per receiver: the master answers each one, and a
// storm of thousands filled the socket both ways until neither side read
// (the monitor then never ended).
TEST(Snmp, ASiteGoingDownAtOnceIsNoStorm) {
    if (!haveSnmpd()) GTEST_SKIP() << "snmpd, snmptrapd or snmp not installed (scripts/test installs them)";
    SnmpSite site;
    ASSERT_TRUE(site.startSnmpd());
    auto fleet = std::make_unique<SimProcess>(std::vector<std::string>{"--fleet", "VelmarQX:6000:1000:6516"});
    ASSERT_TRUE(fleet->ready());
    auto monitor = startMonitor(site, 1);
    ASSERT_TRUE(within(20000, [] { return metric("talon_monitor_receivers") >= 6000; })) << monitor->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the first silence limit
    fleet.reset();
    const std::string over = " SNMP notifications of one interval not sent (at most 100 an interval)";
    EXPECT_TRUE(within(10000, [&] { return monitor->err().find(over) != std::string::npos; })) << monitor->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string down = ".1.3.6.1.4.1.32473.1.0.3";
    const std::string t = site.traps();
    size_t n = 0;
    for (size_t at = t.find(down); at != std::string::npos; at = t.find(down, at + 1)) ++n;
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 1000u);  // at most 100 in each of the few intervals the last packets spread over
    EXPECT_EQ(monitor->stop(SIGTERM, 10000), 0) << monitor->err();
}
