#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "link/Udp.h"
#include "discovery/ReceiverFactory.h"
#include "support/UdpPeer.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kVelmarQX = 0x73;
constexpr uint16_t kStatusPort = 6516;

// A VelmarQX status packet that reports the status port it is sent to, as a
// receiver's does (the Velmar layout carries it at 132).
std::vector<uint8_t> velmarStatus(uint8_t mark = 0) {
    auto p = statusPacket(424, kVelmarQX, 1);
    p[132] = kStatusPort >> 8;
    p[133] = kStatusPort & 0xFF;
    p[200] = mark;
    return p;
}

std::unique_ptr<Receiver> velmarAt(const std::string& address, int statusPort) {
    auto packet = statusPacket(STATUS_PACKET_SIZE, kVelmarQX, 1);
    ReceiverFactory f;
    return std::unique_ptr<Receiver>(f.Create(StatusPacket(packet.data(), packet.size()), address, statusPort));
}

// Sends this receiver's status packets to the status port every 50 ms until stopped.
struct Broadcaster {
    Broadcaster(const std::string& from, uint16_t port, std::vector<uint8_t> packet)
        : sender(from, {port}, std::move(packet), 50) {}
    PeriodicSender sender;
};

TEST(Transport, RepeatedReconnectsKeepTheDescriptorCount) {
    Broadcaster status("127.0.0.2", kStatusPort, velmarStatus());
    auto r = velmarAt("127.0.0.2", kStatusPort);
    TARSIN_ERRORS error = TARSIN_SOCKET_ERROR;
    ASSERT_TRUE(r->connect(4000, error, false));
    EXPECT_EQ(error, TARSIN_NO_ERROR);
    const int before = openDescriptorCount();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(r->connect(4000, error, false));
        ASSERT_TRUE(r->_connect(2000, error, PENDING_SET, false));
    }
    EXPECT_EQ(openDescriptorCount(), before);
    r->disconnect();
    // The status socket and the one configuration socket the connection used
    // (the others open when an exchange first needs them).
    EXPECT_EQ(openDescriptorCount(), before - 2);
    // A second object binds the same status port while the first is connected.
    ASSERT_TRUE(r->connect(4000, error, true));
    auto second = velmarAt("127.0.0.2", kStatusPort);
    EXPECT_TRUE(second->connect(4000, error, true));
    EXPECT_EQ(error, TARSIN_NO_ERROR);
}

// A socket on a port of the system's choosing never shares the port of a
// local service that allows address reuse (as a simulator on this host
// does): it would take that service's datagrams while it lives. The status
// socket of a receiver that names no status port is one.
TEST(Transport, APortOfTheSystemsChoosingIsNeverALocalServicesPort) {
    // Three ports to choose from in this network namespace, the first held
    // by the service.
    const char* range = "/proc/sys/net/ipv4/ip_local_port_range";
    std::string before;
    std::getline(std::ifstream(range), before);
    if (!(std::ofstream(range) << "40000 40002" << std::flush)) GTEST_SKIP() << "cannot set " << range;
    struct Restore {
        const char* path;
        std::string text;
        ~Restore() { std::ofstream(path) << text << std::flush; }
    } restore{range, before};
    UdpPeer service("0.0.0.0", 40000, true);
    ASSERT_TRUE(service.ok());
    for (int round = 0; round < 30; ++round) {
        auto r = velmarAt("127.0.0.2", 0);
        TARSIN_ERRORS error = TARSIN_NO_ERROR;
        r->connect(50, error, true);
        UdpPeer sender("127.0.0.1", 0, false);
        ASSERT_TRUE(sender.ok());
        sender.sendTo("127.0.0.1", 40000, {1, 2, 3});
        Datagram d;
        ASSERT_TRUE(service.receive(d, 1000)) << "round " << round << ": the datagram went to talon's socket";
        r->disconnect();
    }
}

TEST(Transport, GetStatusDiscardsQueuedPacketsAndRejectsOtherSenders) {
    auto r = velmarAt("127.0.0.2", kStatusPort);
    UdpPeer right("127.0.0.2", 0), wrong("127.0.0.3", 0);
    TARSIN_ERRORS error;
    {
        Broadcaster status("127.0.0.2", kStatusPort, velmarStatus());
        ASSERT_TRUE(r->connect(4000, error, true));
    }
    auto marked = [](uint8_t mark) { return velmarStatus(mark); };
    right.sendTo("127.0.0.1", kStatusPort, marked(1));  // queued before the call
    std::this_thread::sleep_for(100ms);
    std::thread script([&] {
        std::this_thread::sleep_for(300ms);
        wrong.sendTo("127.0.0.1", kStatusPort, marked(2));  // the right packet from another sender
        for (size_t cut : {size_t{34}, size_t{423}}) {     // from the right sender, cut short
            std::this_thread::sleep_for(100ms);
            auto packet = marked(5);
            packet.resize(cut);
            right.sendTo("127.0.0.1", kStatusPort, packet);
        }
        std::this_thread::sleep_for(300ms);
        right.sendTo("127.0.0.1", kStatusPort, marked(3));
    });
    EXPECT_TRUE(r->getStatus());
    script.join();
    EXPECT_EQ(r->lastStatusPacket()[200], 3);
    EXPECT_EQ(r->lastStatusLength(), 424);

    // Only a queued packet, then silence: no status after the whole window.
    right.sendTo("127.0.0.1", kStatusPort, marked(4));
    std::this_thread::sleep_for(100ms);
    long long start = udp::nowMs();
    EXPECT_FALSE(r->getStatus());
    EXPECT_GE(udp::nowMs() - start, 4000);
}

// A peer on a configuration port that answers each request with the reply the
// script gives for that request (empty: no answer), counting the requests.
class ConfigPeer {
public:
    ConfigPeer(uint16_t port, std::function<std::vector<uint8_t>(int, const Datagram&)> script)
        : peer_("127.0.0.2", port), thread_([this, script] {
              Datagram d;
              while (!stop_) {
                  if (!peer_.receive(d, 100)) continue;
                  int n = ++requests;
                  auto answer = script(n, d);
                  if (!answer.empty()) peer_.reply(d, answer);
              }
          }) {}
    ~ConfigPeer() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<int> requests{0};

private:
    UdpPeer peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A remote VelmarQX with its configuration sockets open, without a status.
std::unique_ptr<Receiver> connectedRemote() {
    auto packet = statusPacket(STATUS_PACKET_SIZE, kVelmarQX, 1);
    ReceiverFactory f;
    std::unique_ptr<Receiver> r(f.Create(StatusPacket(packet.data(), packet.size()), "127.0.0.2", 0));
    TARSIN_ERRORS error;
    EXPECT_TRUE(r->connect(200, error, false));
    return r;
}

TEST(Transport, GetConfigResendsOnAWrongLengthAtMostFourTimes) {
    auto r = connectedRemote();
    std::vector<uint8_t> request(88, 7), reply(88, 0);
    {
        ConfigPeer peer(6482, [](int, const Datagram&) { return std::vector<uint8_t>(87, 1); });
        EXPECT_FALSE(r->getConfig(0, request.data(), reply.data(), 88, 88));
        EXPECT_EQ(peer.requests, 4);
    }
    {
        ConfigPeer peer(6482, [](int n, const Datagram& d) {
            if (n < 3) return std::vector<uint8_t>(90, 1);
            EXPECT_EQ(d.data.size(), 88u);
            return std::vector<uint8_t>(88, 9);
        });
        EXPECT_TRUE(r->getConfig(0, request.data(), reply.data(), 88, 88));
        EXPECT_EQ(peer.requests, 3);
        EXPECT_EQ(reply[87], 9);
    }
    {
        // Expected size 0 takes a reply of any length.
        ConfigPeer peer(6482, [](int, const Datagram&) { return std::vector<uint8_t>(5, 4); });
        std::vector<uint8_t> big(STATUS_PACKET_SIZE, 0);
        EXPECT_TRUE(r->getConfig(0, request.data(), big.data(), 88, 0));
        EXPECT_EQ(big[4], 4);
        EXPECT_EQ(peer.requests, 1);
    }
}

TEST(Transport, SendConfigTakesAnyAcknowledgementOfTheCommandsLength) {
    auto r = connectedRemote();
    std::vector<uint8_t> command(30, 0x11);
    {
        ConfigPeer peer(6531, [](int, const Datagram&) { return std::vector<uint8_t>(30, 0xEE); });
        EXPECT_TRUE(r->sendConfig(4, command.data(), 30));
        EXPECT_EQ(peer.requests, 1);
    }
    {
        ConfigPeer peer(6531, [](int, const Datagram&) { return std::vector<uint8_t>(31, 0x11); });
        EXPECT_FALSE(r->sendConfig(4, command.data(), 30));
        EXPECT_EQ(peer.requests, 4);
    }
    // A silent receiver: four one-second attempts, then failure.
    UdpPeer silent("127.0.0.2", 6531);
    EXPECT_FALSE(r->sendConfig(4, command.data(), 30));
    int sends = 0;
    Datagram d;
    while (silent.receive(d, 0)) ++sends;
    EXPECT_EQ(sends, 4);
    // An index without a socket fails at once.
    EXPECT_FALSE(r->sendConfig(18, command.data(), 30));
}

TEST(Transport, ARemoteReceiverIsPolledNotListenedFor) {
    auto packet = statusPacket(STATUS_PACKET_SIZE, kVelmarQX, 1);
    ReceiverFactory f;
    std::unique_ptr<Receiver> r(f.Create(StatusPacket(packet.data(), packet.size()), "127.0.0.2", 0));
    ASSERT_TRUE(r->isRemote());
    // Replies of the wrong length, another MAC and another type byte are
    // refused; the fourth, right one is taken.
    ConfigPeer peer(8209, [](int n, const Datagram& d) {
        EXPECT_EQ(d.data, std::vector<uint8_t>({'G', 'G', 'H', 'H', 'I', 'I'}));
        switch (n) {
        case 1: return statusPacket(423, kVelmarQX, 1);
        case 2: return statusPacket(424, kVelmarQX, 2);
        case 3: return statusPacket(424, 0x72, 1);
        default: {
            auto p = statusPacket(424, kVelmarQX, 1);
            p[300] = 0x5A;
            return p;
        }
        }
    });
    // Connecting takes the first status by polling.
    TARSIN_ERRORS error;
    ASSERT_TRUE(r->connect(500, error, false));
    EXPECT_EQ(peer.requests, 4);
    EXPECT_EQ(r->lastStatusPacket()[300], 0x5A);
    EXPECT_EQ(r->lastStatusLength(), 424);
    EXPECT_EQ(r->lastStatusPacket()[424], 0);  // nothing stale beyond the datagram
    EXPECT_TRUE(r->getStatus());
    EXPECT_EQ(peer.requests, 5);
    EXPECT_TRUE(r->connected(500));
    EXPECT_EQ(peer.requests, 6);
}

TEST(Transport, ConnectReportsItsErrors) {
    TARSIN_ERRORS error = TARSIN_NO_ERROR;
    auto bad = velmarAt("not.an.address", kStatusPort);
    EXPECT_FALSE(bad->connect(100, error, false));
    EXPECT_EQ(error, TARSIN_CONNECT_ERROR);
    EXPECT_GE(bad->statusSocketDescriptor(), 0);  // the status socket stays bound
    EXPECT_EQ(bad->configSocket(0), -1);

    UdpPeer blocker("0.0.0.0", 9077, false);  // taken without address reuse
    ASSERT_TRUE(blocker.ok());
    auto blocked = velmarAt("127.0.0.2", 9077);
    EXPECT_FALSE(blocked->connect(100, error, false));
    EXPECT_EQ(error, TARSIN_CONNECT_ERROR);
}

TEST(Transport, HostileRepliesStayInsideTheBuffer) {
    auto r = connectedRemote();
    std::vector<uint8_t> request(26, 0);
    for (size_t length : {0u, 1u, 25u, 27u, 1500u}) {
        ConfigPeer peer(39319, [length](int, const Datagram&) { return std::vector<uint8_t>(length, 0xFF); });
        std::vector<uint8_t> reply(26 + 8, 0xAB);
        EXPECT_FALSE(r->getConfig(13, request.data(), reply.data(), 26, 26)) << length;
        for (size_t i = 26; i < reply.size(); ++i) EXPECT_EQ(reply[i], 0xAB) << "byte " << i << " overwritten";
    }
}

}  // namespace
