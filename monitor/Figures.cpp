/*
 * Holds the table of receiver figures and the formatters that write them. A row's value function
 * takes a Snapshot and whether the receiver is up, and gives a double or nothing; the row's kind
 * then selects the writing in jsonValue and cellText, while metricText writes all kinds alike.
 * addFigures joins the two for JSON, where the order of the rows becomes the order of the fields.
 * As values travel as double, whole numbers are exact up to 2^53.
 */
#include "monitor/Figures.h"

#include <cmath>
#include <cstdio>

namespace monitor {

namespace {

using V = std::optional<double>;

// Halves go away from zero. For 12.34 and one decimal: 123.4 becomes 123, then 12.3.
double rounded(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

V flag(bool b) { return b ? 1.0 : 0.0; }

}  // namespace

// Built on the first call and shared from then on, so references to rows stay valid for the life
// of the program. Rows that share a column, such as the two LEVEL rows, must stay next to each
// other, because the live table compares a row only with the column before it. The two level rows
// exclude each other through levelInDbm, so a receiver has a value in one of them. The lambdas
// capture nothing, which lets them be stored as plain function pointers.
const std::vector<Figure>& figures() {
    // key, kind, value, while up, null when absent, unit, metric, type, help, column, width, on, off, perf
    static const std::vector<Figure> rows = {
        {"up", FigureKind::Flag, [](const Snapshot&, bool up) { return flag(up); }, false, false, "",
         "talon_receiver_up", "gauge",
         "1 while status packets arrive from the receiver, 0 after the silence limit (and before the first for a "
         "receiver of the inventory).",
         nullptr, 0, "", "", false},
        {"locked", FigureKind::Flag, [](const Snapshot& s, bool) { return flag(s.locked); }, true, false, "",
         "talon_receiver_locked", "gauge", "1 when the demodulator has signal lock (receivers that are up).", "LOCK",
         -4, "on", "off", true},
        {"data_locked", FigureKind::Flag, [](const Snapshot& s, bool) { return flag(s.dataLocked); }, true, false, "",
         "talon_receiver_data_locked", "gauge", "1 when the receiver has data lock (receivers that are up).", "DATA",
         -4, "on", "off", false},
        {"cn_db", FigureKind::Decibel, [](const Snapshot& s, bool) { return s.cnDb ? V(*s.cnDb) : V(); }, true, true,
         "", "talon_receiver_cn_db", "gauge", "Carrier to noise ratio in dB (locked receivers of lines that report it).",
         "C/N dB", 7, "", "", true},
        {"level_dbm", FigureKind::Level,
         [](const Snapshot& s, bool) { return s.levelInDbm ? V(static_cast<double>(s.level)) : V(); }, true, false,
         "dBm", "talon_receiver_level_dbm", "gauge", "Signal level in dBm (lines that report dBm).", "LEVEL", 10, "",
         "", true},
        {"level_percent", FigureKind::Level,
         [](const Snapshot& s, bool) { return s.levelInDbm ? V() : V(static_cast<double>(s.level)); }, true, false,
         "%", "talon_receiver_level_percent", "gauge", "Signal level in percent (lines that report percent).",
         "LEVEL", 10, "", "", true},
        {"error_rate", FigureKind::Rate, [](const Snapshot& s, bool) { return V(s.errorRate); }, true, false, "",
         "talon_receiver_error_rate", "gauge", "Packet error rate (DVB-S2) or Viterbi bit error rate (DVB-S).",
         "ERR RATE", 10, "", "", false},
        {"uncorrectables_per_s", FigureKind::Count,
         [](const Snapshot& s, bool) { return V(static_cast<double>(s.uncorrectablesPerS)); }, true, false, "",
         "talon_receiver_uncorrectables_per_second", "gauge", "Uncorrectable transport packets per second.", "UNC/s",
         6, "", "", true},
        {"lnb_fault", FigureKind::Flag, [](const Snapshot& s, bool) { return flag(s.lnbFault); }, true, false, "",
         "talon_receiver_lnb_fault", "gauge", "1 when the receiver reports an LNB fault.", "LNB", -5, "FAULT", "ok",
         false},
        {"eth_out_total", FigureKind::Total,
         [](const Snapshot& s, bool) { return V(static_cast<double>(s.ethOutTotal)); }, false, false, "",
         "talon_receiver_ethernet_packets_out_total", "counter", "Ethernet packets sent since boot.", "ETH OUT", 12,
         "", "", false},
        {"eth_tx_per_s", FigureKind::Count, [](const Snapshot& s, bool) { return V(static_cast<double>(s.ethTxPerS)); },
         false, false, "", nullptr, "", "", nullptr, 0, "", "", false},
        {"eth_rx_per_s", FigureKind::Count, [](const Snapshot& s, bool) { return V(static_cast<double>(s.ethRxPerS)); },
         false, false, "", nullptr, "", "", nullptr, 0, "", "", false},
        {"eth_dropped_per_s", FigureKind::Count,
         [](const Snapshot& s, bool) { return V(static_cast<double>(s.ethDroppedPerS)); }, false, false, "", nullptr,
         "", "", nullptr, 0, "", "", false},
        {"dvb_accepted_total", FigureKind::Total,
         [](const Snapshot& s, bool) { return V(static_cast<double>(s.dvbAcceptedTotal)); }, false, false, "",
         "talon_receiver_dvb_packets_accepted_total", "counter", "DVB packets accepted since boot.", nullptr, 0, "",
         "", false},
        {"uncorrectable_total", FigureKind::Total,
         [](const Snapshot& s, bool) { return V(static_cast<double>(s.uncorrectableTotal)); }, false, false, "",
         "talon_receiver_uncorrectable_packets_total", "counter", "Uncorrectable transport packets since boot.",
         nullptr, 0, "", "", false},
        {"last_seen", FigureKind::Time, [](const Snapshot& s, bool) { return s.neverSeen() ? V() : V(s.lastSeenUnix); },
         false, true, "",
         "talon_receiver_last_seen_timestamp_seconds", "gauge", "Time of the last status packet (Unix seconds).",
         nullptr, 0, "", "", false},
    };
    return rows;
}

// Turns the double back into the JSON type of its kind, so that readers get true instead of 1 and
// whole numbers without a decimal point.
nlohmann::ordered_json jsonValue(FigureKind kind, double v) {
    switch (kind) {
    case FigureKind::Flag: return v != 0;
    case FigureKind::Level:
    case FigureKind::Count: return static_cast<long long>(v);
    // v must not be negative, as the conversion to an unsigned type would then be undefined.
    case FigureKind::Total: return static_cast<unsigned long long>(v);
    // 1700000000.12345 becomes 1700000000.123.
    case FigureKind::Time: return rounded(v, 3);
    case FigureKind::Decibel:
    case FigureKind::Rate: break;
    }
    // Decibel and Rate arrive here and are written as they are.
    return v;
}

std::string metricText(double v) {
    char text[64];
    // Fifteen digits hide the noise of binary fractions: 0.1 + 0.2 is written "0.3". Whole numbers
    // stay in plain digits below 10^15; from there on the exponent form is used.
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

std::string cellText(const Figure& f, std::optional<double> v) {
    // Must come first, because every case below reads *v.
    if (!v) return "-";
    char text[48];
    switch (f.kind) {
    // Returns the row's own text and leaves the buffer unused, so a flag row needs both texts to
    // be non-null.
    case FigureKind::Flag: return *v != 0 ? f.onText : f.offText;
    case FigureKind::Decibel: std::snprintf(text, sizeof text, "%.1f", *v); break;
    // The row's unit follows the number, as in "-45 dBm"; the fraction is cut off, not rounded.
    case FigureKind::Level: std::snprintf(text, sizeof text, "%ld %s", static_cast<long>(*v), f.unit); break;
    // 0.000012 is written "1.200e-05".
    case FigureKind::Rate: std::snprintf(text, sizeof text, "%.3e", *v); break;
    case FigureKind::Count: std::snprintf(text, sizeof text, "%ld", static_cast<long>(*v)); break;
    case FigureKind::Total:
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(*v));
        break;
    case FigureKind::Time: std::snprintf(text, sizeof text, "%.3f", *v); break;
    }
    return text;
}

void addFigures(nlohmann::ordered_json& j, const Snapshot& s, bool up) {
    for (const Figure& f : figures()) {
        const std::optional<double> v = f.value(s, up);
        // A missing value either becomes null, as for cn_db and last_seen, or leaves the field
        // out: a receiver that reports dBm has level_dbm and no level_percent.
        if (v)
            j[f.key] = jsonValue(f.kind, *v);
        else if (f.nullWhenAbsent)
            j[f.key] = nullptr;
    }
}

}  // namespace monitor
