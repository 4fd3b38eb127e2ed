/*
 * Derives a key from MAC and password, signs and checks messages with it, and builds signed
 * packets and the encrypted password block. setCredentials must fill the block first; signing then
 * derives the key anew on every call, so no separate derivekey call is needed. The block is also
 * working storage: signing and checking both overwrite its digest and key, so a signature must be
 * copied out before the next call.
 */
#include "link/Security.h"

#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "link/Bytes.h"
#include "link/Sha1.h"

void derivekey(pstruct* b) {
    unsigned char* raw = reinterpret_cast<unsigned char*>(b);
    unsigned char u[20];
    // The hashes read straight across the fields, so their order and the lack of padding matter:
    // bytes 0 to 13 are MAC and password, bytes 6 to 33 are password and digest. Storing U in
    // digest feeds it to the next round.
    SHA1(u, raw, 14);  // MAC and password
    std::memcpy(b->digest, u, 20);
    std::memcpy(b->key, u, 20);
    for (int round = 0; round < 7; ++round) {
        SHA1(u, raw + 6, 28);  // password and the previous U
        std::memcpy(b->digest, u, 20);
        for (int i = 0; i < 20; ++i) b->key[i] ^= u[i];
    }
}

// Follows the HMAC pattern, but with pads of 20 bytes instead of a full 64-byte hash block, so a
// standard HMAC-SHA1 gives other results. The message must not lie in the block's digest or key,
// which are overwritten before it is read.
int digitalsignature(pstruct* b, const unsigned char* message, unsigned int n) {
    derivekey(b);
    std::vector<unsigned char> work(20 + static_cast<size_t>(n));
    for (int i = 0; i < 20; ++i) work[i] = static_cast<unsigned char>(b->key[i] ^ 0x36);
    if (n > 0) std::memcpy(work.data() + 20, message, n);
    unsigned char inner[20];
    SHA1(inner, work.data(), 20 + n);
    unsigned char outerInput[40];
    for (int i = 0; i < 20; ++i) outerInput[i] = static_cast<unsigned char>(b->key[i] ^ 0x5c);
    std::memcpy(outerInput + 20, inner, 20);
    return SHA1(b->digest, outerInput, 40);
}

int messageauthentication(pstruct* b, const unsigned char* message, unsigned int total) {
    // Keeps total - 20 from wrapping around. Of 36 bytes, the first 16 are signed and the last 20
    // compared.
    if (total < 20) return 0;
    digitalsignature(b, message, total - 20);
    return std::memcmp(b->digest, message + total - 20, 20) == 0 ? 1 : 0;
}

namespace {
constexpr uint32_t kDelta = 0x9E3779B9;

void loadKey(const unsigned char* key16, uint32_t k[4]) {
    for (int i = 0; i < 4; ++i) k[i] = bytes::get32(key16 + 4 * i);
}
}  // namespace

void encrypt(const unsigned char* key16, unsigned char* block8) {
    uint32_t k[4];
    loadKey(key16, k);
    uint32_t y = bytes::get32(block8), z = bytes::get32(block8 + 4), sum = 0;
    for (int n = 0; n < 32; ++n) {
        sum += kDelta;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    }
    bytes::put32(block8, y);
    bytes::put32(block8 + 4, z);
}

void decrypt(const unsigned char* key16, unsigned char* block8) {
    uint32_t k[4];
    loadKey(key16, k);
    // Starts from the sum that encrypt ends with, modulo 2^32, and undoes z before y, the reverse
    // of encryption.
    uint32_t y = bytes::get32(block8), z = bytes::get32(block8 + 4), sum = kDelta * 32u;
    for (int n = 0; n < 32; ++n) {
        z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        sum -= kDelta;
    }
    bytes::put32(block8, y);
    bytes::put32(block8 + 4, z);
}

void encryptpassword(pstruct* b, unsigned char* out, const unsigned char* key16) {
    std::memcpy(out, b->mac, 6);
    out[6] = out[7] = 0;
    std::memcpy(out + 8, b->password, 8);
    // The signature covers the plain bytes, so it must be made before the two encrypt calls change
    // them.
    digitalsignature(b, out, 16);
    std::memcpy(out + 16, b->digest, 20);
    encrypt(key16, out);
    encrypt(key16, out + 8);
}

bool setCredentials(pstruct* b, const std::string& macText, const std::string& password) {
    std::memset(b, 0, sizeof *b);
    bool ok = bytes::parseMac(macText, b->mac);
    std::memcpy(b->password, password.data(), password.size() < 8 ? password.size() : 8);
    return ok;
}

uint16_t randomBits() {
    // From the system's random source, so that successive packets differ even
    // within one second; the counter only serves if that source fails.
    static uint16_t fallback = static_cast<uint16_t>(std::time(nullptr));
    uint16_t bits;
    if (getrandom(&bits, sizeof bits, 0) == static_cast<ssize_t>(sizeof bits)) return bits;
    fallback = static_cast<uint16_t>(fallback * 25173u + 13849u);
    return fallback;
}

std::vector<uint8_t> signPacket(pstruct* b, std::vector<uint8_t> payload) {
    if (payload.size() < 2) payload.resize(2);
    uint16_t bits = randomBits();
    std::memcpy(payload.data() + payload.size() - 2, &bits, 2);
    digitalsignature(b, payload.data(), static_cast<unsigned>(payload.size()));
    payload.insert(payload.end(), b->digest, b->digest + SIGNATURE_SIZE);
    return payload;
}

std::vector<uint8_t> signedRequest(pstruct* b, uint16_t operation, size_t payloadSize) {
    // With at least 4 bytes, the random bits that signPacket writes over the last two cannot touch
    // the operation code. The smallest packet is thus 24 bytes.
    std::vector<uint8_t> payload(payloadSize < 4 ? 4 : payloadSize, 0);
    bytes::put16(payload.data(), operation);
    return signPacket(b, std::move(payload));
}
