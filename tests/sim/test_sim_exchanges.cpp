/*
 * Calls the simulated receiver's request handler directly, without sockets. A test builds the JSON
 * state of a model, lays out a command payload byte by byte, signs it and passes both to
 * handleRequest() with a port number that selects the operation. The Outcome carries the reply, a
 * decoded view or the reason for silence, while writes change the state in place, so later
 * requests in the same test see them. Signing adds 20 bytes, which explains the reply sizes: 228
 * becomes 248.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "link/Bytes.h"
#include "link/Security.h"
#include "link/Settings.h"
#include "sim/Exchanges.h"
#include "sim/SimState.h"

namespace {

using sim::json;
using Bytes = std::vector<uint8_t>;

// A model's default state with a known identity. The MAC must equal the default in signedWith(),
// because the credentials are made from MAC and password together.
json receiver(const char* model, const char* password = "secret") {
    json s = sim::defaultState(*sim::findModel(model));
    s["mac"] = "02-7a-10-00-00-07";
    s["password"] = password;
    return s;
}

// A signed command built from a payload laid out by the test.
Bytes signedWith(const char* password, Bytes payload, const char* mac = "02-7a-10-00-00-07") {
    pstruct block;
    setCredentials(&block, mac, password);
    return signPacket(&block, std::move(payload));
}

// Zeroed, with the operation code in the first two bytes. For the tables 1 reads and 2 writes; the
// cipher port uses 0 to read and 1 to write.
Bytes payload(size_t size, uint16_t op) {
    Bytes p(size, 0);
    bytes::put16(p.data(), op);
    return p;
}

void put16(Bytes& b, size_t at, uint16_t v) { bytes::put16(&b.at(at), v); }
uint16_t get16(const Bytes& b, size_t at) { return bytes::get16(&b.at(at)); }

TEST(SimExchanges, PidTableReadWriteAndSignatures) {
    json s = receiver("VelmarQX");
    sim::Outcome read = sim::handleRequest(s, 6519, signedWith("secret", payload(228, 1)));
    ASSERT_TRUE(read.answer);
    EXPECT_EQ(read.signature, "valid");
    ASSERT_EQ(read.reply.size(), 248u);
    // 0x1FFF is 8191, the PID of a free entry: the table starts out empty.
    EXPECT_EQ(get16(read.reply, 2), 0x1FFF);

    // A wrong password, a wrong length and an unknown operation get silence.
    EXPECT_FALSE(sim::handleRequest(s, 6519, signedWith("wrong", payload(228, 1))).answer);
    EXPECT_EQ(sim::handleRequest(s, 6519, signedWith("wrong", payload(228, 1))).ignored, "bad signature");
    EXPECT_FALSE(sim::handleRequest(s, 6519, signedWith("secret", payload(227, 1))).answer);
    EXPECT_FALSE(sim::handleRequest(s, 6519, signedWith("secret", payload(228, 7))).answer);
    // This has the length of a signed request, so the length check can't be what refuses it.
    EXPECT_FALSE(sim::handleRequest(s, 6519, payload(248, 1)).answer);  // unsigned
    // A password longer than 8 characters signs as its first 8.
    EXPECT_TRUE(sim::handleRequest(s, 6519, signedWith("secretXYZ", payload(228, 1))).answer == false);
    // The cut to 8 characters shows only with a password of exactly 8: "abcdefghijk" signs as
    // "abcdefgh" and passes, while "secretXYZ" becomes "secretXY", which still isn't "secret".
    json eight = receiver("VelmarQX", "abcdefgh");
    EXPECT_TRUE(sim::handleRequest(eight, 6519, signedWith("abcdefghijk", payload(228, 1))).answer);

    Bytes w = payload(228, 2);
    // 0x2064 is 0x2000 plus 100, which decodes to flags 1 and PID 100. Entries take 4 bytes from
    // offset 2, and the first destination sits at 130, which leaves room for (130 - 2) / 4 = 32
    // entries.
    put16(w, 2, 0x2064);  // PID 100, MPE
    put16(w, 4, 0x8000);  // destination 0
    put16(w, 6, 0x0065);  // PID 101, raw
    const uint8_t dest[4] = {239, 1, 2, 3};
    std::memcpy(&w[130], dest, 4);
    put16(w, 134, 5000);
    Bytes command = signedWith("secret", w);
    sim::Outcome write = sim::handleRequest(s, 6519, command);
    ASSERT_TRUE(write.answer);
    EXPECT_EQ(write.reply.size(), 248u);
    EXPECT_EQ(write.decoded["entries"][0]["pid"], 100);
    EXPECT_EQ(write.decoded["entries"][0]["flags"], 1);
    EXPECT_EQ(write.decoded["entries"][1]["pid"], 101);
    EXPECT_EQ(write.decoded["destinations"][0]["ip"], "239.1.2.3");
    EXPECT_EQ(write.decoded["destinations"][0]["port"], 5000);

    // The write's own answer could merely echo the command; a separate read shows that the table
    // was stored.
    read = sim::handleRequest(s, 6519, signedWith("secret", payload(228, 1)));
    EXPECT_EQ(get16(read.reply, 2), 0x2064);
    EXPECT_EQ(get16(read.reply, 4), 0x8000);
    EXPECT_EQ(get16(read.reply, 6), 0x0065);
    EXPECT_EQ(read.reply[130], 239);
    EXPECT_EQ(get16(read.reply, 134), 5000);
}

TEST(SimExchanges, MirotPidTable) {
    json s = receiver("Kalvo");
    EXPECT_FALSE(sim::handleRequest(s, 6519, signedWith("secret", payload(228, 1))).answer);  // 248 bytes: not Kalvo's
    // This model has one stream and a plain PID list: mode at 2, address at 4, port at 8 and PIDs
    // from 10. The last of the 16 is at 10 + 2 * 15 = 40.
    Bytes w = payload(44, 2);
    put16(w, 2, 3);
    const uint8_t ip[4] = {239, 9, 9, 9};
    std::memcpy(&w[4], ip, 4);
    put16(w, 8, 1234);
    put16(w, 10, 100);
    put16(w, 40, 8191);
    sim::Outcome o = sim::handleRequest(s, 6519, signedWith("secret", w));
    ASSERT_TRUE(o.answer);
    EXPECT_EQ(o.reply.size(), 64u);
    EXPECT_EQ(o.decoded["mode"], 3);
    EXPECT_EQ(o.decoded["stream_ip"], "239.9.9.9");
    EXPECT_EQ(o.decoded["pids"][15], 8191);
    sim::Outcome r = sim::handleRequest(s, 6519, signedWith("secret", payload(44, 1)));
    ASSERT_EQ(r.reply.size(), 64u);
    EXPECT_EQ(get16(r.reply, 2), 3);
    EXPECT_EQ(get16(r.reply, 8), 1234);
    EXPECT_EQ(get16(r.reply, 10), 100);
    // No CipherSaber on a Kalvo.
    EXPECT_EQ(sim::handleRequest(s, 39065, signedWith("secret", payload(70, 0))).ignored, "not offered by this model");
}

TEST(SimExchanges, TablesOfTheXtraAndCamModels) {
    json s = receiver("VelmarQX");
    Bytes pat = payload(68, 2);
    put16(pat, 2, 10);
    put16(pat, 4, 0x100);
    ASSERT_TRUE(sim::handleRequest(s, 6482, signedWith("secret", pat)).answer);
    sim::Outcome r = sim::handleRequest(s, 6482, signedWith("secret", payload(68, 1)));
    ASSERT_EQ(r.reply.size(), 88u);
    EXPECT_EQ(get16(r.reply, 2), 10);
    EXPECT_EQ(get16(r.reply, 4), 0x100);

    // Set directly in the state, because the status belongs to the receiver and a write only
    // brings program numbers. The read reply is 66 bytes, 10 more than the write reply, to carry
    // it.
    s["tables"]["ca"][1]["status"] = 3;
    Bytes ca = payload(36, 2);
    put16(ca, 4, 77);
    sim::Outcome o = sim::handleRequest(s, 6488, signedWith("secret", ca));
    ASSERT_TRUE(o.answer);
    EXPECT_EQ(o.reply.size(), 56u);
    r = sim::handleRequest(s, 6488, signedWith("secret", payload(36, 1)));
    ASSERT_EQ(r.reply.size(), 66u);
    EXPECT_EQ(get16(r.reply, 4), 77);
    EXPECT_EQ(get16(r.reply, 36), 3);

    Bytes wd = payload(6, 2);
    put16(wd, 2, 30);
    ASSERT_TRUE(sim::handleRequest(s, 39319, signedWith("secret", wd)).answer);
    r = sim::handleRequest(s, 39319, signedWith("secret", payload(6, 1)));
    EXPECT_EQ(get16(r.reply, 2), 30);

    Bytes remap = payload(262, 2);
    put16(remap, 2, 1);
    put16(remap, 4, 3);  // rule 0: Discard
    put16(remap, 6, 64);
    const uint8_t addresses[12] = {10, 0, 0, 1, 10, 0, 0, 2, 255, 255, 255, 0};
    std::memcpy(&remap[8], addresses, 12);
    o = sim::handleRequest(s, 39316, signedWith("secret", remap));
    ASSERT_TRUE(o.answer);
    EXPECT_EQ(o.decoded["rules"][0]["action"], 3);
    EXPECT_EQ(o.decoded["rules"][0]["mask"], "255.255.255.0");
    r = sim::handleRequest(s, 39316, signedWith("secret", payload(262, 1)));
    ASSERT_EQ(r.reply.size(), 282u);
    EXPECT_EQ(get16(r.reply, 2), 1);
    // The second address starts at 8 + 4 = 12, so bytes 12 and 15 are its first and last parts, 10
    // and 2.
    EXPECT_EQ(r.reply[12], 10);
    EXPECT_EQ(r.reply[15], 2);
    // The Tovik Max line keeps its remap rules on 39318.
    json t = receiver("TovikMaxW");
    EXPECT_FALSE(sim::handleRequest(t, 39316, signedWith("secret", payload(262, 1))).answer);
    EXPECT_TRUE(sim::handleRequest(t, 39318, signedWith("secret", payload(262, 1))).answer);
    // A model without the table stays silent.
    json plain = receiver("Velmar");
    EXPECT_FALSE(sim::handleRequest(plain, 6482, signedWith("secret", payload(68, 1))).answer);
}

// The fixed-key encryption, written here from its description: 8-byte
// blocks, TEA with a working key that advances by the addend per block.
void encryptKeys(uint8_t* entries, int blocks) {
    const settings::Values& v = settings::get();
    uint8_t key[16];
    // A copy is advanced, which leaves the key in the settings as it was for the next caller.
    std::memcpy(key, v.sharedKey, 16);
    for (int b = 0; b < blocks; ++b) {
        encrypt(key, entries + 8 * b);
        for (int w = 0; w < 4; ++w) bytes::put32(key + 4 * w, bytes::get32(key + 4 * w) + v.fixedKeyAddend);
    }
}

TEST(SimExchanges, FixedKeysAreDecryptedWithTheAdvancingKey) {
    json s = receiver("VelmarZX");
    Bytes w = payload(644, 2);
    for (int k = 0; k < 64; ++k) {
        size_t at = 2 + 10 * static_cast<size_t>(k);
        // Odd entries get the 0x2000 bit, which comes back as sign 1. Key bytes count up and wrap
        // at 256: entry 1 starts at 8, and entry 63 at 504 - 256 = 248, or 0xf8.
        put16(w, at, static_cast<uint16_t>((100 + k) | (k % 2 ? 0x2000 : 0)));
        for (int b = 0; b < 8; ++b) w[at + 2 + static_cast<size_t>(b)] = static_cast<uint8_t>(k * 8 + b);
    }
    // 64 entries of 10 bytes are 640 bytes, or 80 blocks, so blocks run across entry borders. The
    // operation code before them stays readable, and the signature is made afterwards, over the
    // encrypted bytes.
    encryptKeys(&w[2], 80);
    sim::Outcome o = sim::handleRequest(s, 8226, signedWith("secret", w));
    ASSERT_TRUE(o.answer);
    EXPECT_EQ(o.decoded["keys"][0]["pid"], 100);
    EXPECT_EQ(o.decoded["keys"][1]["sign"], 1);
    EXPECT_EQ(o.decoded["keys"][1]["key"], "08090a0b0c0d0e0f");
    EXPECT_EQ(o.decoded["keys"][63]["pid"], 163);
    EXPECT_EQ(o.decoded["keys"][63]["key"], "f8f9fafbfcfdfeff");
    sim::Outcome r = sim::handleRequest(s, 8226, signedWith("secret", payload(644, 1)));
    ASSERT_EQ(r.reply.size(), 664u);
    // Entry 1 begins at 2 + 10 = 12, with its key from 14. The reply holds the entries decrypted.
    EXPECT_EQ(get16(r.reply, 12), 0x2000 | 101);
    EXPECT_EQ(r.reply[14], 8);
}

TEST(SimExchanges, NetworkRfResetAndCipher) {
    json s = receiver("VelmarQXY");
    // Network, tuner and reset commands have no operation code: their fields start at byte 0.
    Bytes n(26, 0);
    const uint8_t net[16] = {127, 0, 0, 5, 255, 0, 0, 0, 127, 0, 0, 1, 127, 0, 0, 9};
    std::memcpy(n.data(), net, 16);
    put16(n, 16, 9000);
    put16(n, 18, 8309);
    put16(n, 20, 4);
    sim::Outcome o = sim::handleRequest(s, 6517, signedWith("secret", n));
    ASSERT_TRUE(o.answer);
    // The first address in the command is the receiver's new one; the caller is told to move the
    // simulator there.
    EXPECT_EQ(o.moveTo, "127.0.0.5");
    EXPECT_EQ(s["network"]["broadcast_port"], 8309);
    // The value 4 at offset 20 is read as a flag, so it's stored as 1.
    EXPECT_EQ(s["network"]["igmp"], 1);

    Bytes rf(10, 0);
    put16(rf, 0, 27500);
    put16(rf, 2, 12150);
    // One byte packs several tuner fields: 0x85 gives search 2 and band 1.
    rf[4] = 0x85;
    put16(rf, 6, 9750);
    o = sim::handleRequest(s, 6531, signedWith("secret", rf));
    ASSERT_TRUE(o.answer);
    EXPECT_EQ(s["rf"]["lband"], 12150);
    EXPECT_EQ(s["rf"]["search"], 2);
    EXPECT_EQ(s["rf"]["band"], 1);
    EXPECT_EQ(s["rf"]["lo"], 9750);

    Bytes reset(6, 0);
    std::memcpy(reset.data(), settings::get().resetCode, 4);
    o = sim::handleRequest(s, 39321, signedWith("secret", reset));
    EXPECT_TRUE(o.answer && o.reset);
    // One changed bit makes the code wrong. The command is signed again afterwards, so its
    // signature is valid and only the code comparison can refuse it.
    reset[0] ^= 1;
    o = sim::handleRequest(s, 39321, signedWith("secret", reset));
    EXPECT_FALSE(o.answer);
    EXPECT_EQ(o.ignored, "wrong reset code");

    Bytes key = payload(70, 1);
    for (int i = 0; i < 64; ++i) key[2 + static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    put16(key, 66, 3);
    o = sim::handleRequest(s, 39065, signedWith("secret", key));
    ASSERT_TRUE(o.answer);
    EXPECT_EQ(o.decoded["iterations"], 3);
    // The decoded view names the key by a digest of 40 characters, and the next check makes sure
    // that the key itself stays out of it.
    EXPECT_EQ(o.decoded["key_digest"].get<std::string>().size(), 40u);
    EXPECT_FALSE(o.decoded.contains("key"));
    sim::Outcome r = sim::handleRequest(s, 39065, signedWith("secret", payload(70, 0)));
    ASSERT_EQ(r.reply.size(), 90u);
    EXPECT_EQ(get16(r.reply, 66), 3);
}

TEST(SimExchanges, PasswordChange) {
    json s = receiver("VelmarQX", "oldpass");
    // The command: MAC, two zero bytes, the new password, random bits, the
    // signature under the new password; then the first 16 bytes encrypted.
    Bytes c(18, 0);
    const uint8_t mac[6] = {0x02, 0x7a, 0x10, 0x00, 0x00, 0x07};
    std::memcpy(c.data(), mac, 6);
    std::memcpy(&c[8], "newpass", 7);
    // Signing comes before encryption, so the receiver has to decrypt the two blocks first and
    // check the signature after that. 18 bytes plus 20 give the 38 of the reply.
    Bytes command = signedWith("newpass", c);
    const uint8_t* key = settings::get().sharedKey;
    encrypt(key, command.data());
    encrypt(key, command.data() + 8);
    sim::Outcome o = sim::handleRequest(s, 8208, command);
    ASSERT_TRUE(o.answer);
    EXPECT_EQ(o.reply.size(), 38u);
    EXPECT_EQ(s["password"], "newpass");
    // The decoded view must not contain the new password in any of its fields.
    EXPECT_FALSE(o.decoded.dump().find("newpass") != std::string::npos);
    // The change takes effect at once: the next request needs the new password, and the old one no
    // longer signs correctly.
    EXPECT_TRUE(sim::handleRequest(s, 6519, signedWith("newpass", payload(228, 1))).answer);
    EXPECT_FALSE(sim::handleRequest(s, 6519, signedWith("oldpass", payload(228, 1))).answer);

    // Signed under a password other than the one it carries: refused.
    json t = receiver("VelmarQX", "oldpass");
    Bytes bad = signedWith("other", c);
    encrypt(key, bad.data());
    encrypt(key, bad.data() + 8);
    EXPECT_FALSE(sim::handleRequest(t, 8208, bad).answer);
    EXPECT_EQ(t["password"], "oldpass");
}

// The sizes include those of real signed commands, such as 26, 38, 46 and 248 bytes, so some of
// the noise gets past a length check and has to be refused by a later one. Port 1 belongs to no
// operation.
TEST(SimExchanges, GarbageOnEveryPortIsIgnored) {
    json s = receiver("VelmarQX");
    const uint16_t ports[] = {6482, 6488, 6517, 6519, 6531, 6532, 8197, 8208, 8209, 8226,
                              39316, 39317, 39318, 39319, 39321, 39314, 39315, 39065, 1};
    for (uint16_t port : ports) {
        for (size_t length : {0u, 1u, 5u, 6u, 26u, 38u, 46u, 248u, 1500u}) {
            Bytes noise(length, 0x5A);
            sim::Outcome o = sim::handleRequest(s, port, noise);
            EXPECT_FALSE(o.answer) << port << " " << length;
            // Silence must come with a reason.
            EXPECT_FALSE(o.ignored.empty());
        }
    }
    // No noise, not even on the password port, may have changed the state.
    EXPECT_EQ(s["password"], "secret");
}

}  // namespace
