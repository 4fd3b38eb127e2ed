// The monitor's core on status packets made by talon-sim's own encoders: what
// it keeps per receiver, what it refuses, and its outputs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "link/Settings.h"
#include "monitor/Fleet.h"
#include "monitor/Pages.h"
#include "receiver/Catalogue.h"
#include "sim/SimModels.h"
#include "sim/SimState.h"
#include "sim/Status.h"

namespace {

using nlohmann::json;

// A status packet of `model` whose MAC ends in `last`.
std::vector<uint8_t> packetOf(const std::string& model, const char* last, const json& overrides) {
    json state = sim::defaultState(*sim::findModel(model));
    state["mac"] = std::string("02-7a-10-00-00-") + last;
    sim::mergeState(state, overrides);
    return sim::encodeStatus(state);
}

const json kBusy = {{"signal", {{"locked", 1}, {"data_locked", 1}, {"level", -52}, {"lnb_fault", 1}}},
                    {"counters", {{"uncorrectables", 3}, {"eth_tx", 7}, {"total_eth_out", 123456}}}};

TEST(MonitorFleet, KeepsOneEntryPerReceiverWithItsFigures) {
    monitor::Fleet fleet;
    struct Case {
        const char* model;
        const char* ip;
        const char* last;
    } cases[] = {{"VelmarQX", "127.0.0.12", "12"}, {"TovikMax", "127.0.0.3", "03"}, {"Kalvo", "127.0.0.21", "21"}};
    for (const Case& c : cases) {
        auto p = packetOf(c.model, c.last, kBusy);
        ASSERT_TRUE(fleet.take(p.data(), p.size(), c.ip, 6516, 1000, 1.5e9)) << c.model;
        ASSERT_TRUE(fleet.take(p.data(), p.size(), c.ip, 6516, 1500, 1.5e9 + 0.5)) << c.model;
    }
    auto all = fleet.snapshots();
    ASSERT_EQ(all.size(), 3u);
    // Sorted by address as numbers: .3 before .12 before .21.
    EXPECT_EQ(all[0].address, "127.0.0.3");
    EXPECT_EQ(all[1].address, "127.0.0.12");
    EXPECT_EQ(all[2].address, "127.0.0.21");
    for (const monitor::Snapshot& s : all) {
        SCOPED_TRACE(s.model);
        EXPECT_TRUE(s.locked);
        EXPECT_TRUE(s.dataLocked);
        EXPECT_TRUE(s.lnbFault);
        EXPECT_EQ(s.uncorrectablesPerS, 6);  // per half-second interval, doubled as the reports do
        EXPECT_EQ(s.packets, 2u);
        EXPECT_EQ(s.lastSeenMs, 1500);
    }
    EXPECT_EQ(all[0].model, "TovikMax");
    EXPECT_FALSE(all[0].levelInDbm);
    EXPECT_TRUE(all[1].levelInDbm);
    EXPECT_EQ(all[1].level, -52);
    EXPECT_EQ(all[1].ethTxPerS, 14);
    EXPECT_EQ(all[1].ethOutTotal, 123456u);
    EXPECT_EQ(all[1].mac, "02-7a-10-00-00-12");
    EXPECT_EQ(fleet.accepted(), 6u);
    EXPECT_EQ(fleet.rejected(), 0u);
}

TEST(MonitorFleet, RefusesWhatIsNotAReceiversStatus) {
    monitor::Fleet fleet;
    auto good = packetOf("VelmarQX", "02", json::object());
    auto foreign = good;
    for (size_t offset : {4u, 34u, 48u}) foreign[offset] ^= 0xff;  // no MAC with the maker's prefix
    std::vector<uint8_t> shortPacket(good.begin(), good.begin() + 100);
    std::vector<uint8_t> longPacket(good);
    longPacket.resize(1600, 0);
    std::vector<uint8_t> garbage(424, 0x5a);
    const std::vector<uint8_t>* bad[] = {&foreign, &shortPacket, &longPacket, &garbage};
    for (const auto* p : bad) EXPECT_FALSE(fleet.take(p->data(), p->size(), "127.0.0.2", 6516, 0, 0)) << p->size();
    EXPECT_FALSE(fleet.take(nullptr, 0, "127.0.0.2", 6516, 0, 0));
    EXPECT_TRUE(fleet.snapshots().empty());
    EXPECT_EQ(fleet.rejected(), 5u);
    EXPECT_TRUE(fleet.take(good.data(), good.size(), "127.0.0.2", 6516, 0, 0));
    EXPECT_EQ(fleet.snapshots().size(), 1u);
}

TEST(MonitorFleet, EveryModelsStatusCutShortIsRefused) {
    std::istringstream names(sim::modelNames());
    int models = 0;
    for (std::string name; names >> name; ++models) {
        SCOPED_TRACE(name);
        monitor::Fleet fleet;
        auto whole = packetOf(name, "02", json::object());
        const ModelInfo* model = catalogue::forPacket(whole.data(), whole.size());
        ASSERT_TRUE(model != nullptr);
        const size_t layout = static_cast<size_t>(catalogue::layoutLength(*model));
        for (size_t length : {size_t{34}, layout - 1}) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_FALSE(fleet.take(cut.data(), cut.size(), "127.0.0.2", 6516, 0, 0)) << length;
        }
        EXPECT_TRUE(fleet.snapshots().empty());
        EXPECT_TRUE(fleet.take(whole.data(), whole.size(), "127.0.0.2", 6516, 0, 0));
    }
    EXPECT_EQ(models, MODEL_COUNT);
}

TEST(MonitorFleet, OutputsCarryTheFigures) {
    monitor::Fleet fleet;
    auto p = packetOf("VelmarQX", "02", kBusy);
    ASSERT_TRUE(fleet.take(p.data(), p.size(), "127.0.0.2", 6516, 10000, 1700000000.25));
    auto all = fleet.snapshots();

    json line = json::parse(monitor::jsonLine(all[0], 1700000001.5, true));
    EXPECT_EQ(line["time"], 1700000001.5);
    EXPECT_EQ(line["address"], "127.0.0.2");
    EXPECT_EQ(line["mac"], "02-7a-10-00-00-02");
    EXPECT_EQ(line["model"], "VelmarQX");
    EXPECT_EQ(line["locked"], true);
    EXPECT_EQ(line["data_locked"], true);
    EXPECT_EQ(line["cn_db"], 12.3);
    EXPECT_EQ(line["level_dbm"], -52);
    EXPECT_FALSE(line.contains("level_percent"));
    EXPECT_EQ(line["uncorrectables_per_s"], 6);
    EXPECT_EQ(line["lnb_fault"], true);
    EXPECT_EQ(line["eth_out_total"], 123456);

    monitor::FleetCounters counters;
    counters.accepted = 1;
    counters.rejected = 2;
    const std::string metrics = monitor::prometheusText(all, 10000 + 2999, 3000, counters);
    for (const char* expected :
         {"# TYPE talon_receiver_up gauge\n",
          "talon_receiver_up{address=\"127.0.0.2\",mac=\"02-7a-10-00-00-02\",model=\"VelmarQX\"} 1\n",
          "talon_receiver_cn_db{address=\"127.0.0.2\",mac=\"02-7a-10-00-00-02\",model=\"VelmarQX\"} 12.3\n",
          "talon_receiver_level_dbm{address=\"127.0.0.2\",mac=\"02-7a-10-00-00-02\",model=\"VelmarQX\"} -52\n",
          "# TYPE talon_receiver_ethernet_packets_out_total counter\n",
          "talon_receiver_ethernet_packets_out_total{address=\"127.0.0.2\",mac=\"02-7a-10-00-00-02\",model=\"VelmarQX\"} "
          "123456\n",
          "talon_receiver_last_seen_timestamp_seconds{address=\"127.0.0.2\",mac=\"02-7a-10-00-00-02\",model="
          "\"VelmarQX\"} 1700000000.25\n",
          "talon_monitor_packets_rejected_total 2\n"})
        EXPECT_NE(metrics.find(expected), std::string::npos) << expected;
    EXPECT_EQ(metrics.find("talon_receiver_level_percent{"), std::string::npos);

    EXPECT_NE(monitor::table(all, 10000, 3000).find("127.0.0.2       02-7a-10-00-00-02 VelmarQX"), std::string::npos);
    EXPECT_NE(monitor::table(all, 20000, 3000).find("SILENT 10s"), std::string::npos);
}

// Status packets of a VelmarQX whose MAC ends in `mac` (decimal), from `ip`.
bool feed(monitor::Fleet& fleet, const std::string& ip, int mac, long long nowMs, const json& overrides = json::object()) {
    char last[3];
    std::snprintf(last, sizeof last, "%02x", mac & 0xff);
    auto p = packetOf("VelmarQX", last, overrides);
    return fleet.take(p.data(), p.size(), ip, 6516, nowMs, 1.7e9 + nowMs / 1000.0);
}

TEST(MonitorFleet, WhoMayHaveAnEntry) {
    // One source address has at most four entries, however many MACs it sends.
    {
        monitor::Fleet fleet;
        for (int mac = 1; mac <= 4; ++mac) EXPECT_TRUE(feed(fleet, "127.0.0.9", mac, 0)) << mac;
        EXPECT_FALSE(feed(fleet, "127.0.0.9", 5, 0));
        EXPECT_TRUE(feed(fleet, "127.0.0.9", 2, 10));  // a known one goes on
        EXPECT_TRUE(feed(fleet, "127.0.0.10", 5, 0));
        EXPECT_EQ(fleet.size(), 5u);
        EXPECT_EQ(fleet.counters().refusedPerAddress, 1u);
    }
    // A full table: the longest silent gives way, so a real receiver that
    // comes after a forger's flood is shown.
    {
        monitor::FleetLimits limits;
        limits.maxReceivers = 3;
        monitor::Fleet fleet(limits);
        ASSERT_TRUE(feed(fleet, "127.0.0.1", 1, 0));
        ASSERT_TRUE(feed(fleet, "127.0.0.2", 2, 100));
        ASSERT_TRUE(feed(fleet, "127.0.0.3", 3, 200));
        ASSERT_TRUE(feed(fleet, "127.0.0.1", 1, 300));   // heard again: no longer the longest silent
        ASSERT_TRUE(feed(fleet, "127.0.0.4", 4, 400));   // 127.0.0.2 gives way
        std::vector<std::string> left;
        for (const auto& s : fleet.snapshots()) left.push_back(s.address);
        EXPECT_EQ(left, (std::vector<std::string>{"127.0.0.1", "127.0.0.3", "127.0.0.4"}));
        EXPECT_EQ(fleet.counters().evicted, 1u);
        // Silent entries are forgotten after the retention time.
        monitor::FleetLimits brief;
        brief.forgetMs = 1000;
        monitor::Fleet forgetting(brief);
        ASSERT_TRUE(feed(forgetting, "127.0.0.1", 1, 0));
        ASSERT_TRUE(feed(forgetting, "127.0.0.2", 2, 900));
        forgetting.forgetSilent(1500);
        ASSERT_EQ(forgetting.size(), 1u);
        EXPECT_EQ(forgetting.snapshots()[0].address, "127.0.0.2");
        EXPECT_EQ(forgetting.counters().forgotten, 1u);
    }
    // Only the allowed networks.
    {
        monitor::FleetLimits limits;
        std::pair<uint32_t, uint32_t> network;
        ASSERT_TRUE(monitor::parseNetwork("127.0.1.0/24", network));
        limits.allow.push_back(network);
        monitor::Fleet fleet(limits);
        EXPECT_TRUE(feed(fleet, "127.0.1.7", 1, 0));
        EXPECT_FALSE(feed(fleet, "127.0.2.7", 2, 0));
        EXPECT_EQ(fleet.counters().rejected, 1u);
        for (const char* bad : {"127.0.1.0/33", "127.0.1/24", "x", "127.0.1.0/"})
            EXPECT_FALSE(monitor::parseNetwork(bad, network)) << bad;
    }
}

TEST(MonitorFleet, SilentReceiversExportNoStaleSignal) {
    monitor::Fleet fleet;
    ASSERT_TRUE(feed(fleet, "127.0.0.2", 2, 0, kBusy));
    const std::string up = monitor::prometheusText(fleet.snapshots(), 1000, 3000, fleet.counters());
    const std::string down = monitor::prometheusText(fleet.snapshots(), 5000, 3000, fleet.counters());
    const std::string labels = "{address=\"127.0.0.2\",mac=\"02-7a-10-00-00-02\",model=\"VelmarQX\"} ";
    for (const char* series : {"talon_receiver_locked", "talon_receiver_cn_db", "talon_receiver_level_dbm",
                               "talon_receiver_error_rate", "talon_receiver_lnb_fault"}) {
        EXPECT_NE(up.find(series + labels), std::string::npos) << series;
        EXPECT_EQ(down.find(series + labels), std::string::npos) << series;
    }
    EXPECT_NE(down.find("talon_receiver_up" + labels + "0\n"), std::string::npos);
    EXPECT_NE(down.find("talon_receiver_last_seen_timestamp_seconds" + labels), std::string::npos);
    EXPECT_NE(down.find("talon_monitor_build_info{version=\""), std::string::npos);
}

TEST(MonitorFleet, HistoryOfTheLastHour) {
    monitor::Fleet fleet;
    // Packets at 0 s and 20 s of a 10-second grid, then one an hour later.
    const json locked = {{"signal", {{"locked", 1}, {"cn", 100}, {"level", -40}}}};
    const json better = {{"signal", {{"locked", 1}, {"cn", 150}, {"level", -35}}}};
    auto p1 = packetOf("VelmarQX", "02", locked), p2 = packetOf("VelmarQX", "02", better);
    const double t0 = 1700000000.0;  // a multiple of 10 s
    ASSERT_TRUE(fleet.take(p1.data(), p1.size(), "127.0.0.2", 6516, 0, t0));
    ASSERT_TRUE(fleet.take(p2.data(), p2.size(), "127.0.0.2", 6516, 20000, t0 + 20));
    const monitor::Snapshot s = fleet.snapshots()[0];
    monitor::History h = fleet.history(s, t0 + 25);
    ASSERT_EQ(h.cnDb.size(), 360u);
    EXPECT_EQ(h.cnDb[357], 10.0);
    EXPECT_FALSE(h.cnDb[358].has_value());  // nothing came in that period
    EXPECT_EQ(h.cnDb[359], 15.0);
    EXPECT_EQ(h.level[359], -35);
    EXPECT_EQ(h.locked[359], true);
    EXPECT_FALSE(h.cnDb[356].has_value());
    // An hour on, the old points have left the window.
    h = fleet.history(s, t0 + 3600 + 25);
    for (const auto& v : h.cnDb) EXPECT_FALSE(v.has_value());
}

TEST(MonitorFleet, FleetPageDataPutsTroubleFirst) {
    monitor::Fleet fleet;
    const json fine = {{"signal", {{"locked", 1}, {"cn", 150}}}};
    ASSERT_TRUE(feed(fleet, "127.0.0.2", 2, 0, fine));
    ASSERT_TRUE(feed(fleet, "127.0.0.3", 3, 0, {{"signal", {{"locked", 0}}}}));
    ASSERT_TRUE(feed(fleet, "127.0.0.4", 4, 0, fine));
    ASSERT_TRUE(feed(fleet, "127.0.0.5", 5, 0, {{"signal", {{"locked", 1}, {"cn", 50}}}}));
    ASSERT_TRUE(feed(fleet, "127.0.0.6", 6, 5000, fine));  // the others fall silent at 5 s
    // The rows of the page's data at `nowMs`: (address, trouble) in order.
    auto rows = [&fleet](long long nowMs) {
        json page = json::parse(monitor::fleetJson(fleet, nowMs, 1.7e9 + nowMs / 1000.0, 3000, 8.0));
        std::vector<std::pair<std::string, std::string>> out;
        for (const json& r : page["receivers"]) {
            out.emplace_back(r["address"], r["trouble"]);
            EXPECT_EQ(r["cn_history"].size(), 120u);
        }
        EXPECT_EQ(page["receivers_total"], 5);
        return out;
    };
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(rows(5000), (Rows{{"127.0.0.2", "not up"}, {"127.0.0.3", "not up"}, {"127.0.0.4", "not up"},
                                {"127.0.0.5", "not up"}, {"127.0.0.6", ""}}));
    EXPECT_EQ(rows(1000), (Rows{{"127.0.0.3", "not locked"}, {"127.0.0.5", "C/N below 8 dB"}, {"127.0.0.2", ""},
                                {"127.0.0.4", ""}, {"127.0.0.6", ""}}));
}

TEST(MonitorFleet, CheckStatuses) {
    monitor::Snapshot locked;
    locked.address = "127.0.0.2";
    locked.model = "VelmarQX";
    locked.locked = true;
    locked.cnDb = 12.3;
    monitor::Snapshot lowCn = locked, noCn = locked, unlocked = locked, lnb = locked;
    lowCn.cnDb = 6.0;
    noCn.cnDb.reset();
    unlocked.locked = false;
    lnb.lnbFault = true;
    struct Case {
        const monitor::Snapshot* s;
        std::optional<double> min;
        int status;
        const char* starts;
    } cases[] = {
        {&locked, 10.0, 0, "TALON OK - 127.0.0.2 VelmarQX"},  {&locked, std::nullopt, 0, "TALON OK"},
        {&lowCn, 10.0, 1, "TALON WARNING"},                   {&noCn, 10.0, 1, "TALON WARNING"},
        {&noCn, std::nullopt, 0, "TALON OK"},                 {&unlocked, 10.0, 2, "TALON CRITICAL"},
        {&lnb, std::nullopt, 2, "TALON CRITICAL"},            {nullptr, 10.0, 3, "TALON UNKNOWN - no status from 127.0.0.2"},
    };
    for (const Case& c : cases) {
        monitor::CheckResult r = monitor::check(c.s, "127.0.0.2", c.min);
        EXPECT_EQ(r.status, c.status) << r.line;
        EXPECT_EQ(r.line.rfind(c.starts, 0), 0u) << r.line;
    }
    // Performance data in plugin range syntax: warn below 15, critical below 10.
    monitor::CheckResult r = monitor::check(&locked, "127.0.0.2", 15.0, 10.0);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.line.find(" | locked=1 cn_db=12.3;15:;10: level_dbm=0"), std::string::npos) << r.line;
    r = monitor::check(&lowCn, "127.0.0.2", 15.0, 10.0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.line.rfind("TALON CRITICAL", 0), 0u) << r.line;
    EXPECT_NE(monitor::check(&locked, "127.0.0.2", std::nullopt, 10.0).line.find("cn_db=12.3;;10:"), std::string::npos);
}

}  // namespace
