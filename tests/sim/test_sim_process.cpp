#include <gtest/gtest.h>

#include <map>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "link/Bytes.h"
#include "link/Security.h"
#include "link/Settings.h"
#include "support/Process.h"
#include "support/SimProcess.h"
#include "support/UdpPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;
const Bytes kStatusRequest = {'G', 'G', 'H', 'H', 'I', 'I'};

Bytes signedWith(const char* password, Bytes payload, const char* mac = "02-7a-10-00-00-02") {
    pstruct block;
    setCredentials(&block, mac, password);
    return signPacket(&block, std::move(payload));
}

// Sends `data` to address:port and returns the answer's length, or -1 after 400 ms.
int ask(UdpPeer& client, const std::string& address, uint16_t port, const Bytes& data, Datagram* answer = nullptr) {
    client.sendTo(address, port, data);
    Datagram d;
    // Neither the sender nor the content is compared with the request, so a caller that cares
    // looks at the Datagram itself. An expected -1 costs the full 400 ms.
    if (!client.receive(d, 400)) return -1;
    if (answer) *answer = d;
    return static_cast<int>(d.data.size());
}

TEST(SimProcess, NetworkCommandMovesTheReceiver) {
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,password=secret"});
    ASSERT_TRUE(sim.ready());
    UdpPeer client("127.0.0.1", 0);
    Bytes n(26, 0);
    const uint8_t net[12] = {127, 0, 0, 5, 255, 0, 0, 0, 127, 0, 0, 1};
    std::memcpy(n.data(), net, 12);
    bytes::put16(&n[18], 6516);
    Datagram ack;
    ASSERT_EQ(ask(client, "127.0.0.2", 6517, signedWith("secret", n), &ack), 46);
    // The acknowledgement still leaves from the old address; the requests after it find the
    // receiver at the new one, and the control interface knows it by the new one too.
    EXPECT_EQ(ack.fromAddress, "127.0.0.2");
    EXPECT_EQ(ask(client, "127.0.0.2", 8209, kStatusRequest), -1);
    EXPECT_EQ(ask(client, "127.0.0.5", 8209, kStatusRequest), 424);
    EXPECT_EQ(sim.state("127.0.0.5")["ip"], "127.0.0.5");
    bool moved = false;
    for (const auto& line : sim.journal())
        if (line.value("event", "") == "moved" && line["to"] == "127.0.0.5") moved = true;
    EXPECT_TRUE(moved);
}

// With several threads and shared ports, a receiver told to move is
// answered at each new address (whichever thread the address would go to)
// and at the old one no more; the others stay where they are.
TEST(SimProcess, AReceiverMovesBetweenThreads) {
    std::vector<std::string> args = {"--threads", "4", "--shared-ports"};
    for (int k = 1; k <= 8; ++k) args.insert(args.end(), {"--receiver", "model=VelmarQX,ip=127.6.0." + std::to_string(k) + ",password=secret"});
    SimProcess sim(args);
    ASSERT_TRUE(sim.ready());
    UdpPeer client("127.0.0.1", 0);
    std::string at = "127.6.0.1";
    for (int hop = 1; hop <= 4; ++hop) {
        const std::string to = "127.6.1." + std::to_string(hop);
        Bytes n(26, 0);
        const uint8_t net[12] = {127, 6, 1, static_cast<uint8_t>(hop), 255, 0, 0, 0, 127, 0, 0, 1};
        std::memcpy(n.data(), net, 12);
        bytes::put16(&n[18], 6516);
        Datagram ack;
        ASSERT_EQ(ask(client, at, 6517, signedWith("secret", n, "02-7a-10-06-00-01"), &ack), 46) << to;
        EXPECT_EQ(ack.fromAddress, at);
        Datagram answer;
        EXPECT_EQ(ask(client, to, 8209, kStatusRequest, &answer), 424) << to;
        EXPECT_EQ(answer.fromAddress, to);
        EXPECT_EQ(ask(client, at, 8209, kStatusRequest), -1) << at;
        EXPECT_EQ(sim.state(to)["ip"], to);
        at = to;
    }
    for (int k = 2; k <= 8; ++k) EXPECT_EQ(ask(client, "127.6.0." + std::to_string(k), 8209, kStatusRequest), 424) << k;
    EXPECT_EQ(sim.control({{"cmd", "stats"}})["receivers"], 8);
}

TEST(SimProcess, FaultInjection) {
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.3,drop_first=2",
                    "--receiver", "model=TovikMax,ip=127.0.0.4,mac=02-7a-10-00-00-44,wrong_length_first=1",
                    "--receiver", "model=Kalvo,ip=127.0.0.6,silent",
                    "--receiver", "model=VelmarQ,ip=127.0.0.7,password=pw,silent_after_reset=1"});
    ASSERT_TRUE(sim.ready());
    // Without mac= a receiver's MAC ends in its address's last three bytes.
    EXPECT_EQ(sim.state("127.0.0.3")["mac"], "02-7a-10-00-00-03");
    EXPECT_EQ(sim.state("127.0.0.4")["mac"], "02-7a-10-00-00-44");
    UdpPeer client("127.0.0.1", 0);
    EXPECT_EQ(ask(client, "127.0.0.3", 8209, kStatusRequest), -1);
    EXPECT_EQ(ask(client, "127.0.0.3", 8209, kStatusRequest), -1);
    EXPECT_EQ(ask(client, "127.0.0.3", 8209, kStatusRequest), 424);

    EXPECT_EQ(ask(client, "127.0.0.4", 8209, kStatusRequest), 427);
    EXPECT_EQ(ask(client, "127.0.0.4", 8209, kStatusRequest), 426);

    EXPECT_EQ(ask(client, "127.0.0.6", 8209, kStatusRequest), -1);

    Bytes reset(6, 0);
    std::memcpy(reset.data(), settings::get().resetCode, 4);
    // The answer is the 6 bytes of the reset plus 20 for the signature, and it must come before
    // the silence begins.
    EXPECT_EQ(ask(client, "127.0.0.7", 39321, signedWith("pw", reset, "02-7a-10-00-00-07")), 26);
    EXPECT_EQ(ask(client, "127.0.0.7", 8209, kStatusRequest), -1);  // restarting
    Datagram d;
    // The unanswered request above has already taken 400 ms, so the next one goes out about 1200
    // ms after the reset, when the silence must be over. With a shorter sleep it could come too
    // early.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(ask(client, "127.0.0.7", 8209, kStatusRequest), 424);

    // The control interface turns faults on and off while it runs.
    ASSERT_TRUE(sim.set("127.0.0.6", {{"faults", {{"silent", false}}}}));
    EXPECT_EQ(ask(client, "127.0.0.6", 8209, kStatusRequest), 130);
}

TEST(SimProcess, JournalAndControl) {
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,password=secret"});
    ASSERT_TRUE(sim.ready());
    UdpPeer client("127.0.0.1", 0);
    Bytes w(228, 0);
    bytes::put16(&w[0], 2);
    bytes::put16(&w[2], 0x2064);
    ASSERT_EQ(ask(client, "127.0.0.2", 6519, signedWith("secret", w)), 248);
    Bytes r(228, 0);
    bytes::put16(&r[0], 1);
    EXPECT_EQ(ask(client, "127.0.0.2", 6519, signedWith("nope", r)), -1);

    // A sender that puts the password in clear is pointed out (without it).
    client.sendTo("127.0.0.2", 6519, Bytes{'x', 's', 'e', 'c', 'r', 'e', 't'});
    Datagram none;
    client.receive(none, 100);

    auto lines = sim.journal();
    int writes = 0, refused = 0, acks = 0, clear = 0;
    for (const auto& l : lines) {
        if (l["dir"] == "in" && l.value("op", "") == "pid_write" && l["signature"] == "valid") {
            ++writes;
            EXPECT_EQ(l["decoded"]["entries"][0]["pid"], 100);
            EXPECT_EQ(l["decoded"]["entries"][1]["word"], 0);
            EXPECT_EQ(l["length"], 248);
            EXPECT_EQ(l["port"], 6519);
            EXPECT_EQ(l["code"], 2);  // the operation code as sent
        }
        if (l["dir"] == "in" && l.value("ignored", "") == "bad signature") {
            ++refused;
            EXPECT_EQ(l["signature"], "invalid");
            EXPECT_EQ(l["code"], 1);
        }
        if (l["dir"] == "in" && l["signature"] == "none") {
            EXPECT_FALSE(l.contains("code"));
        }
        if (l["dir"] == "out" && l.value("op", "") == "pid_write") ++acks;
        if (l.value("clear_password", false)) ++clear;
        EXPECT_EQ(l.dump().find("secret"), std::string::npos);
    }
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(acks, 1);
    EXPECT_EQ(clear, 1);

    auto state = sim.state("127.0.0.2");
    EXPECT_FALSE(state.contains("password"));
    EXPECT_EQ(state["tables"]["pids"][0]["word"], 0x2064);
    ASSERT_TRUE(sim.set("127.0.0.2", {{"signal", {{"locked", 0}, {"marker", 1}}}}));
    Datagram status;
    ASSERT_EQ(ask(client, "127.0.0.2", 8209, kStatusRequest, &status), 424);
    EXPECT_EQ(status.data[67] & 1, 0);
    EXPECT_FALSE(sim.set("127.0.0.9", {{"signal", {{"locked", 1}}}}));
    EXPECT_EQ(sim.control({{"cmd", "fly"}})["ok"], false);

    // Fields of the wrong kind are refused and change nothing; the simulator goes on.
    const json wrong[] = {
        {{"faults", {{"silent", "yes"}}}},          {{"faults", {{"drop_first", "x"}}}},
        {{"broadcast", {{"interval_ms", "fast"}}}}, {{"tables", {{"fixed_keys", 5}}}},
        {{"tables", {{"pat", {1, 2}}}}},            {{"signal", {{"colour", 1}}}},
    };
    for (const json& change : wrong) {
        json answer = sim.control({{"cmd", "set"}, {"ip", "127.0.0.2"}, {"state", change}});
        EXPECT_EQ(answer["ok"], false) << change.dump();
        EXPECT_TRUE(answer.value("error", "").size() > 0) << change.dump();
    }
    EXPECT_EQ(sim.state("127.0.0.2")["faults"]["silent"], false);
    ASSERT_EQ(ask(client, "127.0.0.2", 8209, kStatusRequest, &status), 424);
}

TEST(SimProcess, BroadcastsStatusForDiscovery) {
    // The listener is bound before the simulator starts, so that even the first broadcast finds an
    // open port.
    UdpPeer listener("0.0.0.0", 8821);
    SimProcess sim({"--receiver", "model=Kalvo,ip=127.0.0.8,broadcast=8821"});
    ASSERT_TRUE(sim.ready());
    Datagram d;
    ASSERT_TRUE(listener.receive(d, 1500));
    EXPECT_EQ(d.data.size(), 130u);
    EXPECT_EQ(d.fromAddress, "127.0.0.8");
    // Byte 32 holds the type, 0x90 for a Kalvo, as in the status tests.
    EXPECT_EQ(d.data[32], 0x90);
}

TEST(SimProcess, SurvivesGarbage) {
    SimProcess sim({"--receiver", "model=VelmarZX,ip=127.0.0.2"});
    ASSERT_TRUE(sim.ready());
    UdpPeer client("127.0.0.1", 0);
    // A fixed seed gives the same lengths and bytes on every run, so a failure can be repeated.
    std::mt19937 random(99);
    const uint16_t ports[] = {6482, 6488, 6517, 6519, 6531, 6532, 8197, 8208, 8209, 8226,
                              39316, 39317, 39318, 39319, 39321, 39314, 39315, 39065};
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 1500. With 300 packets over 18 ports, each port gets at least 16
        // of them.
        Bytes noise(random() % 1501);
        for (auto& b : noise) b = static_cast<uint8_t>(random());
        client.sendTo("127.0.0.2", ports[static_cast<size_t>(i) % 18], noise);
    }
    // Leaves the simulator time to work through the burst, since the journal is counted right
    // after one more exchange.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ask(client, "127.0.0.2", 8209, kStatusRequest), 424);
    int in = 0;
    for (const auto& l : sim.journal())
        if (l["dir"] == "in") ++in;
    // The 300 noise packets and the status request make 301: each datagram must be journaled,
    // whether or not it could be decoded, and none may get lost.
    EXPECT_EQ(in, 301);
}

TEST(SimProcess, FleetsFollowOneAnother) {
    // A second fleet takes the addresses after the first; each member has
    // the MAC its address gives.
    UdpPeer listener("0.0.0.0", 9333);
    SimProcess sim({"--fleet", "VelmarQX:300:200:9333", "--fleet", "Kalvo:2:200:9333"});
    ASSERT_TRUE(sim.ready());
    std::map<std::string, Datagram> heard;
    Datagram d;
    // Receivers repeat their broadcasts, so datagrams are kept by sender until 302 different ones
    // are known. The loop gives up after 2000 datagrams or a second without any; the size is
    // tested before receive(), so no further wait follows the last new sender.
    for (int i = 0; i < 2000 && heard.size() < 302 && listener.receive(d, 1000); ++i) heard[d.fromAddress] = d;
    ASSERT_EQ(heard.size(), 302u);
    EXPECT_EQ(heard["127.0.1.1"].data.size(), 424u);
    EXPECT_EQ(heard["127.0.2.46"].data.size(), 424u);  // the 300th VelmarQX
    EXPECT_EQ(heard["127.0.2.47"].data.size(), 130u);  // the Kalvos after it
    EXPECT_EQ(heard["127.0.2.48"].data.size(), 130u);
    EXPECT_EQ(heard["127.0.2.48"].data[32], 0x90);
    const std::vector<uint8_t> mac(heard["127.0.2.48"].data.begin() + 4, heard["127.0.2.48"].data.begin() + 10);
    EXPECT_EQ(mac, (std::vector<uint8_t>{0x02, 0x7a, 0x10, 0x00, 0x02, 0x30}));
}

// Receivers on shared ports: each datagram goes to the receiver it was sent
// to and is answered from that receiver's address; what one is told changes
// it alone. Fleet members share too, and answer status requests.
// The same from one thread and from several (each shared port then has a
// socket per thread, and each datagram must reach its receiver's thread).
TEST(SimProcess, SharedPortsAnswerFromEachReceiversAddress) {
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    SimProcess sim({"--threads", threads, "--shared-ports", "--receiver", "model=VelmarQX,ip=127.5.0.2,password=secret",
                    "--receiver", "model=Kalvo,ip=127.5.0.3,password=other", "--fleet", "VelmarQX:70000:60000"});
    ASSERT_TRUE(sim.ready());
    UdpPeer client("127.0.0.1", 0);
    Datagram answer;
    ASSERT_EQ(ask(client, "127.5.0.2", 8209, kStatusRequest, &answer), 424);
    EXPECT_EQ(answer.fromAddress, "127.5.0.2");
    EXPECT_EQ(answer.fromPort, 8209);
    ASSERT_EQ(ask(client, "127.5.0.3", 8209, kStatusRequest, &answer), 130);
    EXPECT_EQ(answer.fromAddress, "127.5.0.3");
    // An address no receiver has gets no answer.
    EXPECT_EQ(ask(client, "127.5.0.9", 8209, kStatusRequest), -1);
    // A signed write to one: acknowledged from its address, the other untouched.
    Bytes rf(10, 0);
    bytes::put16(&rf[0], 27500);
    bytes::put16(&rf[2], 12500);
    rf[4] = 0x85;
    bytes::put16(&rf[6], 9750);
    ASSERT_GT(ask(client, "127.5.0.2", 6531, signedWith("secret", rf, "02-7a-10-05-00-02"), &answer), 0);
    EXPECT_EQ(answer.fromAddress, "127.5.0.2");
    EXPECT_EQ(sim.state("127.5.0.2")["rf"]["lband"], 12500);
    EXPECT_NE(sim.state("127.5.0.3")["rf"]["lband"], 12500);
    // The PAT port stays on the receiver's own address (a download on this
    // host takes it on 127.0.0.1).
    UdpPeer loaderPort("127.0.0.1", 6482);
    EXPECT_TRUE(loaderPort.ok());
    // Members of a fleet past the first 64516 addresses (127.1.x.x) answer
    // from theirs; one changed through the control interface differs alone.
    ASSERT_EQ(ask(client, "127.1.1.1", 8209, kStatusRequest, &answer), 424);
    EXPECT_EQ(answer.fromAddress, "127.1.1.1");
    const std::vector<uint8_t> mac(answer.data.begin() + 34, answer.data.begin() + 40);
    EXPECT_EQ(mac, (std::vector<uint8_t>{0x02, 0x7a, 0x10, 0x01, 0x01, 0x01}));
    ASSERT_TRUE(sim.set("127.0.1.5", {{"signal", {{"locked", 0}}}}));
    EXPECT_EQ(sim.state("127.0.1.5")["signal"]["locked"], 0);
    EXPECT_EQ(sim.state("127.0.1.6")["signal"]["locked"], 1);
    EXPECT_EQ(sim.state("127.0.1.6")["ip"], "127.0.1.6");
    // Every member of every thread is reached and counted, in the order given.
    for (const char* member : {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4", "127.1.1.1"})
        EXPECT_EQ(ask(client, member, 8209, kStatusRequest), 424) << member;
    EXPECT_EQ(sim.control({{"cmd", "stats"}})["receivers"], 70002);
    EXPECT_EQ(sim.control({{"cmd", "get"}, {"index", 1}})["state"]["ip"], "127.5.0.3");
  }
}

// A file with the given text, in the test's temporary folder.
std::string writeText(const std::string& text) {
    static int counter = 0;
    // The process id keeps test programs running side by side apart, and the counter keeps the
    // calls within one program apart.
    std::string path = ::testing::TempDir() + "talon-sim-test-" + std::to_string(getpid()) + "-" +
                       std::to_string(++counter) + ".json";
    // The unnamed stream is closed at the end of this statement, so the text is written out before
    // the path is handed on.
    std::ofstream(path) << text;
    return path;
}

TEST(SimProcess, CommandLineErrors) {
    // Arguments that must make the simulator exit with status 1. The two receivers without ip=
    // collide because both take the default address, 127.0.0.2.
    struct Case {
        std::vector<std::string> args;
        // The exact error output, or null where only the "talon-sim: " prefix is checked.
        const char* message;
    } cases[] = {
        {{}, "talon-sim: no receiver given (see --help)\n"},
        {{"--receiver", "model=Zorro"}, nullptr},
        {{"--receiver", "model=VelmarQX,ip=10.0.0.2"},
         "talon-sim: receiver address must be a loopback address (127.x.x.x)\n"},
        {{"--receiver", "ip=127.0.0.2"}, nullptr},
        {{"--receiver", "model=VelmarQX,colour=red"}, "talon-sim: unknown receiver key 'colour'\n"},
        {{"--receiver", "model=VelmarQX,loud"}, "talon-sim: bad receiver item 'loud' (expected key=value)\n"},
        {{"--receiver", "model=VelmarQX", "--receiver", "model=Kalvo"}, "talon-sim: two receivers at 127.0.0.2\n"},
        {{"--scenario", "/nonexistent.json"}, "talon-sim: cannot read the scenario /nonexistent.json\n"},
        {{"--receiver", "model=VelmarQX", "--duration", "0"}, nullptr},
        {{"--scenario", writeText(R"({"receivers": [{"model": "Kalvo", "faults": {"silent": "yes"}}]})")},
         nullptr},
        {{"--scenario", writeText(R"({"receivers": [{"model": "Kalvo", "tables": {"fixed_keys": 5}}]})")},
         nullptr},
    };
    for (const Case& c : cases) {
        // The limit matters when bad arguments are accepted by mistake: the simulator would then
        // go on running and hold up the test.
        ProcessResult r = runProcess(TALON_SIM_BIN, c.args, "", 5000);
        EXPECT_EQ(r.status, 1);
        if (c.message) EXPECT_EQ(r.err, c.message);
        else EXPECT_EQ(r.err.rfind("talon-sim: ", 0), 0u) << r.err;
    }
    ProcessResult help = runProcess(TALON_SIM_BIN, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Control interface"), std::string::npos);
    EXPECT_NE(help.out.find("VelmarQXY"), std::string::npos);
    EXPECT_NE(help.out.find("(default 127.0.0.2)"), std::string::npos);
    EXPECT_NE(help.out.find("(default talon)"), std::string::npos);

    const std::string path = ::testing::TempDir() + "talon-sim-scenario.json";
    {
        // The inner block closes the stream, so the scenario is complete on disk before the
        // simulator is started.
        std::ofstream out(path);
        out << R"({"receivers": [{"model": "TovikQX", "ip": "127.0.0.2", "signal": {"agc": 80}}]})";
    }
    SimProcess sim({"--scenario", path});
    ASSERT_TRUE(sim.ready());
    EXPECT_EQ(sim.state("127.0.0.2")["signal"]["agc"], 80);
    std::remove(path.c_str());
}

}  // namespace
