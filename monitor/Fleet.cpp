#include "monitor/Fleet.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "discovery/ReceiverFactory.h"
#include "receiver/Catalogue.h"
#include "receiver/Receiver.h"

namespace monitor {

struct Fleet::Entry {
    std::unique_ptr<Receiver> receiver;
    const ModelInfo* model = nullptr;
    Snapshot snapshot;
};

Fleet::Fleet() = default;
Fleet::~Fleet() = default;

namespace {

const ParameterValue* value(Receiver& r, ReceiverParameter p) { return r.getParameter(p, CURRENT_SET); }

double rounded(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

// The figures of a decoded status, read as the reports read them.
void fill(Snapshot& s, Receiver& r) {
    s.locked = value(r, SIGNAL_LOCK)->asFlag();
    s.dataLocked = value(r, DATA_LOCK)->asFlag();
    s.cnDb.reset();
    if (r.hasParameter(CARRIER_TO_NOISE) && s.locked) {
        // The receivers report 100 and more for "better than 20 dB".
        const float c = value(r, CARRIER_TO_NOISE)->asFloat();
        if (std::isfinite(c)) s.cnDb = c >= 100.0f ? 20.0 : rounded(c, 1);
    }
    s.levelInDbm = r.hasParameter(SIGNAL_STRENGTH_AS_DBM);
    s.level = value(r, s.levelInDbm ? SIGNAL_STRENGTH_AS_DBM : SIGNAL_STRENGTH_AS_PERCENTAGE)->asLong();
    const bool dvbs2 = s.locked ? value(r, DVB_SIGNAL_TYPE)->asShort() != 0
                                : value(r, DVB_SIGNAL_TYPE_CONTROL)->asShort() == 2;
    const float rate = value(r, dvbs2 ? PER : VBER)->asFloat();
    s.errorRate = std::isfinite(rate) ? rate : 0.0;
    // Counters per status interval of half a second, as the reports double them.
    s.uncorrectablesPerS = 2L * value(r, UNCORRECTABLES)->asLong();
    s.lnbFault = value(r, LNB_FAULT)->asFlag();
    s.ethOutTotal = value(r, TOTAL_ETHERNET_PACKETS_OUT)->asUI64();
    s.ethTxPerS = 2L * value(r, ETHERNET_TRANSMIT)->asLong();
    s.ethRxPerS = 2L * value(r, ETHERNET_RECEIVE)->asLong();
    s.ethDroppedPerS = 2L * value(r, ETHERNET_PACKET_DROPPED)->asLong();
    s.dvbAcceptedTotal = value(r, TOTAL_DVB_PACKETS_ACCEPTED)->asUI64();
    s.uncorrectableTotal = value(r, TOTAL_UNCORRECTABLE_TS_PACKETS)->asUI64();
}

uint32_t addressKey(const std::string& address) {
    in_addr a{};
    return inet_pton(AF_INET, address.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

}  // namespace

bool Fleet::take(const uint8_t* datagram, size_t length, const std::string& sender, uint16_t port, long long nowMs,
                 double nowUnix) {
    // The decoders read a whole status buffer; the rest stays zero.
    std::array<uint8_t, STATUS_PACKET_SIZE> packet{};
    const ModelInfo* model = nullptr;
    std::string mac;
    if (datagram != nullptr && length <= packet.size()) {
        std::memcpy(packet.data(), datagram, length);
        model = catalogue::forPacket(packet.data(), length);
        mac = ReceiverFactory().MACFromStatus(packet.data(), length);
        // A model's status packets have one length; a cut or padded one is
        // not decoded (models without a fixed length are taken as they come).
        if (model != nullptr && model->statusLength != 0 && length != static_cast<size_t>(model->statusLength))
            model = nullptr;
    }
    if (model == nullptr || mac.empty()) {
        ++rejected_;
        return false;
    }
    auto key = std::make_pair(sender, mac);
    auto found = entries_.find(key);
    std::unique_ptr<Entry> fresh;
    Entry* entry = found != entries_.end() ? found->second.get() : nullptr;
    if (entry == nullptr || entry->model != model) {
        if (entry == nullptr && entries_.size() >= kMaxReceivers) {
            ++rejected_;
            return false;
        }
        fresh = std::make_unique<Entry>();
        fresh->receiver.reset(ReceiverFactory().Create(packet.data(), sender, port, length));
        fresh->model = model;
        if (entry != nullptr) fresh->snapshot.packets = entry->snapshot.packets;
        entry = fresh.get();
    }
    if (!entry->receiver || !entry->receiver->acceptStatus(sender, packet.data())) {
        ++rejected_;
        return false;
    }
    entry->receiver->updateStatus();
    Snapshot& s = entry->snapshot;
    s.address = sender;
    s.mac = mac;
    s.model = model->name;
    fill(s, *entry->receiver);
    s.lastSeenMs = nowMs;
    s.lastSeenUnix = nowUnix;
    ++s.packets;
    if (fresh) entries_[key] = std::move(fresh);
    ++accepted_;
    return true;
}

std::vector<Snapshot> Fleet::snapshots() const {
    std::vector<Snapshot> all;
    all.reserve(entries_.size());
    for (const auto& e : entries_) all.push_back(e.second->snapshot);
    std::sort(all.begin(), all.end(), [](const Snapshot& a, const Snapshot& b) {
        const uint32_t x = addressKey(a.address), y = addressKey(b.address);
        return x != y ? x < y : a.mac < b.mac;
    });
    return all;
}

const Snapshot* Fleet::find(const std::string& address) const {
    const Snapshot* latest = nullptr;
    for (const auto& e : entries_)
        if (e.first.first == address && (latest == nullptr || e.second->snapshot.lastSeenMs > latest->lastSeenMs))
            latest = &e.second->snapshot;
    return latest;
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
                           uint64_t accepted, uint64_t rejected) {
    std::ostringstream out;
    auto header = [&](const Metric& m) {
        out << "# HELP " << m.name << ' ' << m.help << "\n# TYPE " << m.name << ' ' << m.type << '\n';
    };
    auto each = [&](const Metric& m, auto valueOf) {
        header(m);
        for (const Snapshot& s : fleet) {
            std::optional<double> v = valueOf(s);
            if (!v) continue;
            out << m.name << "{address=\"" << labelValue(s.address) << "\",mac=\"" << labelValue(s.mac)
                << "\",model=\"" << labelValue(s.model) << "\"} " << number(*v) << '\n';
        }
    };
    using V = std::optional<double>;
    each({"talon_receiver_up", "gauge", "1 while status packets arrive from the receiver, 0 after the silence limit."},
         [&](const Snapshot& s) -> V { return isUp(s, nowMs, silenceMs) ? 1 : 0; });
    each({"talon_receiver_last_seen_timestamp_seconds", "gauge", "Time of the last status packet (Unix seconds)."},
         [](const Snapshot& s) -> V { return s.lastSeenUnix; });
    each({"talon_receiver_locked", "gauge", "1 when the demodulator has signal lock."},
         [](const Snapshot& s) -> V { return s.locked ? 1 : 0; });
    each({"talon_receiver_data_locked", "gauge", "1 when the receiver has data lock."},
         [](const Snapshot& s) -> V { return s.dataLocked ? 1 : 0; });
    each({"talon_receiver_cn_db", "gauge", "Carrier to noise ratio in dB (locked receivers of lines that report it)."},
         [](const Snapshot& s) -> V { return s.cnDb; });
    each({"talon_receiver_level_dbm", "gauge", "Signal level in dBm (lines that report dBm)."},
         [](const Snapshot& s) -> V { return s.levelInDbm ? V(s.level) : V(); });
    each({"talon_receiver_level_percent", "gauge", "Signal level in percent (lines that report percent)."},
         [](const Snapshot& s) -> V { return s.levelInDbm ? V() : V(s.level); });
    each({"talon_receiver_error_rate", "gauge", "Packet error rate (DVB-S2) or Viterbi bit error rate (DVB-S)."},
         [](const Snapshot& s) -> V { return s.errorRate; });
    each({"talon_receiver_uncorrectables_per_second", "gauge", "Uncorrectable transport packets per second."},
         [](const Snapshot& s) -> V { return static_cast<double>(s.uncorrectablesPerS); });
    each({"talon_receiver_lnb_fault", "gauge", "1 when the receiver reports an LNB fault."},
         [](const Snapshot& s) -> V { return s.lnbFault ? 1 : 0; });
    each({"talon_receiver_ethernet_packets_out_total", "counter", "Ethernet packets sent since boot."},
         [](const Snapshot& s) -> V { return static_cast<double>(s.ethOutTotal); });
    each({"talon_receiver_dvb_packets_accepted_total", "counter", "DVB packets accepted since boot."},
         [](const Snapshot& s) -> V { return static_cast<double>(s.dvbAcceptedTotal); });
    each({"talon_receiver_uncorrectable_packets_total", "counter", "Uncorrectable transport packets since boot."},
         [](const Snapshot& s) -> V { return static_cast<double>(s.uncorrectableTotal); });
    header({"talon_monitor_packets_accepted_total", "counter", "Status packets taken from receivers."});
    out << "talon_monitor_packets_accepted_total " << accepted << '\n';
    header({"talon_monitor_packets_rejected_total", "counter",
            "Datagrams on the status ports that were not a receiver's status packet."});
    out << "talon_monitor_packets_rejected_total " << rejected << '\n';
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

CheckResult check(const Snapshot* s, const std::string& address, std::optional<double> minCnDb) {
    if (s == nullptr) return {3, "TALON UNKNOWN - no status from " + address};
    std::ostringstream detail;
    detail << s->address << ' ' << s->model << ' ' << s->mac;
    char figures[96];
    std::snprintf(figures, sizeof figures, "%s%.1f dB", ", C/N ", s->cnDb.value_or(0.0));
    const std::string cn = s->cnDb ? std::string(figures) : std::string(", C/N n/a");
    std::ostringstream perf;
    perf << " | locked=" << (s->locked ? 1 : 0);
    if (s->cnDb) perf << " cn_db=" << *s->cnDb << (minCnDb ? ";" + number(*minCnDb) : std::string());
    perf << (s->levelInDbm ? " level_dbm=" : " level_percent=") << s->level;
    if (!s->locked) return {2, "TALON CRITICAL - " + detail.str() + " not locked" + perf.str()};
    if (s->lnbFault) return {2, "TALON CRITICAL - " + detail.str() + " LNB fault" + cn + perf.str()};
    if (minCnDb && (!s->cnDb || *s->cnDb < *minCnDb))
        return {1, "TALON WARNING - " + detail.str() + " locked" + cn + " (below " + number(*minCnDb) + " dB)" +
                       perf.str()};
    return {0, "TALON OK - " + detail.str() + " locked" + cn + perf.str()};
}

}  // namespace monitor
