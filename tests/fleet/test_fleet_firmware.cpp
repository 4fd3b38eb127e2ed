// talon-fleet firmware against talon-sim: many downloads at once through
// the one loader port, the version checked after the restart, the
// manifest checked before anything is sent, a canary that fails halting
// the rest, lost settings written back, an interrupted run resumed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

#include "fleet/FleetSite.h"

namespace {

using namespace fleettest;
using nlohmann::json;

// The environment of every run: the site's password, and the loader's
// pause after the last block cut to 10 ms.
const std::vector<std::string> kEnv = {"SITE_PW=" + kPassword, "TALON_TEST_FIRMWARE_PAUSE_MS=10"};

ProcessResult fleet(const Site& site, std::vector<std::string> args, std::vector<std::string> env = kEnv) {
    args.insert(args.begin(), "firmware");
    for (const char* a : {"--inventory", "inventory.yaml", "--manifest", "manifest.yaml"})
        args.push_back(a[0] == '-' ? a : site.path(a));
    return runProcess(TALON_FLEET_BIN, args, "", 180000, env);
}

std::string ipOf(int i) { return "127.0.0." + std::to_string(i + 2); }

// Receiver i of the scenario: a Kalvo (even) or a VelmarE (odd) at DSP
// 2.1, its loader writing to image-i.bin, with `firmware` fields added.
std::string receiver(const Site& site, int i, const std::string& model, const std::string& firmware = "") {
    return R"({"model": ")" + model + R"(", "ip": ")" + ipOf(i) + R"(", "password": ")" + kPassword +
           R"(", "dsp": 33, "rf": {"lband": 12000, "lo": 9750}, "firmware": {"image": ")" +
           site.path("image-" + std::to_string(i) + ".bin") + "\"" + firmware + "}}";
}

std::string modelOf(int i) { return i % 2 == 0 ? "Kalvo" : "VelmarE"; }

// Hosts rx-0.. at the receivers' addresses, with their models.
void writeInventory(const Site& site, const std::vector<std::string>& models) {
    std::string text = "all:\n  vars: {password_env: SITE_PW}\n  hosts:\n";
    for (size_t i = 0; i < models.size(); ++i)
        text += "    rx-" + std::to_string(i) + ": {address: " + ipOf(static_cast<int>(i)) + ", model: " + models[i] + "}\n";
    site.write("inventory.yaml", text);
}

// An image of `size` bytes and a manifest giving it for Kalvo and VelmarE, version 2.2.
std::vector<uint8_t> writeManifest(const Site& site, size_t size = 5000) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    std::ofstream(site.path("fw-2.2.bin"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   static_cast<std::streamsize>(size));
    const std::string sum = runProcess("/usr/bin/sha256sum", {site.path("fw-2.2.bin")}).out.substr(0, 64);
    site.write("manifest.yaml", "images:\n  - file: fw-2.2.bin\n    sha256: " + sum +
                                    "\n    models: [Kalvo, VelmarE]\n    version: \"2.2\"\n");
    return bytes;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isLoaderOp(const std::string& op) {
    return op == "firmware_request" || op == "loader_connect" || op == "code_block" || op == "start_code";
}

// The receivers that got a loader datagram since journal line `from`.
std::set<std::string> loadedSince(SimProcess& sim, size_t from) {
    std::set<std::string> out;
    const std::vector<json> journal = sim.journal();
    for (size_t i = from; i < journal.size(); ++i)
        if (journal[i].value("dir", "") == "in" && isLoaderOp(journal[i].value("op", "")))
            out.insert(journal[i].value("receiver", ""));
    return out;
}

// Twenty receivers in one wave, each image whole, each at the new version;
// a VelmarQX of the selection is refused and gets nothing; a second run
// loads nobody.
TEST(FleetFirmware, ManyReceiversLoadAtOnceAndASecondRunLoadsNobody) {
    Site site;
    std::string scenario;
    std::vector<std::string> models;
    for (int i = 0; i < 20; ++i) {
        scenario += (i ? ",\n" : "") + receiver(site, i, modelOf(i));
        models.push_back(modelOf(i));
    }
    scenario += ",\n" + receiver(site, 20, "VelmarQX");
    models.push_back("VelmarQX");
    e2e::ScenarioSim sim(scenario);
    ASSERT_TRUE(sim.ready());
    writeInventory(site, models);
    const std::vector<uint8_t> image = writeManifest(site);

    // The pause after the last block at 3 s: every download is seen under
    // way before the first ends, however slowly the workers start.
    ProcessResult first = fleet(site, {"--parallel", "21", "--canary", "0", "--json"},
                                {"SITE_PW=" + kPassword, "TALON_TEST_FIRMWARE_PAUSE_MS=3000"});
    const std::vector<json> out = lines(first.out);
    EXPECT_EQ(first.status, 4) << first.out << first.err;  // the VelmarQX refused
    for (int i = 0; i < 20; ++i) {
        const json r = byName(out, "rx-" + std::to_string(i));
        EXPECT_EQ(r.value("status", ""), "changed") << r.dump();
        EXPECT_EQ(r["firmware"], json({{"before", "2.1"}, {"after", "2.2"}, {"image", "fw-2.2.bin"}})) << r.dump();
        EXPECT_EQ(readBytes(site.path("image-" + std::to_string(i) + ".bin")), image) << i;
    }
    const json refused = byName(out, "rx-20");
    EXPECT_EQ(refused.value("status", ""), "refused");
    EXPECT_EQ(refused.value("error", ""), "a VelmarQX loads no firmware over the network");
    // One wave: every receiver's download began before the first one restarted.
    long long lastFirstBlock = 0, firstRestart = -1;
    std::set<std::string> started;
    for (const json& j : sim.sim().journal()) {
        if (j.value("event", "") == "restarting" && firstRestart < 0) firstRestart = j.value("t", 0LL);
        if (j.value("op", "") == "code_block" && started.insert(j.value("receiver", "")).second)
            lastFirstBlock = j.value("t", 0LL);
    }
    EXPECT_EQ(started.size(), 20u);
    EXPECT_LE(lastFirstBlock, firstRestart);
    EXPECT_EQ(loadedSince(sim.sim(), 0).count(ipOf(20)), 0u);
    // Each change settled and recorded: the run journal holds nothing of it.
    EXPECT_EQ(runProcess("/usr/bin/find", {site.path("backups/.git/talon-fleet-journal"), "-type", "f"}).out, "");

    const size_t mark = sim.sim().journal().size();
    ProcessResult second = fleet(site, {"--parallel", "21", "--json", "--limit", "!rx-20"});
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(lines(second.out).back()["summary"].value("ok", 0), 20) << second.out;
    EXPECT_TRUE(loadedSince(sim.sim(), mark).empty());
}

// What goes wrong, said in the receiver's line: the loader's own words for
// a failed block (and the canary halts the rest, which get nothing), the
// version a receiver that restarted into the old image reports, and lost
// settings written back.
TEST(FleetFirmware, FailuresAreSaidAndLostSettingsComeBack) {
    struct Case {
        const char* name;
        const char* firmware;  // the first receiver's faults
        const char* status;
        const char* error;
        const char* note;  // a note its line carries, or ""
        bool restHalted;
        size_t imageBytes;
    } cases[] = {
        {"a failed block", R"(, "fail_at_block": 2, "fail_code": 8004)", "failed", "Download failed: 8004", "", true,
         5000},
        {"the old version", R"(, "restart_old_version": true)", "failed", "still reports 2.1 after the restart", "",
         true, 5000},
        {"lost settings", R"(, "lose_config": true)", "changed", "", "settings lost in the restart written back: ",
         false, 5000},
        // Whole blocks to a loader that takes the closing empty block as one more.
        {"no end confirmed", R"(, "ends_on_empty": false)", "failed",
         "the receiver accepted every block but never confirmed the end of the image; it did not load it", "", true,
         2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        e2e::ScenarioSim sim(receiver(site, 0, "Kalvo", c.firmware) + ",\n" + receiver(site, 1, "Kalvo") + ",\n" +
                             receiver(site, 2, "Kalvo"));
        ASSERT_TRUE(sim.ready());
        writeInventory(site, {"Kalvo", "Kalvo", "Kalvo"});
        writeManifest(site, c.imageBytes);
        ProcessResult r = fleet(site, {"--json"});
        const std::vector<json> out = lines(r.out);
        const json first = byName(out, "rx-0");
        EXPECT_EQ(first.value("status", ""), c.status) << r.out << r.err;
        EXPECT_EQ(first.value("error", ""), c.error);
        if (*c.note) {
            const std::string notes = first.contains("notes") ? first["notes"].dump() : "";
            EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
            // The receiver holds its tuning again.
            EXPECT_EQ(sim.sim().state(ipOf(0))["rf"].value("lband", 0), 12000);
        }
        const std::set<std::string> loaded = loadedSince(sim.sim(), 0);
        for (const char* other : {"rx-1", "rx-2"}) {
            const json j = byName(out, other);
            EXPECT_EQ(j.value("status", ""), c.restHalted ? "not_attempted" : "changed") << j.dump();
        }
        EXPECT_EQ(loaded.count(ipOf(1)) + loaded.count(ipOf(2)), c.restHalted ? 0u : 2u);
    }
}

// A manifest that cannot be used is refused with its file and line, and
// nothing at all is sent.
TEST(FleetFirmware, AManifestIsCheckedBeforeAnythingIsSent) {
    Site site;
    e2e::ScenarioSim sim(receiver(site, 0, "Kalvo"));
    ASSERT_TRUE(sim.ready());
    writeInventory(site, {"Kalvo"});
    writeManifest(site);
    const std::string good = site.read("manifest.yaml");
    const std::string sum = good.substr(good.find("sha256: ") + 8, 64);
    const std::string wrongSum = std::string(64, '0');
    std::vector<uint8_t> large(100000, 1);
    std::ofstream(site.path("large.bin"), std::ios::binary).write(reinterpret_cast<const char*>(large.data()), 100000);
    const std::string largeSum = runProcess("/usr/bin/sha256sum", {site.path("large.bin")}).out.substr(0, 64);
    const std::string manifest = site.path("manifest.yaml");
    struct Case {
        std::string text, error;
    } cases[] = {
        {"images:\n  - file: fw-2.2.bin\n    sha256: " + wrongSum + "\n    models: [Kalvo]\n    version: \"2.2\"\n",
         manifest + ":3: fw-2.2.bin does not have this sha256 (it has " + sum + ")"},
        {"images:\n  - file: gone.bin\n    sha256: " + sum + "\n    models: [Kalvo]\n    version: \"2.2\"\n",
         manifest + ":2: " + site.path("gone.bin") + ": No such file or directory"},
        {"images:\n  - file: large.bin\n    sha256: " + largeSum + "\n    models: [Kalvo]\n    version: \"2.2\"\n",
         manifest + ":2: " + site.path("large.bin") + " is larger than 99999 bytes (100000 bytes)"},
        {"images:\n  - file: fw-2.2.bin\n    sha256: " + sum + "\n    models: [Kalvo, VelmarQX]\n    version: \"2.2\"\n",
         manifest + ":4: VelmarQX loads no firmware over the network"},
        {"images:\n  - file: fw-2.2.bin\n    models: [Kalvo]\n    version: \"2.2\"\n",
         manifest + ":2: the image has no sha256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        site.write("manifest.yaml", c.text);
        ProcessResult r = fleet(site, {});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "talon-fleet: " + c.error + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(sim.sim().journal().empty());
}

// Outside --window nothing is started, and nothing sent.
TEST(FleetFirmware, NothingStartsOutsideTheWindow) {
    Site site;
    e2e::ScenarioSim sim(receiver(site, 0, "Kalvo"));
    ASSERT_TRUE(sim.ready());
    writeInventory(site, {"Kalvo"});
    writeManifest(site);
    // From two to three hours from now, local time.
    const std::time_t now = std::time(nullptr);
    std::tm from{}, to{};
    const std::time_t a = now + 7200, b = now + 10800;
    localtime_r(&a, &from);
    localtime_r(&b, &to);
    char window[16];
    std::snprintf(window, sizeof window, "%02d:%02d-%02d:%02d", from.tm_hour, from.tm_min, to.tm_hour, to.tm_min);
    ProcessResult r = fleet(site, {"--json", "--window", window});
    const json line = byName(lines(r.out), "rx-0");
    EXPECT_EQ(line.value("status", ""), "not_attempted") << r.out << r.err;
    EXPECT_EQ(line.value("error", ""), std::string("outside the window ") + window);
    EXPECT_TRUE(sim.sim().journal().empty());
    EXPECT_EQ(fleet(site, {"--window", "25:00-03:00"}).err,
              "talon-fleet: bad --window '25:00-03:00' (HH:MM-HH:MM, two different times)\n");
}

// SIGINT in the middle of a rollout: the receivers under way finish, the
// rest are not started; the same command again loads only those, so that
// every receiver is loaded exactly once. One receiver a batch: a receiver
// waiting for its restart gives its slot to the next, so within one batch
// how many have started by the signal would depend on timing.
TEST(FleetFirmware, AnInterruptedRunIsResumedLoadingNobodyTwice) {
    Site site;
    std::string scenario;
    for (int i = 0; i < 4; ++i) scenario += (i ? ",\n" : "") + receiver(site, i, "Kalvo", R"(, "restart_s": 2)");
    e2e::ScenarioSim sim(scenario);
    ASSERT_TRUE(sim.ready());
    writeInventory(site, {"Kalvo", "Kalvo", "Kalvo", "Kalvo"});
    writeManifest(site);
    std::vector<std::string> args = {"firmware", "--parallel", "1", "--canary", "0", "--batch", "1", "--inventory",
                                     site.path("inventory.yaml"), "--manifest", site.path("manifest.yaml")};
    {
        BackgroundProcess run(TALON_FLEET_BIN, args, kEnv);
        bool restarting = false;
        for (int i = 0; i < 300 && !restarting; ++i) {
            for (const json& j : sim.sim().journal()) restarting = restarting || j.value("event", "") == "restarting";
            if (!restarting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(restarting);
        ::kill(run.pid(), SIGINT);
        EXPECT_EQ(run.stop(0, 60000) & 16, 16) << run.out() << run.err();
    }
    ProcessResult again = runProcess(TALON_FLEET_BIN, args, "", 180000, kEnv);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sim.sim().state(ipOf(i))["firmware"].value("loaded", 0), 1) << ipOf(i) << again.out;
}

}  // namespace
