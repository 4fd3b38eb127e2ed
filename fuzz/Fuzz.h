// What every fuzz target shares: the entry point libFuzzer calls, the seed
// inputs each target offers (built from the simulator's encoders and the
// tests' fixtures, never from outside data), and a reader of fuzz bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The seed inputs of the target this file is linked into.
std::vector<Bytes> fuzzSeeds();

// Takes the fuzz input apart front to back; past its end it yields zeros
// and empty pieces.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A piece of at most `max` bytes whose length is given by the next two bytes.
    Bytes piece(size_t max) {
        size_t n = static_cast<size_t>(byte()) << 8;
        n |= byte();
        if (n > max) n = max;
        if (n > size_ - at_) n = size_ - at_;
        Bytes b(data_ + at_, data_ + at_ + n);
        at_ += n;
        return b;
    }
    Bytes rest() {
        Bytes b(data_ + at_, data_ + size_);
        at_ = size_;
        return b;
    }
    bool empty() const { return at_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Seeds of the FuzzInput::piece form: two length bytes, then the bytes.
inline void appendPiece(Bytes& out, const Bytes& piece) {
    out.push_back(static_cast<uint8_t>(piece.size() >> 8));
    out.push_back(static_cast<uint8_t>(piece.size()));
    out.insert(out.end(), piece.begin(), piece.end());
}

inline Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
