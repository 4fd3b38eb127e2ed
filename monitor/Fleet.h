// Passive fleet monitoring: status broadcasts in, one model object per
// receiver (address + MAC) decoded with the program's own decoders, and the
// figures the outputs show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Receiver;

namespace monitor {

// What one receiver's last accepted status packet said.
struct Snapshot {
    std::string address;
    std::string mac;
    std::string model;  // class name, e.g. VelmarQX
    bool locked = false;
    bool dataLocked = false;
    std::optional<double> cnDb;        // empty where the line has no C/N or the signal is not locked
    bool levelInDbm = true;            // else percent
    long level = 0;
    double errorRate = 0;              // packet error rate (DVB-S2) or Viterbi bit error rate (DVB-S)
    long uncorrectablesPerS = 0;
    bool lnbFault = false;
    uint64_t ethOutTotal = 0;
    long ethTxPerS = 0, ethRxPerS = 0, ethDroppedPerS = 0;
    uint64_t dvbAcceptedTotal = 0;
    uint64_t uncorrectableTotal = 0;
    long long lastSeenMs = 0;          // monotonic clock of the last packet
    double lastSeenUnix = 0;           // wall clock of the last packet, seconds
    uint64_t packets = 0;
};

class Fleet {
public:
    Fleet();
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Takes one datagram of `length` bytes from `sender` heard on status port
    // `port`. True when it was a receiver's status packet; anything else
    // (foreign MAC prefix, unknown type, a length other than the model's,
    // a sender the packet does not belong to) is counted as rejected and shows nowhere.
    bool take(const uint8_t* datagram, size_t length, const std::string& sender, uint16_t port, long long nowMs,
              double nowUnix);

    // Every receiver heard, sorted by address (numerically), then MAC.
    std::vector<Snapshot> snapshots() const;
    const Snapshot* find(const std::string& address) const;

    uint64_t accepted() const { return accepted_; }
    uint64_t rejected() const { return rejected_; }
    // At most this many receivers are kept; packets of further ones are rejected.
    static constexpr size_t kMaxReceivers = 10000;

private:
    struct Entry;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<Entry>> entries_;
    uint64_t accepted_ = 0, rejected_ = 0;
};

// A receiver counts as up while its last packet is at most `silenceMs` old.
bool isUp(const Snapshot& s, long long nowMs, long long silenceMs);

// One JSON object (no newline) with stable field names; units in the names.
std::string jsonLine(const Snapshot& s, double nowUnix, bool up);

// The Prometheus text exposition of the whole fleet.
std::string prometheusText(const std::vector<Snapshot>& fleet, long long nowMs, long long silenceMs,
                           uint64_t accepted, uint64_t rejected);

// The live table: a header and one row per receiver.
std::string table(const std::vector<Snapshot>& fleet, long long nowMs, long long silenceMs);

// Check mode, as monitoring plugins answer: 0 OK, 1 WARNING, 2 CRITICAL,
// 3 UNKNOWN, with the one line to print.
struct CheckResult {
    int status;
    std::string line;
};
CheckResult check(const Snapshot* s, const std::string& address, std::optional<double> minCnDb);

}  // namespace monitor
