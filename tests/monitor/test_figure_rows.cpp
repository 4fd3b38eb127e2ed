// Every row of the figure registry through every output: a figure that one
// output forgets (the JSON line, the metrics, the live table, the fleet
// page's data, the state file, the check through a running monitor, the
// check's performance data) fails here, naming the row and the output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstring>

#include "monitor/Figures.h"
#include "monitor/Fleet.h"
#include "monitor/Pages.h"
#include "receiver/Figures.h"
#include "sim/SimModels.h"
#include "sim/SimState.h"
#include "sim/Status.h"

namespace {

using nlohmann::json;
using figures::Figure;
using figures::Kind;

constexpr long long kNowMs = 50000;
constexpr double kNowUnix = 1700000100.0;
constexpr double kSeenUnix = 1700000099.5;
constexpr long long kSilenceMs = 10000;

// A value no default gives, of the row's kind.
double sampleOf(Kind kind) {
    switch (kind) {
    case Kind::Flag: return 1;
    case Kind::Decibel: return 13.7;
    case Kind::Level: return -47;
    case Kind::Rate: return 2.5e-5;
    case Kind::Count: return 37;
    case Kind::Total: return 123456789;
    case Kind::Time: return kSeenUnix;
    }
    return 0;
}

// A receiver heard just now whose row `i` holds its sample and whose other
// rows are empty (so that a column rows share shows this one).
monitor::Snapshot receiverWith(size_t i, double& value) {
    const Figure& f = figures::rows()[i];
    monitor::Snapshot s;
    s.address = "127.0.0.2";
    s.mac = "02-7a-10-00-00-02";
    s.model = "VelmarQX";
    s.packets = 1;
    s.lastSeenMs = kNowMs - 500;
    s.lastSeenUnix = kSeenUnix;
    for (auto& v : s.values) v.reset();
    value = f.origin == figures::Origin::Up ? 1 : sampleOf(f.kind);
    if (f.origin == figures::Origin::Status) s.values[i] = value;
    return s;
}

TEST(FigureRows, EveryRowReachesEveryOutput) {
    const std::vector<Figure>& rows = figures::rows();
    ASSERT_FALSE(rows.empty());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Figure& f = rows[i];
        SCOPED_TRACE(f.key);
        double value = 0;
        const monitor::Snapshot s = receiverWith(i, value);
        ASSERT_TRUE(monitor::isUp(s, kNowMs, kSilenceMs));
        const json expected = figures::jsonValue(f.kind, value);

        // The JSON line.
        const json line = json::parse(monitor::jsonLine(s, kNowUnix, true));
        ASSERT_TRUE(line.contains(f.key)) << line;
        EXPECT_EQ(line[f.key], expected);

        // The metrics, where the row names a series.
        const std::string metrics = monitor::prometheusText({s}, kNowMs, kSilenceMs, {});
        if (f.metric.name != nullptr) {
            EXPECT_NE(metrics.find(std::string("# TYPE ") + f.metric.name + " " + f.metric.type + "\n"),
                      std::string::npos);
            EXPECT_NE(metrics.find(std::string(f.metric.name) + "{address=\"127.0.0.2\",mac=\"02-7a-10-00-00-02\","
                                   "model=\"VelmarQX\"} " + monitor::metricText(value) + "\n"),
                      std::string::npos)
                << metrics;
        }

        // The live table, where the row names a column.
        const std::string table = monitor::table({s}, kNowMs, kSilenceMs);
        if (f.table.title != nullptr) {
            const std::string head = table.substr(0, table.find('\n'));
            EXPECT_NE(head.find(f.table.title), std::string::npos) << head;
            EXPECT_NE(table.find(" " + monitor::cellText(f, value) + " ", head.size()), std::string::npos) << table;
        }

        // The fleet page's data: the row's field, and its column described.
        const json page = json::parse(monitor::fleetJson({s}, nullptr, kNowMs, kNowUnix, kSilenceMs, {}, [] {
            monitor::FleetQuery q;
            q.history = false;
            return q;
        }()));
        ASSERT_EQ(page["receivers"].size(), 1u);
        EXPECT_EQ(page["receivers"][0][f.key], expected);
        if (f.page.key != nullptr) {
            bool described = false;
            for (const json& column : page["columns"])
                if (column["key"] == f.page.key)
                    for (const json& shown : column["figures"]) described = described || shown["key"] == f.key;
            EXPECT_TRUE(described) << page["columns"];
            if (f.page.sortable) {
                monitor::FleetQuery q;
                std::string error;
                EXPECT_TRUE(monitor::parseQuery(std::string("sort=") + f.page.key, q, error)) << error;
            }
        }

        // The check through a running monitor: what the monitor answers,
        // read back by the check.
        monitor::FleetQuery byAddress;
        byAddress.address = s.address;
        const std::string answer =
            monitor::receiverJson({s}, kNowMs, kNowUnix, kSilenceMs, {}, byAddress, kNowUnix - 60);
        monitor::Snapshot read;
        bool up = false;
        double silent = -1;
        monitor::Thresholds thresholds;
        ASSERT_TRUE(monitor::snapshotFromJson(answer, read, up, silent, thresholds)) << answer;
        EXPECT_TRUE(up);
        if (f.origin == figures::Origin::Status) {
            EXPECT_EQ(read.values[i], s.values[i]);
        }
        if (f.origin == figures::Origin::LastSeen) {
            EXPECT_EQ(read.lastSeenUnix, s.lastSeenUnix);
        }

        // The check's performance data.
        if (f.perf) {
            const std::string check = monitor::check(&read, "127.0.0.2", thresholds, up).line;
            EXPECT_NE(check.find(std::string(" ") + f.key + "=" + monitor::metricText(value)), std::string::npos)
                << check;
        }
    }
}

// The state file keeps every row by its key: receivers of several lines,
// locked and not, through save and restore, each row held by at least one.
TEST(FigureRows, EveryRowSurvivesTheStateFile) {
    monitor::Fleet fleet;
    struct Case {
        const char* model;
        const char* ip;
        const char* last;
        json state;
    } cases[] = {
        {"VelmarQX", "127.0.0.2", "02",
         {{"signal", {{"locked", 1}, {"data_locked", 1}, {"level", -52}, {"lnb_fault", 1}}},
          {"counters", {{"uncorrectables", 3}, {"eth_tx", 7}, {"eth_rx", 5}, {"eth_drop", 2},
                        {"total_eth_out", 123456}, {"total_accepted", 99}, {"total_uncorrectable", 8}}}}},
        {"TovikMax", "127.0.0.3", "03", {{"signal", {{"locked", 0}}}}},
    };
    for (const Case& c : cases) {
        json state = sim::defaultState(*sim::findModel(c.model));
        state["mac"] = std::string("02-7a-10-00-00-") + c.last;
        sim::mergeState(state, c.state);
        const std::vector<uint8_t> p = sim::encodeStatus(state);
        ASSERT_TRUE(fleet.take(p.data(), p.size(), c.ip, 6516, 1000, 1700000000.0)) << c.model;
    }
    const std::vector<monitor::Snapshot> before = fleet.snapshots();
    monitor::Fleet after;
    std::string error;
    ASSERT_TRUE(after.restore(fleet.save(), 1000, 1700000000.0, error)) << error;
    const std::vector<monitor::Snapshot> restored = after.snapshots();
    ASSERT_EQ(restored.size(), before.size());
    const std::vector<Figure>& rows = figures::rows();
    std::vector<bool> held(rows.size(), false);
    for (size_t r = 0; r < before.size(); ++r) {
        SCOPED_TRACE(before[r].model);
        EXPECT_EQ(restored[r].lastSeenUnix, before[r].lastSeenUnix);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(restored[r].values[i], before[r].values[i]) << rows[i].key;
            held[i] = held[i] || before[r].values[i].has_value();
        }
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].origin == figures::Origin::Status) {
            EXPECT_TRUE(held[i]) << rows[i].key << " held by none";
        }
    }
}

// A state file built byte by byte, as the monitor writes one.
struct StateBytes {
    std::string out = std::string("TALONMON", 8);
    void u8(uint8_t v) { out.push_back(static_cast<char>(v)); }
    void u32(uint32_t v) {
        for (int i = 3; i >= 0; --i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void text(const std::string& t) {
        u8(static_cast<uint8_t>(t.size()));
        out += t;
    }
    std::string sealed() {
        const uint32_t crc = static_cast<uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())));
        u32(crc);
        return out;
    }
};

// A file of the first version (figures in a fixed order) still loads, and a
// file naming a figure this program does not know loads without it.
TEST(FigureRows, OlderAndNewerStateFilesLoad) {
    StateBytes v1;
    v1.u32(1);
    v1.u32(1);
    v1.u32(0x7F000002);           // 127.0.0.2
    v1.u64(0x027A10000002ULL);    // its MAC
    v1.text("VelmarQX");
    v1.u8(1 | 2 | 4 | 8);         // locked, data locked, C/N present, level in dBm
    v1.f64(12.3);                 // C/N
    v1.u64(static_cast<uint64_t>(-52));  // level
    v1.f64(1e-7);                 // error rate
    v1.u64(6);                    // uncorrectables a second
    v1.u64(123456);               // Ethernet packets out
    for (int i = 0; i < 3; ++i) v1.u64(14);  // Ethernet rates
    v1.u64(99);                   // DVB packets accepted
    v1.u64(8);                    // uncorrectable packets
    v1.f64(1700000000.0);         // last seen
    v1.u64(3);                    // packets
    v1.u8(0);                     // no history
    monitor::Fleet old;
    std::string error;
    ASSERT_TRUE(old.restore(v1.sealed(), 1000, 1700000001.0, error)) << error;
    ASSERT_EQ(old.snapshots().size(), 1u);
    const monitor::Snapshot a = old.snapshots()[0];
    EXPECT_TRUE(a.locked());
    EXPECT_EQ(a.cnDb(), 12.3);
    EXPECT_EQ(a.get("level_dbm"), -52.0);
    EXPECT_FALSE(a.get("level_percent").has_value());
    EXPECT_EQ(a.uncorrectablesPerS(), 6);
    EXPECT_EQ(a.get("eth_out_total"), 123456.0);
    EXPECT_EQ(a.get("uncorrectable_total"), 8.0);
    EXPECT_EQ(a.packets, 3u);

    StateBytes v2;
    v2.u32(2);
    v2.u32(1);
    v2.u32(0x7F000003);
    v2.u64(0x027A10000003ULL);
    v2.text("Kalvo");
    v2.f64(1700000000.0);
    v2.u64(1);
    v2.u8(3);
    v2.text("cn_db");
    v2.f64(9.5);
    v2.text("a_figure_of_a_later_version");
    v2.f64(7);
    v2.text("locked");
    v2.f64(1);
    v2.u8(0);
    monitor::Fleet newer;
    ASSERT_TRUE(newer.restore(v2.sealed(), 1000, 1700000001.0, error)) << error;
    ASSERT_EQ(newer.snapshots().size(), 1u);
    const monitor::Snapshot b = newer.snapshots()[0];
    EXPECT_EQ(b.cnDb(), 9.5);
    EXPECT_TRUE(b.locked());
    EXPECT_FALSE(b.get("level_dbm").has_value());
}

// The registry's own rules: keys unique and usable as JSON fields and state
// keys, a metric name for every series, columns shared only by rows of one kind.
TEST(FigureRows, TheRowsAreSound) {
    const std::vector<Figure>& rows = figures::rows();
    std::set<std::string> keys, metrics;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Figure& f = rows[i];
        SCOPED_TRACE(f.key);
        EXPECT_TRUE(keys.insert(f.key).second) << "twice";
        EXPECT_EQ(figures::indexOf(f.key), i);
        EXPECT_EQ(std::string(f.key).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos);
        EXPECT_NE(std::string(f.help), "");
        EXPECT_EQ(f.origin == figures::Origin::Status, f.derive != nullptr);
        if (f.metric.name != nullptr) {
            EXPECT_TRUE(metrics.insert(f.metric.name).second) << f.metric.name << " twice";
            EXPECT_TRUE(std::string(f.metric.type) == "gauge" || std::string(f.metric.type) == "counter");
        }
        for (size_t j = 0; j < i; ++j) {
            if (f.page.key != nullptr && rows[j].page.key != nullptr && std::string(f.page.key) == rows[j].page.key) {
                EXPECT_EQ(f.kind, rows[j].kind) << "shares page column " << f.page.key << " with " << rows[j].key;
            }
            if (f.table.title != nullptr && rows[j].table.title != nullptr &&
                std::string(f.table.title) == rows[j].table.title) {
                EXPECT_EQ(j + 1, i) << "a shared table column's rows follow each other";
            }
        }
    }
    EXPECT_EQ(figures::indexOf("no such figure"), rows.size());
}

}  // namespace
