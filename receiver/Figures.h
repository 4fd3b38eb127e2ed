// The figure registry: one row per figure a receiver's status gives the
// fleet tools, with how it is derived from the receiver's values and its
// column in every output (JSON key, metric, live table, fleet page, plugin
// performance data, state file, MIB). talon-monitor, talon-fleet and the
// documentation generator walk these rows; a new figure is a new row.
//
// Values are held by row (a `Values` has one slot per row, in the rows'
// order); code that reasons about a figure (the trouble assessment, the
// check, the lock gate) names it through `indexOf`.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "receiver/StatusFigures.h"

class Receiver;

namespace figures {

enum class Kind {
    Flag,     // true/false; 1/0 in metrics
    Decibel,  // one decimal
    Level,    // a whole number in the row's unit
    Rate,     // a real, scientific in the table
    Count,    // a whole number
    Total,    // a 64-bit count
    Time,     // Unix seconds, to the millisecond
};

// Where a row's value comes from.
enum class Origin {
    Status,    // derived from one status of the receiver
    Up,        // whether status arrives (kept by whoever listens)
    LastSeen,  // when the last status came (kept by whoever listens)
};

// What a derivation reads: the receiver's values (only those its model
// has), and the figures the reports derive from them.
struct Status {
    Receiver* receiver;  // none: a receiver that has told nothing yet
    const ValueOf& valueOf;
    const StatusFigures& f;
    bool has(ReceiverParameter p) const;
    StatusValue value(ReceiverParameter p) const;  // unset where the model lacks `p`
};

using Value = std::optional<double>;
using Derive = Value (*)(const Status&);

struct Metric {
    const char* name;  // the Prometheus series, or nullptr for none
    const char* type;  // gauge or counter
};

struct TableColumn {
    const char* title;  // the live table's column, or nullptr; rows naming one column share it
    int width;          // negative to align left
    const char* on;     // a flag's texts
    const char* off;
};

struct PageColumn {
    const char* key;      // the fleet page's column and sort key, or nullptr; rows naming one column share it
    const char* title;
    bool sortable;
    const char* history;  // the row's field with the last hour of the column (a sparkline beside it), or nullptr
};

struct Figure {
    const char* key;  // the field of the JSON line, the page's rows and the state file
    Kind kind;
    Origin origin;
    Derive derive;        // for Origin::Status
    bool whileUp;         // only while the receiver is up (no stale values)
    bool nullWhenAbsent;  // JSON: null when absent (otherwise left out)
    const char* unit;     // shown after the value ("dBm", "%"), or ""
    const char* help;     // what it is: the metric's help and the manual's JSON field
    Metric metric;
    TableColumn table;
    PageColumn page;
    bool perf;            // in the check's performance data, under its key
    int mibColumn;        // its column in the MIB's receiver table, or 0
};

const std::vector<Figure>& rows();

// The row of `key`, or rows().size() when there is none.
size_t indexOf(const std::string& key);

// A value per row, in the rows' order.
using Values = std::vector<Value>;

// The rows derived from one status of `r`, each parameter's value given by
// `value` (asked only for parameters the model has); the rows of another
// origin are empty.
Values derive(Receiver& r, const ValueOf& value);
// The same from the receiver's current values.
Values derive(Receiver& r);
// What the rows derive from a status that says nothing (the values a
// receiver's record starts with).
Values initial();

// A value as its kind is written in JSON.
nlohmann::ordered_json jsonValue(Kind kind, double v);
// A JSON value back as a row's value (null and absent: none); false when it
// is not of the row's kind.
bool fromJson(Kind kind, const nlohmann::json& j, Value& out);
// The kind's name, as the fleet page's column descriptions give it.
const char* kindName(Kind kind);

// Every row's JSON field into `j`, in the rows' order, each with the value
// `valueOf` gives it (rows without one are left out, or null where the row
// says so).
template <typename ValueOfRow>
void addJson(nlohmann::ordered_json& j, ValueOfRow valueOf) {
    const std::vector<Figure>& all = rows();
    for (size_t i = 0; i < all.size(); ++i) {
        const Value v = valueOf(all[i], i);
        if (v)
            j[all[i].key] = jsonValue(all[i].kind, *v);
        else if (all[i].nullWhenAbsent)
            j[all[i].key] = nullptr;
    }
}

}  // namespace figures
