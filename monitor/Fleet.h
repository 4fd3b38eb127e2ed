// Passive fleet monitoring: status broadcasts in, decoded with the program's
// own decoders (one model object per model, shared by every receiver of that
// model), and per receiver only what the outputs need: its identity, its
// latest figures and an hour of history at 10-second resolution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class Receiver;
struct ModelInfo;

namespace monitor {

// The figures of one status packet, read as the reports read them.
struct Figures {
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

// A receiver as the outputs show it.
struct Snapshot : Figures {
    std::string address;
    std::string mac;
    std::string model;  // class name, e.g. VelmarQX
};

// The last hour of a receiver, oldest first, one point per 10 seconds; a
// point without a packet is empty.
struct History {
    static constexpr int kPoints = 360;
    static constexpr int kStepSeconds = 10;
    std::vector<std::optional<double>> cnDb, level, errorRate;
    std::vector<std::optional<bool>> locked;
};

// What the table accepts.
struct FleetLimits {
    size_t maxReceivers = 10000;       // when full, the longest-silent receiver gives way
    size_t maxPerAddress = 4;          // entries (MACs) one source address may have
    long long forgetMs = 3600 * 1000;  // receivers silent longer than this are removed
    // Source networks (address, mask) status packets are taken from; empty: any.
    std::vector<std::pair<uint32_t, uint32_t>> allow;
};

struct FleetCounters {
    uint64_t accepted = 0;          // status packets taken
    uint64_t rejected = 0;          // datagrams that were no receiver's status, or from outside --allow
    uint64_t refusedPerAddress = 0; // new receivers refused: their address had its share
    uint64_t evicted = 0;           // receivers removed to make room for new ones
    uint64_t forgotten = 0;         // receivers removed after their silence
};

class Fleet {
public:
    explicit Fleet(FleetLimits limits = {});
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Takes one datagram of `length` bytes from `sender` heard on status port
    // `port`. True when it was a receiver's status packet; anything else
    // (foreign MAC prefix, unknown type, a length other than the model's,
    // a sender outside the allowed networks, a new receiver beyond its
    // address's share) is counted and shows nowhere.
    bool take(const uint8_t* datagram, size_t length, const std::string& sender, uint16_t port, long long nowMs,
              double nowUnix);
    // The same, with the sender's IPv4 address as a number (host order).
    bool take(const uint8_t* datagram, size_t length, uint32_t sender, uint16_t port, long long nowMs, double nowUnix);

    // Removes the receivers silent for longer than the limit's time.
    void forgetSilent(long long nowMs);

    // Every receiver heard, sorted by address (numerically), then MAC.
    std::vector<Snapshot> snapshots() const;
    // The receiver at `address` heard last, if any.
    std::optional<Snapshot> find(const std::string& address) const;
    // The last hour of the receiver `s`, ending at `nowUnix`.
    History history(const Snapshot& s, double nowUnix) const;

    size_t size() const { return entries_.size(); }
    const FleetCounters& counters() const { return counters_; }
    uint64_t accepted() const { return counters_.accepted; }
    uint64_t rejected() const { return counters_.rejected; }

private:
    struct Key {
        uint32_t address;
        uint64_t mac;
        bool operator==(const Key& o) const { return address == o.address && mac == o.mac; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return std::hash<uint64_t>()(k.mac * 0x9E3779B97F4A7C15ULL ^ k.address); }
    };
    struct Ring;
    struct Entry {
        const ModelInfo* model = nullptr;
        Figures figures;
        std::unique_ptr<Ring> ring;
        std::list<Key>::iterator age;  // place in the order of last packets
    };

    Snapshot snapshotOf(const Key& key, const Entry& e) const;
    void remove(std::unordered_map<Key, Entry, KeyHash>::iterator it);
    Receiver* decoderFor(const ModelInfo* model, const uint8_t* packet, uint32_t sender, uint16_t port, size_t length);

    FleetLimits limits_;
    FleetCounters counters_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::list<Key> order_;  // longest silent first
    std::unordered_map<uint32_t, uint16_t> perAddress_;
    std::map<const ModelInfo*, std::unique_ptr<Receiver>> decoders_;
};

// A receiver counts as up while its last packet is at most `silenceMs` old.
bool isUp(const Snapshot& s, long long nowMs, long long silenceMs);

// One JSON object (no newline) with stable field names; units in the names.
std::string jsonLine(const Snapshot& s, double nowUnix, bool up);

// The Prometheus text exposition of the whole fleet. A receiver that is not
// up shows only its up and last-seen series (and its counters): no stale
// lock, C/N, level or error rate.
std::string prometheusText(const std::vector<Snapshot>& fleet, long long nowMs, long long silenceMs,
                           const FleetCounters& counters);

// The live table: a header and one row per receiver.
std::string table(const std::vector<Snapshot>& fleet, long long nowMs, long long silenceMs);

// What is wrong with a receiver, for the fleet page ("" when nothing):
// not up, not locked, LNB fault, C/N below `minCnDb`.
std::string trouble(const Snapshot& s, bool up, std::optional<double> minCnDb);

// Check mode, as monitoring plugins answer: 0 OK, 1 WARNING, 2 CRITICAL,
// 3 UNKNOWN, with the one line to print (performance data in plugin range
// syntax: "cn_db=12.3;15:;10:" warns below 15 and is critical below 10).
struct CheckResult {
    int status;
    std::string line;
};
CheckResult check(const Snapshot* s, const std::string& address, std::optional<double> minCnDb,
                  std::optional<double> critCnDb = std::nullopt);

// A source network "a.b.c.d/n" (or a single address) as (address, mask).
bool parseNetwork(const std::string& text, std::pair<uint32_t, uint32_t>& network);

}  // namespace monitor
