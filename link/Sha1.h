// SHA-1 as the receivers compute it: the published algorithm, except that the
// final block carries the message length in bits as a 16-bit value in its
// last two bytes. The result equals the standard digest for messages shorter
// than 8192 bytes, which covers every message exchanged with a receiver.
#pragma once

#include <cstdint>

struct SHA1Context {
    uint32_t H[5];
    unsigned char block[64];
};

// Digest of `length` bytes of `message` into `digest` (20 bytes). Returns 0,
// or 1 for a length of 0, in which case the digest is not written.
int SHA1(unsigned char* digest, const unsigned char* message, unsigned int length);

// Processes every full block of the message and the padded tail.
void SHA1processmessageblocks(SHA1Context* context, const unsigned char* message, unsigned int length);

// One compression of the context's block buffer.
void SHA1processmessageblock(SHA1Context* context);

// The same computation, with its state and last digest kept in the object.
class sha1 {
public:
    sha1();
    virtual ~sha1();
    int SHA1(const unsigned char* message, int length);
    void SHA1ProcessMessageBlocks(const unsigned char* message, int length);
    void SHA1ProcessMessageBlock();
    const unsigned char* digest() const { return digest_; }

private:
    SHA1Context context_;
    unsigned char digest_[20];
};
