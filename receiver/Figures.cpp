/*
 * Turns one status of a receiver into a vector with one optional number per row of a fixed table,
 * and converts such numbers to and from JSON. Both derive overloads and initial end in deriveFrom,
 * which calls the function of each row that is derived from a status and leaves the other slots
 * empty for whoever tracks arrival. Slots carry no key, so a slot's meaning is its index in
 * rows(). The table and the starting values are function-local statics, built on first use and
 * constant afterwards.
 */
#include "receiver/Figures.h"

#include <cmath>

#include "receiver/Receiver.h"

namespace figures {

// A null receiver has no parameters at all, which lets the row functions run unchanged for a
// receiver that has told nothing yet.
bool Status::has(ReceiverParameter p) const { return receiver != nullptr && receiver->hasParameter(p); }

// Testing has first keeps valueOf from being asked here for a parameter the model lacks.
StatusValue Status::value(ReceiverParameter p) const { return has(p) ? valueOf(p) : StatusValue(); }

namespace {

// std::round takes halves away from zero. With one decimal, 12.34 becomes 123.4, then 123, then
// 12.3.
double rounded(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

Value flag(bool b) { return b ? 1.0 : 0.0; }
Value whole(long v) { return static_cast<double>(v); }
// A double holds whole numbers exactly up to 2^53, so a count above 9007199254740992 may lose its
// last digits here.
Value total(uint64_t v) { return static_cast<double>(v); }

// C/N to a tenth of a dB; the receivers' "better than 20 dB" is 20.
Value cnOf(const Status& s) {
    // The flag wins over a measured number, so a status with both gives 20. Otherwise an infinite
    // or NaN reading counts as absent, and since the row sets nullWhenAbsent the JSON then shows
    // null rather than dropping the field.
    if (s.f.cnAbove20) return 20.0;
    if (s.f.cn && std::isfinite(*s.f.cn)) return rounded(*s.f.cn, 1);
    return std::nullopt;
}

// A part of the firmware's version (a receiver that has told nothing yet has none).
Value firmwarePart(const Status& s, ReceiverParameter p) {
    const StatusValue v = s.value(p);
    // An unset version must leave the slot empty: converting it would publish a number that the
    // receiver never reported.
    if (s.receiver == nullptr || !s.has(p) || !v.isSet()) return std::nullopt;
    return whole(v.asShort());
}

}  // namespace

// Row order is a contract: it fixes the slot index in Values and the field order addJson writes,
// so a row inserted in the middle moves each later slot. level_dbm and level_percent test the same
// levelInDbm flag in opposite ways, so one status fills exactly one of them, which lets them share
// a table and page column. The whileUp flag is not applied here; deriveFrom fills those rows
// whether or not the receiver is up. An infinite or NaN error rate becomes 0, whereas such a C/N
// is left absent.
const std::vector<Figure>& rows() {
    // key, kind, origin, derive, while up, null when absent, unit, help,
    // {metric, type}, {table column, width, on, off}, {page column, title, sortable, history}, perf, MIB column
    static const std::vector<Figure> all = {
        {"up", Kind::Flag, Origin::Up, nullptr, false, false, "",
         "1 while status packets arrive from the receiver, 0 after the silence limit (and before the first for a "
         "receiver of the inventory).",
         {"talon_receiver_up", "gauge"}, {nullptr, 0, "", ""}, {nullptr, nullptr, false, nullptr}, false, 7},
        {"locked", Kind::Flag, Origin::Status, [](const Status& s) { return flag(s.f.locked); }, true, false, "",
         "1 when the demodulator has signal lock (receivers that are up).", {"talon_receiver_locked", "gauge"},
         {"LOCK", -4, "on", "off"}, {"locked", "Lock", false, nullptr}, true, 8},
        {"data_locked", Kind::Flag, Origin::Status, [](const Status& s) { return flag(s.f.dataLocked); }, true, false,
         "", "1 when the receiver has data lock (receivers that are up).", {"talon_receiver_data_locked", "gauge"},
         {"DATA", -4, "on", "off"}, {nullptr, nullptr, false, nullptr}, false, 9},
        {"cn_db", Kind::Decibel, Origin::Status, cnOf, true, true, "",
         "Carrier to noise ratio in dB (locked receivers of lines that report it; 20 stands for 20 dB or better).",
         {"talon_receiver_cn_db", "gauge"}, {"C/N dB", 7, "", ""}, {"cn_db", "C/N dB", true, "cn_history"}, true,
         10},
        {"level_dbm", Kind::Level, Origin::Status,
         [](const Status& s) { return s.f.levelInDbm ? whole(s.f.level) : Value(); }, true, false, "dBm",
         "Signal level in dBm (lines that report dBm).", {"talon_receiver_level_dbm", "gauge"},
         {"LEVEL", 10, "", ""}, {"level", "Level", true, "level_history"}, true, 11},
        {"level_percent", Kind::Level, Origin::Status,
         [](const Status& s) { return s.f.levelInDbm ? Value() : whole(s.f.level); }, true, false, "%",
         "Signal level in percent (lines that report percent).", {"talon_receiver_level_percent", "gauge"},
         {"LEVEL", 10, "", ""}, {"level", "Level", true, "level_history"}, true, 11},
        {"error_rate", Kind::Rate, Origin::Status,
         [](const Status& s) { return Value(std::isfinite(s.f.errorRate) ? s.f.errorRate : 0.0); }, true, false, "",
         "Packet error rate (DVB-S2) or Viterbi bit error rate (DVB-S).", {"talon_receiver_error_rate", "gauge"},
         {"ERR RATE", 10, "", ""}, {"error_rate", "Error rate", true, nullptr}, false, 0},
        {"uncorrectables_per_s", Kind::Count, Origin::Status,
         [](const Status& s) { return whole(s.f.uncorrectablesPerS); }, true, false, "",
         "Uncorrectable transport packets per second.", {"talon_receiver_uncorrectables_per_second", "gauge"},
         {"UNC/s", 6, "", ""}, {"uncorrectables_per_s", "Unc/s", true, nullptr}, true, 12},
        {"lnb_fault", Kind::Flag, Origin::Status, [](const Status& s) { return flag(s.f.lnbFault); }, true, false, "",
         "1 when the receiver reports an LNB fault.", {"talon_receiver_lnb_fault", "gauge"},
         {"LNB", -5, "FAULT", "ok"}, {nullptr, nullptr, false, nullptr}, false, 0},
        {"eth_out_total", Kind::Total, Origin::Status, [](const Status& s) { return total(s.f.ethOutTotal); }, false,
         false, "", "Ethernet packets sent since boot.", {"talon_receiver_ethernet_packets_out_total", "counter"},
         {"ETH OUT", 12, "", ""}, {nullptr, nullptr, false, nullptr}, false, 0},
        {"eth_tx_per_s", Kind::Count, Origin::Status, [](const Status& s) { return whole(s.f.ethTxPerS); }, false,
         false, "", "Ethernet packets sent per second.", {nullptr, ""}, {nullptr, 0, "", ""},
         {nullptr, nullptr, false, nullptr}, false, 0},
        {"eth_rx_per_s", Kind::Count, Origin::Status, [](const Status& s) { return whole(s.f.ethRxPerS); }, false,
         false, "", "Ethernet packets received per second.", {nullptr, ""}, {nullptr, 0, "", ""},
         {nullptr, nullptr, false, nullptr}, false, 0},
        {"eth_dropped_per_s", Kind::Count, Origin::Status, [](const Status& s) { return whole(s.f.ethDroppedPerS); },
         false, false, "", "Ethernet packets dropped per second.", {nullptr, ""}, {nullptr, 0, "", ""},
         {nullptr, nullptr, false, nullptr}, false, 0},
        {"dvb_accepted_total", Kind::Total, Origin::Status,
         [](const Status& s) { return total(s.f.dvbAcceptedTotal); }, false, false, "",
         "DVB packets accepted since boot.", {"talon_receiver_dvb_packets_accepted_total", "counter"},
         {nullptr, 0, "", ""}, {nullptr, nullptr, false, nullptr}, false, 0},
        {"uncorrectable_total", Kind::Total, Origin::Status,
         [](const Status& s) { return total(s.f.uncorrectableTotal); }, false, false, "",
         "Uncorrectable transport packets since boot.", {"talon_receiver_uncorrectable_packets_total", "counter"},
         {nullptr, 0, "", ""}, {nullptr, nullptr, false, nullptr}, false, 0},
        {"dsp_version", Kind::Count, Origin::Status, [](const Status& s) { return firmwarePart(s, DSP_VERSION); },
         false, false, "", "The version of the DSP firmware the receiver runs, as its status reports it.",
         {"talon_receiver_dsp_version", "gauge"}, {nullptr, 0, "", ""}, {"dsp_version", "DSP ver.", true, nullptr},
         false, 0},
        {"dsp_revision", Kind::Count, Origin::Status, [](const Status& s) { return firmwarePart(s, DSP_REVISION); },
         false, false, "", "The revision of the DSP firmware the receiver runs, as its status reports it.",
         {"talon_receiver_dsp_revision", "gauge"}, {nullptr, 0, "", ""}, {"dsp_revision", "Rev.", true, nullptr},
         false, 0},
        {"last_seen", Kind::Time, Origin::LastSeen, nullptr, false, true, "",
         "Time of the last status packet (Unix seconds).", {"talon_receiver_last_seen_timestamp_seconds", "gauge"},
         {nullptr, 0, "", ""}, {"last_seen", "Last seen", true, nullptr}, false, 14},
    };
    return all;
}

// Compares the whole key, case included. A missing key gives one past the last slot, so callers
// must compare the result with rows().size() before they index a Values with it.
size_t indexOf(const std::string& key) {
    const std::vector<Figure>& all = rows();
    for (size_t i = 0; i < all.size(); ++i)
        if (key == all[i].key) return i;
    return all.size();
}

namespace {

Values deriveFrom(const Status& status) {
    const std::vector<Figure>& all = rows();
    // The result has as many slots as the table from the start, all empty. Rows of origin Up and
    // LastSeen have no derive function and stay that way.
    Values out(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].origin == Origin::Status && all[i].derive != nullptr) out[i] = all[i].derive(status);
    return out;
}

}  // namespace

Values derive(Receiver& r, const ValueOf& value) {
    // figuresOf runs once per status, so the row functions all read the same figures. Status keeps
    // references to value and f, which live until deriveFrom returns; a row function must not hold
    // on to them.
    const StatusFigures f = figuresOf(r, value);
    return deriveFrom(Status{&r, value, f});
}

// Computed on the first call and copied to each caller. With a null receiver the two firmware rows
// come out empty, while the rows read from StatusFigures take what its default values give.
Values initial() {
    static const Values values = [] {
        const ValueOf none = [](ReceiverParameter) { return StatusValue(); };
        const StatusFigures f;
        return deriveFrom(Status{nullptr, none, f});
    }();
    return values;
}

Values derive(Receiver& r) {
    // The result of getParameter is dereferenced at once, so this function relies on being asked
    // only for parameters the model has.
    return derive(r, [&r](ReceiverParameter p) { return StatusValue::of(*r.getParameter(p, CURRENT_SET)); });
}

// The JSON type follows the kind, not the double the value is stored in: a flag is written as true
// or false, and a level of -65.0 as -65. The integer casts drop a fraction and are defined only
// within the target type's range, so a Total must not be negative.
nlohmann::ordered_json jsonValue(Kind kind, double v) {
    switch (kind) {
    case Kind::Flag: return v != 0;
    case Kind::Level:
    case Kind::Count: return static_cast<long long>(v);
    case Kind::Total: return static_cast<unsigned long long>(v);
    case Kind::Time: return rounded(v, 3);
    // Both are written as reals. A C/N was already rounded to a tenth by cnOf, and a rate keeps
    // its full precision.
    case Kind::Decibel:
    case Kind::Rate: break;
    }
    return v;
}

// The way back from jsonValue. The slot is cleared first, so it is empty after a failure too; null
// returns true with an empty slot, which keeps an absent figure apart from a malformed one.
bool fromJson(Kind kind, const nlohmann::json& j, Value& out) {
    out.reset();
    if (j.is_null()) return true;
    if (kind == Kind::Flag) {
        // A flag has to be a JSON boolean: the number 1 is refused here, just as true is refused
        // below for the numeric kinds.
        if (!j.is_boolean()) return false;
        out = j.get<bool>() ? 1.0 : 0.0;
        return true;
    }
    if (!j.is_number()) return false;
    out = j.get<double>();
    return true;
}

// The switch has no default, so a compiler that checks enum switches can point out a Kind added
// without a name.
const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Flag: return "flag";
    case Kind::Decibel: return "decibel";
    case Kind::Level: return "level";
    case Kind::Rate: return "rate";
    case Kind::Count: return "count";
    case Kind::Total: return "total";
    case Kind::Time: return "time";
    }
    return "";
}

}  // namespace figures
