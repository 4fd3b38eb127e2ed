/*
 * Keeps a table of receivers from the status datagrams they send and writes it as JSON, Prometheus
 * text, a terminal table, a check result and a saved state. take filters a datagram by length,
 * network and MAC, then hands it to an inventory slot or an ordinary entry, and update decodes it
 * and records its ring point. Ordinary entries live in entries_; index_, order_ and perAddress_
 * must change together with it, which addEntry and remove see to. The output functions work on
 * snapshots, which are copies. Calling restore before setExpected lets the inventory adopt the
 * restored entries.
 */
#include "monitor/Fleet.h"
#include "monitor/Figures.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <type_traits>
#include <zlib.h>

#include "discovery/ReceiverFactory.h"
#include "link/Bytes.h"
#include "link/Settings.h"
#include "link/Version.h"
#include "receiver/Catalogue.h"
#include "receiver/Receiver.h"
#include "receiver/StatusFigures.h"

namespace monitor {

// One receiver's last hour: a slot per 10-second period, the newest period
// written last; a slot is present only when a packet came in its period.
struct Fleet::Ring {
    // Stands for a missing C/N, since 0 tenths is a real reading of 0.0 dB; history leaves such a
    // point empty.
    static constexpr int16_t kNone = INT16_MIN;
    // One period's point in 9 bytes: a packet touches one cache line.
    struct __attribute__((packed)) Point {
        // Tenths of a dB: 12.34 dB is kept as 123 and read back as 12.3.
        int16_t cnTenths;
        int16_t level;
        float errorRate;
        uint8_t flags;  // 1 present, 2 locked
    };
    static_assert(sizeof(Point) == 9, "a ring point takes 9 bytes");
    Point points[History::kPoints];
    long long newest = -1;  // the period of the newest slot written

    // The slot is the period modulo kPoints, so a new period overwrites the one kPoints before it.
    // A second packet in the same period overwrites the first: the latest stands for the period.
    void record(long long period, const Figures& f) {
        if (period < newest) return;  // the clock went back: keep what is there
        // Clears the periods skipped since the last packet, whose slots still hold points from one
        // round earlier. From newest 100 to period 104 it clears 101 to 104; after a gap longer
        // than the ring it starts at period - kPoints + 1 and clears each slot once.
        for (long long p = std::max(newest + 1, period - History::kPoints + 1); p <= period && newest >= 0; ++p)
            points[p % History::kPoints].flags = 0;
        if (newest < 0)
            for (Point& point : points) point.flags = 0;
        Point& point = points[period % History::kPoints];
        const std::optional<double> cn = f.cnDb();
        point.cnTenths = cn ? static_cast<int16_t>(std::lround(*cn * 10)) : kNone;
        point.level = static_cast<int16_t>(std::max<long>(-32767, std::min<long>(32767, f.level())));
        point.errorRate = static_cast<float>(f.errorRate());
        point.flags = static_cast<uint8_t>(1 | (f.locked() ? 2 : 0));
        newest = period;
    }
};

Fleet::Fleet(FleetLimits limits) : limits_(std::move(limits)) {
    // Room for a full table from the start: no rehashing as the fleet is heard.
    entries_.reserve(std::min<size_t>(limits_.maxReceivers, 1u << 20));
}
// Defined here, after Ring, because destroying the entries destroys their rings through a
// unique_ptr, which needs the complete type.
Fleet::~Fleet() = default;

// Mixes MAC and address so that neighbouring values land apart. The shifts bring high bits down,
// because the callers keep only the low bits through their mask.
size_t Fleet::Index::hash(const Key& k) {
    uint64_t h = k.mac * 0x9E3779B97F4A7C15ULL ^ k.address;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    return static_cast<size_t>(h ^ (h >> 32));
}

// Linear probing: starts at the key's home cell and walks on to the key or an empty cell. It ends
// because insert keeps at least half the cells empty, and it misses no key because erase leaves no
// gap inside a run.
Fleet::Entry* Fleet::Index::find(const Key& k) const {
    if (cells_.empty()) return nullptr;
    const size_t mask = cells_.size() - 1;
    for (size_t i = hash(k) & mask; cells_[i].entry != nullptr; i = (i + 1) & mask)
        if (cells_[i].mac == k.mac && cells_[i].address == k.address) return cells_[i].entry;
    return nullptr;
}

// With 64 cells the 32nd key still fits (2 * 32 = 64), and the 33rd first grows the table to 128.
// A key already there only gets the new pointer. The entry is not owned: it lives in entries_,
// whose elements stay in place when the map rehashes.
void Fleet::Index::insert(const Key& k, Entry* e) {
    // At most half full, so that probes stay short.
    if (2 * (size_ + 1) > cells_.size()) grow();
    const size_t mask = cells_.size() - 1;
    size_t i = hash(k) & mask;
    for (; cells_[i].entry != nullptr; i = (i + 1) & mask)
        if (cells_[i].mac == k.mac && cells_[i].address == k.address) {
            cells_[i].entry = e;
            return;
        }
    cells_[i] = {k.mac, k.address, e};
    ++size_;
}

// Emptying the cell alone would cut the run, and find would stop at the gap before it reached the
// keys behind it; so the run is closed up. A key that is not there changes nothing.
void Fleet::Index::erase(const Key& k) {
    if (cells_.empty()) return;
    const size_t mask = cells_.size() - 1;
    size_t i = hash(k) & mask;
    for (; cells_[i].entry != nullptr; i = (i + 1) & mask)
        if (cells_[i].mac == k.mac && cells_[i].address == k.address) break;
    if (cells_[i].entry == nullptr) return;
    cells_[i].entry = nullptr;
    --size_;
    // The cells after it that it kept from their home move back into the
    // gap, so that every key stays reachable from its home without gaps.
    for (size_t j = (i + 1) & mask; cells_[j].entry != nullptr; j = (j + 1) & mask) {
        // With the gap at i = 2 and j = 3, a cell whose home is 3 stays; one whose home is 2 moves
        // into the gap, and its old cell becomes the next gap. Around the end, with i = 62 and j =
        // 1 of 64 cells, home 63 stays and home 62 moves.
        const size_t home = hash(Key{cells_[j].address, cells_[j].mac}) & mask;
        // Whether home lies cyclically in (i, j]: then the cell stays.
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        cells_[i] = cells_[j];
        cells_[j].entry = nullptr;
        i = j;
    }
}

// Sizes stay powers of two (64, 128, ...), which the masks rely on. size_ starts again at 0
// because insert counts each key it puts back.
void Fleet::Index::grow() {
    std::vector<Cell> old = std::move(cells_);
    cells_.assign(std::max<size_t>(64, old.size() * 2), Cell{0, 0, nullptr});
    size_ = 0;
    for (const Cell& c : old)
        if (c.entry != nullptr) insert(Key{c.address, c.mac}, c.entry);
}

namespace {

double rounded(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

uint32_t addressKey(const std::string& address) {
    in_addr a{};
    return inet_pton(AF_INET, address.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

// Periods count from the epoch; a clock set before it counts as period 0, so
// ring slots are never negative.
long long periodOf(double unixSeconds) {
    // Written as a negation so that NaN, which fails every comparison, gives 0 as well.
    if (!(unixSeconds > 0)) return 0;
    if (unixSeconds > 1e15) unixSeconds = 1e15;  // keeps the cast defined
    return static_cast<long long>(std::floor(unixSeconds / History::kStepSeconds));
}

// The figures of one status packet, decoded by the model's own decoders one
// parameter at a time (only those the figure rows use), read as numbers.
void decode(Figures& f, Receiver& r, const StatusPacket& packet) {
    f.values = figures::derive(r, [&](ReceiverParameter p) { return r.statusValue(p, packet, 0); });
}

// The rows the monitor reasons about, found once.
size_t row(const char* key) { return figures::indexOf(key); }

}  // namespace

Figures::Figures() : values(figures::initial()) {}

std::optional<double> Figures::get(const std::string& key) const {
    const size_t i = figures::indexOf(key);
    return i < values.size() ? values[i] : std::nullopt;
}

void Figures::set(const std::string& key, std::optional<double> v) {
    const size_t i = figures::indexOf(key);
    if (i < values.size()) values[i] = v;
}

namespace {

// A missing figure reads as 0, so the flags below come out false and the counts 0 when a receiver
// does not report them.
double at(const figures::Values& values, size_t i) { return i < values.size() && values[i] ? *values[i] : 0.0; }

}  // namespace

bool Figures::locked() const {
    // Looked up on the first call and kept for the process, as in the readers below, so a row's
    // index must not change while the program runs.
    static const size_t i = row("locked");
    return at(values, i) != 0;
}
bool Figures::dataLocked() const {
    static const size_t i = row("data_locked");
    return at(values, i) != 0;
}
// Returns the optional itself instead of at's 0, so that assess and check do not judge a missing
// C/N as 0 dB.
std::optional<double> Figures::cnDb() const {
    static const size_t i = row("cn_db");
    return i < values.size() ? values[i] : std::nullopt;
}
// Percent wins: the level counts as dBm only while there is no level_percent, and level reads the
// row this picks.
bool Figures::levelInDbm() const {
    static const size_t i = row("level_percent");
    return !(i < values.size() && values[i]);
}
long Figures::level() const {
    static const size_t dbm = row("level_dbm"), percent = row("level_percent");
    return static_cast<long>(levelInDbm() ? at(values, dbm) : at(values, percent));
}
double Figures::errorRate() const {
    static const size_t i = row("error_rate");
    return at(values, i);
}
long Figures::uncorrectablesPerS() const {
    static const size_t i = row("uncorrectables_per_s");
    return static_cast<long>(at(values, i));
}
bool Figures::lnbFault() const {
    static const size_t i = row("lnb_fault");
    return at(values, i) != 0;
}

bool parseNetwork(const std::string& text, std::pair<uint32_t, uint32_t>& network) {
    const size_t slash = text.find('/');
    in_addr a{};
    if (inet_pton(AF_INET, text.substr(0, slash).c_str(), &a) != 1) return false;
    int bits = 32;
    if (slash != std::string::npos) {
        const std::string b = text.substr(slash + 1);
        if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string::npos) return false;
        bits = std::stoi(b);
        if (bits > 32) return false;
    }
    // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask directly; it then matches
    // every address.
    const uint32_t mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    network = {ntohl(a.s_addr) & mask, mask};
    return true;
}

// One decoder per model, made from the first packet of that model and owned by decoders_; sender
// and port matter only to its creation. A failed creation is not kept: take rejects this packet,
// and the next one tries again.
Receiver* Fleet::decoderFor(const ModelInfo* model, const StatusPacket& packet, uint32_t sender, uint16_t port) {
    auto found = decoders_.find(model);
    if (found != decoders_.end()) return found->second.get();
    std::unique_ptr<Receiver> made(ReceiverFactory().Create(packet, bytes::formatAddress(sender), port));
    Receiver* r = made.get();
    if (r != nullptr) decoders_[model] = std::move(made);
    return r;
}

namespace {

// The MAC at the model's place in its status packets (where talon's status
// poll finds it too) as a number; false unless it carries the maker's
// prefix, "xx-xx-xx" in lower case.
bool makersMac(const ModelInfo& model, const StatusPacket& packet, uint64_t& mac) {
    uint8_t six[6];
    packet.copy(static_cast<size_t>(model.macOffset), sizeof six, six);
    static const char kDigits[] = "0123456789abcdef";
    // Puts the first three bytes in the setting's form: 00 1a 2b becomes "00-1a-2b", without a
    // terminating zero.
    const char prefix[8] = {kDigits[six[0] >> 4], kDigits[six[0] & 15], '-', kDigits[six[1] >> 4],
                            kDigits[six[1] & 15], '-', kDigits[six[2] >> 4], kDigits[six[2] & 15]};
    // The comparison is exact, so a setting with upper-case letters or of another length than 8
    // matches no packet, and take rejects them all.
    const std::string& wanted = settings::get().macPrefix;
    if (wanted.size() != sizeof prefix || wanted.compare(0, sizeof prefix, prefix, sizeof prefix) != 0) return false;
    mac = bytes::macValue(six);
    return true;
}

}  // namespace

bool Fleet::take(const uint8_t* datagram, size_t length, const std::string& sender, uint16_t port, long long nowMs,
                 double nowUnix) {
    return take(datagram, length, addressKey(sender), port, nowMs, nowUnix);
}

// Returns true only when the packet updated a receiver. Each refusal adds to rejected, and a
// conflict or a full address also adds to its own counter. No ordinary entry is made or removed
// until the checks have passed.
bool Fleet::take(const uint8_t* datagram, size_t length, uint32_t address, uint16_t port, long long nowMs,
                 double nowUnix) {
    // Does not go back when a caller passes an earlier time; snapshots measure a conflict's age
    // against it.
    clockMs_ = std::max(clockMs_, nowMs);
    // The decoders read the datagram as it arrived, with its length.
    const StatusPacket packet(datagram, datagram != nullptr ? length : 0);
    const ModelInfo* model = nullptr;
    if (datagram != nullptr && length <= STATUS_PACKET_SIZE) {
        // A model's status packets have one length: a cut or padded one is
        // not decoded (a model without a polled length needs its layout).
        model = catalogue::forCompletePacket(datagram, length);
        if (model != nullptr && model->statusLength != 0 && length != static_cast<size_t>(model->statusLength))
            model = nullptr;
    }
    bool allowed = limits_.allow.empty();
    for (const auto& [network, mask] : limits_.allow) allowed = allowed || (address & mask) == network;
    // The model's one decoder object reads every receiver's packets: the
    // identity comes from the packet, where the model keeps its MAC, which
    // must carry the maker's prefix.
    Receiver* decoder = model != nullptr && allowed ? decoderFor(model, packet, address, port) : nullptr;
    uint64_t macValue = 0;
    // decoder is also null when no model was found or the sender is not allowed, and testing it
    // first keeps *model from being read through a null pointer.
    if (decoder == nullptr || !makersMac(*model, packet, macValue)) {
        ++counters_.rejected;
        return false;
    }

    // A receiver of the inventory: found by its MAC wherever it is heard,
    // or by its address; another MAC at its address never replaces it.
    bool conflict = false;
    // The inventory comes before the ordinary table, so its receivers do not count toward
    // maxPerAddress or maxReceivers and are not evicted.
    if (Slot* slot = expectedFor(address, macValue, conflict)) {
        if (conflict) {
            ++slot->conflicts;
            slot->lastConflictMs = nowMs;
            slot->conflictMac = macValue;
            ++counters_.conflicts;
            ++counters_.rejected;
            return false;
        }
        slot->heardAt = address;
        update(slot->entry, model, *decoder, packet, nowMs, nowUnix);
        return true;
    }

    const Key key{address, macValue};
    Entry* found = index_.find(key);
    if (found == nullptr) {
        // Checked before the eviction, so a receiver that is refused does not push another one
        // out.
        if (perAddress_[address] >= limits_.maxPerAddress) {
            ++counters_.refusedPerAddress;
            ++counters_.rejected;
            return false;
        }
        if (entries_.size() >= limits_.maxReceivers && !order_.empty()) {
            // order_ may lag behind the packets by up to kAgeStepMs. Unless the front is settled
            // first, a receiver heard a moment ago could be evicted in place of a silent one.
            settleFront();
            remove(entries_.find(order_.front()));
            ++counters_.evicted;
        }
        update(addEntry(key), model, *decoder, packet, nowMs, nowUnix);
    } else {
        // The order of last packets is kept to within a few seconds: a
        // receiver moves to its end at most once per kAgeStepMs, not with
        // every packet.
        if (nowMs - found->agedMs >= kAgeStepMs) {
            // splice moves the node within the list without copying it, so the iterator in age
            // stays valid.
            order_.splice(order_.end(), order_, found->age);
            found->agedMs = nowMs;
        }
        update(*found, model, *decoder, packet, nowMs, nowUnix);
    }
    return true;
}

// Enters the key into entries_, index_, order_ and perAddress_ together; remove undoes all four.
// The key must be new, and the caller fills in the model, figures and ring afterwards.
Fleet::Entry& Fleet::addEntry(const Key& key, long long lastSeenMs) {
    auto it = entries_.emplace(key, Entry{}).first;
    index_.insert(key, &it->second);
    // The order of last packets: a new receiver goes last; one carried over
    // (adopted or restored) goes where its last packet puts it.
    auto at = order_.end();
    // Walks back from the end past the receivers heard later than this one. With last packets at
    // 10, 20 and 30, one from 25 goes between 20 and 30; the default LLONG_MAX stops at the first
    // step, so a new receiver costs no walk.
    while (at != order_.begin()) {
        auto before = std::prev(at);
        auto e = entries_.find(*before);
        if (e == entries_.end() || e->second.figures.lastSeenMs <= lastSeenMs) break;
        at = before;
    }
    it->second.age = order_.insert(at, key);
    it->second.agedMs = lastSeenMs == LLONG_MAX ? clockMs_ : lastSeenMs;
    ++perAddress_[key.address];
    return it->second;
}

// Shared by inventory slots and ordinary entries. The figures are decoded before the ring point is
// recorded, because record reads C/N, level, error rate and lock from them.
void Fleet::update(Entry& e, const ModelInfo* model, Receiver& decoder, const StatusPacket& packet, long long nowMs,
                   double nowUnix) {
    e.model = model;
    Figures& f = e.figures;
    decode(f, decoder, packet);
    f.lastSeenMs = nowMs;
    f.lastSeenUnix = nowUnix;
    ++f.packets;
    if (!e.ring) e.ring = std::make_unique<Ring>();
    e.ring->record(periodOf(nowUnix), f);
    ++counters_.accepted;
}

// The MAC decides first, so a receiver is followed to another address. Failing that, the address
// decides: null means that no inventory receiver belongs there, and `conflict` means that those
// there all have another MAC. The pointer holds until setExpected replaces expected_.
Fleet::Slot* Fleet::expectedFor(uint32_t address, uint64_t mac, bool& conflict) {
    conflict = false;
    auto byMac = expectedByMac_.find(mac);
    if (byMac != expectedByMac_.end()) return &expected_[byMac->second];
    auto [from, to] = expectedByAddress_.equal_range(address);
    if (from == to) return nullptr;
    // The first receiver at the address still waiting for its MAC takes it.
    for (auto it = from; it != to; ++it) {
        Slot& slot = expected_[it->second];
        if (slot.mac == 0) {
            // The MAC learned here binds the slot: later packets find it through expectedByMac_,
            // and another MAC counts as a conflict once no slot at the address is waiting.
            slot.mac = mac;
            expectedByMac_[mac] = it->second;
            return &slot;
        }
    }
    conflict = true;
    return &expected_[from->second];
}

// Both maps hold positions in expected_, so they must be rebuilt whenever the vector changes.
void Fleet::indexExpected() {
    expectedByMac_.clear();
    expectedByAddress_.clear();
    for (size_t i = 0; i < expected_.size(); ++i) {
        if (expected_[i].mac != 0) expectedByMac_.emplace(expected_[i].mac, i);
        expectedByAddress_.emplace(expected_[i].wanted.address, i);
    }
}

// Replaces the inventory while keeping what was heard: a wanted receiver takes over its old slot
// or else a matching ordinary entry, and old slots left over go back to the ordinary table. The
// rings move along, so the history goes on across the change.
void Fleet::setExpected(const std::vector<ExpectedReceiver>& expected) {
    std::vector<Slot> old = std::move(expected_);
    expected_.clear();
    expected_.reserve(expected.size());
    // Marks the old slots handed on. Without it, two wanted receivers with the same name and
    // address would both take one slot, the second after its ring had moved out.
    std::vector<bool> kept(old.size(), false);
    for (const ExpectedReceiver& w : expected) {
        Slot slot;
        slot.wanted = w;
        slot.mac = w.mac;
        // The same receiver as before (same name, same identity): keep what was heard.
        for (size_t i = 0; i < old.size(); ++i) {
            if (kept[i] || old[i].wanted.name != w.name || old[i].wanted.address != w.address) continue;
            // Two known and different MACs are two devices, so the new one does not inherit the
            // old one's figures.
            if (w.mac != 0 && old[i].mac != 0 && old[i].mac != w.mac) continue;
            slot.mac = old[i].mac;
            slot.heardAt = old[i].heardAt;
            slot.conflicts = old[i].conflicts;
            slot.lastConflictMs = old[i].lastConflictMs;
            slot.conflictMac = old[i].conflictMac;
            slot.entry = std::move(old[i].entry);
            kept[i] = true;
            break;
        }
        // packets is 0 when no old slot matched or the old one was not heard, so figures already
        // kept are not replaced.
        if (slot.entry.figures.packets == 0) {
            // A receiver heard as an ordinary one becomes the expected one:
            // by its MAC, or (without one) the latest heard at its address.
            auto adopt = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                const bool match = w.mac != 0 ? it->first.mac == w.mac : it->first.address == w.address;
                if (match && (adopt == entries_.end() ||
                              it->second.figures.lastSeenMs > adopt->second.figures.lastSeenMs))
                    adopt = it;
            }
            if (adopt != entries_.end()) {
                slot.mac = adopt->first.mac;
                slot.heardAt = adopt->first.address;
                slot.entry.model = adopt->second.model;
                slot.entry.figures = adopt->second.figures;
                slot.entry.ring = std::move(adopt->second.ring);
                remove(adopt);
            }
        }
        expected_.push_back(std::move(slot));
    }
    // Receivers no longer expected stay as ordinary ones when they were heard.
    for (size_t i = 0; i < old.size(); ++i) {
        if (kept[i] || old[i].entry.figures.packets == 0 || old[i].mac == 0) continue;
        const Key key{old[i].heardAt, old[i].mac};
        if (entries_.count(key)) continue;
        // Passes the time of its last packet, so that it takes its place in order_ by age instead
        // of counting as just heard.
        Entry& e = addEntry(key, old[i].entry.figures.lastSeenMs);
        e.model = old[i].entry.model;
        e.figures = old[i].entry.figures;
        e.ring = std::move(old[i].entry.ring);
    }
    indexExpected();
}

// Takes a receiver out of all four structures. entries_ comes last, because the steps before it
// still read it->first and it->second.
void Fleet::remove(std::unordered_map<Key, Entry, KeyHash>::iterator it) {
    if (it == entries_.end()) return;
    auto count = perAddress_.find(it->first.address);
    if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    order_.erase(it->second.age);
    index_.erase(it->first);
    entries_.erase(it);
}

// Leaves at the front of order_ an entry not heard since it was moved, which take can then evict.
// An entry moved at 1000 and heard at 3000 goes to the end with agedMs 3000, and the next one is
// looked at.
void Fleet::settleFront() {
    // An entry heard since it last moved belongs further back: it goes to
    // the end now, until the first is one not heard since. Each step stands
    // for a packet, so this costs no more than moving at every packet would.
    for (size_t steps = entries_.size(); steps > 0 && !order_.empty(); --steps) {
        auto it = entries_.find(order_.front());
        if (it == entries_.end() || it->second.figures.lastSeenMs <= it->second.agedMs) return;
        order_.splice(order_.end(), order_, it->second.age);
        it->second.agedMs = it->second.figures.lastSeenMs;
    }
}

void Fleet::forgetSilent(long long nowMs) {
    clockMs_ = std::max(clockMs_, nowMs);
    // Every entry was heard last no earlier than it moved, and the first
    // moved first: while that was within the time, no entry is silent
    // longer. An entry there heard since goes to the end (once per such time).
    while (!order_.empty()) {
        auto it = entries_.find(order_.front());
        // With forgetMs 60000 and a front moved 50000 ms ago, the walk ends here without looking
        // at the rest.
        if (it == entries_.end() || nowMs - it->second.agedMs <= limits_.forgetMs) break;
        // The figures' time is exact where agedMs may lag, so it decides the removal.
        if (nowMs - it->second.figures.lastSeenMs > limits_.forgetMs) {
            remove(it);
            ++counters_.forgotten;
            continue;
        }
        order_.splice(order_.end(), order_, it->second.age);
        it->second.agedMs = it->second.figures.lastSeenMs;
    }
}

Snapshot Fleet::snapshotOf(const Key& key, const Entry& e) const {
    Snapshot s(e.figures);
    s.address = bytes::formatAddress(key.address);
    s.heardAddress = s.address;
    s.mac = bytes::formatMac(key.mac);
    s.model = e.model != nullptr ? e.model->name : "";
    return s;
}

// Keeps the inventory's address apart from the one heard. Until the first packet the model is the
// inventory's and heardAddress is empty.
Snapshot Fleet::snapshotOf(const Slot& slot) const {
    Snapshot s(slot.entry.figures);
    s.expected = true;
    s.name = slot.wanted.name;
    s.group = slot.wanted.group;
    s.groups = slot.wanted.groups;
    s.address = bytes::formatAddress(slot.wanted.address);
    s.heardAddress = slot.entry.figures.packets > 0 ? bytes::formatAddress(slot.heardAt) : std::string();
    s.mac = slot.mac != 0 ? bytes::formatMac(slot.mac) : std::string();
    s.expectedModel = slot.wanted.model;
    s.model = slot.entry.model != nullptr ? std::string(slot.entry.model->name) : slot.wanted.model;
    s.conflicts = slot.conflicts;
    // 0 stands for no clash yet. clockMs_ moves with take and forgetSilent, so forgetSilent has to
    // be called for a clash to age while no datagrams come.
    s.conflicting = slot.lastConflictMs != 0 && clockMs_ - slot.lastConflictMs <= limits_.silenceMs;
    s.conflictMac = slot.conflictMac != 0 ? bytes::formatMac(slot.conflictMac) : std::string();
    return s;
}

std::vector<Snapshot> Fleet::snapshots() const {
    // By address, MAC and name, ordered before any snapshot is made: the
    // MAC's text sorts as its number (fixed width, lower-case hex), and an
    // inventory's receiver not heard yet has none, which sorts first.
    struct Place {
        uint32_t address;
        bool hasMac;
        uint64_t mac;
        const std::string* name;  // none for a receiver that is only heard
        const std::pair<const Key, Entry>* heard;  // a receiver that is only heard, or
        const Slot* slot;                          // one of the inventory
    };
    std::vector<Place> order;
    order.reserve(entries_.size() + expected_.size());
    for (const auto& e : entries_) order.push_back({e.first.address, true, e.first.mac, nullptr, &e, nullptr});
    for (const Slot& slot : expected_)
        order.push_back({slot.wanted.address, slot.mac != 0, slot.mac, &slot.wanted.name, nullptr, &slot});
    static const std::string kNoName;
    std::sort(order.begin(), order.end(), [](const Place& a, const Place& b) {
        if (a.address != b.address) return a.address < b.address;
        if (a.hasMac != b.hasMac) return b.hasMac;
        if (a.mac != b.mac) return a.mac < b.mac;
        return (a.name != nullptr ? *a.name : kNoName) < (b.name != nullptr ? *b.name : kNoName);
    });
    std::vector<Snapshot> sorted;
    sorted.reserve(order.size());
    for (const Place& p : order)
        sorted.push_back(p.heard != nullptr ? snapshotOf(p.heard->first, p.heard->second) : snapshotOf(*p.slot));
    return sorted;
}

// Visits without building snapshots, the ordinary receivers first and in no set order. The
// pointers in Seen lead into the table, so a Seen must not be kept past the next change to the
// fleet.
void Fleet::forEach(const std::function<void(const Seen&)>& visit) const {
    for (const auto& [key, e] : entries_) visit({false, nullptr, key.mac, key.address, &e.figures, 0});
    for (size_t i = 0; i < expected_.size(); ++i) {
        const Slot& slot = expected_[i];
        visit({true, &slot.wanted.name, slot.mac, slot.wanted.address, &slot.entry.figures, i});
    }
}

Snapshot Fleet::snapshotOf(const Seen& seen) const {
    if (seen.expected) return snapshotOf(expected_.at(seen.slot));
    const Key key{seen.address, seen.mac};
    return snapshotOf(key, entries_.at(key));
}

std::optional<Snapshot> Fleet::find(const std::string& address) const { return find(std::string(), address); }

std::optional<Snapshot> Fleet::find(const std::string& name, const std::string& address) const {
    const std::vector<Snapshot> all = snapshots();
    const Snapshot* s = findSnapshot(all, name, address);
    if (s == nullptr) return std::nullopt;
    return *s;
}

// Tries an inventory name first, then the inventory's address, then the address at which an
// inventory receiver is heard, and last the ordinary receivers at the address. A name that is not
// found falls through to the address. The result points into `all` and lives no longer than it
// does.
const Snapshot* findSnapshot(const std::vector<Snapshot>& all, const std::string& name, const std::string& address) {
    if (!name.empty())
        for (const Snapshot& s : all)
            if (s.expected && s.name == name) return &s;
    if (address.empty()) return nullptr;
    for (const Snapshot& s : all)
        if (s.expected && s.address == address) return &s;
    for (const Snapshot& s : all)
        if (s.expected && s.heardAddress == address) return &s;
    // Several ordinary receivers can share one address with different MACs; the one heard last
    // stands for it.
    const Snapshot* latest = nullptr;
    for (const Snapshot& s : all)
        if (!s.expected && s.address == address && (latest == nullptr || s.lastSeenMs > latest->lastSeenMs)) latest = &s;
    return latest;
}

// Lays the ring out by time: the last index is the period of nowUnix, and index 0 lies kPoints - 1
// periods earlier. An unknown receiver, or one without a ring, gets the full length with no points
// filled in.
History Fleet::history(const Snapshot& s, double nowUnix) const {
    History h;
    h.cnDb.resize(History::kPoints);
    h.level.resize(History::kPoints);
    h.errorRate.resize(History::kPoints);
    h.locked.resize(History::kPoints);
    const Ring* found = nullptr;
    if (s.expected) {
        for (const Slot& slot : expected_)
            if (slot.wanted.name == s.name) found = slot.entry.ring.get();
    } else {
        uint8_t six[6];
        if (!bytes::parseMac(s.mac, six)) return h;
        auto it = entries_.find(Key{addressKey(s.address), bytes::macValue(six)});
        if (it != entries_.end()) found = it->second.ring.get();
    }
    if (found == nullptr) return h;
    const Ring& ring = *found;
    const long long now = periodOf(nowUnix);
    for (int i = 0; i < History::kPoints; ++i) {
        const long long period = now - (History::kPoints - 1) + i;
        // Periods after newest are not recorded yet, and those kPoints or more before it are
        // overwritten; either slot would show another period's point. With newest 1000 and now
        // 1003, periods 1001 to 1003 stay empty.
        if (period < 0 || period > ring.newest || period <= ring.newest - History::kPoints) continue;
        const int slot = static_cast<int>(period % History::kPoints);
        if (!(ring.points[slot].flags & 1)) continue;
        if (ring.points[slot].cnTenths != Ring::kNone) h.cnDb[i] = ring.points[slot].cnTenths / 10.0;
        h.level[i] = ring.points[slot].level;
        h.errorRate[i] = ring.points[slot].errorRate;
        h.locked[i] = (ring.points[slot].flags & 2) != 0;
    }
    return h;
}

// The saved table: a header, the entries, and a CRC-32 of everything before
// it. Numbers are big-endian; texts carry their length.
namespace {

constexpr char kStateMagic[8] = {'T', 'A', 'L', 'O', 'N', 'M', 'O', 'N'};
constexpr uint32_t kStateVersion = 2;  // 2: figures by key
constexpr uint32_t kMaxStateEntries = 1000000;

// Appends to one string in the order of the calls. Apart from the figures' keys the file names no
// fields, so save and restore must go through them in the same order.
class Writer {
public:
    void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u32(uint32_t v) {
        // The highest byte goes first: 0x01020304 is written as 01 02 03 04.
        for (int i = 3; i >= 0; --i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    void s64(long long v) { u64(static_cast<uint64_t>(v)); }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void text(const std::string& t) {
        // The length is one byte, so longer texts are cut to 255 bytes.
        const size_t n = std::min<size_t>(t.size(), 255);
        u8(static_cast<uint8_t>(n));
        out_.append(t, 0, n);
    }
    void raw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
    std::string& bytes() { return out_; }

private:
    std::string out_;
};

// Reads what Writer wrote; any read past the end fails the whole reading.
class Cursor {
public:
    Cursor(const std::string& in, size_t end) : in_(reinterpret_cast<const uint8_t*>(in.data()), end) {}
    // take has already moved at_ past the value, hence the step back. After a failure the readers
    // return 0 or an empty text, so callers may read on and test ok later.
    uint8_t u8() { return take(1) ? in_.u8(at_ - 1) : 0; }
    uint32_t u32() { return take(4) ? in_.u32(at_ - 4) : 0; }
    uint64_t u64() {
        // Read in a statement of its own, because the order of two calls within one expression is
        // not fixed.
        const uint64_t high = u32();
        return high << 32 | u32();
    }
    long long s64() { return static_cast<long long>(u64()); }
    double f64() {
        const uint64_t bits = u64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::string text() {
        const size_t n = u8();
        if (!take(n)) return std::string();
        std::string t(n, '\0');
        in_.copy(at_ - n, n, reinterpret_cast<uint8_t*>(&t[0]));
        return t;
    }
    void raw(void* p, size_t n) {
        if (take(n)) in_.copy(at_ - n, n, static_cast<uint8_t*>(p));
    }
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    bool atEnd() const { return at_ == in_.length(); }

private:
    bool take(size_t n) {
        if (!ok_ || !in_.has(at_, n)) return ok_ = false;
        at_ += n;
        return true;
    }
    bytes::Reader in_;
    size_t at_ = 0;
    bool ok_ = true;
};

// A figure that must be a finite number to be kept.
bool sane(double v) { return std::isfinite(v); }

}  // namespace

namespace {

// Version 1 kept the figures in a fixed order; these are their rows.
bool readFiguresOfVersion1(Cursor& in, Figures& f) {
    // Bits: 1 locked, 2 data locked, 4 C/N present, 8 level in dBm instead of percent, 16 LNB
    // fault. Flags 13 therefore mean locked, with a C/N and a level in dBm.
    const uint8_t flags = in.u8();
    // Read even when bit 4 is off: the field has its place in the file either way, and skipping it
    // would shift all that follow.
    const double cn = in.f64();
    f.set("locked", flags & 1 ? 1.0 : 0.0);
    f.set("data_locked", flags & 2 ? 1.0 : 0.0);
    if (flags & 4) f.set("cn_db", cn);
    const double level = static_cast<double>(in.s64());
    f.set(flags & 8 ? "level_dbm" : "level_percent", level);
    f.set("lnb_fault", flags & 16 ? 1.0 : 0.0);
    f.set("error_rate", in.f64());
    f.set("uncorrectables_per_s", static_cast<double>(in.s64()));
    f.set("eth_out_total", static_cast<double>(in.u64()));
    // Each set reads the next number of the file, so the order of these keys is the file's and
    // must stay.
    for (const char* key : {"eth_tx_per_s", "eth_rx_per_s", "eth_dropped_per_s"})
        f.set(key, static_cast<double>(in.s64()));
    for (const char* key : {"dvb_accepted_total", "uncorrectable_total"}) f.set(key, static_cast<double>(in.u64()));
    f.lastSeenUnix = in.f64();
    f.packets = in.u64();
    return sane(cn);
}

}  // namespace

// Writes ordinary entries and heard inventory receivers alike, the latter under the address where
// they were heard. Names and groups are not written: after a restore, setExpected joins the
// entries to the inventory again by MAC or address.
std::string Fleet::save() const {
    Writer w;
    w.raw(kStateMagic, sizeof kStateMagic);
    w.u32(kStateVersion);
    std::vector<std::pair<Key, const Entry*>> all;
    for (const auto& e : entries_) all.emplace_back(e.first, &e.second);
    for (const Slot& slot : expected_)
        if (slot.entry.figures.packets > 0 && slot.mac != 0) all.emplace_back(Key{slot.heardAt, slot.mac}, &slot.entry);
    w.u32(static_cast<uint32_t>(all.size()));
    const std::vector<figures::Figure>& rows = figures::rows();
    for (const auto& [key, e] : all) {
        const Figures& f = e->figures;
        w.u32(key.address);
        w.u64(key.mac);
        w.text(e->model != nullptr ? e->model->name : "");
        w.f64(f.lastSeenUnix);
        w.u64(f.packets);
        // The figures by key: a reader skips the keys it does not know, and
        // a figure added later is simply absent from an older file.
        size_t present = 0;
        for (size_t i = 0; i < rows.size(); ++i) present += i < f.values.size() && f.values[i] ? 1 : 0;
        w.u8(static_cast<uint8_t>(present));
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i >= f.values.size() || !f.values[i]) continue;
            w.text(rows[i].key);
            w.f64(*f.values[i]);
        }
        w.u8(e->ring ? 1 : 0);
        if (e->ring) {
            const Ring& r = *e->ring;
            w.s64(r.newest);
            for (int i = 0; i < History::kPoints; ++i) {
                // C/N and level share one 32-bit word. The casts to uint16_t keep a negative level
                // from spreading its sign into the C/N half: 123 and -45 give 0x007BFFD3.
                w.u32(static_cast<uint32_t>(static_cast<uint16_t>(r.points[i].cnTenths)) << 16 |
                      static_cast<uint16_t>(r.points[i].level));
                uint32_t bits;
                // Copied out first, as a member of a packed struct may be unaligned and must not
                // be used through a pointer.
                const float rate = r.points[i].errorRate;
                std::memcpy(&bits, &rate, sizeof bits);
                w.u32(bits);
                w.u8(r.points[i].flags);
            }
        }
    }
    const uint32_t crc = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(w.bytes().data()), static_cast<uInt>(w.bytes().size())));
    w.u32(crc);
    return std::move(w.bytes());
}

// Adds the saved entries to the table, all or none: they are read into `loaded` first, so a
// failure sets `error` and leaves the fleet as it was.
bool Fleet::restore(const std::string& bytes, long long nowMs, double nowUnix, std::string& error) {
    // After the magic come at least 12 bytes: version, count and check sum of 4 each. This also
    // keeps the subtraction below from wrapping.
    if (bytes.size() < sizeof kStateMagic + 12 || std::memcmp(bytes.data(), kStateMagic, sizeof kStateMagic) != 0) {
        error = "not a talon-monitor state file";
        return false;
    }
    const size_t body = bytes.size() - 4;
    const uint32_t crc =
        static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(body)));
    if (bytes::get32(reinterpret_cast<const uint8_t*>(bytes.data()) + body) != crc) {
        error = "the check sum does not match (cut short or damaged)";
        return false;
    }
    Cursor in(bytes, body);
    uint8_t magic[sizeof kStateMagic];
    in.raw(magic, sizeof magic);
    const uint32_t version = in.u32();
    if (version != 1 && version != kStateVersion) {
        error = "a state file of another version";
        return false;
    }
    const uint32_t count = in.u32();
    if (count > kMaxStateEntries) {
        error = "too many entries";
        return false;
    }
    struct Loaded {
        Key key;
        Entry entry;
    };
    std::vector<Loaded> loaded;
    for (uint32_t n = 0; n < count && in.ok(); ++n) {
        Loaded l;
        l.key.address = in.u32();
        l.key.mac = in.u64();
        l.entry.model = catalogue::byName(in.text());
        Figures& f = l.entry.figures;
        bool sound = true;
        if (version == 1) {
            sound = readFiguresOfVersion1(in, f);
        } else {
            f.lastSeenUnix = in.f64();
            f.packets = in.u64();
            // What the file leaves out, the receiver did not have.
            for (std::optional<double>& v : f.values) v.reset();
            const size_t present = in.u8();
            for (size_t i = 0; i < present && in.ok(); ++i) {
                const std::string key = in.text();
                const double v = in.f64();
                sound = sound && sane(v);
                f.set(key, v);  // a key this program does not know is skipped
            }
        }
        if (in.u8() != 0) {
            l.entry.ring = std::make_unique<Ring>();
            Ring& r = *l.entry.ring;
            r.newest = in.s64();
            for (int i = 0; i < History::kPoints; ++i) {
                const uint32_t pair = in.u32();
                r.points[i].cnTenths = static_cast<int16_t>(pair >> 16);
                r.points[i].level = static_cast<int16_t>(pair & 0xFFFF);
                const uint32_t bits = in.u32();
                float rate;
                std::memcpy(&rate, &bits, sizeof rate);
                r.points[i].errorRate = rate;
                r.points[i].flags = in.u8();
            }
            if (r.newest < -1) in.fail();
        }
        for (const std::optional<double>& v : f.values) sound = sound && (!v || sane(*v));
        // One bad entry refuses the whole file. MAC 0 means unknown and packets 0 means not heard,
        // and save writes no such entry.
        if (l.entry.model == nullptr || l.key.mac == 0 || f.packets == 0 || !sane(f.lastSeenUnix) || !sound) {
            error = "entry " + std::to_string(n + 1) + " is not sound";
            return false;
        }
        // The monotonic clock restarts with the process: the last packet is
        // as long ago as the wall clock says.
        const double ago = std::max(0.0, nowUnix - f.lastSeenUnix);
        // Last heard at 1000.0 and restored at 1060.5 with nowMs 5000, it becomes 5000 - 60500 =
        // -55500. A negative time is valid here; isUp looks at packets to tell whether a receiver
        // was heard. The limit of 1e12 s keeps the cast in range.
        f.lastSeenMs = nowMs - static_cast<long long>(std::min(ago, 1e12) * 1000);
        loaded.push_back(std::move(l));
    }
    if (!in.ok() || !in.atEnd()) {
        error = "cut short or damaged";
        return false;
    }
    for (Loaded& l : loaded) {
        // An entry already in the table stays as it is, and the file's copy is dropped.
        if (entries_.count(l.key)) continue;
        Entry& e = addEntry(l.key, l.entry.figures.lastSeenMs);
        e.model = l.entry.model;
        e.figures = l.entry.figures;
        e.ring = std::move(l.entry.ring);
    }
    return true;
}

// A silence of exactly silenceMs still counts as up. Without a packet lastSeenMs says nothing, so
// packets is tested first.
bool isUp(const Figures& s, long long nowMs, long long silenceMs) {
    return s.packets > 0 && nowMs - s.lastSeenMs <= silenceMs;
}

std::string jsonLine(const Snapshot& s, double nowUnix, bool up, bool named) {
    nlohmann::ordered_json j;
    j["time"] = rounded(nowUnix, 3);
    if (named) {
        j["name"] = s.name;
        j["group"] = s.group;
        j["groups"] = s.groups;
        j["expected"] = s.expected;
    }
    j["address"] = s.address;
    j["mac"] = s.mac;
    j["model"] = s.model;
    addFigures(j, s, up);
    return j.dump();
}

namespace {

// Goes character by character, so an added backslash is not escaped again: a"b becomes a\"b. A
// bare quote would end the label early.
std::string labelValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

struct Metric {
    const char* name;
    const char* type;
    const char* help;
};

// Text built in place (the exposition of a large fleet is megabytes: no
// stream, no copy at the end).
struct Text {
    std::string s;
    Text& operator<<(const std::string& t) {
        s += t;
        return *this;
    }
    Text& operator<<(const char* t) {
        s += t;
        return *this;
    }
    Text& operator<<(char c) {
        s += c;
        return *this;
    }
    // Integers only. A double would be converted to char by the overload above, so callers pass it
    // through number first.
    template <typename N, typename = std::enable_if_t<std::is_integral<N>::value>>
    Text& operator<<(N n) {
        s += std::to_string(n);
        return *this;
    }
};

}  // namespace

// Prometheus wants all samples of a metric together under its header, so the outer loop runs over
// metrics and the inner one over receivers. What they all need of a receiver, up and labels, is
// worked out once beforehand, at the same index as in `fleet`.
std::string prometheusText(const std::vector<Snapshot>& fleet, long long nowMs, long long silenceMs,
                           const FleetCounters& counters, const Thresholds& thresholds, bool named) {
    Text out;
    out.s.reserve(256 + fleet.size() * 1400);
    std::vector<bool> up;
    std::vector<std::string> labels;
    up.reserve(fleet.size());
    labels.reserve(fleet.size());
    std::map<std::string, size_t> byState;
    // Every state starts at 0, so one without receivers is still written and its series does not
    // vanish.
    for (const char* key : stateKeys()) byState[key] = 0;
    for (const Snapshot& s : fleet) {
        up.push_back(isUp(s, nowMs, silenceMs));
        ++byState[assess(s, up.back(), thresholds).key];
        std::string l = "{address=\"" + labelValue(s.address) + "\",mac=\"" + labelValue(s.mac) + "\",model=\"" +
                        labelValue(s.labelModel()) + "\"";
        if (named)
            l += ",name=\"" + labelValue(s.name) + "\",group=\"" + labelValue(s.group) + "\",groups=\"" +
                 labelValue(s.groups) + "\",expected=\"" +
                 (s.expected ? "true" : "false") + "\"";
        labels.push_back(l + "} ");
    }
    auto header = [&](const Metric& m) {
        out << "# HELP " << m.name << ' ' << m.help << "\n# TYPE " << m.name << ' ' << m.type << '\n';
    };
    // `live`: only for receivers that are up; a receiver never heard has
    // only the series that say so (`evenUnheard`).
    auto each = [&](const Metric& m, bool live, bool evenUnheard, auto valueOfReceiver) {
        header(m);
        for (size_t i = 0; i < fleet.size(); ++i) {
            const Snapshot& s = fleet[i];
            if ((live && !up[i]) || (s.neverSeen() && !evenUnheard)) continue;
            std::optional<double> v = valueOfReceiver(i);
            if (!v) continue;
            out << m.name << labels[i] << number(*v) << '\n';
        }
    };
    using V = std::optional<double>;
    const std::vector<Figure>& rows = figures::rows();
    for (size_t r = 0; r < rows.size(); ++r) {
        const Figure& f = rows[r];
        if (f.metric.name == nullptr) continue;
        // Of the registry's rows only those of origin Up reach a receiver never heard, with 0.
        each({f.metric.name, f.metric.type, f.help}, f.whileUp, f.origin == figures::Origin::Up,
             [&](size_t i) -> V { return valueOf(f, r, fleet[i], up[i]); });
    }
    if (named) {
        each({"talon_receiver_moved", "gauge",
              "1 when a receiver of the inventory is heard at another address than the inventory's."},
             false, false, [&fleet](size_t i) -> V { return fleet[i].expected ? V(fleet[i].moved() ? 1 : 0) : V(); });
        each({"talon_receiver_model_differs", "gauge",
              "1 when a receiver of the inventory reports another model than the inventory's."},
             false, false,
             [&fleet](size_t i) -> V { return fleet[i].expected ? V(fleet[i].modelDiffers() ? 1 : 0) : V(); });
        // Written for a receiver never heard as well, where another device at its address may
        // explain the silence.
        each({"talon_receiver_conflict", "gauge",
              "1 while another MAC sends status from a receiver of the inventory's address (within the silence limit)."},
             false, true, [&fleet](size_t i) -> V { return fleet[i].expected ? V(fleet[i].conflicting ? 1 : 0) : V(); });
        header({"talon_receiver_conflicting_packets_total", "counter",
                "Status packets from a receiver of the inventory's address with another MAC (not taken)."});
        for (size_t i = 0; i < fleet.size(); ++i)
            if (fleet[i].expected)
                out << "talon_receiver_conflicting_packets_total" << labels[i] << fleet[i].conflicts << '\n';
    }
    const struct {
        Metric metric;
        uint64_t value;
    } totals[] = {
        {{"talon_monitor_packets_accepted_total", "counter", "Status packets taken from receivers."},
         counters.accepted},
        {{"talon_monitor_packets_rejected_total", "counter",
          "Datagrams on the status ports that were not a receiver's status packet, or came from outside the allowed "
          "networks."},
         counters.rejected},
        {{"talon_monitor_receivers_refused_total", "counter",
          "New receivers refused because their source address already had its share of entries."},
         counters.refusedPerAddress},
        {{"talon_monitor_receivers_evicted_total", "counter",
          "Receivers removed, longest silent first, to make room for new ones."},
         counters.evicted},
        {{"talon_monitor_receivers_forgotten_total", "counter", "Receivers removed after their silence."},
         counters.forgotten},
        {{"talon_monitor_conflicting_packets_total", "counter",
          "Status packets from a receiver of the inventory's address with another MAC (not taken)."},
         counters.conflicts},
    };
    for (const auto& t : totals) {
        header(t.metric);
        out << t.metric.name << ' ' << t.value << '\n';
    }
    header({"talon_monitor_receivers", "gauge", "Receivers in the table."});
    out << "talon_monitor_receivers " << fleet.size() << '\n';
    header({"talon_monitor_receivers_expected", "gauge", "Receivers of the inventory."});
    size_t expected = 0;
    for (const Snapshot& s : fleet) expected += s.expected ? 1 : 0;
    out << "talon_monitor_receivers_expected " << expected << '\n';
    header({"talon_monitor_receivers_by_state", "gauge",
            "Receivers by their state on the fleet page (the worst that applies)."});
    for (const char* key : stateKeys()) out << "talon_monitor_receivers_by_state{state=\"" << key << "\"} " << byState[key] << '\n';
    header({"talon_monitor_threshold", "gauge",
            "The thresholds the fleet page and the check use; alert rules compare against them."});
    out << "talon_monitor_threshold{figure=\"cn_db\",level=\"warning\"} " << number(thresholds.warnCnDb) << '\n'
        << "talon_monitor_threshold{figure=\"cn_db\",level=\"critical\"} " << number(thresholds.critCnDb) << '\n'
        << "talon_monitor_threshold{figure=\"uncorrectables_per_second\",level=\"warning\"} "
        << number(thresholds.maxUncorrectablePerS) << '\n';
    header({"talon_monitor_build_info", "gauge", "The monitor's version, as a label."});
    out << "talon_monitor_build_info{version=\"" << TALON_VERSION << "\"} 1\n";
    return std::move(out.s);
}

// The header takes title and width from a column's first row, the cells take the width of the row
// shown, so rows that share a column need the same width.
std::string table(const std::vector<Snapshot>& fleet, long long nowMs, long long silenceMs) {
    // The columns: identity, then one per figure column (rows naming the
    // same column share it, the first with a value filling it), then the state.
    const std::vector<Figure>& rows = figures::rows();
    std::vector<std::vector<size_t>> columns;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].table.title == nullptr) continue;
        // Compares with the last column only: rows that share a title must stand next to each
        // other, or the title gets a second column.
        if (!columns.empty() && std::strcmp(rows[columns.back().front()].table.title, rows[i].table.title) == 0)
            columns.back().push_back(i);
        else
            columns.push_back({i});
    }
    auto cell = [](std::string& line, const std::string& text, int width) {
        char part[64];
        // A negative width aligns left. After the separating space, "up" in width 5 gets three
        // spaces before it, in width -5 three after it.
        std::snprintf(part, sizeof part, width < 0 ? " %-*s" : " %*s", width < 0 ? -width : width, text.c_str());
        line += part;
    };
    std::string out;
    char identity[96];
    std::snprintf(identity, sizeof identity, "%-15s %-17s %-10s", "ADDRESS", "MAC", "MODEL");
    std::string head = identity;
    for (const auto& c : columns) cell(head, rows[c.front()].table.title, rows[c.front()].table.width);
    out += head + " STATE\n";
    for (const Snapshot& s : fleet) {
        const bool up = isUp(s, nowMs, silenceMs);
        std::snprintf(identity, sizeof identity, "%-15s %-17s %-10s", s.address.c_str(), s.mac.c_str(), s.model.c_str());
        std::string line = identity;
        for (const auto& c : columns) {
            const Figure* shown = &rows[c.front()];
            std::optional<double> v;
            // The first row with a value fills the cell and sets its format; without one, the
            // column's first row stays and cellText writes a dash.
            for (size_t i : c)
                if (!v && (v = valueOf(rows[i], i, s, up))) shown = &rows[i];
            cell(line, cellText(*shown, v), shown->table.width);
        }
        char state[48];
        if (up)
            std::snprintf(state, sizeof state, "up");
        else
            std::snprintf(state, sizeof state, "SILENT %llds", (nowMs - s.lastSeenMs) / 1000);
        out += line + " " + state + "\n";
    }
    return out;
}

// The keys that assess returns; prometheusText writes one series for each, so a new state needs
// its key here too.
const std::vector<const char*>& stateKeys() {
    static const std::vector<const char*> keys = {"never_seen", "down",         "not_locked",    "lnb_fault",
                                                  "low_cn",     "uncorrectables", "conflict",     "moved",
                                                  "model_differs", "ok"};
    return keys;
}

Assessment assess(const Snapshot& s, bool up, const Thresholds& t) {
    // Another receiver at its address while it is not heard itself: a swap
    // or a clash, not a death.
    if (s.conflicting && (s.neverSeen() || !up))
        return {"conflict", "another receiver (" + s.conflictMac + ") sends status from its address", 1};
    if (s.neverSeen()) return {"never_seen", "never seen", 2};
    if (!up) return {"down", "not up", 2};
    if (!s.locked()) return {"not_locked", "not locked", 2};
    if (s.lnbFault()) return {"lnb_fault", "LNB fault", 2};
    // Lines that report no C/N are not judged by it.
    const std::optional<double> cn = s.cnDb();
    // Tested before the warning limit, which a value this low would meet too.
    if (cn && *cn < t.critCnDb) return {"low_cn", "C/N below " + number(t.critCnDb) + " dB", 2};
    if (cn && *cn < t.warnCnDb) return {"low_cn", "C/N below " + number(t.warnCnDb) + " dB", 1};
    if (s.uncorrectablesPerS() > t.maxUncorrectablePerS)
        return {"uncorrectables", std::to_string(s.uncorrectablesPerS()) + " uncorrectable packets/s", 1};
    if (s.conflicting) return {"conflict", "another MAC (" + s.conflictMac + ") at its address", 1};
    if (s.moved()) return {"moved", "moved to " + s.heardAddress, 1};
    if (s.modelDiffers()) return {"model_differs", "model " + s.model + ", inventory says " + s.expectedModel, 1};
    return {"ok", "", 0};
}

// Codes 0, 1 and 2 go with OK, WARNING and CRITICAL in the text. The states it shares with assess
// are tested in the same order, so a change of rank belongs in both. `s` may be null, and the text
// then uses `name`.
CheckResult check(const Snapshot* s, const std::string& name, const Thresholds& t, bool up, double silentSeconds) {
    // Tested before the missing status, which would report critical although another device sends
    // from the address.
    if (s != nullptr && s->conflicting && (!up || s->neverSeen()))
        return {1, "TALON WARNING - " + (s->name.empty() ? name : s->name) + " " + s->address + ": another receiver (" +
                       s->conflictMac + ") sends status from its address, and it is not heard itself"};
    if (s == nullptr || !up || s->neverSeen()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.0f", std::max(0.0, silentSeconds));
        return {2, "TALON CRITICAL - no status from " + name + " for " + seconds + " s"};
    }
    std::ostringstream detail;
    detail << (s->name.empty() ? "" : s->name + " ") << s->address << ' ' << s->model << ' ' << s->mac;
    const std::optional<double> cnDb = s->cnDb();
    char cnText[96];
    std::snprintf(cnText, sizeof cnText, "%s%.1f dB", ", C/N ", cnDb.value_or(0.0));
    const std::string cn = cnDb ? std::string(cnText) : std::string(", C/N n/a");
    // Performance data: a value, then the warning and critical ranges ("15:"
    // means an alert below 15, "10" an alert above 10).
    std::string perf = " |";
    // Built before the judgement, so each result from here on carries the figures.
    const std::vector<Figure>& rows = figures::rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Figure& f = rows[i];
        if (!f.perf) continue;
        const std::optional<double> v = valueOf(f, i, *s, up);
        if (!v) continue;
        // With warning 15 and critical 10, a C/N of 14.2 dB ends up as cn_db=14.2;15:;10:.
        perf += std::string(" ") + f.key + "=" + metricText(*v);
        // The ranges of the figures with thresholds ("15:" alerts below 15, "10" above 10).
        if (std::strcmp(f.key, "cn_db") == 0) perf += ";" + number(t.warnCnDb) + ":;" + number(t.critCnDb) + ":";
        if (std::strcmp(f.key, "uncorrectables_per_s") == 0) perf += ";" + number(t.maxUncorrectablePerS);
    }
    if (!s->locked()) return {2, "TALON CRITICAL - " + detail.str() + " not locked" + perf};
    if (s->lnbFault()) return {2, "TALON CRITICAL - " + detail.str() + " LNB fault" + cn + perf};
    if (cnDb && *cnDb < t.critCnDb)
        return {2, "TALON CRITICAL - " + detail.str() + " locked" + cn + " (below " + number(t.critCnDb) + " dB)" +
                       perf};
    if (cnDb && *cnDb < t.warnCnDb)
        return {1, "TALON WARNING - " + detail.str() + " locked" + cn + " (below " + number(t.warnCnDb) + " dB)" +
                       perf};
    if (s->uncorrectablesPerS() > t.maxUncorrectablePerS)
        return {1, "TALON WARNING - " + detail.str() + " locked" + cn + ", " + std::to_string(s->uncorrectablesPerS()) +
                       " uncorrectable packets/s (above " + number(t.maxUncorrectablePerS) + ")" + perf};
    if (s->modelDiffers())
        return {1, "TALON WARNING - " + detail.str() + " locked" + cn + ", but the inventory says model " +
                       s->expectedModel + perf};
    return {0, "TALON OK - " + detail.str() + " locked" + cn + perf};
}

}  // namespace monitor
