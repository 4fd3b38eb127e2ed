#include "monitor/Agent.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/library/large_fd_set.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "link/Files.h"
#include "link/Udp.h"
#include "monitor/Figures.h"

namespace monitor {

struct Agent::Row {
    int index;
    const Snapshot* s;
    bool up;
    const char* state;
};

namespace {

// enterprises.32473.1: notifications at .0, the table's entry at .1.1.1.
const oid kRoot[] = {1, 3, 6, 1, 4, 1, kEnterprise, 1};
constexpr size_t kRootLength = sizeof kRoot / sizeof kRoot[0];
const oid kTable[] = {1, 3, 6, 1, 4, 1, kEnterprise, 1, 1, 1};
constexpr size_t kTableLength = sizeof kTable / sizeof kTable[0];
const oid kEntry[] = {1, 3, 6, 1, 4, 1, kEnterprise, 1, 1, 1, 1};
constexpr size_t kEntryLength = sizeof kEntry / sizeof kEntry[0];
const oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

enum Event { kLockLost = 1, kLockRegained = 2, kDown = 3, kUp = 4 };

// The figure rows of a registry column, by its MIB column.
const std::vector<size_t>& figureRowsOf(int column) {
    static const std::vector<std::vector<size_t>> byColumn = [] {
        std::vector<std::vector<size_t>> out(64);
        const auto& all = figures::rows();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].mibColumn > 0 && all[i].mibColumn < 64) out[static_cast<size_t>(all[i].mibColumn)].push_back(i);
        return out;
    }();
    static const std::vector<size_t> none;
    return column > 0 && column < 64 ? byColumn[static_cast<size_t>(column)] : none;
}

// The first row whose index is greater than `index` (rows are in index order).
size_t firstAfter(const std::vector<Agent::Row>& rows, long index) {
    return static_cast<size_t>(std::upper_bound(rows.begin(), rows.end(), index,
                                                [](long i, const Agent::Row& r) { return i < r.index; }) -
                               rows.begin());
}

struct Cell {
    u_char type = 0;
    long integer = 0;
    std::string text;
    in_addr_t ip = 0;
};

// The value of `row` in `column` at `nowMs`; false where it has none.
bool cellOf(const Agent::Row& row, int column, long long nowMs, Cell& c) {
    const Snapshot& s = *row.s;
    auto text = [&](const std::string& t) {
        c.type = ASN_OCTET_STR;
        c.text = t;
        return true;
    };
    auto integer = [&](u_char type, long v) {
        c.type = type;
        c.integer = v;
        return true;
    };
    switch (column) {
    case 1: return integer(ASN_INTEGER, row.index);
    case 2: return text(s.name);
    case 3: return text(s.group);
    case 4:
        if (inet_pton(AF_INET, s.address.c_str(), &c.ip) != 1) return false;
        c.type = ASN_IPADDRESS;
        return true;
    case 5: return text(s.mac);
    case 6: return text(s.labelModel());
    case 13: {
        static const std::vector<std::string> states = mibStates();
        const auto at = std::find(states.begin(), states.end(), row.state);
        return integer(ASN_INTEGER, static_cast<long>(at - states.begin()) + 1);
    }
    case 15: {
        const auto version = s.get("dsp_version"), revision = s.get("dsp_revision");
        if (!version || !revision) return false;
        return text(std::to_string(static_cast<long>(*version)) + "." + std::to_string(static_cast<long>(*revision)));
    }
    case 16: {
        // Which of the level rows fills talonReceiverLevel: dbm(1) or percent(2).
        const auto& all = figures::rows();
        for (size_t i : figureRowsOf(11))
            if (valueOf(all[i], i, s, row.up)) return integer(ASN_INTEGER, std::string(all[i].unit) == "%" ? 2 : 1);
        return false;
    }
    default: break;
    }
    const auto& all = figures::rows();
    for (size_t i : figureRowsOf(column)) {
        const std::optional<double> v = valueOf(all[i], i, s, row.up);
        if (!v) continue;
        switch (all[i].kind) {
        case figures::Kind::Flag: return integer(ASN_INTEGER, *v != 0 ? 1 : 2);  // TruthValue
        case figures::Kind::Decibel: return integer(ASN_INTEGER, std::lround(*v * 10));
        case figures::Kind::Level: return integer(ASN_INTEGER, std::lround(*v));
        case figures::Kind::Time: {
            // Seconds since the last status.
            const double ago = s.lastSeenMs > 0 ? static_cast<double>(nowMs - s.lastSeenMs) / 1000.0 : 0.0;
            return integer(ASN_GAUGE, std::max(0L, std::lround(ago)));
        }
        default: return integer(ASN_GAUGE, std::max(0L, std::lround(std::min(*v, 4294967295.0))));
        }
    }
    return false;
}

// The identifier of one cell: entry.column.index.
struct CellOid {
    static constexpr size_t kLength = kEntryLength + 2;
    CellOid(int column, int index) {
        std::copy(kEntry, kEntry + kEntryLength, id);
        id[kEntryLength] = static_cast<oid>(column);
        id[kEntryLength + 1] = static_cast<oid>(index);
    }
    oid id[kLength];
};

int compareOids(const oid* a, size_t al, const oid* b, size_t bl) { return snmp_oid_compare(a, al, b, bl); }

// The first (column, row) after `name` that has a value, as positions; false when none.
bool nextCell(const std::vector<Agent::Row>& rows, long long now, const oid* name, size_t length, int& column,
              size_t& row) {
    const std::vector<MibColumn>& columns = mibColumns();
    int fromColumn = 0;   // the first column to look in
    long afterIndex = 0;  // in that column, rows with a greater index
    const size_t common = std::min(length, kEntryLength);
    const int c = compareOids(name, common, kEntry, common);
    if (c > 0) return false;
    if (c == 0 && length > kEntryLength) {
        fromColumn = static_cast<int>(std::min<oid>(name[kEntryLength], 1u << 30));
        if (length > kEntryLength + 1) afterIndex = static_cast<long>(std::min<oid>(name[kEntryLength + 1], 1u << 30));
        else afterIndex = 0;
    }
    for (const MibColumn& col : columns) {
        if (col.number < fromColumn) continue;
        const long after = col.number == fromColumn ? afterIndex : 0;
        for (size_t r = firstAfter(rows, after); r < rows.size(); ++r) {
            Cell cell;
            if (!cellOf(rows[r], col.number, now, cell)) continue;
            column = col.number;
            row = r;
            return true;
        }
    }
    return false;
}

void setCell(netsnmp_variable_list* vb, const Cell& c) {
    if (c.type == ASN_OCTET_STR)
        snmp_set_var_typed_value(vb, c.type, c.text.data(), c.text.size());
    else if (c.type == ASN_IPADDRESS)
        snmp_set_var_typed_value(vb, c.type, &c.ip, sizeof c.ip);
    else if (c.type == ASN_GAUGE) {
        const u_long v = static_cast<u_long>(c.integer);
        snmp_set_var_typed_value(vb, c.type, &v, sizeof v);
    } else {
        const long v = c.integer;
        snmp_set_var_typed_value(vb, c.type, &v, sizeof v);
    }
}

int handleTable(netsnmp_mib_handler* handler, netsnmp_handler_registration*, netsnmp_agent_request_info* info,
                netsnmp_request_info* requests) {
    Agent& agent = *static_cast<Agent*>(handler->myvoid);
    const std::vector<Agent::Row>& rows = agent.rows();
    for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
        if (r->processed) continue;
        netsnmp_variable_list* vb = r->requestvb;
        if (info->mode == MODE_GET) {
            // entry.column.index exactly.
            Cell cell;
            const bool inTable = vb->name_length == kEntryLength + 2 &&
                                 compareOids(vb->name, kEntryLength, kEntry, kEntryLength) == 0;
            const Agent::Row* row = nullptr;
            if (inTable && vb->name[kEntryLength + 1] > 0 && vb->name[kEntryLength + 1] < (1u << 30)) {
                const size_t at = firstAfter(rows, static_cast<long>(vb->name[kEntryLength + 1]) - 1);
                if (at < rows.size() && static_cast<oid>(rows[at].index) == vb->name[kEntryLength + 1]) row = &rows[at];
            }
            if (row != nullptr && cellOf(*row, static_cast<int>(vb->name[kEntryLength]), agent.nowMs(), cell))
                setCell(vb, cell);
            else
                netsnmp_set_request_error(info, r, SNMP_NOSUCHINSTANCE);
        } else if (info->mode == MODE_GETNEXT) {
            int column = 0;
            size_t row = 0;
            if (!nextCell(rows, agent.nowMs(), vb->name, vb->name_length, column, row)) continue;  // past the table: the next region
            const CellOid name(column, rows[row].index);
            snmp_set_var_objid(vb, name.id, CellOid::kLength);
            Cell cell;
            cellOf(rows[row], column, agent.nowMs(), cell);
            setCell(vb, cell);
        } else {
            netsnmp_set_request_error(info, r, SNMP_ERR_NOTWRITABLE);
        }
    }
    return SNMP_ERR_NOERROR;
}

}  // namespace

const std::vector<MibColumn>& mibColumns() {
    static const std::vector<MibColumn> all = {
        {1, "talonReceiverIndex", "Integer32"},
        {2, "talonReceiverName", "DisplayString"},
        {3, "talonReceiverGroup", "DisplayString"},
        {4, "talonReceiverAddress", "IpAddress"},
        {5, "talonReceiverMac", "DisplayString"},
        {6, "talonReceiverModel", "DisplayString"},
        {7, "talonReceiverUp", "TruthValue"},
        {8, "talonReceiverLocked", "TruthValue"},
        {9, "talonReceiverDataLocked", "TruthValue"},
        {10, "talonReceiverCn", "Integer32"},
        {11, "talonReceiverLevel", "Integer32"},
        {12, "talonReceiverUncorrectables", "Gauge32"},
        {13, "talonReceiverState", "INTEGER"},
        {14, "talonReceiverLastSeen", "Gauge32"},
        {15, "talonReceiverFirmware", "DisplayString"},
        {16, "talonReceiverLevelUnit", "INTEGER"},
    };
    return all;
}

std::vector<std::string> mibStates() {
    std::vector<std::string> out = {"ok"};
    for (const char* key : stateKeys())
        if (std::string(key) != "ok") out.push_back(key);
    return out;
}

Agent::Agent(Snapshots& snapshots, AgentOptions options) : snapshots_(snapshots), options_(std::move(options)) {
    // The indexes kept by an earlier run, one key a line in index order.
    if (!options_.indexFile.empty()) {
        std::ifstream in(options_.indexFile);
        for (std::string key; std::getline(in, key) && nextIndex_ < (1 << 30);)
            if (!key.empty() && find(key) == 0) add(key, nextIndex_++);
    }
}

Agent::~Agent() { stop(); }

void Agent::setInventoryOrder(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> guard(order_);
    inventory_ = names;
    inventoryChanged_ = true;
}

long long Agent::nowMs() const { return udp::nowMs(); }

namespace {

// What a receiver is known by across snapshots, and its key in the index file.
const std::string& idOf(const Snapshot& s) { return s.expected ? s.name : s.mac.empty() ? s.address : s.mac; }
std::string keyOf(const Snapshot& s) { return (s.expected ? "name:" : "mac:") + idOf(s); }

constexpr uint8_t kSeen = 1, kWasUp = 2, kWasLocked = 4;

}  // namespace

int Agent::indexOf(const Snapshot& s, size_t& cursor) {
    // The snapshots keep their order from one interval to the next: the
    // receiver is looked for where the last one had it, or a few places on
    // (receivers that came or went), before its key is looked up.
    const std::string& id = idOf(s);
    for (size_t j = cursor; j < placed_.size() && j < cursor + 4; ++j)
        if (placed_[j].expected == s.expected && ids_.compare(placed_[j].at, placed_[j].size, id) == 0) {
            cursor = j + 1;
            return placed_[j].index;
        }
    return indexOf(keyOf(s));
}

namespace {

// The MAC of a key "mac:xx-xx-xx-xx-xx-xx" as written for a heard receiver;
// false for any other key.
bool macOfKey(const std::string& key, uint64_t& mac) {
    uint8_t six[6];
    if (key.size() != 21 || key.compare(0, 4, "mac:") != 0 || !bytes::parseMac(key.substr(4), six)) return false;
    if (bytes::formatMac(six) != key.substr(4)) return false;  // only its own spelling
    mac = bytes::macValue(six);
    return true;
}

std::string keyOfMac(uint64_t mac) { return "mac:" + bytes::formatMac(mac); }

}  // namespace

int Agent::find(const std::string& key) const {
    uint64_t mac = 0;
    if (macOfKey(key, mac)) {
        const auto it = macIndexes_.find(mac);
        return it != macIndexes_.end() ? it->second : 0;
    }
    const auto it = indexes_.find(key);
    return it != indexes_.end() ? it->second : 0;
}

void Agent::add(const std::string& key, int index) {
    uint64_t mac = 0;
    if (macOfKey(key, mac))
        macIndexes_.emplace(mac, index);
    else
        indexes_.emplace(key, index);
}

int Agent::indexOf(const std::string& key) {
    if (const int known = find(key)) return known;
    add(key, nextIndex_);
    indexesChanged_ = true;  // kept once the pass that found it is done
    return nextIndex_++;
}

void Agent::saveIndexes() {
    if (!indexesChanged_) return;
    indexesChanged_ = false;
    if (options_.indexFile.empty()) return;
    std::vector<std::pair<int, std::string>> byIndex;
    for (const auto& [key, index] : indexes_) byIndex.emplace_back(index, key);
    for (const auto& [mac, index] : macIndexes_) byIndex.emplace_back(index, keyOfMac(mac));
    std::sort(byIndex.begin(), byIndex.end());
    std::string text;
    for (const auto& [index, key] : byIndex) text += key + "\n";
    std::string error;
    if (!files::writeAtomically(options_.indexFile, text, error))
        std::fprintf(stderr, "talon-monitor: cannot keep the SNMP indexes: %s\n", error.c_str());
}

const std::vector<Agent::Row>& Agent::rows() {
    asked_ = true;
    if (taken_ && snapshots_.generation() == taken_->generation) return rows_;
    // The rows point into the old snapshot: let it go before the next is
    // taken, so that two are not held at once.
    rows_.clear();
    taken_.reset();
    std::shared_ptr<const Taken> t = snapshots_.current();
    std::vector<Row> rows;
    rows.reserve(t->receivers.size());
    std::vector<Placed> placed;
    placed.reserve(t->receivers.size());
    std::string ids;
    ids.reserve(ids_.size());
    size_t cursor = 0;
    for (const Snapshot& s : t->receivers) {
        const bool up = isUp(s, t->ms, options_.silenceMs);
        const int index = indexOf(s, cursor);
        rows.push_back({index, &s, up, assess(s, up, options_.thresholds).key});
        placed.push_back({s.expected, ids.size(), idOf(s).size(), index});
        ids += idOf(s);
    }
    placed_ = std::move(placed);
    ids_ = std::move(ids);
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.index < b.index; });
    taken_ = std::move(t);
    rows_ = std::move(rows);
    saveIndexes();
    return rows_;
}

int Agent::indexOf(const Fleet::Seen& seen) {
    if (seen.expected) {
        // By its place in the inventory, while that place holds the same name.
        if (seen.slot >= bySlot_.size()) bySlot_.resize(seen.slot + 1, {std::string(), 0});
        auto& [name, index] = bySlot_[seen.slot];
        if (index == 0 || name != *seen.name) {
            name = *seen.name;
            index = indexOf("name:" + name);
        }
        return index;
    }
    const auto found = macIndexes_.find(seen.mac);
    return found != macIndexes_.end() ? found->second : indexOf(keyOfMac(seen.mac));
}

void Agent::watch() {
    const uint64_t generation = snapshots_.generation();
    if (generation == watched_) return;
    watched_ = generation;
    // The table's rows are made again only when a request asks for them:
    // between walks the subagent holds no snapshot.
    if (!asked_) {
        rows_.clear();
        taken_.reset();
    }
    asked_ = false;
    {
        std::lock_guard<std::mutex> guard(order_);
        if (inventoryChanged_) {
            for (const std::string& name : inventory_) indexOf("name:" + name);
            inventoryChanged_ = false;
        }
    }
    // Notifications: what changed since the last interval; nothing for a
    // receiver heard for the first time, nor in the first silence limit
    // after the start (the monitor does not know yet what is down). One
    // pass over the table without snapshots; a snapshot only of a receiver
    // that has something to tell.
    const long long nowMs = this->nowMs();
    const bool settled = nowMs - startedMs_ >= options_.silenceMs;
    struct Change {
        int index;
        int event;
        Fleet::Seen seen;
        bool up;
    };
    struct Due {
        int index;
        int event;
        Snapshot s;
        bool up;
    };
    std::vector<Change> changes;
    std::vector<Due> due;
    std::vector<uint8_t> now;
    notifyBudget_ = options_.notifyPerInterval;
    const long long notSentBefore = notSent_;
    {
        std::lock_guard<std::mutex> guard(snapshots_.lock());
        const Fleet& fleet = snapshots_.fleet();
        fleet.forEach([&](const Fleet::Seen& seen) {
            const int index = indexOf(seen);
            const size_t at = static_cast<size_t>(index);
            if (now.size() <= at) now.resize(std::max(at + 1, static_cast<size_t>(nextIndex_)), 0);
            const bool up = isUp(*seen.figures, nowMs, options_.silenceMs);
            const bool locked = up && seen.figures->locked();
            now[at] = static_cast<uint8_t>(kSeen | (up ? kWasUp : 0) | (locked ? kWasLocked : 0));
            const uint8_t before = at < last_.size() ? last_[at] : 0;
            if (!(before & kSeen) || !settled) return;
            const bool wasUp = (before & kWasUp) != 0, wasLocked = (before & kWasLocked) != 0;
            for (int event : {wasUp && !up ? kDown : 0, !wasUp && up ? kUp : 0,
                              wasLocked && !locked && up ? kLockLost : 0, !wasLocked && locked ? kLockRegained : 0})
                if (event != 0) changes.push_back({index, event, seen, up});
        });
        // A bounded number an interval, in the table's order: a site going
        // down at once is not a storm of one notification per receiver (the
        // master answers each one, and its answers are read only between
        // intervals). The snapshots of those sent only.
        std::stable_sort(changes.begin(), changes.end(),
                         [](const Change& a, const Change& b) { return a.index < b.index; });
        for (const Change& c : changes)
            if (mayNotify(c.index, c.event, nowMs)) due.push_back({c.index, c.event, fleet.snapshotOf(c.seen), c.up});
    }
    last_ = std::move(now);
    saveIndexes();
    for (const Due& d : due) notify({d.index, &d.s, d.up, assess(d.s, d.up, options_.thresholds).key}, d.event);
    if (notSent_ > notSentBefore)
        std::fprintf(stderr, "talon-monitor: %lld SNMP notifications of one interval not sent (at most %d an interval)\n",
                     notSent_ - notSentBefore, options_.notifyPerInterval);
}

bool Agent::mayNotify(int index, int event, long long now) {
    const uint64_t which = static_cast<uint64_t>(index) * 8 + static_cast<uint64_t>(event);
    const auto gone = sent_.find(which);
    if (gone != sent_.end() && now - gone->second < 1000LL * options_.notifyGapSeconds) return false;
    if (notifyBudget_ <= 0) {
        ++notSent_;
        return false;
    }
    --notifyBudget_;
    sent_[which] = now;
    return true;
}

void Agent::notify(const Row& row, int event) {
    const long long now = nowMs();
    oid trap[kRootLength + 2];
    std::copy(kRoot, kRoot + kRootLength, trap);
    trap[kRootLength] = 0;
    trap[kRootLength + 1] = static_cast<oid>(event);
    netsnmp_variable_list* vars = nullptr;
    snmp_varlist_add_variable(&vars, kSnmpTrapOid, sizeof kSnmpTrapOid / sizeof kSnmpTrapOid[0], ASN_OBJECT_ID,
                              reinterpret_cast<const u_char*>(trap), sizeof trap);
    for (int column : {2, 4, 10, 13}) {
        Cell cell;
        if (!cellOf(row, column, now, cell)) continue;
        const CellOid name(column, row.index);
        netsnmp_variable_list* vb = snmp_varlist_add_variable(&vars, name.id, CellOid::kLength, cell.type, nullptr, 0);
        if (vb != nullptr) setCell(vb, cell);
    }
    send_v2trap(vars);
    snmp_free_varbind(vars);
}

void Agent::start() {
    if (thread_.joinable()) return;
    startedMs_ = nowMs();
    stop_ = false;
    thread_ = std::thread([this] { run(); });
}

void Agent::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Agent::run() {
    // A subagent that reads no configuration or persistent files of its
    // own and loads no MIB files: everything it serves is numeric.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, options_.socket.c_str());
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, options_.pingSeconds);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    snmp_enable_stderrlog();
    init_agent("talon-monitor");
    netsnmp_handler_registration* reg = netsnmp_create_handler_registration(
        "talonReceiverTable", handleTable, kTable, kTableLength, HANDLER_CAN_RONLY);
    reg->handler->myvoid = this;
    netsnmp_register_handler(reg);
    init_snmp("talon-monitor");
    while (!stop_) {
        watch();
        // net-snmp's own wait, at most 200 ms so that a stop and a new
        // interval are seen.
        // (A large descriptor set: the monitor may hold more than
        // FD_SETSIZE descriptors.)
        int fds = 0, block = 0;
        netsnmp_large_fd_set readable;
        netsnmp_large_fd_set_init(&readable, FD_SETSIZE);
        timeval wait{0, 200000};
        snmp_select_info2(&fds, &readable, &wait, &block);
        if (block != 0 || wait.tv_sec > 0 || wait.tv_usec > 200000) wait = {0, 200000};
        const int ready = netsnmp_large_fd_set_select(fds, &readable, nullptr, nullptr, &wait);
        if (ready > 0)
            snmp_read2(&readable);
        else if (ready == 0)
            snmp_timeout();
        netsnmp_large_fd_set_cleanup(&readable);
        run_alarms();
        netsnmp_check_outstanding_agent_requests();
    }
    snmp_shutdown("talon-monitor");
}

}  // namespace monitor
