// talon-monitor in SNMP: an AgentX subagent of the host's snmpd serving the
// receiver table of TALON-RECEIVER-MIB from the snapshot the HTTP documents
// are rendered from, and sending its notifications (lock lost and regained,
// down and up) through snmpd. snmpd keeps communities, users, views and
// access; the subagent has none of its own. net-snmp is used from the
// subagent's thread only.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "monitor/Service.h"

namespace monitor {

// The enterprise subtree: 32473 is the number IANA reserves for examples
// and documentation (RFC 5612), a stand-in until the project has one of its
// own; TALON-RECEIVER-MIB names it in one line too.
constexpr unsigned kEnterprise = 32473;

// A column of talonReceiverTable: its number, its name in the MIB and its syntax there.
struct MibColumn {
    int number;
    const char* name;
    const char* syntax;
};
// Every column, in order.
const std::vector<MibColumn>& mibColumns();
// The states of talonReceiverState, by their numbers from 1 (ok first, then the page's others).
std::vector<std::string> mibStates();

struct AgentOptions {
    std::string socket;  // the master's AgentX socket: a path or host:port
    long long silenceMs = 10000;
    Thresholds thresholds;
    std::string indexFile;  // where the receivers' indexes are kept across restarts ("" for none)
    int pingSeconds = 5;    // how often the master is pinged (and reconnected to when gone)
    int notifyGapSeconds = 10;  // one notification per receiver and event in this time at most
    int notifyPerInterval = 100;  // notifications sent for one interval at most (the rest are counted, not sent)
};

class Agent {
public:
    Agent(Snapshots& snapshots, AgentOptions options);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // The inventory's receivers by name, in its order: the first indexes.
    void setInventoryOrder(const std::vector<std::string>& names);
    // Starts the subagent's thread.
    void start();
    void stop();

    // For the handler, in the subagent's thread: the table's rows of this
    // interval, made when first asked for.
    struct Row;
    const std::vector<Row>& rows();
    long long nowMs() const;

private:
    void run();
    // Once an interval: the notifications of what changed.
    void watch();
    // Whether `event` of the receiver at `index` is sent now: once in the
    // gap, within the interval's budget (counted when over it).
    bool mayNotify(int index, int event, long long now);
    void notify(const Row& row, int event);
    int indexOf(const std::string& key);
    int indexOf(const Snapshot& s, size_t& cursor);
    int indexOf(const Fleet::Seen& seen);
    // The indexes to the index file, when a pass found new ones.
    void saveIndexes();

    Snapshots& snapshots_;
    AgentOptions options_;
    std::atomic<bool> stop_{false};
    long long startedMs_ = 0;
    std::thread thread_;
    std::mutex order_;
    std::vector<std::string> inventory_;
    bool inventoryChanged_ = false;
    // The subagent thread's own.
    std::shared_ptr<const Taken> taken_;
    std::vector<Row> rows_;
    // The receivers' indexes by key: a heard receiver's "mac:" key by its
    // MAC, every other key ("name:" ones) as it is written.
    std::unordered_map<uint64_t, int> macIndexes_;
    std::unordered_map<std::string, int> indexes_;
    int find(const std::string& key) const;  // 0 for none
    void add(const std::string& key, int index);
    int nextIndex_ = 1;
    bool indexesChanged_ = false;
    uint64_t watched_ = 0;  // the interval watch() saw last
    bool asked_ = false;    // rows() since then
    // The inventory's receivers' indexes by their place in it (with the
    // name there), for the interval's pass.
    std::vector<std::pair<std::string, int>> bySlot_;
    // The receivers of the last snapshot in its order: who (a name of the
    // inventory, or a MAC or address) and their index.
    struct Placed {
        bool expected;
        size_t at, size;  // its id in ids_
        int index;
    };
    std::vector<Placed> placed_;
    std::string ids_;
    std::vector<uint8_t> last_;  // by index: kSeen, kWasUp, kWasLocked of the last interval
    std::unordered_map<uint64_t, long long> sent_;  // index * 8 + event -> when
    int notifyBudget_ = 0;  // what the interval may still send
    long long notSent_ = 0;  // over the budget, since the start
};

}  // namespace monitor
