// The receiver side of every exchange on the configuration ports: checks a
// request (length, operation code, signature), applies it to the state and
// builds the answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimState.h"

namespace sim {

struct Outcome {
    bool answer = false;              // send `reply` back
    std::vector<uint8_t> reply;
    std::string operation;            // what the request was, for the journal
    std::string signature = "none";   // "valid", "invalid" or "none"
    json decoded = json::object();    // the request's fields as decoded
    std::string ignored;              // why the request got silence, if it did
    std::string moveTo;               // new address after a network command
    bool reset = false;               // a reset command was accepted
    bool strayFirst = false;          // send a datagram from another port before the reply
    long long restartMs = 0;          // the receiver restarts into new firmware: silent this long
};

// Handles one datagram received on `port` by the receiver whose state is given.
Outcome handleRequest(json& state, uint16_t port, const std::vector<uint8_t>& datagram);

// The CipherSaber digest check: SHA-1 of a 64-byte key.
std::string keyDigestHex(const std::vector<uint8_t>& key);

}  // namespace sim
