// The monitor's core on status packets made by talon-sim's own encoders: what
// it keeps per receiver, what it refuses, and its outputs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "link/Settings.h"
#include "monitor/Fleet.h"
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

    const std::string metrics = monitor::prometheusText(all, 10000 + 3001, 3000, 1, 2);
    for (const char* expected :
         {"# TYPE talon_receiver_up gauge\n",
          "talon_receiver_up{address=\"127.0.0.2\",mac=\"02-7a-10-00-00-02\",model=\"VelmarQX\"} 0\n",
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
}

}  // namespace
