// The video receivers against talon-sim: the program guide from real
// service description sections, the video program table and its writer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "families/SimLogin.h"
#include "families/Video.h"
#include "link/Settings.h"
#include "support/SharedData.h"
#include "support/SimProcess.h"

namespace {

using nlohmann::json;

// Writes a scenario with one receiver and returns its path. The process id and the counter keep
// paths apart between parallel test processes and between calls in one process. The stream is a
// temporary, so it is flushed and closed at the end of its statement, before a simulator is given
// the path. The caller removes the file.
std::string scenarioFile(const json& receiver) {
    static int counter = 0;
    std::string path = ::testing::TempDir() + "talon-video-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".json";
    std::ofstream(path) << json{{"receivers", {receiver}}}.dump();
    return path;
}

// Entries of `more` replace defaults of the same key whole, since update() does not merge nested
// objects.
json videoReceiver(const char* model, const json& more = json::object()) {
    json r = {{"model", model}, {"ip", "127.0.0.2"}, {"password", "pw"}};
    r.update(more);
    return r;
}

// Counts from the start of the simulator, so requests made during login are included. Entries
// without a "dir" or "op" are passed over because value() falls back to an empty string.
int requests(SimProcess& sim, const std::string& op) {
    int n = 0;
    for (const json& l : sim.journal())
        if (l.value("dir", "") == "in" && l.value("op", "") == op) ++n;
    return n;
}

std::string guideName(Receiver& r, int row) {
    return r.getIndexedParameter(PROGRAM_GUIDE_PROGRAM_NAME, row, CURRENT_SET)->getM_value();
}

TEST(VideoSim, GuideFromTheFiveRealSections) {
    json sections = json::array(), expected = json::array();
    for (int n = 1; n <= 5; ++n) {
        // The decoded file of each section supplies the expected services. They are appended in
        // section order, so guide row i must hold the i-th service counted across all five
        // sections.
        std::string hex = readSharedData("sdt/sdt-" + std::to_string(n) + ".hex");
        std::string decoded = readSharedData("sdt/sdt-" + std::to_string(n) + ".json");
        if (hex.empty() || decoded.empty()) GTEST_SKIP() << "shared test data not found at " << sharedDataPath("sdt");
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
        sections.push_back(hex);
        json section = json::parse(decoded);
        for (const json& s : section["services"]) expected.push_back(s);
    }
    // The two table entries carry only program numbers, so the names expected for rows 0 and 1
    // further down have to be found through the guide.
    std::string path = scenarioFile(videoReceiver(
        "VelmarHQ", {{"guide", {{"sections", sections}}},
                     {"tables", {{"vprograms", {{"entries", {{{"program", 770}}, {{"program", 1031}}}}}}}}}));
    SimProcess sim({"--scenario", path});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "pw");
    ASSERT_NE(r, nullptr);
    // Nothing has been asked for since login, so login itself read the guide, with one request for
    // each section.
    EXPECT_EQ(requests(sim, "program_names"), 5);
    // Checked before the loop, which would otherwise prove less if the shared files decoded to
    // fewer services.
    ASSERT_EQ(expected.size(), 35u);
    for (size_t i = 0; i < expected.size(); ++i) {
        const json& s = expected[i];
        std::string provider = s["provider_name"], service = s["service_name"];
        // For example, provider "CNH", service "CANAL+ CINEMA" and free_CA_mode 1 give "CNH -
        // CANAL+ CINEMA (CA)".
        std::string name = provider + " - " + service + (s["free_CA_mode"] == 1 ? " (CA)" : "");
        bool ascii = true;
        // A name is compared only if each byte lies in 0x20 to 0x7E. An accented letter in UTF-8,
        // such as C3 A9, clears the flag, and then only the program number of that row is checked.
        for (unsigned char c : name) ascii = ascii && c >= 0x20 && c < 0x7F;
        EXPECT_EQ(r->getIndexedParameter(PROGRAM_GUIDE_PROGRAM_NUMBER, static_cast<int>(i), CURRENT_SET)->asLong(),
                  s["service_id"]);
        if (ascii) {
            EXPECT_EQ(guideName(*r, static_cast<int>(i)), name) << i;
        }
    }
    EXPECT_EQ(guideName(*r, static_cast<int>(expected.size())), "");  // the rest of the guide is empty
    EXPECT_EQ(r->getIndexedParameter(PROGRAM_NAME, 0, CURRENT_SET)->getM_value(), "CNH - CANAL+ CINEMA (CA)");
    EXPECT_EQ(r->getIndexedParameter(PROGRAM_NAME, 1, CURRENT_SET)->getM_value(), "Multi4 - Arte");
    // The CAM state of byte 99.
    r->getStatus();
    r->updateStatus();
    EXPECT_EQ(r->getParameter(CAM_STATUS, CURRENT_SET)->getM_value(), "7");
    std::remove(path.c_str());
}

TEST(VideoSim, MoreServicesThanTheGuideHolds) {
    json services = json::array();
    // Ten services more than the guide's 300 rows. Service i belongs in row i - 1, and odd numbers
    // are marked as scrambled, so S1 gets the "(CA)" suffix and S300 does not.
    for (int i = 1; i <= 310; ++i)
        services.push_back({{"number", i}, {"provider", "P"}, {"name", "S" + std::to_string(i)}, {"free_ca", i % 2}});
    std::string path = scenarioFile(videoReceiver(
        "VelmarH", {{"guide", {{"services", services}}},
                    {"tables", {{"vprograms", {{"entries", {{{"program", 305}}}}}}}}}));
    SimProcess sim({"--scenario", path});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "pw");
    ASSERT_NE(r, nullptr);
    EXPECT_GT(requests(sim, "program_names"), 1);
    EXPECT_EQ(guideName(*r, 0), "P - S1 (CA)");
    EXPECT_EQ(guideName(*r, 299), "P - S300");
    // Valid rows are 0 to 299. Row 300 yields the very object that empty() returns.
    EXPECT_EQ(r->getIndexedParameter(PROGRAM_GUIDE_PROGRAM_NAME, 300, CURRENT_SET), r->empty());
    // Program 305 lies beyond the last guide row but still gets its name, so naming the program
    // table must not depend on the rows the guide has room for.
    EXPECT_EQ(r->getIndexedParameter(PROGRAM_NAME, 0, CURRENT_SET)->getM_value(), "P - S305 (CA)");
    std::remove(path.c_str());
}

TEST(VideoSim, AReceiverClaimingEndlessSectionsIsAskedABoundedNumberOfTimes) {
    // One real service, but 65535 announced: a reader that trusted the announcement would keep
    // asking.
    std::string path = scenarioFile(videoReceiver(
        "VelmarH", {{"guide", {{"services", {{{"number", 1}, {"provider", "P"}, {"name", "N"}}}}, {"announce", 65535}}}}));
    SimProcess sim({"--scenario", path});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "pw");
    ASSERT_NE(r, nullptr);
    // Equality checks both sides: reading stops at the limit, and not earlier. Login still
    // succeeds and the service that did arrive is kept.
    EXPECT_EQ(requests(sim, "program_names"), static_cast<int>(VideoReceiver::kMaxSections));
    EXPECT_EQ(guideName(*r, 0), "P - N");
    std::remove(path.c_str());
}

TEST(VideoSim, ForwardingModesProgramsAndTheApplyOrder) {
    std::string path = scenarioFile(videoReceiver(
        "VelmarH", {{"tables", {{"streams", {{{"program", 9}, {"pmt_pid", 256},
                                             {"audio", {{{"pid", 301}, {"language", "eng"}, {"type", 1}}}}}}}}}}));
    SimProcess sim({"--scenario", path});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "pw");
    ASSERT_NE(r, nullptr);
    // readVProgramList() is called through this type. The cast to a reference throws if login
    // produced another kind of receiver.
    auto& v = dynamic_cast<VideoReceiver&>(*r);

    // Both flags on give mode 1, forwarding all without nulls gives 2, and without forwarding all
    // the mode is 0. In the last row the nulls flag is staged as "1" but must read back as "0", as
    // mode 0 has no place for it.
    struct Mode {
        const char* all;
        const char* nulls;
        int mode;
    } modes[] = {{"1", "1", 1}, {"1", "0", 2}, {"0", "1", 0}};
    for (const Mode& m : modes) {
        r->setParameter(FORWARD_ALL_FLAG, m.all);
        r->setParameter(FORWARD_NULLS_FLAG, m.nulls);
        // The destination is staged for mode 0 as well, where the table must nevertheless hold
        // 0.0.0.0.
        r->setParameter(STREAM_DESTINATION_IP, "239.9.9.9");
        r->setParameter(STREAM_DESTINATION_PORT, "1234");
        ASSERT_TRUE(r->apply(ALL_PARAMETERS));
        json table = sim.state("127.0.0.2")["tables"]["vprograms"];
        EXPECT_EQ(table["mode"], m.mode);
        EXPECT_EQ(table["ip"], m.mode == 0 ? "0.0.0.0" : "239.9.9.9");
        // Reads the table back, so the flags checked next are derived from the receiver's mode and
        // not left over from staging.
        ASSERT_TRUE(v.readVProgramList());
        EXPECT_EQ(r->getParameter(FORWARD_ALL_FLAG, CURRENT_SET)->getM_value(), m.mode == 0 ? "0" : "1");
        EXPECT_EQ(r->getParameter(FORWARD_NULLS_FLAG, CURRENT_SET)->getM_value(), m.mode == 1 ? "1" : "0");
    }

    // One change in each group: the program table first, the network last.
    r->setIndexedParameter(VPROGRAM_NUMBER, 0, "9");
    r->setIndexedParameter(VPROGRAM_DESTINATION_IP, 0, "239.1.1.1");
    r->setIndexedParameter(VPROGRAM_DESTINATION_PORT, 0, "5000");
    r->setIndexedParameter(VPROGRAM_DESTINATION_IP, 1, "not.an.address");
    r->setParameter(LBAND_FREQUENCY, "1300");
    r->setParameter(DEFAULT_GATEWAY_IP, "127.0.0.9");
    ASSERT_TRUE(r->apply(ALL_PARAMETERS));
    std::vector<std::string> order;
    for (const json& l : sim.journal()) {
        std::string op = l.value("op", "");
        if (l.value("dir", "") == "in" && (op == "vprogram_write" || op == "rf_write" || op == "network_write"))
            order.push_back(op);
    }
    // The journal also holds the writes of the three mode changes above, so only the last three
    // entries belong to this apply. The size check keeps end() - 3 inside the vector.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
              (std::vector<std::string>{"vprogram_write", "rf_write", "network_write"}));
    json entries = sim.state("127.0.0.2")["tables"]["vprograms"]["entries"];
    EXPECT_EQ(entries[0], (json{{"program", 9}, {"ip", "239.1.1.1"}, {"port", 5000}}));
    EXPECT_EQ(entries[1]["ip"], "0.0.0.0");  // not an address: sent as 0.0.0.0
    EXPECT_EQ(r->getIndexedParameter(VPROGRAM_NUMBER, 0, CURRENT_SET)->getM_value(), "9");
    EXPECT_FALSE(r->isModified(VPROGRAM_NUMBER));

    // Stream information of entry 0, with its three-letter audio language.
    ASSERT_TRUE(r->readStreamInfo());
    EXPECT_EQ(r->getIndexedParameter(PMT_PID, 0, CURRENT_SET)->getM_value(), "256");
    EXPECT_EQ(r->getDblIndexedParameter(AUDIO_PID_LANGUAGE, 0, 0, CURRENT_SET)->getM_value(), "eng");

    // A write the receiver does not acknowledge keeps the change pending.
    ASSERT_TRUE(sim.set("127.0.0.2", {{"faults", {{"ignore_writes", 4}}}}));
    r->setIndexedParameter(VPROGRAM_NUMBER, 3, "77");
    EXPECT_FALSE(r->apply(ALL_PARAMETERS));
    EXPECT_TRUE(r->isModified(VPROGRAM_NUMBER));
    EXPECT_EQ(r->getIndexedParameter(VPROGRAM_NUMBER, 3, PENDING_SET)->getM_value(), "77");
    EXPECT_EQ(sim.state("127.0.0.2")["tables"]["vprograms"]["entries"][3]["program"], 0);
    // Nothing is staged again: this apply sends the 77 that stayed pending after the failure.
    ASSERT_TRUE(r->apply(ALL_PARAMETERS));
    EXPECT_EQ(sim.state("127.0.0.2")["tables"]["vprograms"]["entries"][3]["program"], 77);

    // Reset and factory reset carry their codes.
    EXPECT_TRUE(r->reset());
    EXPECT_TRUE(r->factoryReset());
    EXPECT_EQ(requests(sim, "factory_reset"), 1);
    std::remove(path.c_str());
}

TEST(VideoSim, WrongPasswordAndPasswordChange) {
    std::string path = scenarioFile(videoReceiver("VelmarHQ"));
    SimProcess sim({"--scenario", path});
    ASSERT_TRUE(sim.ready());
    EXPECT_EQ(logIn("127.0.0.2", "nope", false), nullptr);
    auto r = logIn("127.0.0.2", "pw");
    ASSERT_NE(r, nullptr);
    char newPassword[] = "fresh";
    unsigned char key[16];
    // The call works on a local copy of the 16-byte key, so the array in the settings is not
    // handed over.
    std::memcpy(key, settings::get().sharedKey, 16);
    EXPECT_TRUE(r->changePassword(newPassword, key));
    // A second login proves that the simulator took the new password, beyond what changePassword()
    // reports.
    EXPECT_NE(logIn("127.0.0.2", "fresh", false), nullptr);
    std::remove(path.c_str());
}

}  // namespace
