/*
 * Runs the receiver search over real UDP sockets, with simulated receivers and sources of noise on
 * different 127.0.0.x addresses. Periodic senders or background threads transmit while a Listing
 * runs the search in the test's own thread and keeps the result and the time it took. The search
 * listens on fixed ports, so copies of these tests running at once on one machine would disturb
 * each other. Each thread is joined before its test checks the outcome.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "discovery/ReceiverSearch.h"
#include "link/Udp.h"
#include "receiver/Receiver.h"
#include "support/UdpPeer.h"

namespace {

using namespace std::chrono_literals;

// A fake receiver broadcasting its status packet to some auto-detect ports
// every 100 ms for `forMs` milliseconds.
struct FakeReceiver {
    // Type byte 0x73 is the one listed as VelmarQ Xtra below; macLast becomes the last byte of the
    // MAC, which tells the receivers apart.
    FakeReceiver(const std::string& address, uint8_t macLast, std::vector<uint16_t> ports, int forMs = 8000)
        : sender(address, std::move(ports), statusPacket(424, 0x73, macLast), 100, forMs) {}
    PeriodicSender sender;
};

struct Listing {
    ReceiverList list;
    long long elapsedMs = 0;
    void run() {
        ReceiverSearch search;
        long long start = udp::nowMs();
        // The search reports success even when it lists nobody, so an empty result is judged by
        // the list's count.
        EXPECT_TRUE(search.discoverLocal(&list));
        elapsedMs = udp::nowMs() - start;
    }
    std::string value(int i, ReceiverParameter p) { return list.getReceiver(i)->getParameter(p, CURRENT_SET)->asString(); }
};

TEST(Discovery, ReceiversOnDifferentPortsAreListedWithTheirPorts) {
    FakeReceiver a("127.0.0.2", 1, {6516});
    FakeReceiver b("127.0.0.3", 2, {8309});
    Listing l;
    l.run();
    ASSERT_EQ(l.list.count(), 2);
    for (int i = 0; i < 2; ++i) {
        // The test does not rely on the order of the list: each entry is recognised by its
        // address.
        bool first = l.value(i, RECEIVER_IP) == "127.0.0.2";
        EXPECT_EQ(l.value(i, RECEIVER_MAC), first ? "02-7a-10-00-00-01" : "02-7a-10-00-00-02");
        EXPECT_EQ(l.value(i, BROADCAST_STATUS_PORT), first ? "6516" : "8309");
        EXPECT_EQ(l.value(i, DEVICE_TYPE), "VelmarQ Xtra");
        EXPECT_FALSE(l.list.getReceiver(i)->isRemote());
    }
    // The broadcasts go on for 8 s; discovery ends about 3 s after the last
    // new receiver, not when they stop.
    EXPECT_LT(l.elapsedMs, 6000);
}

TEST(Discovery, OneReceiverOnTwoPortsOnceTwoMacsBehindOneAddressTwice) {
    FakeReceiver a("127.0.0.2", 1, {6516, 8309});
    FakeReceiver b("127.0.0.2", 2, {17525});
    Listing l;
    l.run();
    // The MAC identifies a receiver: the first is heard on two ports but counts once, the second
    // shares its address but has a MAC of its own.
    ASSERT_EQ(l.list.count(), 2);
    EXPECT_NE(l.value(0, RECEIVER_MAC), l.value(1, RECEIVER_MAC));
    EXPECT_NE(l.list.findReceiver("02-7a-10-00-00-01", "127.0.0.2"), nullptr);
    EXPECT_NE(l.list.findReceiver("02-7a-10-00-00-02", ""), nullptr);
    EXPECT_EQ(l.list.findReceiver("02-7a-10-00-00-02", "127.0.0.3"), nullptr);
    EXPECT_NE(l.list.findReceiver("", "127.0.0.2"), nullptr);
}

TEST(Discovery, APortTakenWithoutReuseIsSkipped) {
    // Bound without address reuse, so the search cannot share port 6516 and has to go on with the
    // others.
    UdpPeer blocker("0.0.0.0", 6516, false);
    ASSERT_TRUE(blocker.ok());
    FakeReceiver a("127.0.0.2", 1, {6516, 13429}, 2000);
    Listing l;
    l.run();
    ASSERT_EQ(l.list.count(), 1);
    EXPECT_EQ(l.value(0, BROADCAST_STATUS_PORT), "13429");
    unsigned short port = 0;
    ReceiverSearch search;
    // With 6516 still held by the blocker, the next port of the table, 8309, is the first one
    // free.
    EXPECT_EQ(search.GetAvailablePort(port), 0);
    EXPECT_EQ(port, 8309);
}

TEST(Discovery, NoiseUnknownModelsAndCutPacketsListNothing) {
    UdpPeer noise("127.0.0.4", 0);
    std::thread t([&] {
        // The wait lets the search open its ports first; datagrams sent earlier would be lost and
        // prove nothing.
        std::this_thread::sleep_for(200ms);
        noise.sendTo("127.0.0.1", 9333, std::vector<uint8_t>(1500, 0x02));
        noise.sendTo("127.0.0.1", 9333, {});
        auto unknown = statusPacket(424, 0x35, 7);  // a maker's MAC, an unknown type byte
        noise.sendTo("127.0.0.1", 9333, unknown);
        auto cut = statusPacket(424, 0x73, 8);  // a known model, cut short of its layout
        cut.resize(200);
        noise.sendTo("127.0.0.1", 9333, cut);
    });
    Listing l;
    l.run();
    t.join();
    EXPECT_EQ(l.list.count(), 0);
}

// A status packet of a VelmarQX whose MAC ends in the two bytes of `n`.
std::vector<uint8_t> numberedStatus(int n) {
    auto packet = statusPacket(424, 0x73, 0);
    // High byte first: n = 300 gives a MAC ending in 01-2c.
    packet[38] = static_cast<uint8_t>(n >> 8);
    packet[39] = static_cast<uint8_t>(n);
    return packet;
}

TEST(Discovery, OneByteAndEmptyDatagramsDoNotBlindIt) {
    // Peers that send a byte, or nothing, every 100 ms; the receivers start
    // half a second into the listening.
    PeriodicSender noise("127.0.0.9", {6516, 8309}, {0x01}, 100, 7000);
    PeriodicSender empty("127.0.0.8", {6516, 8309}, {}, 100, 7000);
    std::atomic<bool> listed{false};
    std::thread receivers([&] {
        std::this_thread::sleep_for(500ms);
        FakeReceiver a("127.0.0.2", 1, {6516}, 7000);
        FakeReceiver b("127.0.0.3", 2, {8309}, 7000);
        // Keeps both receivers in scope until the listing is done, for about 10 s at most.
        for (int i = 0; i < 100 && !listed; ++i) std::this_thread::sleep_for(100ms);
    });
    Listing l;
    l.run();
    // Set before the join, which would otherwise wait for the receivers' loop to run out.
    listed = true;
    receivers.join();
    EXPECT_EQ(l.list.count(), 2);
    EXPECT_FALSE(l.list.truncated());
}

TEST(Discovery, AFloodOfMacsIsCut) {
    UdpPeer flood("127.0.0.5", 0);
    std::atomic<bool> done{false};
    std::thread t([&] {
        std::this_thread::sleep_for(100ms);
        // More MACs than the list holds, even when a loaded machine drops some.
        for (int n = 0; n < 4000 && !done; ++n) {
            flood.sendTo("127.0.0.1", 6516, numberedStatus(n));
            if (n % 4 == 3) std::this_thread::sleep_for(3ms);  // within the socket's buffer
        }
    });
    Listing l;
    l.run();
    done = true;
    t.join();
    EXPECT_EQ(l.list.count(), ReceiverSearch::kMaxReceivers);
    EXPECT_TRUE(l.list.truncated());
}

TEST(Discovery, ListeningEndsAtTheDeadline) {
    // A new receiver every 400 ms for longer than the deadline.
    UdpPeer trickle("127.0.0.6", 0);
    std::atomic<bool> stop{false};
    std::thread t([&] {
        for (int n = 0; n < 120 && !stop; ++n) {
            // Listening goes on for about 3 s after the last new receiver, so one every 400 ms
            // keeps it going until the deadline; 120 of them last 48 s.
            trickle.sendTo("127.0.0.1", 6516, numberedStatus(n));
            std::this_thread::sleep_for(400ms);
        }
    });
    Listing l;
    l.run();
    stop = true;
    t.join();
    EXPECT_GE(l.elapsedMs, ReceiverSearch::kDeadlineMs - 1000);
    EXPECT_LT(l.elapsedMs, ReceiverSearch::kDeadlineMs + 2000);
    EXPECT_GT(l.list.count(), 50);
}

TEST(Discovery, ProbeOfOneAddress) {
    ReceiverSearch search;
    // Nobody answers: null after the attempts.
    EXPECT_EQ(search.getRemote("127.0.0.2", 300, 2), nullptr);
    EXPECT_EQ(search.getRemote("999.1.1.1", 300, 2), nullptr);

    UdpPeer receiver("127.0.0.2", 8209);
    std::thread t([&] {
        Datagram d;
        int requests = 0;
        // Three seconds without a request end this loop, so the join below cannot wait forever.
        while (receiver.receive(d, 3000)) {
            ++requests;
            if (requests == 1) continue;  // the first request goes unanswered
            auto status = statusPacket(130, 0x90, 9, 4);
            if (requests == 2) status.resize(100);  // the second is answered with a cut packet
            receiver.reply(d, status);
            if (requests == 3) break;
        }
    });
    // Four attempts leave one to spare after silence, a cut reply and the complete one.
    std::unique_ptr<Receiver> r(search.getRemote("127.0.0.2", 500, 4));
    t.join();
    // Checked only after the join: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable ends the program.
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->isRemote());
    EXPECT_EQ(r->getParameter(DEVICE_TYPE, CURRENT_SET)->asString(), "Kalvo");
    EXPECT_EQ(r->getParameter(RECEIVER_IP, CURRENT_SET)->asString(), "127.0.0.2");
    EXPECT_EQ(r->getParameter(RECEIVER_MAC, CURRENT_SET)->asString(), "02-7a-10-00-00-09");
    // The answer came to a direct request, not on an auto-detect port, so no broadcast port is
    // recorded.
    EXPECT_FALSE(r->getParameter(BROADCAST_STATUS_PORT, CURRENT_SET)->isSet());
}

TEST(Discovery, AutoDetectPortTable) {
    const unsigned short ports[10] = {6516, 8309, 8565, 8821, 9077, 9333, 13429, 17525, 17781, 18037};
    EXPECT_EQ(ReceiverSearch::numAutoDetectPorts(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ReceiverSearch::autoDetectPort(i), ports[i]);
        EXPECT_EQ(ReceiverSearch::portIndex(ports[i]), i);
    }
    EXPECT_EQ(ReceiverSearch::autoDetectPort(10), 0);
    EXPECT_EQ(ReceiverSearch::portIndex(6517), -1);
}

}  // namespace
