#include "monitor/Fleet.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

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
    static constexpr int16_t kNone = INT16_MIN;
    int16_t cnTenths[History::kPoints];
    int16_t level[History::kPoints];
    float errorRate[History::kPoints];
    uint8_t flags[History::kPoints];  // 1 present, 2 locked
    long long newest = -1;            // the period of the newest slot written

    void record(long long period, const Figures& f) {
        if (period < newest) return;  // the clock went back: keep what is there
        for (long long p = std::max(newest + 1, period - History::kPoints + 1); p <= period && newest >= 0; ++p)
            flags[p % History::kPoints] = 0;
        if (newest < 0) std::memset(flags, 0, sizeof flags);
        const int slot = static_cast<int>(period % History::kPoints);
        cnTenths[slot] = f.cnDb ? static_cast<int16_t>(std::lround(*f.cnDb * 10)) : kNone;
        level[slot] = static_cast<int16_t>(std::max<long>(-32767, std::min<long>(32767, f.level)));
        errorRate[slot] = static_cast<float>(f.errorRate);
        flags[slot] = static_cast<uint8_t>(1 | (f.locked ? 2 : 0));
        newest = period;
    }
};

Fleet::Fleet(FleetLimits limits) : limits_(std::move(limits)) {}
Fleet::~Fleet() = default;

namespace {

double rounded(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

uint32_t addressKey(const std::string& address) {
    in_addr a{};
    return inet_pton(AF_INET, address.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

std::string addressText(uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string macText(uint64_t mac) {
    uint8_t six[6];
    for (int i = 0; i < 6; ++i) six[i] = static_cast<uint8_t>(mac >> (8 * (5 - i)));
    return bytes::formatMac(six);
}

// Periods count from the epoch; a clock set before it counts as period 0, so
// ring slots are never negative.
long long periodOf(double unixSeconds) {
    if (!(unixSeconds > 0)) return 0;
    if (unixSeconds > 1e15) unixSeconds = 1e15;  // keeps the cast defined
    return static_cast<long long>(std::floor(unixSeconds / History::kStepSeconds));
}

// The figures of one status packet, decoded by the model's own decoders one
// parameter at a time (only those the figures use), then derived as the
// reports derive them.
void decode(Figures& f, Receiver& r, const uint8_t* packet) {
    const StatusFigures s = figuresOf(r, [&](ReceiverParameter p) {
        ParameterValue v;
        v.setM_value(r.dynamicParamFromStatus(p, packet, 0));
        return v;
    });
    f.locked = s.locked;
    f.dataLocked = s.dataLocked;
    f.cnDb.reset();
    if (s.cnAbove20)
        f.cnDb = 20.0;
    else if (s.cn && std::isfinite(*s.cn))
        f.cnDb = rounded(*s.cn, 1);
    f.levelInDbm = s.levelInDbm;
    f.level = s.level;
    f.errorRate = std::isfinite(s.errorRate) ? s.errorRate : 0.0;
    f.uncorrectablesPerS = s.uncorrectablesPerS;
    f.lnbFault = s.lnbFault;
    f.ethOutTotal = s.ethOutTotal;
    f.ethTxPerS = s.ethTxPerS;
    f.ethRxPerS = s.ethRxPerS;
    f.ethDroppedPerS = s.ethDroppedPerS;
    f.dvbAcceptedTotal = s.dvbAcceptedTotal;
    f.uncorrectableTotal = s.uncorrectableTotal;
}

}  // namespace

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
    const uint32_t mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    network = {ntohl(a.s_addr) & mask, mask};
    return true;
}

Receiver* Fleet::decoderFor(const ModelInfo* model, const uint8_t* packet, uint32_t sender, uint16_t port,
                            size_t length) {
    auto found = decoders_.find(model);
    if (found != decoders_.end()) return found->second.get();
    std::unique_ptr<Receiver> made(ReceiverFactory().Create(packet, addressText(sender), port, length));
    Receiver* r = made.get();
    if (r != nullptr) decoders_[model] = std::move(made);
    return r;
}

namespace {

// Two hexadecimal digits of a MAC text.
int hexPair(const std::string& text, size_t at) {
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    const int high = digit(text[at]), low = digit(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The MAC text "xx-xx-xx-xx-xx-xx" (lower case, as formatted) as a number;
// false for anything else.
bool macNumber(const std::string& text, uint64_t& mac) {
    if (text.size() != 17) return false;
    mac = 0;
    for (size_t i = 0; i < 6; ++i) {
        const int b = hexPair(text, 3 * i);
        if (b < 0 || (i < 5 && text[3 * i + 2] != '-')) return false;
        mac = mac << 8 | static_cast<uint64_t>(b);
    }
    return true;
}

}  // namespace

bool Fleet::take(const uint8_t* datagram, size_t length, const std::string& sender, uint16_t port, long long nowMs,
                 double nowUnix) {
    return take(datagram, length, addressKey(sender), port, nowMs, nowUnix);
}

bool Fleet::take(const uint8_t* datagram, size_t length, uint32_t address, uint16_t port, long long nowMs,
                 double nowUnix) {
    // The decoders read a whole status buffer; the rest stays zero.
    std::array<uint8_t, STATUS_PACKET_SIZE> packet{};
    const ModelInfo* model = nullptr;
    if (datagram != nullptr && length <= packet.size()) {
        std::memcpy(packet.data(), datagram, length);
        // A model's status packets have one length: a cut or padded one is
        // not decoded (a model without a polled length needs its layout).
        model = catalogue::forCompletePacket(packet.data(), length);
        if (model != nullptr && model->statusLength != 0 && length != static_cast<size_t>(model->statusLength))
            model = nullptr;
    }
    bool allowed = limits_.allow.empty();
    for (const auto& [network, mask] : limits_.allow) allowed = allowed || (address & mask) == network;
    // The model's one decoder object reads every receiver's packets: the
    // identity comes from the packet, where the model keeps its MAC, which
    // must carry the maker's prefix.
    Receiver* decoder = model != nullptr && allowed ? decoderFor(model, packet.data(), address, port, length) : nullptr;
    const std::string mac = decoder != nullptr ? decoder->fixedParamFromStatus(RECEIVER_MAC, packet.data()) : "";
    uint64_t macValue = 0;
    if (decoder == nullptr || !macNumber(mac, macValue) || mac.compare(0, 8, settings::get().macPrefix) != 0) {
        ++counters_.rejected;
        return false;
    }

    const Key key{address, macValue};
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        if (perAddress_[address] >= limits_.maxPerAddress) {
            ++counters_.refusedPerAddress;
            ++counters_.rejected;
            return false;
        }
        if (entries_.size() >= limits_.maxReceivers && !order_.empty()) {
            remove(entries_.find(order_.front()));
            ++counters_.evicted;
        }
        it = entries_.emplace(key, Entry{}).first;
        order_.push_back(key);
        it->second.age = std::prev(order_.end());
        ++perAddress_[address];
    } else {
        order_.splice(order_.end(), order_, it->second.age);
    }
    Entry& e = it->second;
    e.model = model;
    Figures& f = e.figures;
    decode(f, *decoder, packet.data());
    f.lastSeenMs = nowMs;
    f.lastSeenUnix = nowUnix;
    ++f.packets;
    if (!e.ring) e.ring = std::make_unique<Ring>();
    e.ring->record(periodOf(nowUnix), f);
    ++counters_.accepted;
    return true;
}

void Fleet::remove(std::unordered_map<Key, Entry, KeyHash>::iterator it) {
    if (it == entries_.end()) return;
    auto count = perAddress_.find(it->first.address);
    if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    order_.erase(it->second.age);
    entries_.erase(it);
}

void Fleet::forgetSilent(long long nowMs) {
    while (!order_.empty()) {
        auto it = entries_.find(order_.front());
        if (it == entries_.end() || nowMs - it->second.figures.lastSeenMs <= limits_.forgetMs) break;
        remove(it);
        ++counters_.forgotten;
    }
}

Snapshot Fleet::snapshotOf(const Key& key, const Entry& e) const {
    Snapshot s;
    static_cast<Figures&>(s) = e.figures;
    s.address = addressText(key.address);
    s.mac = macText(key.mac);
    s.model = e.model != nullptr ? e.model->name : "";
    return s;
}

std::vector<Snapshot> Fleet::snapshots() const {
    std::vector<std::pair<Key, const Entry*>> sorted;
    sorted.reserve(entries_.size());
    for (const auto& e : entries_) sorted.emplace_back(e.first, &e.second);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.first.address != b.first.address ? a.first.address < b.first.address : a.first.mac < b.first.mac;
    });
    std::vector<Snapshot> all;
    all.reserve(sorted.size());
    for (const auto& [key, entry] : sorted) all.push_back(snapshotOf(key, *entry));
    return all;
}

std::optional<Snapshot> Fleet::find(const std::string& address) const {
    const uint32_t wanted = addressKey(address);
    const std::pair<const Key, Entry>* latest = nullptr;
    for (const auto& e : entries_)
        if (e.first.address == wanted &&
            (latest == nullptr || e.second.figures.lastSeenMs > latest->second.figures.lastSeenMs))
            latest = &e;
    if (latest == nullptr) return std::nullopt;
    return snapshotOf(latest->first, latest->second);
}

History Fleet::history(const Snapshot& s, double nowUnix) const {
    History h;
    h.cnDb.resize(History::kPoints);
    h.level.resize(History::kPoints);
    h.errorRate.resize(History::kPoints);
    h.locked.resize(History::kPoints);
    uint8_t six[6];
    if (!bytes::parseMac(s.mac, six)) return h;
    uint64_t mac = 0;
    for (uint8_t b : six) mac = mac << 8 | b;
    auto it = entries_.find(Key{addressKey(s.address), mac});
    if (it == entries_.end() || !it->second.ring) return h;
    const Ring& ring = *it->second.ring;
    const long long now = periodOf(nowUnix);
    for (int i = 0; i < History::kPoints; ++i) {
        const long long period = now - (History::kPoints - 1) + i;
        if (period < 0 || period > ring.newest || period <= ring.newest - History::kPoints) continue;
        const int slot = static_cast<int>(period % History::kPoints);
        if (!(ring.flags[slot] & 1)) continue;
        if (ring.cnTenths[slot] != Ring::kNone) h.cnDb[i] = ring.cnTenths[slot] / 10.0;
        h.level[i] = ring.level[slot];
        h.errorRate[i] = ring.errorRate[slot];
        h.locked[i] = (ring.flags[slot] & 2) != 0;
    }
    return h;
}

bool isUp(const Snapshot& s, long long nowMs, long long silenceMs) { return nowMs - s.lastSeenMs <= silenceMs; }

std::string jsonLine(const Snapshot& s, double nowUnix, bool up) {
    nlohmann::ordered_json j;
    j["time"] = rounded(nowUnix, 3);
    j["address"] = s.address;
    j["mac"] = s.mac;
    j["model"] = s.model;
    j["up"] = up;
    j["locked"] = s.locked;
    j["data_locked"] = s.dataLocked;
    j["cn_db"] = s.cnDb ? nlohmann::ordered_json(*s.cnDb) : nlohmann::ordered_json(nullptr);
    j[s.levelInDbm ? "level_dbm" : "level_percent"] = s.level;
    j["error_rate"] = s.errorRate;
    j["uncorrectables_per_s"] = s.uncorrectablesPerS;
    j["lnb_fault"] = s.lnbFault;
    j["eth_out_total"] = s.ethOutTotal;
    j["eth_tx_per_s"] = s.ethTxPerS;
    j["eth_rx_per_s"] = s.ethRxPerS;
    j["eth_dropped_per_s"] = s.ethDroppedPerS;
    j["dvb_accepted_total"] = s.dvbAcceptedTotal;
    j["uncorrectable_total"] = s.uncorrectableTotal;
    j["last_seen"] = rounded(s.lastSeenUnix, 3);
    return j.dump();
}

namespace {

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

}  // namespace

std::string prometheusText(const std::vector<Snapshot>& fleet, long long nowMs, long long silenceMs,
                           const FleetCounters& counters) {
    std::ostringstream out;
    std::vector<bool> up;
    up.reserve(fleet.size());
    for (const Snapshot& s : fleet) up.push_back(isUp(s, nowMs, silenceMs));
    auto header = [&](const Metric& m) {
        out << "# HELP " << m.name << ' ' << m.help << "\n# TYPE " << m.name << ' ' << m.type << '\n';
    };
    // `live`: only for receivers that are up.
    auto each = [&](const Metric& m, bool live, auto valueOf) {
        header(m);
        for (size_t i = 0; i < fleet.size(); ++i) {
            const Snapshot& s = fleet[i];
            if (live && !up[i]) continue;
            std::optional<double> v = valueOf(s);
            if (!v) continue;
            out << m.name << "{address=\"" << labelValue(s.address) << "\",mac=\"" << labelValue(s.mac)
                << "\",model=\"" << labelValue(s.model) << "\"} " << number(*v) << '\n';
        }
    };
    using V = std::optional<double>;
    each({"talon_receiver_up", "gauge", "1 while status packets arrive from the receiver, 0 after the silence limit."},
         false, [&](const Snapshot& s) -> V { return isUp(s, nowMs, silenceMs) ? 1 : 0; });
    each({"talon_receiver_last_seen_timestamp_seconds", "gauge", "Time of the last status packet (Unix seconds)."},
         false, [](const Snapshot& s) -> V { return s.lastSeenUnix; });
    each({"talon_receiver_locked", "gauge", "1 when the demodulator has signal lock (receivers that are up)."}, true,
         [](const Snapshot& s) -> V { return s.locked ? 1 : 0; });
    each({"talon_receiver_data_locked", "gauge", "1 when the receiver has data lock (receivers that are up)."}, true,
         [](const Snapshot& s) -> V { return s.dataLocked ? 1 : 0; });
    each({"talon_receiver_cn_db", "gauge", "Carrier to noise ratio in dB (locked receivers of lines that report it)."},
         true, [](const Snapshot& s) -> V { return s.cnDb; });
    each({"talon_receiver_level_dbm", "gauge", "Signal level in dBm (lines that report dBm)."}, true,
         [](const Snapshot& s) -> V { return s.levelInDbm ? V(s.level) : V(); });
    each({"talon_receiver_level_percent", "gauge", "Signal level in percent (lines that report percent)."}, true,
         [](const Snapshot& s) -> V { return s.levelInDbm ? V() : V(s.level); });
    each({"talon_receiver_error_rate", "gauge", "Packet error rate (DVB-S2) or Viterbi bit error rate (DVB-S)."}, true,
         [](const Snapshot& s) -> V { return s.errorRate; });
    each({"talon_receiver_uncorrectables_per_second", "gauge", "Uncorrectable transport packets per second."}, true,
         [](const Snapshot& s) -> V { return static_cast<double>(s.uncorrectablesPerS); });
    each({"talon_receiver_lnb_fault", "gauge", "1 when the receiver reports an LNB fault."}, true,
         [](const Snapshot& s) -> V { return s.lnbFault ? 1 : 0; });
    each({"talon_receiver_ethernet_packets_out_total", "counter", "Ethernet packets sent since boot."}, false,
         [](const Snapshot& s) -> V { return static_cast<double>(s.ethOutTotal); });
    each({"talon_receiver_dvb_packets_accepted_total", "counter", "DVB packets accepted since boot."}, false,
         [](const Snapshot& s) -> V { return static_cast<double>(s.dvbAcceptedTotal); });
    each({"talon_receiver_uncorrectable_packets_total", "counter", "Uncorrectable transport packets since boot."},
         false, [](const Snapshot& s) -> V { return static_cast<double>(s.uncorrectableTotal); });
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
    };
    for (const auto& t : totals) {
        header(t.metric);
        out << t.metric.name << ' ' << t.value << '\n';
    }
    header({"talon_monitor_receivers", "gauge", "Receivers in the table."});
    out << "talon_monitor_receivers " << fleet.size() << '\n';
    header({"talon_monitor_build_info", "gauge", "The monitor's version, as a label."});
    out << "talon_monitor_build_info{version=\"" << TALON_VERSION << "\"} 1\n";
    return out.str();
}

std::string table(const std::vector<Snapshot>& fleet, long long nowMs, long long silenceMs) {
    std::ostringstream out;
    char line[256];
    std::snprintf(line, sizeof line, "%-15s %-17s %-10s %-4s %-4s %7s %10s %10s %6s %-5s %12s %s\n", "ADDRESS", "MAC",
                  "MODEL", "LOCK", "DATA", "C/N dB", "LEVEL", "ERR RATE", "UNC/s", "LNB", "ETH OUT", "STATE");
    out << line;
    for (const Snapshot& s : fleet) {
        char cn[16] = "-", level[24];
        if (s.cnDb) std::snprintf(cn, sizeof cn, "%.1f", *s.cnDb);
        std::snprintf(level, sizeof level, "%ld %s", s.level, s.levelInDbm ? "dBm" : "%");
        const long long age = nowMs - s.lastSeenMs;
        char state[48];
        if (isUp(s, nowMs, silenceMs))
            std::snprintf(state, sizeof state, "up");
        else
            std::snprintf(state, sizeof state, "SILENT %llds", age / 1000);
        std::snprintf(line, sizeof line, "%-15s %-17s %-10s %-4s %-4s %7s %10s %10.3e %6ld %-5s %12llu %s\n",
                      s.address.c_str(), s.mac.c_str(), s.model.c_str(), s.locked ? "on" : "off",
                      s.dataLocked ? "on" : "off", cn, level, s.errorRate, s.uncorrectablesPerS,
                      s.lnbFault ? "FAULT" : "ok", static_cast<unsigned long long>(s.ethOutTotal), state);
        out << line;
    }
    return out.str();
}

std::string trouble(const Snapshot& s, bool up, std::optional<double> minCnDb) {
    if (!up) return "not up";
    if (!s.locked) return "not locked";
    if (s.lnbFault) return "LNB fault";
    if (minCnDb && (!s.cnDb || *s.cnDb < *minCnDb)) return "C/N below " + number(*minCnDb) + " dB";
    return "";
}

CheckResult check(const Snapshot* s, const std::string& address, std::optional<double> minCnDb,
                  std::optional<double> critCnDb) {
    if (s == nullptr) return {3, "TALON UNKNOWN - no status from " + address};
    std::ostringstream detail;
    detail << s->address << ' ' << s->model << ' ' << s->mac;
    char figures[96];
    std::snprintf(figures, sizeof figures, "%s%.1f dB", ", C/N ", s->cnDb.value_or(0.0));
    const std::string cn = s->cnDb ? std::string(figures) : std::string(", C/N n/a");
    // Performance data: a value, then the warning and critical ranges ("15:"
    // means an alert below 15).
    std::ostringstream perf;
    perf << " | locked=" << (s->locked ? 1 : 0);
    if (s->cnDb) {
        perf << " cn_db=" << number(*s->cnDb);
        if (minCnDb || critCnDb)
            perf << ';' << (minCnDb ? number(*minCnDb) + ":" : std::string()) << ';'
                 << (critCnDb ? number(*critCnDb) + ":" : std::string());
    }
    perf << (s->levelInDbm ? " level_dbm=" : " level_percent=") << s->level;
    if (!s->locked) return {2, "TALON CRITICAL - " + detail.str() + " not locked" + perf.str()};
    if (s->lnbFault) return {2, "TALON CRITICAL - " + detail.str() + " LNB fault" + cn + perf.str()};
    if (critCnDb && (!s->cnDb || *s->cnDb < *critCnDb))
        return {2, "TALON CRITICAL - " + detail.str() + " locked" + cn + " (below " + number(*critCnDb) + " dB)" +
                       perf.str()};
    if (minCnDb && (!s->cnDb || *s->cnDb < *minCnDb))
        return {1, "TALON WARNING - " + detail.str() + " locked" + cn + " (below " + number(*minCnDb) + " dB)" +
                       perf.str()};
    return {0, "TALON OK - " + detail.str() + " locked" + cn + perf.str()};
}

}  // namespace monitor
