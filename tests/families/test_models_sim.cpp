// The TovikE and a legacy receiver against talon-sim: the TovikE's exchanges
// as the journal shows them, and nothing ever sent to a legacy receiver.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <memory>

#include "discovery/ReceiverFactory.h"
#include "families/SimLogin.h"
#include "link/Settings.h"
#include "support/SimProcess.h"

namespace {

using nlohmann::json;

// Follows a TovikE through login, table writes, an address move and a password change, checking
// each command in the simulator's journal, then calls the operations of a legacy receiver and
// checks that nothing arrives. The journal filter keeps incoming entries of one operation that
// were not ignored, so a count of 1 means one accepted command since the simulator started. The
// steps of the first test build on each other: the last login goes to the address set by the
// earlier move.
std::vector<json> received(SimProcess& sim, const std::string& op) {
    std::vector<json> found;
    for (const json& l : sim.journal())
        if (l.value("dir", "") == "in" && l.value("op", "") == op && !l.contains("ignored")) found.push_back(l);
    return found;
}

TEST(TovikESim, LoginTablesNetworkAndPassword) {
    SimProcess sim({"--receiver", "model=TovikE,ip=127.0.0.2,password=pw"});
    ASSERT_TRUE(sim.ready());
    // Seeded before the login, after which the values are expected in the object. 0x2064 is bit 13
    // plus PID 100; 0x0065 is PID 101 without the bit.
    ASSERT_TRUE(sim.set("127.0.0.2", {{"tables", {{"pids", {{{"word", 0x2064}}, {{"word", 0x0065}}}}}}}));
    EXPECT_EQ(logIn("127.0.0.2", "wrong", false), nullptr);
    auto r = logIn("127.0.0.2", "pw");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getIndexedParameter(PID, 0, CURRENT_SET)->getM_value(), "100");
    EXPECT_EQ(r->getIndexedParameter(PID, 1, CURRENT_SET)->getM_value(), "101");  // bit 13 clear: still the PID
    // A row that was not seeded reads as 8191, the value of a free row.
    EXPECT_EQ(r->getIndexedParameter(PID, 2, PENDING_SET)->getM_value(), "8191");

    r->setIndexedParameter(PID, 0, "8191");
    r->setIndexedParameter(PID, 2, "300");
    r->setParameter(LBAND_FREQUENCY, "1100");
    r->setParameter(HI_VOLTAGE_SWITCH, "1");
    ASSERT_TRUE(r->apply(ALL_PARAMETERS));
    auto pids = received(sim, "pid_write");
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(pids[0]["length"], 56);
    EXPECT_EQ(pids[0]["decoded"]["words"][0], 0x1FFF);
    // The write carries the whole table, so row 1 goes out although it was not changed, now with
    // bit 13: 0x2000 | 101 = 0x2065. The freed row 0 goes out without the bit.
    EXPECT_EQ(pids[0]["decoded"]["words"][1], 0x2065);
    EXPECT_EQ(pids[0]["decoded"]["words"][2], 0x2000 | 300);
    auto rf = received(sim, "rf_write");
    ASSERT_EQ(rf.size(), 1u);
    // Sent in units of 100 kHz, so 1100 becomes 11000.
    EXPECT_EQ(rf[0]["decoded"]["lband"], 11000);
    EXPECT_EQ(rf[0]["decoded"]["byte5"], 8);
    EXPECT_EQ(rf[0]["decoded"]["hi_voltage"], 1);
    EXPECT_FALSE(r->isModified(PID));

    // The network command of its own layout moves the receiver.
    r->setParameter(RECEIVER_IP, "127.0.0.7");
    r->setParameter(UNICAST_STATUS_IP, "127.0.0.1");
    r->setParameter(UNICAST_STATUS_PORT, "8309");
    ASSERT_TRUE(r->apply(ALL_PARAMETERS));
    auto net = received(sim, "network_write");
    ASSERT_EQ(net.size(), 1u);
    EXPECT_EQ(net[0]["length"], 48);
    EXPECT_EQ(net[0]["decoded"]["ip"], "127.0.0.7");
    EXPECT_EQ(net[0]["decoded"]["unicast_ip"], "127.0.0.1");
    EXPECT_EQ(net[0]["decoded"]["unicast_port"], 8309);
    EXPECT_TRUE(r->connected(1000));

    // The 36-byte password change, then a login with the new password.
    char fresh[] = "newpass";
    // A copy is passed, so the shared key in the settings stays as it is whatever the call does
    // with its buffer.
    unsigned char key[16];
    std::memcpy(key, settings::get().sharedKey, 16);
    EXPECT_TRUE(r->changePassword(fresh, key));
    auto change = received(sim, "password_change");
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0]["length"], 36);
    EXPECT_NE(logIn("127.0.0.7", "newpass", false), nullptr);
    EXPECT_TRUE(r->reset());
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds. These are
// the same on each call, so only the difference between two counts means anything.
int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

TEST(LegacySim, NothingIsSentAndNoSocketIsOpened) {
    SimProcess sim({"--receiver", "model=TovikH,ip=127.0.0.2,broadcast=6516"});
    ASSERT_TRUE(sim.ready());
    // The object the listing builds from its broadcast.
    unsigned char packet[STATUS_PACKET_SIZE] = {};
    packet[32] = 0x34;
    const uint8_t mac[6] = {0x02, 0x7a, 0x10, 0x00, 0x00, 0x01};
    std::memcpy(packet + 48, mac, 6);
    ReceiverFactory factory;
    // Just the first 64 bytes are offered; the model byte at 32 and the MAC at 48 to 53 lie within
    // them.
    std::unique_ptr<Receiver> r(factory.Create(StatusPacket(packet, 64), "127.0.0.2", 6516));
    ASSERT_NE(r, nullptr);
    // Taken once the simulator and the receiver exist, so what they hold open is already counted.
    const int before = openDescriptors();
    unsigned char key[16] = {};
    char password[] = "x";
    // Repeated so that even one descriptor lost per round would raise the count by 50.
    for (int i = 0; i < 50; ++i) {
        TARSIN_ERRORS error;
        EXPECT_FALSE(r->connected(10));
        EXPECT_FALSE(r->connect(10, error, false));
        EXPECT_FALSE(r->apply(ALL_PARAMETERS));
        EXPECT_FALSE(r->reset());
        EXPECT_FALSE(r->factoryReset());
        EXPECT_FALSE(r->readCurrentSettings());
        EXPECT_FALSE(r->readStreamInfo());
        EXPECT_FALSE(r->changePassword(password, key));
        EXPECT_FALSE(r->getStatus());
        EXPECT_TRUE(r->login("x"));
    }
    // Counted before disconnect, which could otherwise close a socket and hide that it had been
    // opened.
    EXPECT_EQ(openDescriptors(), before);
    r->disconnect();
    for (const json& l : sim.journal()) EXPECT_NE(l.value("dir", ""), "in") << l.dump();
}

}  // namespace
