/*
 * Computes SHA-1 digests through plain functions and through a class that keeps its own context
 * and digest. Both ways set the starting state, run the message through the shared block
 * functions, which also add the padding, and then write the five state words out as 20 bytes. The
 * whole message must be given in one call.
 */
#include "link/Sha1.h"

#include <cstring>

namespace {

// n must be 1 to 31, because a shift by 32 is undefined for a 32-bit value.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void initialise(SHA1Context* c) {
    c->H[0] = 0x67452301;
    c->H[1] = 0xEFCDAB89;
    c->H[2] = 0x98BADCFE;
    c->H[3] = 0x10325476;
    c->H[4] = 0xC3D2E1F0;
    std::memset(c->block, 0, sizeof c->block);
}

void writeDigest(const SHA1Context* c, unsigned char* digest) {
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<unsigned char>(c->H[i] >> 24);
        digest[4 * i + 1] = static_cast<unsigned char>(c->H[i] >> 16);
        digest[4 * i + 2] = static_cast<unsigned char>(c->H[i] >> 8);
        digest[4 * i + 3] = static_cast<unsigned char>(c->H[i]);
    }
}

}  // namespace

void SHA1processmessageblock(SHA1Context* c) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = (static_cast<uint32_t>(c->block[4 * t]) << 24) | (static_cast<uint32_t>(c->block[4 * t + 1]) << 16) |
               (static_cast<uint32_t>(c->block[4 * t + 2]) << 8) | c->block[4 * t + 3];
    // Expands the 16 message words to 80, one for each round; every new word depends on four
    // earlier ones.
    for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = c->H[0], b = c->H[1], cc = c->H[2], d = c->H[3], e = c->H[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & cc) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ cc ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & cc) | (b & d) | (cc & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ cc ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t temp = rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = cc;
        cc = rotl(b, 30);
        b = a;
        a = temp;
    }
    // Adding to the old state, rather than replacing it, chains each block to those before it.
    c->H[0] += a;
    c->H[1] += b;
    c->H[2] += cc;
    c->H[3] += d;
    c->H[4] += e;
}

void SHA1processmessageblocks(SHA1Context* c, const unsigned char* message, unsigned int length) {
    unsigned int full = length / 64;
    for (unsigned int i = 0; i < full; ++i) {
        std::memcpy(c->block, message + 64 * i, 64);
        SHA1processmessageblock(c);
    }
    unsigned int tail = length % 64;
    std::memset(c->block, 0, 64);
    std::memcpy(c->block, message + 64 * full, tail);
    c->block[tail] = 0x80;
    // The 0x80 marker and the 8-byte length field need 9 bytes, so a tail of up to 55 fits in one
    // block. A message of 120 bytes leaves a tail of 56: the marker block is processed by itself,
    // and the length, 960 bits or 0x03C0, goes into a further block.
    if (tail >= 56) {
        SHA1processmessageblock(c);
        std::memset(c->block, 0, 64);
    }
    // The length field: bits as a 16-bit value, the six bytes before it zero.
    uint16_t bits = static_cast<uint16_t>(length * 8u);
    c->block[62] = static_cast<unsigned char>(bits >> 8);
    c->block[63] = static_cast<unsigned char>(bits);
    SHA1processmessageblock(c);
}

int SHA1(unsigned char* digest, const unsigned char* message, unsigned int length) {
    // An empty message is refused and the digest buffer is left as it was, so callers must not
    // read it after a 1.
    if (length == 0) return 1;
    SHA1Context c;
    initialise(&c);
    SHA1processmessageblocks(&c, message, length);
    writeDigest(&c, digest);
    return 0;
}

sha1::sha1() {
    initialise(&context_);
    std::memset(digest_, 0, sizeof digest_);
}

sha1::~sha1() = default;

int sha1::SHA1(const unsigned char* message, int length) {
    if (length <= 0) return 1;
    // Starting afresh lets one object hash several messages in turn.
    initialise(&context_);
    SHA1ProcessMessageBlocks(message, length);
    writeDigest(&context_, digest_);
    return 0;
}

// Continues from the state in the context without resetting it, and adds padding at the end, so it
// cannot be called piece by piece for one message.
void sha1::SHA1ProcessMessageBlocks(const unsigned char* message, int length) {
    SHA1processmessageblocks(&context_, message, static_cast<unsigned int>(length));
}

void sha1::SHA1ProcessMessageBlock() { SHA1processmessageblock(&context_); }
