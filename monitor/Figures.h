// The figures of a receiver the monitor outputs, one row each: the JSON
// lines, the Prometheus text, the live table, the check's performance data
// and the fleet page's rows all walk this table, and each kind of figure has
// one way of being written per output. A new output is one formatter; a new
// figure is one row.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "monitor/Fleet.h"

namespace monitor {

enum class FigureKind {
    Flag,     // true/false; 1/0 in metrics
    Decibel,  // one decimal
    Level,    // a whole number in the row's unit
    Rate,     // a real, scientific in the table
    Count,    // a whole number
    Total,    // a 64-bit count
    Time,     // Unix seconds, to the millisecond
};

struct Figure {
    const char* key;         // the field of the JSON line and the page's rows
    FigureKind kind;
    // The value, or none where the receiver has no such figure.
    std::optional<double> (*value)(const Snapshot& s, bool up);
    bool whileUp;            // only while the receiver is up (no stale values)
    bool nullWhenAbsent;     // JSON: null when absent (otherwise left out)
    const char* unit;        // shown after the value in the table ("dBm"), or ""
    const char* metric;      // the Prometheus series, or nullptr
    const char* metricType;  // gauge or counter
    const char* help;        // the series' help
    const char* column;      // the live table's column, or nullptr; rows naming one column share it
    int width;               // the column's width, negative to align left
    const char* onText;      // a flag's texts in the table
    const char* offText;
    bool perf;               // in the check's performance data
};

const std::vector<Figure>& figures();

// The one writing of each kind, per output.
nlohmann::ordered_json jsonValue(FigureKind kind, double v);
std::string metricText(double v);
std::string cellText(const Figure& f, std::optional<double> v);

// The figure rows of `s` into `j` (the JSON line's and the page's fields).
void addFigures(nlohmann::ordered_json& j, const Snapshot& s, bool up);

}  // namespace monitor
