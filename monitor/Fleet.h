// Passive fleet monitoring: status broadcasts in, decoded with the program's
// own decoders (one model object per model, shared by every receiver of that
// model), and per receiver only what the outputs need: its identity, its
// latest figures and an hour of history at 10-second resolution.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "link/Bytes.h"

class Receiver;
struct ModelInfo;
using StatusPacket = bytes::Reader;

namespace monitor {

// What the monitor keeps of a receiver's last status: a value per figure
// row (the registry's order), and when and how often it was heard.
struct Figures {
    Figures();
    std::vector<std::optional<double>> values;  // figures::Values
    long long lastSeenMs = 0;          // monotonic clock of the last packet
    double lastSeenUnix = 0;           // wall clock of the last packet, seconds
    uint64_t packets = 0;

    // The value of the row `key` (none for an unknown key), and setting it.
    std::optional<double> get(const std::string& key) const;
    void set(const std::string& key, std::optional<double> v);

    // The figures the monitor reasons about (its trouble, its history).
    bool locked() const;
    bool dataLocked() const;
    std::optional<double> cnDb() const;  // empty where the line has no C/N or the signal is not locked
    bool levelInDbm() const;             // else percent
    long level() const;
    double errorRate() const;            // packet error rate (DVB-S2) or Viterbi bit error rate (DVB-S)
    long uncorrectablesPerS() const;
    bool lnbFault() const;
};

// A receiver as the outputs show it.
struct Snapshot : Figures {
    Snapshot() = default;
    explicit Snapshot(const Figures& f) : Figures(f) {}
    std::string address;  // the inventory's address of an expected receiver, else where it is heard
    std::string mac;      // as heard; the inventory's until the receiver is heard
    std::string model;    // class name, e.g. VelmarQX: as heard; the inventory's until heard
    // Receivers of the inventory (expected) carry its name and groups: the
    // first that lists it, and all of them (sorted, comma-separated).
    bool expected = false;
    std::string name, group, groups;
    std::string heardAddress;   // where the last packet came from ("" before the first)
    std::string expectedModel;  // the inventory's model ("" when it names none)
    uint64_t conflicts = 0;     // packets from its address with another MAC
    bool conflicting = false;   // such a packet came within the silence limit (a swapped receiver?)
    std::string conflictMac;    // the MAC of the last of them
    bool neverSeen() const { return packets == 0; }
    bool moved() const { return expected && !heardAddress.empty() && heardAddress != address; }
    bool modelDiffers() const { return expected && packets > 0 && !expectedModel.empty() && expectedModel != model; }
    // The model label of its series: the inventory's when it names one, so
    // that a receiver's series keep their labels.
    const std::string& labelModel() const { return expectedModel.empty() ? model : expectedModel; }
};

// When a receiver is in trouble. The defaults match the shipped alert rules.
struct Thresholds {
    double warnCnDb = 8;             // C/N below this: warning
    double critCnDb = 5;             // C/N below this: critical
    double maxUncorrectablePerS = 10;  // uncorrectable packets a second above this: warning
};

// What a receiver's state is, worst first: the key (for filters and
// metrics), the text the page and the check show, and its severity
// (0 fine, 1 warning, 2 critical).
struct Assessment {
    const char* key;
    std::string text;  // "" when fine
    int severity;
};
Assessment assess(const Snapshot& s, bool up, const Thresholds& t);
// Every state key, in the order of severity the page lists them.
const std::vector<const char*>& stateKeys();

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
    long long silenceMs = 10000;       // another MAC at an expected receiver's address counts this long
    // Source networks (address, mask) status packets are taken from; empty: any.
    std::vector<std::pair<uint32_t, uint32_t>> allow;
};

struct FleetCounters {
    uint64_t accepted = 0;          // status packets taken
    uint64_t rejected = 0;          // datagrams that were no receiver's status, or from outside --allow
    uint64_t refusedPerAddress = 0; // new receivers refused: their address had its share
    uint64_t evicted = 0;           // receivers removed to make room for new ones
    uint64_t forgotten = 0;         // receivers removed after their silence
    uint64_t conflicts = 0;         // packets from an inventory receiver's address with another MAC
};

// A receiver the inventory says should exist.
struct ExpectedReceiver {
    std::string name, group;
    uint32_t address = 0;  // host order
    uint64_t mac = 0;      // 0 when the inventory names none
    std::string model;     // "" when the inventory names none
    std::string groups;    // every group it is in, sorted, comma-separated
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

    // Removes the receivers silent for longer than the limit's time (never
    // an expected one).
    void forgetSilent(long long nowMs);

    // The receivers that should exist: exported from now on, never forgotten
    // or evicted. A receiver already heard that an expected one names (by
    // MAC, or by address when the inventory gives no MAC) becomes it, with
    // its history; expected receivers no longer listed become ordinary ones.
    void setExpected(const std::vector<ExpectedReceiver>& expected);
    size_t expectedCount() const { return expected_.size(); }

    // The table as bytes (identity, last figures, the hour of history) and
    // back. `restore` adds the entries of `bytes` to an empty table; false
    // (and nothing added) when the bytes are not a whole, sound table.
    std::string save() const;
    bool restore(const std::string& bytes, long long nowMs, double nowUnix, std::string& error);

    // Every receiver heard, sorted by address (numerically), then MAC.
    std::vector<Snapshot> snapshots() const;

    // One receiver as a pass over all of them sees it, without making its
    // snapshot: who it is (a receiver of the inventory by its name, another
    // by the MAC it is heard with) and its figures. Valid during the pass.
    struct Seen {
        bool expected;
        const std::string* name;  // the inventory's, for an expected receiver
        uint64_t mac;             // as heard; 0 for an expected one not heard yet
        uint32_t address;         // where it is heard (the inventory's for an expected one)
        const Figures* figures;
        size_t slot;              // an expected one's place in the inventory
    };
    // Every receiver kept, in no particular order.
    void forEach(const std::function<void(const Seen&)>& visit) const;
    // The snapshot of a receiver the pass sees.
    Snapshot snapshotOf(const Seen& seen) const;
    // The receiver at `address` heard last, if any.
    std::optional<Snapshot> find(const std::string& address) const;
    // The receiver the inventory names `name`, or else the one at `address`.
    std::optional<Snapshot> find(const std::string& name, const std::string& address) const;
    // The last hour of the receiver `s`, ending at `nowUnix`.
    History history(const Snapshot& s, double nowUnix) const;

    size_t size() const { return entries_.size() + expected_.size(); }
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
        long long agedMs = 0;           // when it last moved there
    };
    // An expected receiver: what the inventory says, and what was heard.
    struct Slot {
        ExpectedReceiver wanted;
        uint64_t mac = 0;        // the inventory's, or the first heard at its address
        uint32_t heardAt = 0;    // address of the last packet
        uint64_t conflicts = 0;
        long long lastConflictMs = 0;
        uint64_t conflictMac = 0;
        Entry entry;
    };

    // The entries by key for the lookup of every packet: open addressing
    // with linear probing, a key and its entry in one cell, so that a
    // lookup is one cache miss where the node table takes three or four.
    // The entries stay in entries_ (their places there never move).
    class Index {
    public:
        Entry* find(const Key& k) const;
        void insert(const Key& k, Entry* e);
        void erase(const Key& k);

    private:
        struct Cell {
            uint64_t mac;
            uint32_t address;
            Entry* entry;  // none: the cell is free
        };
        static size_t hash(const Key& k);
        void grow();
        std::vector<Cell> cells_;
        size_t size_ = 0;
    };

    // The entry first in order_ is the one silent longest.
    void settleFront();
    static constexpr long long kAgeStepMs = 5000;
    Snapshot snapshotOf(const Key& key, const Entry& e) const;
    Snapshot snapshotOf(const Slot& slot) const;
    void remove(std::unordered_map<Key, Entry, KeyHash>::iterator it);
    void update(Entry& e, const ModelInfo* model, Receiver& decoder, const StatusPacket& packet, long long nowMs,
                double nowUnix);
    Slot* expectedFor(uint32_t address, uint64_t mac, bool& conflict);
    void indexExpected();
    Entry& addEntry(const Key& key, long long lastSeenMs = LLONG_MAX);
    Receiver* decoderFor(const ModelInfo* model, const StatusPacket& packet, uint32_t sender, uint16_t port);

    FleetLimits limits_;
    FleetCounters counters_;
    long long clockMs_ = 0;  // the latest time the table was told (packets, forgetting)
    std::unordered_map<Key, Entry, KeyHash> entries_;
    Index index_;
    std::list<Key> order_;  // longest silent first
    std::unordered_map<uint32_t, uint16_t> perAddress_;
    std::map<const ModelInfo*, std::unique_ptr<Receiver>> decoders_;
    std::vector<Slot> expected_;
    std::unordered_map<uint64_t, size_t> expectedByMac_;
    std::unordered_multimap<uint32_t, size_t> expectedByAddress_;
};

// In `all`: the receiver the inventory names `name`, or else the one listed
// or heard at `address` (an expected one first, then the latest heard).
const Snapshot* findSnapshot(const std::vector<Snapshot>& all, const std::string& name, const std::string& address);

// A receiver counts as up while its last packet is at most `silenceMs` old.
bool isUp(const Figures& s, long long nowMs, long long silenceMs);

// One JSON object (no newline) with stable field names; units in the names.
// With an inventory (`named`) also name, group and expected.
std::string jsonLine(const Snapshot& s, double nowUnix, bool up, bool named = false);

// The Prometheus text exposition of the whole fleet. A receiver that is not
// up shows only its up and last-seen series (and its counters): no stale
// lock, C/N, level or error rate. With an inventory (`named`), every series
// also carries name, group and expected labels. The thresholds are exported
// as gauges, so that alert rules compare against what the page and the
// check use.
std::string prometheusText(const std::vector<Snapshot>& fleet, long long nowMs, long long silenceMs,
                           const FleetCounters& counters, const Thresholds& thresholds = {}, bool named = false);

// The live table: a header and one row per receiver.
std::string table(const std::vector<Snapshot>& fleet, long long nowMs, long long silenceMs);

// Check mode, as monitoring plugins answer: 0 OK, 1 WARNING, 2 CRITICAL,
// with the one line to print (performance data in plugin range syntax:
// "cn_db=12.3;15:;10:" warns below 15 and is critical below 10). A receiver
// without status (`s` null, or not up) is CRITICAL: "no status from NAME for
// N s", `silentSeconds` being how long nothing came.
struct CheckResult {
    int status;
    std::string line;
};
CheckResult check(const Snapshot* s, const std::string& name, const Thresholds& t, bool up = true,
                  double silentSeconds = 0);

// A source network "a.b.c.d/n" (or a single address) as (address, mask).
bool parseNetwork(const std::string& text, std::pair<uint32_t, uint32_t>& network);

}  // namespace monitor
