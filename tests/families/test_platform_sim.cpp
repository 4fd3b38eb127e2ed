// The platform families against talon-sim: what the program sends is checked
// in the simulator's journal, what it reads in the receiver object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "families/PlatformBase.h"
#include "link/Bytes.h"
#include "discovery/ReceiverSearch.h"
#include "link/Security.h"
#include "link/Settings.h"
#include "link/Sha1.h"
#include "link/Udp.h"
#include "discovery/ReceiverFactory.h"
#include "families/SimLogin.h"
#include "support/SimProcess.h"
#include "support/UdpPeer.h"

namespace {

using nlohmann::json;

// Drives platform receivers through login, reads, writes and password and address changes, and
// compares the command in the simulator's journal, the simulator's state and the values in the
// receiver object. The usual path is to start the simulator, wait until it is ready, log in, set
// pending values, apply, and then look. The journal grows throughout a test, so a later count
// includes earlier commands. The last test puts plain UDP peers in the simulator's place and
// answers reads with noise. The cast to the platform class throws if the receiver is of another
// kind.
PlatformBase& platform(Receiver& r) { return dynamic_cast<PlatformBase&>(r); }

// Entries the simulator ignored are kept, so refused and repeated attempts count too. A test that
// needs an accepted command has to look at the signature or the "ignored" field itself.
std::vector<json> operations(SimProcess& sim, const std::string& op, const char* dir = "in") {
    std::vector<json> found;
    for (const json& l : sim.journal())
        if (l.value("dir", "") == dir && l.value("op", "") == op) found.push_back(l);
    return found;
}

// Returns the stored text rather than the display form: an enumerated value comes back as its
// number, such as "2", where asString would give a name.
std::string cur(Receiver& r, ReceiverParameter p) { return r.getParameter(p, CURRENT_SET)->getM_value(); }
// Reads the current set unless told otherwise; a change that has not been acknowledged is visible
// only with PENDING_SET.
std::string row(Receiver& r, ReceiverParameter p, int i, ParameterSet s = CURRENT_SET) {
    return r.getIndexedParameter(p, i, s)->getM_value();
}

TEST(PlatformSim, LoginRightWrongAndLongPasswords) {
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,password=abcdefgh"});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "abcdefgh", false);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->login("abcdefghXYZ"));  // only the first 8 characters count
    // The clock starts after the two good logins, so only the refused one is measured.
    long long start = udp::nowMs();
    EXPECT_FALSE(r->login("abcdefgX"));
    EXPECT_GE(udp::nowMs() - start, 3900);  // four silent one-second attempts
    auto logins = operations(sim, "pid_read");
    // One login by the helper, one with the long password and four attempts with the wrong one
    // make 6; index 5 is the last refused attempt. The simulator gives no answer to a bad
    // signature, which is why each attempt runs into its timeout.
    ASSERT_EQ(logins.size(), 6u);
    for (const json& l : logins) EXPECT_EQ(l["length"], 248);
    EXPECT_EQ(logins[5]["ignored"], "bad signature");
}

TEST(PlatformSim, EachReceiverSignsWithItsOwnCredentials) {
    // Two models of other lines, and two of one model.
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,password=first,mac=02-7a-10-00-00-02", "--receiver",
                    "model=TovikE,ip=127.0.0.3,password=second,mac=02-7a-10-00-00-03", "--receiver",
                    "model=VelmarHQ,ip=127.0.0.4,password=third,mac=02-7a-10-00-00-04", "--receiver",
                    "model=VelmarHQ,ip=127.0.0.5,password=fourth,mac=02-7a-10-00-00-05"});
    ASSERT_TRUE(sim.ready());
    // The receivers are kept alive together, so that credentials held in one shared place would be
    // overwritten by the next login and show up as a failed read below.
    std::vector<std::unique_ptr<Receiver>> receivers;
    const std::pair<const char*, const char*> logins[] = {
        {"127.0.0.2", "first"}, {"127.0.0.3", "second"}, {"127.0.0.4", "third"}, {"127.0.0.5", "fourth"}};
    for (const auto& [ip, password] : logins) {
        receivers.push_back(logIn(ip, password, false));
        ASSERT_NE(receivers.back(), nullptr) << ip;
    }
    // Each one's commands carry its own MAC and password, whoever logged in last.
    for (auto& r : receivers) EXPECT_TRUE(r->readCurrentSettings());
    // Destroys the receiver that logged in last. The others must still be able to sign, so its end
    // may not take away anything they use.
    receivers.pop_back();
    for (auto& r : receivers) EXPECT_TRUE(r->readCurrentSettings());
}

TEST(PlatformSim, ReadCurrentSettingsFillsTheModelsTables) {
    // The numbers are decimal because JSON has no hexadecimal. 32868 is 0x8000 | 100, so entry 0
    // holds PID 100 with bit 15 set and bit 13 clear; the masks 32768 and 16384 are 0x8000 and
    // 0x4000.
    json scenario = json::parse(R"({"receivers": [
        {"model": "VelmarQX", "ip": "127.0.0.2", "password": "pw",
         "tables": {"pids": [{"word": 32868, "mask": 32768}, {"word": 101, "mask": 16384}],
                    "destinations": [{"ip": "239.1.1.1", "port": 5000}],
                    "pat": [{"program": 7, "pmt": 256}],
                    "ca": [{"program": 12, "status": 3}],
                    "cam_watchdog": 30,
                    "ip_remap_enable": 1,
                    "ip_remap": [{"action": 3, "ttl": 9, "original": "10.0.0.1"}]}},
        {"model": "TovikZX", "ip": "127.0.0.3", "mac": "02-7a-10-00-00-03", "password": "pw",
         "tables": {"fixed_keys": [{"pid": 300, "sign": 1, "key": "0011223344556677"}]}},
        {"model": "VelmarQXY", "ip": "127.0.0.4", "mac": "02-7a-10-00-00-04", "password": "pw",
         "tables": {"cipher": {"iterations": 4}}}]})");
    const std::string path = ::testing::TempDir() + "talon-read-scenario.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the simulator opens it.
    std::ofstream(path) << scenario.dump();
    SimProcess sim({"--scenario", path});
    ASSERT_TRUE(sim.ready());

    auto qx = logIn("127.0.0.2", "pw");
    ASSERT_NE(qx, nullptr);
    EXPECT_EQ(row(*qx, PID, 0), "100");
    EXPECT_EQ(row(*qx, PID, 1), "101");
    EXPECT_EQ(row(*qx, PID, 2), "8191");
    // Raw forwarding is the absence of bit 13: 32868 & 0x2000 is 0, so the flag reads 1.
    EXPECT_EQ(row(*qx, RAW_FORWARD_FLAG, 0), "1");
    EXPECT_EQ(row(*qx, DESTINATION_MASK, 1), "16384");
    EXPECT_EQ(row(*qx, PID_DESTINATION_IP, 0), "239.1.1.1");
    EXPECT_EQ(row(*qx, PID_DESTINATION_PORT, 0), "5000");
    EXPECT_EQ(cur(*qx, FORWARD_ALL_FLAG), "1");  // bit 15 of entry 0
    EXPECT_EQ(cur(*qx, FORWARD_NULLS_FLAG), "0");
    // The stream destination has no place of its own in this model's scenario: it is read from
    // destination row 0.
    EXPECT_EQ(cur(*qx, STREAM_DESTINATION_IP), "239.1.1.1");
    EXPECT_EQ(cur(*qx, STREAM_DESTINATION_PORT), "5000");
    EXPECT_EQ(row(*qx, PROGRAM_NUMBER, 0), "7");
    EXPECT_EQ(row(*qx, PMT_PID, 0), "256");
    EXPECT_EQ(row(*qx, CA_PROGRAM_NUMBER, 0), "12");
    EXPECT_EQ(qx->getIndexedParameter(CA_PROGRAM_STATUS, 0, CURRENT_SET)->asString(), "Decoding");
    EXPECT_EQ(cur(*qx, CAM_WATCHDOG_INTERVAL), "30");
    EXPECT_EQ(cur(*qx, IP_REMAP_ENABLE), "1");
    EXPECT_EQ(qx->getIndexedParameter(IP_REMAP_ACTION, 0, CURRENT_SET)->asString(), "Discard");
    EXPECT_EQ(row(*qx, IP_REMAP_TTL, 0), "9");
    EXPECT_EQ(row(*qx, ORIGINAL_IP, 0), "10.0.0.1");
    // Current and pending agree after reading.
    for (ReceiverParameter p : {PID, RAW_FORWARD_FLAG, PID_DESTINATION_IP, PROGRAM_NUMBER, IP_REMAP_ACTION})
        EXPECT_EQ(row(*qx, p, 0, PENDING_SET), row(*qx, p, 0)) << parameterName(p);

    auto zx = logIn("127.0.0.3", "pw");
    ASSERT_NE(zx, nullptr);
    EXPECT_EQ(row(*zx, FIXED_KEY_PID, 0), "300");
    EXPECT_EQ(row(*zx, FIXED_KEY_SIGN, 0), "1");
    EXPECT_EQ(row(*zx, FIXED_KEY, 0), "0011223344556677");

    auto qxy = logIn("127.0.0.4", "pw");
    ASSERT_NE(qxy, nullptr);
    EXPECT_EQ(cur(*qxy, CIPHER_SABER_ITERATIONS), "4");

    // Each model is asked only for the tables it has.
    auto asked = [&](const std::string& op, const std::string& ip) {
        // The three receivers share one journal, so the reads are counted by the receiver's
        // address as well as by operation. With one login each, a table the model has is expected
        // exactly once.
        int n = 0;
        for (const json& l : operations(sim, op))
            if (l["receiver"] == ip) ++n;
        return n;
    };
    EXPECT_EQ(asked("fixed_keys_read", "127.0.0.2"), 0);
    EXPECT_EQ(asked("cipher_read", "127.0.0.2"), 0);
    EXPECT_EQ(asked("ip_remap_read", "127.0.0.2"), 1);
    EXPECT_EQ(asked("fixed_keys_read", "127.0.0.3"), 1);
    EXPECT_EQ(asked("pat_read", "127.0.0.3"), 1);
    EXPECT_EQ(asked("ca_read", "127.0.0.3"), 0);
    EXPECT_EQ(asked("ip_remap_read", "127.0.0.4"), 0);
    EXPECT_EQ(asked("cipher_read", "127.0.0.4"), 1);
    EXPECT_EQ(asked("ca_read", "127.0.0.4"), 1);
    // Three receivers were logged in one after another; a command signed with another one's
    // credentials would appear here.
    for (const json& l : sim.journal()) EXPECT_NE(l.value("ignored", ""), "bad signature") << l.dump();
    std::remove(path.c_str());
}

TEST(PlatformSim, PidTableWriterSendsThePendingValues) {
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,password=pw"});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "pw");
    ASSERT_NE(r, nullptr);
    // Nothing marked: nothing sent.
    EXPECT_TRUE(r->apply(ALL_PARAMETERS));
    EXPECT_TRUE(operations(sim, "pid_write").empty());

    r->setIndexedParameter(PID, 0, "100");  // MPE
    r->setIndexedParameter(RAW_FORWARD_FLAG, 0, "0");
    r->setIndexedParameter(PID, 1, "200");
    r->setIndexedParameter(RAW_FORWARD_FLAG, 1, "1");  // raw
    r->setIndexedParameter(PID, 2, "8191");
    r->setIndexedParameter(RAW_FORWARD_FLAG, 2, "1");  // free row: no flag
    r->setIndexedParameter(DESTINATION_MASK, 1, "32768");
    // Only the destination of row 3 is set. Its PID stays 8191, and the row must still be sent as
    // free, 0x1FFF, next to the new address.
    r->setIndexedParameter(PID_DESTINATION_IP, 3, "239.5.6.7");
    r->setIndexedParameter(PID_DESTINATION_PORT, 3, "6000");
    ASSERT_TRUE(r->apply(ALL_PARAMETERS));
    auto writes = operations(sim, "pid_write");
    ASSERT_EQ(writes.size(), 1u);
    // Refers into writes, so it must not be used once writes is fetched again further down.
    const json& e = writes[0]["decoded"]["entries"];
    // Raw flag 0 sets bit 13, giving 0x2000 | 100; raw flag 1 leaves the PID bare, as in entry 1.
    // The free entry 2 stays bare whatever its flag says.
    EXPECT_EQ(e[0]["word"], 0x2000 | 100);
    EXPECT_EQ(e[1]["word"], 200);
    EXPECT_EQ(e[1]["mask"], 0x8000);
    EXPECT_EQ(e[2]["word"], 0x1FFF);
    EXPECT_EQ(e[3]["word"], 0x1FFF);
    EXPECT_EQ(writes[0]["decoded"]["destinations"][3]["ip"], "239.5.6.7");
    EXPECT_EQ(writes[0]["decoded"]["destinations"][3]["port"], 6000);
    // Acknowledged: pending became current, marks cleared.
    EXPECT_EQ(row(*r, PID, 1), "200");
    EXPECT_FALSE(r->isModified(PID));
    EXPECT_FALSE(r->isModified(PID_DESTINATION_IP));

    // Forward-all with nulls: bits 13 and 14 on entry 0; the stream
    // destination replaces destination 0, whose mask becomes 0x8000.
    r->setParameter(FORWARD_ALL_FLAG, "1");
    r->setParameter(FORWARD_NULLS_FLAG, "1");
    r->setParameter(STREAM_DESTINATION_IP, "239.9.9.9");
    r->setParameter(STREAM_DESTINATION_PORT, "7000");
    ASSERT_TRUE(r->apply(ALL_PARAMETERS));
    // Forward-all alone: bit 15.
    r->setParameter(FORWARD_NULLS_FLAG, "0");
    ASSERT_TRUE(r->apply(ALL_PARAMETERS));
    writes = operations(sim, "pid_write");
    // The first write of this test is still in the journal, so the two new ones are at index 1 and
    // 2.
    ASSERT_EQ(writes.size(), 3u);
    // 0x6000 is bits 13 and 14 together. PID 100 stays in the low 13 bits, so switching to
    // forward-all does not lose the row's own PID.
    EXPECT_EQ(writes[1]["decoded"]["entries"][0]["word"], 0x6000 | 100);
    EXPECT_EQ(writes[1]["decoded"]["entries"][0]["mask"], 0x8000);
    EXPECT_EQ(writes[1]["decoded"]["destinations"][0]["ip"], "239.9.9.9");
    EXPECT_EQ(writes[1]["decoded"]["destinations"][0]["port"], 7000);
    // Bit 15 takes the place of both other bits: 0x8000 | 100 has bit 13 clear, although row 0 was
    // first written with it set.
    EXPECT_EQ(writes[2]["decoded"]["entries"][0]["word"], 0x8000 | 100);
    EXPECT_EQ(cur(*r, FORWARD_ALL_FLAG), "1");
    EXPECT_EQ(cur(*r, STREAM_DESTINATION_PORT), "7000");
}

TEST(PlatformSim, TableWritersAndTheFixedKeys) {
    SimProcess sim({"--receiver", "model=VelmarZX,ip=127.0.0.2,password=pw",
                    "--receiver", "model=VelmarQX,ip=127.0.0.3,mac=02-7a-10-00-00-03,password=pw"});
    ASSERT_TRUE(sim.ready());
    auto zx = logIn("127.0.0.2", "pw");
    ASSERT_NE(zx, nullptr);
    zx->setIndexedParameter(FIXED_KEY_PID, 0, "300");
    zx->setIndexedParameter(FIXED_KEY_SIGN, 0, "1");
    zx->setIndexedParameter(FIXED_KEY, 0, "0123456789abcdef");
    // Rows 0 and 63 are the two ends of the table, so an offset that drifts from row to row shows
    // at the far end.
    zx->setIndexedParameter(FIXED_KEY, 63, "fedcba9876543210");
    zx->setIndexedParameter(FIXED_KEY, 5, "12");  // too few digits: the rest is sent as 0
    zx->setIndexedParameter(IP_REMAP_ACTION, 2, "3");
    zx->setIndexedParameter(IP_REMAP_TTL, 2, "64");
    zx->setIndexedParameter(NEW_IP, 2, "10.1");  // too few numbers: the rest is sent as 0
    ASSERT_TRUE(zx->apply(ALL_PARAMETERS));
    auto keys = sim.state("127.0.0.2")["tables"]["fixed_keys"];
    EXPECT_EQ(keys[0]["pid"], 300);
    EXPECT_EQ(keys[0]["sign"], 1);
    EXPECT_EQ(keys[0]["key"], "0123456789abcdef");
    EXPECT_EQ(keys[63]["key"], "fedcba9876543210");
    // The two digits make the first byte, 0x12, and the other seven bytes are 0.
    EXPECT_EQ(keys[5]["key"], "1200000000000000");
    auto remap = operations(sim, "ip_remap_write");
    ASSERT_EQ(remap.size(), 1u);
    EXPECT_EQ(remap[0]["decoded"]["rules"][2]["action"], 3);  // "Discard"
    EXPECT_EQ(remap[0]["decoded"]["rules"][2]["ttl"], 64);
    EXPECT_EQ(remap[0]["decoded"]["rules"][2]["new"], "10.1.0.0");
    // Rule 0 was not touched but goes out with the rest, because one command carries the whole
    // table.
    EXPECT_EQ(remap[0]["decoded"]["rules"][0]["action"], 0);

    auto qx = logIn("127.0.0.3", "pw");
    ASSERT_NE(qx, nullptr);
    qx->setIndexedParameter(PROGRAM_NUMBER, 1, "10");
    qx->setIndexedParameter(PMT_PID, 1, "4096");
    qx->setIndexedParameter(CA_PROGRAM_NUMBER, 2, "55");
    qx->setParameter(CAM_WATCHDOG_INTERVAL, "120");
    ASSERT_TRUE(qx->apply(ALL_PARAMETERS));
    json s = sim.state("127.0.0.3")["tables"];
    EXPECT_EQ(s["pat"][1]["program"], 10);
    EXPECT_EQ(s["pat"][1]["pmt"], 4096);
    EXPECT_EQ(s["ca"][2]["program"], 55);
    EXPECT_EQ(s["cam_watchdog"], 120);
    EXPECT_EQ(cur(*qx, CAM_WATCHDOG_INTERVAL), "120");
    // A single parameter can be applied when it is accepted as a group of its own. The watchdog
    // interval is, and applying it again right after it was acknowledged still succeeds; the
    // symbol rate is refused although it can be sent through ALL_PARAMETERS.
    EXPECT_TRUE(qx->apply(CAM_WATCHDOG_INTERVAL));
    EXPECT_FALSE(qx->apply(SYMBOL_RATE));
}

TEST(PlatformSim, FixedKeyEncryptionChainsBlockByBlock) {
    // 64 entries of 10 bytes are 640 bytes, or 80 blocks of 8.
    std::vector<uint8_t> a(640), b;
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 31);
    b = a;
    b[639] ^= 1;  // the last entry differs
    // Encryption works in place, so the plain bytes have to be copied first for the comparison at
    // the end.
    std::vector<uint8_t> plain = a;
    EXPECT_EQ(encryptCSAkeys(a.data(), 64), 320);
    encryptCSAkeys(b.data(), 64);
    // Entry 63 takes bytes 630 to 639, which lie in blocks 78 and 79. The 78 blocks before them,
    // 624 bytes, must therefore come out the same for both tables: a change affects nothing ahead
    // of it.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), 78 * 8), 0);
    // The last two blocks are compared as one piece, so the test does not say which of them
    // differs.
    EXPECT_NE(std::memcmp(a.data() + 78 * 8, b.data() + 78 * 8, 16), 0);
    // Equal plain blocks encrypt differently at different places: the key advances.
    std::vector<uint8_t> zeros(640, 0);
    encryptCSAkeys(zeros.data(), 64);
    EXPECT_NE(std::memcmp(zeros.data(), zeros.data() + 8, 8), 0);
    EXPECT_NE(a, plain);
}

TEST(PlatformSim, AnUnacknowledgedWriterStopsApply) {
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,password=pw"});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "pw");
    ASSERT_NE(r, nullptr);
    r->setIndexedParameter(PID, 4, "300");
    r->setIndexedParameter(RAW_FORWARD_FLAG, 4, "0");
    // This change and the symbol rate belong to other groups than the PID table. They are here to
    // show whether apply goes on after the first failure.
    r->setIndexedParameter(IP_REMAP_TTL, 0, "5");
    r->setParameter(SYMBOL_RATE, "30000");
    // Silenced only now, because the login needs answers.
    ASSERT_TRUE(sim.set("127.0.0.2", {{"faults", {{"silent", true}}}}));
    EXPECT_FALSE(r->apply(ALL_PARAMETERS));
    EXPECT_TRUE(r->isModified(PID));
    // The current value still shows what the receiver last confirmed, while the pending one keeps
    // the wish; a failed write must not mix the two.
    EXPECT_EQ(row(*r, PID, 4), "8191");
    EXPECT_EQ(row(*r, PID, 4, PENDING_SET), "300");
    EXPECT_TRUE(r->isModified(SYMBOL_RATE));
    int pidSends = 0, later = 0;
    for (const json& l : sim.journal()) {
        // The silent simulator still journals what reaches it and marks it "silent". Selecting by
        // that mark leaves out the commands of the login.
        if (l.value("dir", "") != "in" || l.value("ignored", "") != "silent") continue;
        if (l["port"] == 6519) ++pidSends;
        else ++later;
    }
    // One write is tried four times before it is given up, the same number as for a login.
    EXPECT_EQ(pidSends, 4);
    EXPECT_EQ(later, 0);  // no writer after the PID table ran

    ASSERT_TRUE(sim.set("127.0.0.2", {{"faults", {{"silent", false}}}}));
    EXPECT_TRUE(r->apply(ALL_PARAMETERS));  // the same changes go out again
    EXPECT_EQ(sim.state("127.0.0.2")["tables"]["pids"][4]["word"], 0x2000 | 300);
    // The symbol rate was never sent during the silence, so its arrival shows that the groups
    // behind the failed one were kept as well.
    EXPECT_EQ(sim.state("127.0.0.2")["rf"]["symbol_rate"], 30000);
}

// Writes a key file of 64 key bytes followed by the 20 bytes of their SHA-1 digest, 84 in all, and
// returns its path. The length is applied last: 83 cuts off the final digest byte, and 100 leaves
// 16 zero bytes after the digest.
std::string keyFile(const std::string& name, size_t length, bool rightDigest) {
    // At least 84 bytes are allocated even for a shorter file, so that the digest copied to 64
    // always fits; the resize below then cuts it.
    std::vector<uint8_t> content(length < 84 ? 84 : length, 0);
    for (int i = 0; i < 64; ++i) content[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 3 + 1);
    sha1 digest;
    digest.SHA1(content.data(), 64);
    std::memcpy(&content[64], digest.digest(), 20);
    // Byte 70 is inside the digest, at 64 to 83, so one flipped bit spoils the digest and leaves
    // the key as it was.
    if (!rightDigest) content[70] ^= 1;
    content.resize(length);
    std::string path = ::testing::TempDir() + name;
    // The stream is a temporary and closes with this statement, so the caller gets the path of a
    // finished file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                static_cast<std::streamsize>(content.size()));
    return path;
}

TEST(PlatformSim, CipherSaberKeyFilesAndCounts) {
    SimProcess sim({"--receiver", "model=VelmarQXY,ip=127.0.0.2,password=pw"});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "pw");
    ASSERT_NE(r, nullptr);
    auto& p = platform(*r);
    // Too short, wrong digest and no such file: each must fail before a command is sent, which the
    // two empty journal lists below confirm.
    for (const std::string& bad : {keyFile("short.key", 83, true), keyFile("digest.key", 84, false),
                                   std::string("/nonexistent/talon.key")}) {
        r->setParameter(CIPHER_SABER_KEY_FILE, bad);
        EXPECT_FALSE(p.applyCipherSaber()) << bad;
    }
    EXPECT_TRUE(operations(sim, "cipher_key_write").empty());
    EXPECT_TRUE(operations(sim, "cipher_count_write").empty());

    // Bytes after the digest are allowed: this file has 100.
    r->setParameter(CIPHER_SABER_KEY_FILE, keyFile("good.key", 100, true));
    r->setParameter(CIPHER_SABER_ITERATIONS, "0");
    ASSERT_TRUE(p.applyCipherSaber());
    auto keys = operations(sim, "cipher_key_write");
    ASSERT_EQ(keys.size(), 1u);
    // A count of 0 is not sent as it stands but becomes 1, and after the acknowledgement the
    // current value is the 1 that was sent, not the 0 that was asked for.
    EXPECT_EQ(keys[0]["decoded"]["iterations"], 1);
    std::vector<uint8_t> key(64);
    for (int i = 0; i < 64; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 3 + 1);
    sha1 digest;
    digest.SHA1(key.data(), 64);
    EXPECT_EQ(keys[0]["decoded"]["key_digest"], bytes::toHex(digest.digest(), 20));
    // The file name is used once: after the acknowledgement it is empty in both sets, so the next
    // call has no key to load and sends the count by its own command.
    EXPECT_EQ(cur(*r, CIPHER_SABER_KEY_FILE), "");
    EXPECT_EQ(r->getParameter(CIPHER_SABER_KEY_FILE, PENDING_SET)->getM_value(), "");
    EXPECT_EQ(cur(*r, CIPHER_SABER_ITERATIONS), "1");

    r->setParameter(CIPHER_SABER_ITERATIONS, "6");
    ASSERT_TRUE(p.applyCipherSaber());
    auto counts = operations(sim, "cipher_count_write");
    ASSERT_EQ(counts.size(), 1u);
    // 6 is past the highest count and falls back to 1 rather than to the nearest allowed value; 5
    // below is sent unchanged.
    EXPECT_EQ(counts[0]["decoded"]["iterations"], 1);
    r->setParameter(CIPHER_SABER_ITERATIONS, "5");
    ASSERT_TRUE(r->apply(ALL_PARAMETERS));
    EXPECT_EQ(sim.state("127.0.0.2")["tables"]["cipher"]["iterations"], 5);
}

TEST(PlatformSim, PasswordChange) {
    SimProcess sim({"--receiver", "model=TovikQX,ip=127.0.0.2,password=oldpw"});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "oldpw", false);
    ASSERT_NE(r, nullptr);
    // The call takes a writable buffer, so it gets a copy and the shared key in the settings is
    // left alone.
    uint8_t key[16];
    std::memcpy(key, settings::get().sharedKey, 16);
    char newPassword[] = "brandnew";
    ASSERT_TRUE(r->changePassword(newPassword, key));
    auto changes = operations(sim, "password_change");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]["signature"], "valid");
    // Shows that both sides have changed over: the receiver accepts the new password, and the
    // object can sign with it.
    EXPECT_TRUE(r->login("brandnew"));
    // Later commands are signed with the new password.
    r->setParameter(SYMBOL_RATE, "1000");
    EXPECT_TRUE(r->apply(ALL_PARAMETERS));
}

TEST(PlatformSim, RfCommandsOfEachLine) {
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,password=pw",
                    "--receiver", "model=TovikMax,ip=127.0.0.3,mac=02-7a-10-00-00-03,password=pw",
                    "--receiver", "model=Kalvo,ip=127.0.0.4,mac=02-7a-10-00-00-04,password=pw"});
    ASSERT_TRUE(sim.ready());
    // One receiver is logged in at a time: each is changed right after its login.
    auto velmar = logIn("127.0.0.2", "pw");
    ASSERT_NE(velmar, nullptr);
    // A login fills the RF values without marking them, so this apply has nothing to send.
    EXPECT_TRUE(velmar->apply(ALL_PARAMETERS));
    EXPECT_TRUE(operations(sim, "rf_write").empty());
    std::unique_ptr<Receiver> kalvo;
    for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        auto r = logIn(ip, "pw");
        ASSERT_NE(r, nullptr) << ip;
        r->setParameter(SYMBOL_RATE, "30000");
        r->setParameter(LBAND_FREQUENCY, "1215");
        r->setParameter(LO_FREQUENCY, "9750");
        r->setParameter(BAND, "1");
        r->setParameter(POLARITY, "1");
        r->setParameter(BAND_SWITCHING_TONE_FREQUENCY, "1");
        // The last receiver is given another signal type than the first two, and below it the
        // settings that are set for this one alone.
        r->setParameter(DVB_SIGNAL_TYPE_CONTROL, std::string(ip) == "127.0.0.4" ? "0" : "2");
        if (std::string(ip) == "127.0.0.4") {
            r->setParameter(GOLD_CODE, "174541");
            r->setParameter(ISI_ENABLE, "1");
            r->setParameter(INPUT_STREAM_IDENTIFIER, "7");
            r->setParameter(TARGET_MODCOD, "13");
            r->setParameter(AUTO_SYMBOL_RATE, "1");
        }
        EXPECT_TRUE(r->apply(ALL_PARAMETERS)) << ip;
        // The receiver would be destroyed at the end of the round. The two whose current values
        // are checked after the loop are moved out, and the object from the first login is
        // replaced.
        if (std::string(ip) == "127.0.0.2") velmar = std::move(r);
        else if (std::string(ip) == "127.0.0.4") kalvo = std::move(r);
    }

    auto rf = operations(sim, "rf_write");
    ASSERT_EQ(rf.size(), 3u);
    for (const json& l : rf) {
        EXPECT_EQ(l["decoded"]["symbol_rate"], 30000);
        EXPECT_EQ(l["decoded"]["lband"], 12150);
        EXPECT_EQ(l["decoded"]["lo"], 9750);
        const std::string ip = l["receiver"];
        // The Kalvo command is 10 bytes longer than that of the other two lines.
        EXPECT_EQ(l["length"], ip == "127.0.0.4" ? 40 : 30);
        int bits = l["decoded"]["bits"];
        // 0x47 is the same for the three lines. The test never sets the LNB power, yet its bit is
        // sent: a command carries the whole RF group, so values that were not changed have to come
        // from what was read at login.
        EXPECT_EQ(bits & 0x7F, 0x40 | 0x04 | 0x02 | 0x01) << ip;  // LNB power is on in the simulator's state
        if (ip == "127.0.0.2") {
            // The same settings are laid out differently by line: here bit 7 is set and byte 5 is
            // 0, while the TovikMax leaves bit 7 clear and puts 8 in byte 5.
            EXPECT_EQ(bits & 0x80, 0x80);
            EXPECT_EQ(l["decoded"]["byte5"], 0);
        } else if (ip == "127.0.0.3") {
            EXPECT_EQ(bits & 0x80, 0);
            EXPECT_EQ(l["decoded"]["byte5"], 8);
        } else {
            // The three parts add up to 15; the settings made only for this receiver appear in the
            // mode and in the fields checked after it.
            EXPECT_EQ(l["decoded"]["mode"], 6 | 1 | 8);
            EXPECT_EQ(l["decoded"]["gold_code"], 174541);
            EXPECT_EQ(l["decoded"]["isi"], 7);
            EXPECT_EQ(l["decoded"]["target_modcod"], 13);
        }
    }
    // Acknowledged values are current; enumerated ones as their number.
    EXPECT_EQ(cur(*velmar, LBAND_FREQUENCY), "1215");
    EXPECT_EQ(cur(*velmar, DVB_SIGNAL_TYPE_CONTROL), "2");
    EXPECT_FALSE(velmar->isModified(BAND));
    EXPECT_EQ(cur(*kalvo, GOLD_CODE), "174541");
}

TEST(PlatformSim, KalvoPidTableAndNoCipher) {
    SimProcess sim({"--receiver", "model=Kalvo,ip=127.0.0.4,mac=02-7a-10-00-00-04,password=pw"});
    ASSERT_TRUE(sim.ready());
    // Mode 3 is read as forward-all without nulls. It is set before the login so that the object
    // starts from it.
    ASSERT_TRUE(sim.set("127.0.0.4", {{"tables", {{"kalvo_forward", {{"mode", 3}, {"ip", "239.0.0.9"}, {"port", 1234}}}}}}));
    auto r = logIn("127.0.0.4", "pw");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(cur(*r, FORWARD_ALL_FLAG), "1");
    EXPECT_EQ(cur(*r, FORWARD_NULLS_FLAG), "0");
    EXPECT_EQ(cur(*r, STREAM_DESTINATION_IP), "239.0.0.9");
    // This model has 16 PID rows, so the highest is 15.
    EXPECT_FALSE(r->setIndexedParameter(PID, 16, "100"));
    r->setParameter(FORWARD_ALL_FLAG, "0");
    r->setIndexedParameter(PID, 0, "100");
    ASSERT_TRUE(r->apply(ALL_PARAMETERS));
    auto writes = operations(sim, "pid_write");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["length"], 64);
    // Clearing forward-all turns mode 3 into 1.
    EXPECT_EQ(writes[0]["decoded"]["mode"], 1);
    // The stream destination was not changed, but the write repeats what was read; leaving it out
    // would lose the receiver's setting.
    EXPECT_EQ(writes[0]["decoded"]["stream_ip"], "239.0.0.9");
    EXPECT_EQ(writes[0]["decoded"]["stream_port"], 1234);
    // The PID is sent bare, without the bit 13 that the VelmarQX table adds.
    EXPECT_EQ(writes[0]["decoded"]["pids"][0], 100);
    // Looks at each journal entry, whatever its direction; one without a port counts as 0.
    for (const json& l : sim.journal()) EXPECT_NE(l.value("port", 0), 39065) << l.dump();
}

TEST(PlatformSim, NetworkChangeFollowsTheReceiver) {
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,password=pw",
                    "--receiver", "model=VelmarQ,ip=127.0.0.3,mac=02-7a-10-00-00-03,password=pw"});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "pw");
    ASSERT_NE(r, nullptr);
    r->setParameter(RECEIVER_IP, "127.0.0.7");
    r->setParameter(SUBNET_MASK, "255.0.0.0");
    r->setParameter(IGMP_ENABLE, "1");
    // The receiver changes its address while this call runs, so success here and the acknowledged
    // values below do not depend on it still answering at the old one.
    ASSERT_TRUE(r->apply(ALL_PARAMETERS));
    EXPECT_EQ(cur(*r, RECEIVER_IP), "127.0.0.7");
    EXPECT_FALSE(r->isModified(RECEIVER_IP));
    auto net = operations(sim, "network_write");
    ASSERT_EQ(net.size(), 1u);
    EXPECT_EQ(net[0]["decoded"]["ip"], "127.0.0.7");
    // The IGMP setting goes out as 4, that is bit 2 of this word.
    EXPECT_EQ(net[0]["decoded"]["word20"], 4);
    EXPECT_TRUE(r->connected(1000));  // the link follows the receiver

    // A receiver that acknowledges the change and then answers at neither
    // address: the change was made (it is acknowledged), and the link has
    // lost the receiver, which the next operation reports.
    UdpPeer blocker("127.0.0.8", 8209, false);  // keeps the simulator from moving there
    auto q = logIn("127.0.0.3", "pw");
    ASSERT_NE(q, nullptr);
    q->setParameter(RECEIVER_IP, "127.0.0.8");
    EXPECT_TRUE(q->apply(ALL_PARAMETERS));
    // Even with the receiver out of reach the mark is cleared, since the mark follows the
    // acknowledgement and not the link. Keeping it would send a change again that was already
    // taken.
    EXPECT_FALSE(q->isModified(RECEIVER_IP));
    EXPECT_EQ(cur(*q, RECEIVER_IP), "127.0.0.8");
    EXPECT_FALSE(q->connected(1000));
}

TEST(PlatformSim, ResetCarriesTheCode) {
    // The simulator falls silent for a while after a reset, and the 200 ms wait at the end of the
    // test has to fall within that time.
    SimProcess sim({"--receiver", "model=TovikZ,ip=127.0.0.2,password=pw,silent_after_reset=1"});
    ASSERT_TRUE(sim.ready());
    auto r = logIn("127.0.0.2", "pw", false);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->reset());
    auto resets = operations(sim, "reset");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0]["signature"], "valid");
    // A valid signature alone does not show that the command was taken; the missing "ignored"
    // field does.
    EXPECT_FALSE(resets[0].contains("ignored"));
    EXPECT_FALSE(r->connected(200));  // restarting
}

}  // namespace

namespace {

// Replies of the right length and any content decode without harm.
TEST(PlatformGarbage, ReadersTakeAnyContent) {
    auto packet = statusPacket(STATUS_PACKET_SIZE, 0x73, 1);  // VelmarQX
    ReceiverFactory factory;
    std::unique_ptr<Receiver> r(factory.Create(StatusPacket(packet.data(), packet.size()), "127.0.0.2", 0));
    ASSERT_NE(r, nullptr);
    TARSIN_ERRORS error;
    // Succeeds although no peer exists yet, so opening the link needs no answer from the other
    // side.
    ASSERT_TRUE(r->connect(100, error, false));
    struct Port {
        uint16_t port;
        size_t reply;
    };
    // The lengths are those the readers expect. A reply of another length would be turned down
    // before its content was decoded, and the test would show nothing.
    const Port ports[] = {{6519, 248}, {6482, 88}, {6488, 66}, {39319, 26}, {39316, 282}};
    std::vector<std::unique_ptr<UdpPeer>> peers;
    // Created in the order of the ports, so one index finds both the peer and its reply length in
    // the thread.
    for (const Port& p : ports) peers.push_back(std::make_unique<UdpPeer>("127.0.0.2", p.port));
    // Written here and read in the answering thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread answer([&] {
        // A fixed seed gives the same run of numbers each time, though which reply gets which of
        // them depends on the order the requests arrive in.
        std::mt19937 random(5);
        while (!stop) {
            for (size_t i = 0; i < peers.size(); ++i) {
                Datagram d;
                // The short wait keeps one quiet port from holding up the others: a full round
                // over five peers takes at most about 50 ms, which is also how soon the thread
                // notices the stop.
                if (!peers[i]->receive(d, 10)) continue;
                std::vector<uint8_t> noise(ports[i].reply);
                for (auto& b : noise) b = static_cast<uint8_t>(random());
                peers[i]->reply(d, noise);
            }
        }
    });
    // EXPECT rather than ASSERT: an early return here would destroy a thread that is still
    // joinable, which ends the whole program.
    for (int round = 0; round < 20; ++round) EXPECT_TRUE(r->readCurrentSettings());
    // Has to come before the join, or the thread would never leave its loop. The peers are
    // declared earlier and are still alive until it has finished.
    stop = true;
    answer.join();
    for (int i = 0; i < 32; ++i) {
        long pid = r->getIndexedParameter(PID, i, CURRENT_SET)->asLong();
        // Random words have bits above the PID set as well. The range holds only if the reader
        // masks down to 13 bits, whose largest value is 8191.
        EXPECT_TRUE(pid >= 0 && pid <= 8191) << pid;
        std::string flag = r->getIndexedParameter(RAW_FORWARD_FLAG, i, CURRENT_SET)->getM_value();
        EXPECT_TRUE(flag == "0" || flag == "1");
    }
    uint8_t four[4];
    // The result is how many numbers were found, so 4 means that four random bytes still gave a
    // complete address.
    EXPECT_EQ(bytes::parseAddress(r->getIndexedParameter(PID_DESTINATION_IP, 15, CURRENT_SET)->getM_value(), four), 4);
}

}  // namespace
