// The monitor's core on status packets made by talon-sim's own encoders: what
// it keeps per receiver, what it refuses, and its outputs.
#include <gtest/gtest.h>

#include <map>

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
    // The result of findModel is dereferenced unchecked, so `model` must be a name the simulator
    // knows. The overrides are merged after the MAC is set, and the packet is encoded from the
    // merged state.
    json state = sim::defaultState(*sim::findModel(model));
    state["mac"] = std::string("02-7a-10-00-00-") + last;
    sim::mergeState(state, overrides);
    return sim::encodeStatus(state);
}

// The first two counters are figures for one report interval and come out doubled as rates: 3
// uncorrectables become 6 a second and 7 sent packets become 14. total_eth_out is a running total
// and comes out unchanged.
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
        EXPECT_TRUE(s.locked());
        EXPECT_TRUE(s.dataLocked());
        EXPECT_TRUE(s.lnbFault());
        EXPECT_EQ(s.uncorrectablesPerS(), 6);  // per half-second interval, doubled as the reports do
        EXPECT_EQ(s.packets, 2u);
        EXPECT_EQ(s.lastSeenMs, 1500);
    }
    EXPECT_EQ(all[0].model, "TovikMax");
    EXPECT_FALSE(all[0].levelInDbm());
    EXPECT_TRUE(all[1].levelInDbm());
    EXPECT_EQ(all[1].level(), -52);
    EXPECT_EQ(all[1].get("eth_tx_per_s"), 14);
    EXPECT_EQ(all[1].get("eth_out_total"), 123456.0);
    EXPECT_EQ(all[1].mac, "02-7a-10-00-00-12");
    EXPECT_EQ(fleet.accepted(), 6u);
    EXPECT_EQ(fleet.rejected(), 0u);
}

TEST(MonitorFleet, RefusesWhatIsNotAReceiversStatus) {
    monitor::Fleet fleet;
    auto good = packetOf("VelmarQX", "02", json::object());
    auto foreign = good;
    // Only these three bytes differ from the packet that is accepted at the end of the test, so
    // the refusal must come from them.
    for (size_t offset : {4u, 34u, 48u}) foreign[offset] ^= 0xff;  // no MAC with the maker's prefix
    std::vector<uint8_t> shortPacket(good.begin(), good.begin() + 100);
    std::vector<uint8_t> longPacket(good);
    // The good packet is still whole at the front and zeros follow it, so its length is the one
    // thing that can get it refused.
    longPacket.resize(1600, 0);
    std::vector<uint8_t> garbage(424, 0x5a);
    const std::vector<uint8_t>* bad[] = {&foreign, &shortPacket, &longPacket, &garbage};
    for (const auto* p : bad) EXPECT_FALSE(fleet.take(p->data(), p->size(), "127.0.0.2", 6516, 0, 0)) << p->size();
    EXPECT_FALSE(fleet.take(nullptr, 0, "127.0.0.2", 6516, 0, 0));
    EXPECT_TRUE(fleet.snapshots().empty());
    // Four bad packets and the null one with length 0: an empty packet counts as rejected too.
    EXPECT_EQ(fleet.rejected(), 5u);
    // The refused packets came from this same address, and they must not keep a good one from it
    // out.
    EXPECT_TRUE(fleet.take(good.data(), good.size(), "127.0.0.2", 6516, 0, 0));
    EXPECT_EQ(fleet.snapshots().size(), 1u);
}

TEST(MonitorFleet, EveryModelsStatusCutShortIsRefused) {
    std::istringstream names(sim::modelNames());
    int models = 0;
    // The names are separated by white space. The count goes up after each model's checks and is
    // compared with MODEL_COUNT at the end, so a catalogue model that the simulator does not list
    // fails the test.
    for (std::string name; names >> name; ++models) {
        SCOPED_TRACE(name);
        monitor::Fleet fleet;
        auto whole = packetOf(name, "02", json::object());
        const ModelInfo* model = catalogue::forPacket(whole.data(), whole.size());
        ASSERT_TRUE(model != nullptr);
        const size_t layout = static_cast<size_t>(catalogue::layoutLength(*model));
        // layoutLength is the number of bytes the model's layout needs, so a packet one byte
        // shorter is the tightest case that must be refused. The whole packet then goes to the
        // same fleet and must be taken.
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
    // The two clocks are separate: 10000 is the millisecond clock that silence is measured on, and
    // 1700000000.25 is the Unix time that is exported. A quarter second is exact in a double, so
    // the text can be compared digit for digit.
    ASSERT_TRUE(fleet.take(p.data(), p.size(), "127.0.0.2", 6516, 10000, 1700000000.25));
    auto all = fleet.snapshots();

    json line = json::parse(monitor::jsonLine(all[0], 1700000001.5, true));
    // The line carries the time passed to jsonLine, not the time of the packet, which came 1.25 s
    // earlier.
    EXPECT_EQ(line["time"], 1700000001.5);
    EXPECT_EQ(line["address"], "127.0.0.2");
    EXPECT_EQ(line["mac"], "02-7a-10-00-00-02");
    EXPECT_EQ(line["model"], "VelmarQX");
    EXPECT_EQ(line["locked"], true);
    EXPECT_EQ(line["data_locked"], true);
    // kBusy sets no C/N, so 12.3 is the value of the simulator's default state.
    EXPECT_EQ(line["cn_db"], 12.3);
    EXPECT_EQ(line["level_dbm"], -52);
    EXPECT_FALSE(line.contains("level_percent"));
    EXPECT_EQ(line["uncorrectables_per_s"], 6);
    EXPECT_EQ(line["lnb_fault"], true);
    EXPECT_EQ(line["eth_out_total"], 123456);

    // These counters are filled in by hand. The fleet above refused nothing, so the 2 in the
    // metrics shows that the text is built from the argument.
    monitor::FleetCounters counters;
    counters.accepted = 1;
    counters.rejected = 2;
    // The packet is 2999 ms old against a limit of 3000, so the receiver is just still up.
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
    // A model that reports dBm must have no percent sample. The brace makes the search match a
    // sample with labels, not a bare mention of the name.
    EXPECT_EQ(metrics.find("talon_receiver_level_percent{"), std::string::npos);

    EXPECT_NE(monitor::table(all, 10000, 3000).find("127.0.0.2       02-7a-10-00-00-02 VelmarQX"), std::string::npos);
    // 20000 - 10000 is 10 s of silence, past the 3 s limit, so the row says so.
    EXPECT_NE(monitor::table(all, 20000, 3000).find("SILENT 10s"), std::string::npos);
}

// Status packets of a VelmarQX whose MAC ends in `mac` (decimal), from `ip`.
bool feed(monitor::Fleet& fleet, const std::string& ip, int mac, long long nowMs, const json& overrides = json::object()) {
    // Two hex digits and the terminator fill the three bytes. The mask keeps `mac` to two digits,
    // so numbers that differ by 256 give the same MAC.
    char last[3];
    std::snprintf(last, sizeof last, "%02x", mac & 0xff);
    auto p = packetOf("VelmarQX", last, overrides);
    // The Unix time is derived from nowMs, so both clocks advance together: nowMs 2000 gives 1.7e9
    // + 2.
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
        // Four entries from .9 and one from .10. The refused MAC left none, and the same MAC was
        // welcome from the other address, so the limit belongs to the source address.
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
        // At this point .1 was last heard at 300, .2 at 100 and .3 at 200, so .2 has been silent
        // longest although .1 was entered first.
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
        // At 1500 the first receiver has been silent for 1500 ms, over the limit of 1000, and the
        // second for 600 ms, so one entry remains.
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
        // A prefix length over 32, an address of three parts, no address at all, and a slash
        // without a length.
        for (const char* bad : {"127.0.1.0/33", "127.0.1/24", "x", "127.0.1.0/"})
            EXPECT_FALSE(monitor::parseNetwork(bad, network)) << bad;
    }
}

// Many receivers through a small table: each one kept is found again by
// its key however many came and went before it (a lookup that lost one
// would take it for a new receiver: one packet, and another eviction).
TEST(MonitorFleet, AChurningTableFindsEveryReceiverItKeeps) {
    monitor::FleetLimits limits;
    limits.maxReceivers = 100;
    monitor::Fleet fleet(limits);
    auto ip = [](int k) { return "127.0." + std::to_string(k / 250) + "." + std::to_string(1 + k % 250); };
    long long t = 0;
    for (int k = 0; k < 1000; ++k) ASSERT_TRUE(feed(fleet, ip(k), k, t += 10)) << k;
    EXPECT_EQ(fleet.size(), 100u);
    EXPECT_EQ(fleet.counters().evicted, 900u);
    for (int k = 900; k < 1000; ++k) ASSERT_TRUE(feed(fleet, ip(k), k, t += 10)) << k;
    EXPECT_EQ(fleet.counters().evicted, 900u);
    for (int k = 0; k < 50; ++k) ASSERT_TRUE(feed(fleet, ip(k), k, t += 10)) << k;
    EXPECT_EQ(fleet.counters().evicted, 950u);
    std::map<std::string, uint64_t> packets;
    for (const monitor::Snapshot& s : fleet.snapshots()) packets[s.address] = s.packets;
    ASSERT_EQ(packets.size(), 100u);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(packets[ip(k)], 1u) << ip(k);      // new again
    for (int k = 950; k < 1000; ++k) EXPECT_EQ(packets[ip(k)], 2u) << ip(k);  // heard twice, kept
}

TEST(MonitorFleet, SilentReceiversExportNoStaleSignal) {
    monitor::Fleet fleet;
    ASSERT_TRUE(feed(fleet, "127.0.0.2", 2, 0, kBusy));
    // The packet came at 0 and the limit is 3000 ms: at 1000 the receiver is up, at 5000 it is
    // down. The fleet does not change between the two calls, so the missing series can only come
    // from the later time.
    const std::string up = monitor::prometheusText(fleet.snapshots(), 1000, 3000, fleet.counters());
    const std::string down = monitor::prometheusText(fleet.snapshots(), 5000, 3000, fleet.counters());
    const std::string labels = "{address=\"127.0.0.2\",mac=\"02-7a-10-00-00-02\",model=\"VelmarQX\"} ";
    for (const char* series : {"talon_receiver_locked", "talon_receiver_cn_db", "talon_receiver_level_dbm",
                               "talon_receiver_error_rate", "talon_receiver_lnb_fault"}) {
        EXPECT_NE(up.find(series + labels), std::string::npos) << series;
        EXPECT_EQ(down.find(series + labels), std::string::npos) << series;
    }
    // These two stay while the signal series go, so a receiver that fell silent can still be told
    // from one that was never there.
    EXPECT_NE(down.find("talon_receiver_up" + labels + "0\n"), std::string::npos);
    EXPECT_NE(down.find("talon_receiver_last_seen_timestamp_seconds" + labels), std::string::npos);
    EXPECT_NE(down.find("talon_monitor_build_info{version=\""), std::string::npos);
}

TEST(MonitorFleet, HistoryOfTheLastHour) {
    monitor::Fleet fleet;
    // Packets at 0 s and 20 s of a 10-second grid, then one an hour later.
    const json locked = {{"signal", {{"locked", 1}, {"cn", 100}, {"level", -40}}}};
    // The state holds C/N in tenths of a dB: 150 is read back as 15.0.
    const json better = {{"signal", {{"locked", 1}, {"cn", 150}, {"level", -35}}}};
    auto p1 = packetOf("VelmarQX", "02", locked), p2 = packetOf("VelmarQX", "02", better);
    const double t0 = 1700000000.0;  // a multiple of 10 s
    ASSERT_TRUE(fleet.take(p1.data(), p1.size(), "127.0.0.2", 6516, 0, t0));
    ASSERT_TRUE(fleet.take(p2.data(), p2.size(), "127.0.0.2", 6516, 20000, t0 + 20));
    const monitor::Snapshot s = fleet.snapshots()[0];
    monitor::History h = fleet.history(s, t0 + 25);
    // 360 periods of 10 s make the hour, the newest last. At t0 + 25 the last period starts at t0
    // + 20, so the second packet lands in 359, the empty period in 358 and the first packet in
    // 357.
    ASSERT_EQ(h.cnDb.size(), 360u);
    EXPECT_EQ(h.cnDb[357], 10.0);
    EXPECT_FALSE(h.cnDb[358].has_value());  // nothing came in that period
    EXPECT_EQ(h.cnDb[359], 15.0);
    EXPECT_EQ(h.level[359], -35);
    EXPECT_EQ(h.locked[359], true);
    EXPECT_FALSE(h.cnDb[356].has_value());
    // An hour on, the old points have left the window.
    h = fleet.history(s, t0 + 3600 + 25);
    // The last period now starts at t0 + 3620 and the first at t0 + 30, so even the packet of t0 +
    // 20 is just outside.
    for (const auto& v : h.cnDb) EXPECT_FALSE(v.has_value());
}

TEST(MonitorFleet, FleetPageDataPutsTroubleFirst) {
    monitor::Fleet fleet;
    const json fine = {{"signal", {{"locked", 1}, {"cn", 150}}}};
    ASSERT_TRUE(feed(fleet, "127.0.0.2", 2, 0, fine));
    ASSERT_TRUE(feed(fleet, "127.0.0.3", 3, 0, {{"signal", {{"locked", 0}}}}));
    ASSERT_TRUE(feed(fleet, "127.0.0.4", 4, 0, fine));
    // 50 is 5.0 dB, exactly the critical threshold. Critical means below it, so this receiver only
    // gets a warning and sorts after the unlocked one.
    ASSERT_TRUE(feed(fleet, "127.0.0.5", 5, 0, {{"signal", {{"locked", 1}, {"cn", 50}}}}));
    ASSERT_TRUE(feed(fleet, "127.0.0.6", 6, 5000, fine));  // the others fall silent at 5 s
    // The rows of the page's data at `nowMs`: (address, trouble) in order.
    auto rows = [&fleet](long long nowMs) {
        json page = json::parse(monitor::fleetJson(fleet, nowMs, 1.7e9 + nowMs / 1000.0, 3000, monitor::Thresholds{}));
        std::vector<std::pair<std::string, std::string>> out;
        for (const json& r : page["receivers"]) {
            out.emplace_back(r["address"], r["trouble"]);
            // The page carries 120 points per receiver, a third of the 360 that history() returns.
            EXPECT_EQ(r["cn_history"].size(), 120u);
        }
        EXPECT_EQ(page["receivers_total"], 5);
        return out;
    };
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // Being down hides other trouble: .3 and .5 read \"not up\", not their signal faults.
    // Receivers of equal severity are in address order.
    EXPECT_EQ(rows(5000), (Rows{{"127.0.0.2", "not up"}, {"127.0.0.3", "not up"}, {"127.0.0.4", "not up"},
                                {"127.0.0.5", "not up"}, {"127.0.0.6", ""}}));
    // The packet of .6 is dated 5000, later than this nowMs. A time last seen that lies ahead
    // counts as up, not as silence.
    EXPECT_EQ(rows(1000), (Rows{{"127.0.0.3", "not locked"}, {"127.0.0.5", "C/N below 8 dB"}, {"127.0.0.2", ""},
                                {"127.0.0.4", ""}, {"127.0.0.6", ""}}));
}

TEST(MonitorFleet, CheckStatuses) {
    monitor::Snapshot locked;
    locked.address = "127.0.0.2";
    locked.model = "VelmarQX";
    locked.set("locked", 1);
    locked.set("cn_db", 12.3);
    locked.packets = 1;
    monitor::Snapshot lowCn = locked, veryLowCn = locked, noCn = locked, unlocked = locked, lnb = locked, errors = locked;
    lowCn.set("cn_db", 6.0);
    veryLowCn.set("cn_db", 4.5);
    noCn.set("cn_db", std::nullopt);  // a line that reports no C/N is not judged by it
    unlocked.set("locked", 0);
    lnb.set("lnb_fault", 1);
    errors.set("uncorrectables_per_s", 80);
    const monitor::Thresholds defaults;  // warning below 8 dB, critical below 5, 10 uncorrectables a second
    monitor::Thresholds strict;
    strict.warnCnDb = 15;
    strict.critCnDb = 10;
    struct Case {
        const monitor::Snapshot* s;
        const monitor::Thresholds& t;
        bool up;
        int status;
        const char* starts;
    } cases[] = {
        {&locked, defaults, true, 0, "TALON OK - 127.0.0.2 VelmarQX"},
        {&lowCn, defaults, true, 1, "TALON WARNING"},
        {&veryLowCn, defaults, true, 2, "TALON CRITICAL"},
        {&noCn, defaults, true, 0, "TALON OK"},
        {&errors, defaults, true, 1, "TALON WARNING"},
        {&unlocked, defaults, true, 2, "TALON CRITICAL"},
        {&lnb, defaults, true, 2, "TALON CRITICAL"},
        {&locked, strict, true, 1, "TALON WARNING"},
        {&lowCn, strict, true, 2, "TALON CRITICAL"},
        // Silence is critical, as an unreachable host is for the usual plugins.
        {&locked, defaults, false, 2, "TALON CRITICAL - no status from 127.0.0.2 for 12 s"},
        {nullptr, defaults, false, 2, "TALON CRITICAL - no status from 127.0.0.2 for 12 s"},
    };
    for (const Case& c : cases) {
        monitor::CheckResult r = monitor::check(c.s, "127.0.0.2", c.t, c.up, 12.2);
        EXPECT_EQ(r.status, c.status) << r.line;
        EXPECT_EQ(r.line.rfind(c.starts, 0), 0u) << r.line;
        // The page says the same as the check.
        if (c.s != nullptr) {
            EXPECT_EQ(monitor::assess(*c.s, c.up, c.t).severity, c.status) << r.line;
        }
    }
    // Performance data in plugin range syntax: warn below 15, critical below 10.
    monitor::CheckResult r = monitor::check(&locked, "127.0.0.2", strict);
    EXPECT_NE(r.line.find(" | locked=1 cn_db=12.3;15:;10: level_dbm=0 uncorrectables_per_s=0;10"), std::string::npos)
        << r.line;
    EXPECT_NE(monitor::check(&errors, "127.0.0.2", defaults).line.find("80 uncorrectable packets/s (above 10)"),
              std::string::npos);
}

// Expected receivers of an inventory: addresses .2 (MAC given, VelmarQX),
// .3 (no MAC) and .9 (never heard).
std::vector<monitor::ExpectedReceiver> inventoryOf() {
    return {{"rx-a", "london", 0x7F000002, 0x027a10000002, "VelmarQX", "london"},
            {"rx-b", "london", 0x7F000003, 0, "", "london"},
            {"rx-c", "paris", 0x7F000009, 0, "Kalvo", "paris"}};
}

// The pointer leads into `all`, so it is valid as long as that vector is. With a temporary, as in
// named(fleet.snapshots(), ...), that is the end of the full expression. The result is null when
// no snapshot has the name.
const monitor::Snapshot* named(const std::vector<monitor::Snapshot>& all, const std::string& name) {
    for (const auto& s : all)
        if (s.name == name) return &s;
    return nullptr;
}

TEST(MonitorFleet, ExpectedReceiversAreNeverLost) {
    monitor::FleetLimits limits;
    limits.maxReceivers = 50;
    limits.forgetMs = 1000;
    monitor::Fleet fleet(limits);
    fleet.setExpected(inventoryOf());
    // Exported from the start, up 0, with their names, before any packet.
    std::string metrics = monitor::prometheusText(fleet.snapshots(), 0, 3000, fleet.counters(), {}, true);
    EXPECT_NE(metrics.find("talon_receiver_up{address=\"127.0.0.9\",mac=\"\",model=\"Kalvo\",name=\"rx-c\","
                           "group=\"paris\",groups=\"paris\",expected=\"true\"} 0\n"),
              std::string::npos)
        << metrics;
    EXPECT_EQ(monitor::assess(*named(fleet.snapshots(), "rx-c"), false, {}).key, std::string("never_seen"));

    ASSERT_TRUE(feed(fleet, "127.0.0.2", 2, 0));
    ASSERT_TRUE(feed(fleet, "127.0.0.3", 3, 0));
    // A forger floods from many addresses with new identities: the table is
    // full many times over, and the inventory's receivers stay.
    for (int i = 0; i < 2000; ++i) feed(fleet, "127.0." + std::to_string(10 + i / 200) + "." + std::to_string(i % 200 + 1), i % 250 + 10, 100 + i);
    EXPECT_GT(fleet.counters().evicted, 0u);
    // Another MAC at an inventory receiver's address is counted, never taken.
    EXPECT_FALSE(feed(fleet, "127.0.0.2", 0x77, 3000));
    EXPECT_FALSE(feed(fleet, "127.0.0.3", 0x78, 3000));  // .3 took the first MAC it heard
    EXPECT_EQ(fleet.counters().conflicts, 2u);
    // While it lasts, it is the receiver's state: a conflict, not a death.
    EXPECT_EQ(monitor::assess(*named(fleet.snapshots(), "rx-a"), true, {}).key, std::string("conflict"));
    EXPECT_EQ(monitor::assess(*named(fleet.snapshots(), "rx-a"), false, {}).key, std::string("conflict"));
    // Long silent: the ordinary receivers are forgotten, the expected are not.
    fleet.forgetSilent(100000);
    const auto all = fleet.snapshots();
    ASSERT_EQ(all.size(), 3u);
    for (const char* name : {"rx-a", "rx-b", "rx-c"}) ASSERT_NE(named(all, name), nullptr) << name;
    EXPECT_EQ(named(all, "rx-b")->mac, "02-7a-10-00-00-03");
    EXPECT_EQ(named(all, "rx-a")->conflicts, 1u);
    // A conflict long past counts no more: rx-a is simply down.
    EXPECT_EQ(monitor::assess(*named(all, "rx-a"), false, {}).key, std::string("down"));
    EXPECT_NE(monitor::assess(*named(all, "rx-a"), true, {}).key, std::string("conflict"));
}

TEST(MonitorFleet, ExpectedReceiversMovedOrOfAnotherModel) {
    monitor::Fleet fleet;
    fleet.setExpected(inventoryOf());
    // rx-a (MAC ...02) is heard at .20: the same receiver, moved.
    ASSERT_TRUE(feed(fleet, "127.0.0.20", 2, 0));
    // rx-c expects a Kalvo and a VelmarQX answers at its address.
    ASSERT_TRUE(feed(fleet, "127.0.0.9", 9, 0));
    const auto all = fleet.snapshots();
    ASSERT_EQ(all.size(), 3u);  // no second receiver for either
    const monitor::Snapshot& a = *named(all, "rx-a");
    EXPECT_EQ(a.address, "127.0.0.2");
    EXPECT_EQ(a.heardAddress, "127.0.0.20");
    EXPECT_EQ(monitor::assess(a, true, {}).text, "moved to 127.0.0.20");
    const monitor::Snapshot& c = *named(all, "rx-c");
    EXPECT_TRUE(c.modelDiffers());
    EXPECT_EQ(monitor::assess(c, true, {}).key, std::string("model_differs"));
    const std::string metrics = monitor::prometheusText(all, 0, 3000, fleet.counters(), {}, true);
    EXPECT_NE(metrics.find("talon_receiver_moved{address=\"127.0.0.2\",mac=\"02-7a-10-00-00-02\",model=\"VelmarQX\","
                           "name=\"rx-a\",group=\"london\",groups=\"london\",expected=\"true\"} 1\n"),
              std::string::npos)
        << metrics;
}

TEST(MonitorFleet, ANewInventoryAddsAndRemovesReceivers) {
    monitor::Fleet fleet;
    ASSERT_TRUE(feed(fleet, "127.0.0.3", 3, 0));  // heard before it is expected
    ASSERT_TRUE(feed(fleet, "127.0.0.4", 4, 0));
    fleet.setExpected(inventoryOf());
    auto all = fleet.snapshots();
    ASSERT_EQ(all.size(), 4u);
    // The receiver heard at .3 became rx-b, with what was heard.
    ASSERT_NE(named(all, "rx-b"), nullptr);
    EXPECT_EQ(named(all, "rx-b")->packets, 1u);
    // rx-b leaves the inventory: it stays as an ordinary receiver; rx-d comes.
    fleet.setExpected({{"rx-a", "london", 0x7F000002, 0x027a10000002, "VelmarQX", "london"},
                       {"rx-d", "rome", 0x7F000004, 0, "", "rome"}});
    all = fleet.snapshots();
    ASSERT_EQ(all.size(), 3u);  // rx-c was never heard and is gone
    EXPECT_EQ(named(all, "rx-b"), nullptr);
    EXPECT_EQ(named(all, "rx-d")->packets, 1u);  // the receiver at .4
    bool ordinary = false;
    for (const auto& s : all) ordinary = ordinary || (s.address == "127.0.0.3" && !s.expected);
    EXPECT_TRUE(ordinary);
}

TEST(MonitorFleet, TheTableSurvivesARestart) {
    monitor::Fleet before;
    before.setExpected(inventoryOf());
    const double t0 = 1700000000.0;
    auto p = packetOf("VelmarQX", "02", kBusy);
    ASSERT_TRUE(before.take(p.data(), p.size(), "127.0.0.2", 6516, 1000, t0));
    ASSERT_TRUE(feed(before, "127.0.0.7", 7, 2000, {{"signal", {{"locked", 1}, {"cn", 150}}}}));
    const std::string saved = before.save();

    // Restarted an hour... no: five minutes later, with the same inventory.
    monitor::Fleet after;
    std::string error;
    ASSERT_TRUE(after.restore(saved, 50, t0 + 300, error)) << error;
    after.setExpected(inventoryOf());
    const auto all = after.snapshots();
    ASSERT_EQ(all.size(), 4u);
    const monitor::Snapshot& a = *named(all, "rx-a");
    EXPECT_EQ(a.lastSeenUnix, t0);
    EXPECT_FALSE(monitor::isUp(a, 50, 3000));  // down before, down after
    EXPECT_EQ(a.level(), -52);
    EXPECT_TRUE(a.lnbFault());
    EXPECT_EQ(a.get("eth_out_total"), 123456.0);
    EXPECT_EQ(after.history(a, t0 + 5).level[359], -52);  // the hour of history came along

    // Anything but a whole, sound table is refused, and nothing is added.
    std::string flipped = saved, cut = saved.substr(0, saved.size() / 2), other = saved;
    flipped[saved.size() / 3] ^= 0x40;
    other[0] = 'X';
    for (const std::string* bad : {&flipped, &cut, &other}) {
        monitor::Fleet fresh;
        EXPECT_FALSE(fresh.restore(*bad, 0, t0, error));
        EXPECT_EQ(fresh.size(), 0u);
    }
    monitor::Fleet fresh;
    EXPECT_FALSE(fresh.restore("", 0, t0, error));
}

TEST(MonitorFleet, PagesOfTheFleetData) {
    monitor::Fleet fleet;
    fleet.setExpected(inventoryOf());  // rx-c at .9 is never heard
    const json fine = {{"signal", {{"locked", 1}, {"cn", 150}}}};
    // Thirty receivers, .10 to .39. With the three of the inventory the page has 33, of which 31
    // are ok: these and rx-b.
    for (int i = 10; i < 40; ++i) ASSERT_TRUE(feed(fleet, "127.0.1." + std::to_string(i), i, 0, fine));
    ASSERT_TRUE(feed(fleet, "127.0.0.2", 2, 0, {{"signal", {{"locked", 0}}}}));
    ASSERT_TRUE(feed(fleet, "127.0.0.3", 3, 0, fine));
    auto page = [&](const std::string& query) {
        monitor::FleetQuery q;
        std::string error;
        EXPECT_TRUE(monitor::parseQuery(query, q, error)) << error;
        return json::parse(monitor::fleetJson(fleet, 0, 1.7e9, 3000, monitor::Thresholds{}, q));
    };
    json first = page("limit=10");
    EXPECT_EQ(first["receivers_total"], 33);
    EXPECT_EQ(first["states"]["ok"], 31);
    EXPECT_EQ(first["states"]["never_seen"], 1);
    EXPECT_EQ(first["states"]["not_locked"], 1);
    // The limit cuts the rows alone. The total and the counts by state still cover the whole
    // fleet.
    ASSERT_EQ(first["receivers"].size(), 10u);
    EXPECT_EQ(first["receivers"][0]["name"], "rx-a");  // critical ones first, by address
    EXPECT_EQ(first["receivers"][1]["name"], "rx-c");
    json last = page("offset=30&limit=10");
    // Offset 30 of 33 leaves three rows, fewer than the limit.
    EXPECT_EQ(last["shown"], 3);
    EXPECT_EQ(last["receivers"][2]["address"], "127.0.1.39");
    // The search ignores case: RX-B finds rx-b.
    json found = page("q=RX-B");
    ASSERT_EQ(found["receivers"].size(), 1u);
    EXPECT_EQ(found["receivers"][0]["address"], "127.0.0.3");
    // Trouble takes in both rx-a, which is not locked, and rx-c, which was never seen.
    EXPECT_EQ(page("state=trouble&history=0")["matching"], 2);
    EXPECT_FALSE(page("state=trouble&history=0")["receivers"][0].contains("cn_history"));
    json byName = page("sort=name&desc=1&limit=3");
    // The thirty receivers without a name do not come before the named ones, even in descending
    // order.
    EXPECT_EQ(byName["receivers"][0]["name"], "rx-c");
    monitor::FleetQuery q;
    std::string error;
    // A negative offset, a limit that is too large, a number not written in plain digits, and a
    // state and a sort key that do not exist.
    for (const char* bad : {"offset=-1", "limit=20000", "limit=1e3", "state=sleeping", "sort=password"})
        EXPECT_FALSE(monitor::parseQuery(bad, q, error)) << bad;
    // %2D is the escaped hyphen, so values are decoded before they are stored.
    ASSERT_TRUE(monitor::parseQuery("name=rx%2Da&address=127.0.0.2", q, error));
    EXPECT_EQ(q.name, "rx-a");
    const json one = json::parse(monitor::receiverJson(fleet, 0, 1.7e9, 3000, monitor::Thresholds{}, q, 1.7e9 - 9));
    EXPECT_EQ(one["receiver"]["trouble"], "not locked");
    q.name = "nobody";
    // Name and address are both replaced, so neither can lead to a receiver, and the result is
    // empty text instead of JSON.
    q.address = "127.0.0.99";
    EXPECT_EQ(monitor::receiverJson(fleet, 0, 1.7e9, 3000, monitor::Thresholds{}, q, 0), "");
}

}  // namespace
