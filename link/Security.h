// Message security: the security block, key derivation, the keyed SHA-1
// signature carried by every command, TEA, and the signed packet builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The 54-byte security block: MAC, password (8 bytes, zero-filled), digest
// area (after a signing: the signature) and derived key.
struct pstruct {
    unsigned char mac[6];
    unsigned char password[8];
    unsigned char digest[20];
    unsigned char key[20];
};
static_assert(sizeof(pstruct) == 54, "the security block is 54 bytes");

// Fills the derived key (eight SHA-1 computations over MAC and password).
void derivekey(pstruct* block);

// Signs n message bytes; the signature is left in block->digest. Returns the
// last SHA-1 result (0; 1 only for an empty message).
int digitalsignature(pstruct* block, const unsigned char* message, unsigned int n);

// 1 when the last 20 of `total` bytes are the signature of the bytes before.
int messageauthentication(pstruct* block, const unsigned char* message, unsigned int total);

// TEA, 32 cycles, big-endian words, in place on an 8-byte block.
void encrypt(const unsigned char* key16, unsigned char* block8);
void decrypt(const unsigned char* key16, unsigned char* block8);

// The 36-byte password block: MAC, two zero bytes, password, signature of
// those 16 bytes; the first 16 bytes then TEA-encrypted with `key16`.
void encryptpassword(pstruct* block, unsigned char* out36, const unsigned char* key16);

// Fills MAC (from its text) and password (first 8 characters) and clears the
// rest of the block. Returns false when the MAC text is not six hex pairs
// (the MAC bytes not read are then 0).
bool setCredentials(pstruct* block, const std::string& macText, const std::string& password);

// 16 random bits from the system's random source.
uint16_t randomBits();

// Completes a payload into a signed packet: the last two payload bytes get
// 16 random bits (host byte order), the signature of the payload follows.
std::vector<uint8_t> signPacket(pstruct* block, std::vector<uint8_t> payload);

// A read request: operation code, zero body, random bits, signature, for a
// payload of `payloadSize` bytes (at least 4).
std::vector<uint8_t> signedRequest(pstruct* block, uint16_t operation, size_t payloadSize);

// Size of the signature appended to every command.
constexpr size_t SIGNATURE_SIZE = 20;
