/*
 * Turns a figure row and a receiver's snapshot into a value or none, and that value into text:
 * valueOf decides, metricText and cellText write it, and addFigures runs valueOf over the rows for
 * JSON.
 */
#include "monitor/Figures.h"

#include <cstdio>

namespace monitor {

std::optional<double> valueOf(const Figure& f, size_t index, const Snapshot& s, bool up) {
    if (f.whileUp && !up) return std::nullopt;
    switch (f.origin) {
    case figures::Origin::Up: return up ? 1.0 : 0.0;
    case figures::Origin::LastSeen: return s.neverSeen() ? std::nullopt : std::optional<double>(s.lastSeenUnix);
    case figures::Origin::Status: break;
    }
    // An index past the stored values reads as none.
    return index < s.values.size() ? s.values[index] : std::nullopt;
}

// Fifteen digits keep 0.1 as 0.1, where 17 would print 0.10000000000000001.
std::string metricText(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

std::string cellText(const Figure& f, std::optional<double> v) {
    // A missing value is a dash, told apart from 0.
    if (!v) return "-";
    char text[48];
    using figures::Kind;
    switch (f.kind) {
    case Kind::Flag: return *v != 0 ? f.table.on : f.table.off;
    case Kind::Decibel: std::snprintf(text, sizeof text, "%.1f", *v); break;
    // The cast drops the fraction toward zero: -42.7 becomes -42.
    case Kind::Level: std::snprintf(text, sizeof text, "%ld %s", static_cast<long>(*v), f.unit); break;
    case Kind::Rate: std::snprintf(text, sizeof text, "%.3e", *v); break;
    case Kind::Count: std::snprintf(text, sizeof text, "%ld", static_cast<long>(*v)); break;
    case Kind::Total:
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(*v));
        break;
    case Kind::Time: std::snprintf(text, sizeof text, "%.3f", *v); break;
    }
    return text;
}

void addFigures(nlohmann::ordered_json& j, const Snapshot& s, bool up) {
    figures::addJson(j, [&](const Figure& f, size_t i) { return valueOf(f, i, s, up); });
}

}  // namespace monitor
