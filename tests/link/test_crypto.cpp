/*
 * Checks the cryptography of the link from the bottom up: SHA-1, then the TEA block cipher, then
 * the keys and signatures built for a receiver's MAC and password. The signature tests work on a
 * pstruct: setCredentials must fill it first, after which the other calls leave their results in
 * its key and digest or build a packet from it. Fixed vectors pin the exact bytes, while the
 * remaining tests check properties such as tampering being noticed. Vectors from shared files are
 * used when those files are present, and their tests are skipped otherwise.
 */
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "link/Bytes.h"
#include "link/Security.h"
#include "link/Sha1.h"
#include "support/SharedData.h"

namespace {

std::string hexOf(const unsigned char* d, size_t n) { return bytes::toHex(d, n); }

std::string sha1Hex(const std::vector<unsigned char>& m) {
    unsigned char digest[20];
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns a string.
    EXPECT_EQ(SHA1(digest, m.data(), static_cast<unsigned>(m.size())), 0);
    return hexOf(digest, 20);
}

std::vector<unsigned char> text(const std::string& s, int repeat = 1) {
    std::vector<unsigned char> out;
    for (int i = 0; i < repeat; ++i) out.insert(out.end(), s.begin(), s.end());
    return out;
}

TEST(Sha1, PublishedVectors) {
    EXPECT_EQ(sha1Hex(text("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1Hex(text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // 64 characters ten times are 640 bytes, exactly ten blocks, so the padding needs a block of
    // its own.
    EXPECT_EQ(sha1Hex(text("0123456701234567012345670123456701234567012345670123456701234567", 10)),
              "dea356a2cddd90c7a7ecedc5ebb563934f460452");
}

// Padding adds one byte and an 8-byte length to fill 64-byte blocks. 55 bytes are the most that
// fit in one block (55 + 1 + 8 = 64) and 56 need a second; 119 and 120 are the same edge one block
// later.
TEST(Sha1, PaddingBoundariesAgainstIndependentDigests) {
    // Message bytes (i*7+3) mod 256; digests computed with sha1sum.
    struct Case {
        unsigned length;
        const char* digest;
    } cases[] = {
        {1, "9842926af7ca0a8cca12604f945414f07b01e13d"},   {55, "ddf57317ef34bfee3b6df83d359098930eb278bc"},
        {56, "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},  {63, "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
        {64, "bede92be29c3874e1b54ddc77988d606fc857a8e"},  {119, "504e27376a6e0f0dba8295b85cb25dc4dfa17d23"},
        {120, "82134b02fb3f702491be9bed581eeab59334acb2"}, {1500, "02eab35a63dd59d2acd84f5e109e41274ba77b6c"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> m(c.length);
        for (unsigned i = 0; i < c.length; ++i) m[i] = static_cast<unsigned char>(i * 7 + 3);
        EXPECT_EQ(sha1Hex(m), c.digest) << c.length << " bytes";
        // The class is a second way to the same digest and must agree with the function at each of
        // these lengths.
        sha1 object;
        ASSERT_EQ(object.SHA1(m.data(), static_cast<int>(m.size())), 0);
        EXPECT_EQ(hexOf(object.digest(), 20), c.digest) << c.length << " bytes (class)";
    }
}

// Standard SHA-1 defines a digest for the empty message, but this one returns 1 and leaves the
// buffer as it was. A caller that ignores the result would go on with old bytes.
TEST(Sha1, EmptyMessageWritesNoDigest) {
    unsigned char digest[20];
    std::memset(digest, 0xAA, sizeof digest);
    unsigned char none = 0;
    EXPECT_EQ(SHA1(digest, &none, 0), 1);
    for (unsigned char b : digest) EXPECT_EQ(b, 0xAA);
    sha1 object;
    EXPECT_EQ(object.SHA1(&none, 0), 1);
}

TEST(Sha1, SharedVectorFile) {
    std::string data = readSharedData("crypto/sha1-vectors.json");
    if (data.empty()) GTEST_SKIP() << "shared test data not found at " << sharedDataPath("crypto");
    auto doc = nlohmann::json::parse(data);
    int checked = 0;
    for (const auto& v : doc["vectors"]) {
        std::vector<unsigned char> m = text(v["message_ascii"].get<std::string>(), v["repeat"].get<int>());
        // 8192 bytes are 65536 bits, one more than 16 bits can hold; 8191 bytes, or 65528 bits,
        // still fit.
        if (m.size() >= 8192) {
            // The 16-bit length field of the receivers' SHA-1 departs from the
            // standard for long messages; none of the program's messages is.
            EXPECT_NE(sha1Hex(m), v["digest"].get<std::string>()) << v["id"];
            continue;
        }
        EXPECT_EQ(sha1Hex(m), v["digest"].get<std::string>()) << v["id"];
        ++checked;
    }
    // Long messages are not counted, so a file holding nothing else cannot pass without a real
    // comparison.
    EXPECT_GE(checked, 3);
}

// Both calls work in place, so decrypt starts from what encrypt left in the block. Results are
// compared as text, which means the vectors must use the lower-case hex that toHex writes.
void teaRoundTrip(const std::string& keyHex, const std::string& plainHex, const std::string& cipherHex) {
    unsigned char key[16], block[8], expected[8];
    ASSERT_TRUE(bytes::fromHex(keyHex, key, 16));
    ASSERT_TRUE(bytes::fromHex(plainHex, block, 8));
    ASSERT_TRUE(bytes::fromHex(cipherHex, expected, 8));
    encrypt(key, block);
    EXPECT_EQ(hexOf(block, 8), cipherHex) << "key " << keyHex;
    decrypt(key, block);
    EXPECT_EQ(hexOf(block, 8), plainHex) << "key " << keyHex;
}

TEST(Tea, PublishedVectors) {
    teaRoundTrip("00000000000000000000000000000000", "0000000000000000", "41ea3a0a94baa940");
    teaRoundTrip("00000000000000000000000000000000", "0102030405060708", "6a2f9cf3fccf3c55");
    teaRoundTrip("0123456712345678234567893456789a", "0000000000000000", "34e943b0900f5dcb");
    teaRoundTrip("0123456712345678234567893456789a", "0102030405060708", "773dc179878a81c0");
}

TEST(Tea, SharedVectorFile) {
    std::string data = readSharedData("crypto/tea-vectors.json");
    if (data.empty()) GTEST_SKIP() << "shared test data not found at " << sharedDataPath("crypto");
    auto doc = nlohmann::json::parse(data);
    int checked = 0;
    for (const auto& set : doc["sets"]) {
        for (const auto& v : set["vectors"]) {
            // An entry may hold its fields directly or inside big_endian_bytes; the nested form is
            // preferred where both exist. Entries without a key in the chosen form are passed over
            // and not counted.
            const auto& b = v.contains("big_endian_bytes") ? v["big_endian_bytes"] : v;
            if (!b.contains("key_hex")) continue;
            teaRoundTrip(b["key_hex"], b["plaintext_hex"], b["ciphertext_hex"]);
            ++checked;
        }
    }
    EXPECT_GE(checked, 4);
}

TEST(Tea, DecryptUndoesEncrypt) {
    unsigned char key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i * 37 + 1);
    for (int trial = 0; trial < 50; ++trial) {
        unsigned char block[8], original[8];
        for (int i = 0; i < 8; ++i) block[i] = original[i] = static_cast<unsigned char>(trial * 13 + i * 71);
        encrypt(key, block);
        // Without this check, a pair of functions that did nothing would pass the round trip.
        EXPECT_NE(std::memcmp(block, original, 8), 0);
        decrypt(key, block);
        EXPECT_EQ(std::memcmp(block, original, 8), 0);
    }
}

// Derived keys and signatures computed once by a separate script written from
// the algorithm's description (SHA-1 from a standard library).
struct SignatureCase {
    const char* mac;
    const char* password;
    std::vector<unsigned char> message;
    // Both are 40 hex digits: key is compared with block.key after derivekey, signature with
    // block.digest after signing.
    const char* key;
    const char* signature;
};

// Has the layout that signedRequest(&block, 1, 228) gives its payload, but with fixed values in
// the last two bytes, where a real request carries random bits; a fixed signature can be compared
// only for a fixed message.
std::vector<unsigned char> pidReadPayload() {
    std::vector<unsigned char> m(228, 0);
    m[1] = 1;
    m[226] = 0x12;
    m[227] = 0x34;
    return m;
}

// 5 * 256 = 1280 bytes, so the hash has to run over many blocks.
std::vector<unsigned char> counting1280() {
    std::vector<unsigned char> m;
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < 256; ++i) m.push_back(static_cast<unsigned char>(i));
    return m;
}

TEST(Signature, KeyDerivationAndSignatureVectors) {
    const SignatureCase cases[] = {
        {"02-7a-10-12-34-56", "secret", {'a', 'b', 'c'}, "27a74518b7c971b995230fa684b0f8344065fa0e",
         "222eda5a4f53ffe992afa13fad49b54da1a29b48"},
        {"02-7a-10-12-34-56", "", {0, 0, 0, 0}, "69c7db579153e00111b3c81387d523e59dd68a80",
         "1e42cd852052b088009d1d2835339951d9ba33eb"},
        {"02-7a-10-ab-cd-ef", "password", pidReadPayload(), "bf2d660ecd4fe71a3b351803fc3aed224b0066e7",
         "f8075c7578e0c9b711ae04e38530fb3651a2c386"},
        {"00-00-00-00-00-00", "x", counting1280(), "03360bd1f7ae5d500c8423935c4a4a813b964b8c",
         "8faa0a48e39da5a1e72001e6093c87505fd88110"},
    };
    for (const SignatureCase& c : cases) {
        pstruct block;
        ASSERT_TRUE(setCredentials(&block, c.mac, c.password));
        // Called separately so that the key can be checked before anything is signed; a wrong key
        // then shows up apart from a wrong signature.
        derivekey(&block);
        EXPECT_EQ(hexOf(block.key, 20), c.key) << c.mac << " " << c.password;
        EXPECT_EQ(digitalsignature(&block, c.message.data(), static_cast<unsigned>(c.message.size())), 0);
        EXPECT_EQ(hexOf(block.digest, 20), c.signature) << c.mac << " " << c.password;
    }
}

// Each call starts with a fresh block, so no key or digest carries over from the signature before.
std::string signatureOf(const std::string& mac, const std::string& password, std::vector<unsigned char> message) {
    pstruct block;
    setCredentials(&block, mac, password);
    digitalsignature(&block, message.data(), static_cast<unsigned>(message.size()));
    return hexOf(block.digest, 20);
}

TEST(Signature, DependsOnEveryInputByte) {
    const std::vector<unsigned char> message = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string base = signatureOf("02-7a-10-00-00-01", "abcdefgh", message);
    EXPECT_NE(signatureOf("02-7a-10-00-00-02", "abcdefgh", message), base);
    for (int i = 0; i < 8; ++i) {
        std::string pw = "abcdefgh";
        // The letter z does not occur in the password, so the replacement is a real change at each
        // position.
        pw[static_cast<size_t>(i)] = 'z';
        EXPECT_NE(signatureOf("02-7a-10-00-00-01", pw, message), base) << "password byte " << i;
    }
    for (size_t i = 0; i < message.size(); ++i) {
        auto m = message;
        // Flips the top bit alone, which changes the byte whatever its value.
        m[i] ^= 0x80;
        EXPECT_NE(signatureOf("02-7a-10-00-00-01", "abcdefgh", m), base) << "message byte " << i;
    }
    // Only the first 8 password characters count.
    EXPECT_EQ(signatureOf("02-7a-10-00-00-01", "abcdefghXYZ", message), base);
    // An empty password is eight zero bytes.
    EXPECT_EQ(signatureOf("02-7a-10-00-00-01", "", message),
              signatureOf("02-7a-10-00-00-01", std::string(8, '\0'), message));
}

TEST(Signature, SignedPacketsVerifyAndCarryTheirLayout) {
    pstruct block;
    setCredentials(&block, "02-7a-10-01-02-03", "pw");
    std::vector<uint8_t> packet = signedRequest(&block, 1, 228);
    // The 228 bytes of payload are followed by the 20-byte signature.
    ASSERT_EQ(packet.size(), 248u);
    EXPECT_EQ(packet[0], 0);
    EXPECT_EQ(packet[1], 1);
    // Stops at 226 because the last two payload bytes are random. ASSERT ends the test at the
    // first wrong byte instead of reporting up to 224 of them.
    for (size_t i = 2; i < 226; ++i) ASSERT_EQ(packet[i], 0) << i;
    EXPECT_EQ(messageauthentication(&block, packet.data(), 248), 1);
    packet[100] ^= 1;
    EXPECT_EQ(messageauthentication(&block, packet.data(), 248), 0);

    pstruct other;
    setCredentials(&other, "02-7a-10-01-02-03", "wrong");
    // Flips the same bit back, so the packet is valid again and only the wrong password can make
    // the next check fail.
    packet[100] ^= 1;
    EXPECT_EQ(messageauthentication(&other, packet.data(), 248), 0);
}

TEST(Signature, SuccessivePacketsCarryDifferentRandomBits) {
    // Packets built within one second must not repeat their random bits.
    pstruct block;
    setCredentials(&block, "02-7a-10-01-02-03", "pw");
    std::set<uint16_t> seen;
    for (int i = 0; i < 16; ++i) {
        std::vector<uint8_t> packet = signedRequest(&block, 1, 4);
        // The random bits are the last two bytes of the payload, which in a 4-byte request are
        // bytes 2 and 3.
        seen.insert(static_cast<uint16_t>(packet[2] << 8 | packet[3]));
    }
    // Sixteen draws of 16 bits may repeat by chance, so a few equal values are allowed; a source
    // that gave the same value for a whole second would leave one or two.
    EXPECT_GE(seen.size(), 12u);
}

TEST(Signature, PasswordBlockDecryptsAndVerifies) {
    pstruct block;
    setCredentials(&block, "02-7a-10-0a-0b-0c", "newpass1");
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Two 8-byte cipher blocks, the MAC padded with two zeros and then the password, followed by a
    // 20-byte signature.
    unsigned char out[36];
    encryptpassword(&block, out, key);
    // The two blocks decrypt independently, with no chaining between them.
    decrypt(key, out);
    decrypt(key, out + 8);
    EXPECT_EQ(hexOf(out, 8), "027a100a0b0c0000");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 8), 8), "newpass1");
    // The signature covers the plain text, so this check has to come after both blocks have been
    // decrypted in place.
    EXPECT_EQ(messageauthentication(&block, out, 36), 1);
}

TEST(Signature, MalformedMacTextLeavesDefinedBytes) {
    pstruct block;
    // The fill makes leftovers visible: the two bytes given are stored, and the four missing ones
    // must read 00, not 5a, even though the call returns false.
    std::memset(&block, 0x5A, sizeof block);
    EXPECT_FALSE(setCredentials(&block, "02-7a", "pw"));
    EXPECT_EQ(hexOf(block.mac, 6), "027a00000000");
}

}  // namespace
