// Indexed tables of a receiver model: per column, a fixed number of rows of
// current and (for settings) pending values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "receiver/ParameterValue.h"
#include "receiver/ReceiverParameter.h"

struct TableColumn {
    ReceiverParameter column;
    int rows;
    bool currentOnly;       // no pending values (status columns)
    bool enumerated;        // entries print through the column's display table
    const char* emptyText;  // what clear() stores; nullptr: not cleared
};

class TableSet {
public:
    // Creates the given columns with unset entries.
    void create(const TableColumn* columns, size_t count);

    // Pending entry, or the current one for a current-only column; nullptr
    // for an unknown column or a row outside it.
    ParameterValue* pendingEntry(ReceiverParameter column, int row);
    ParameterValue* currentEntry(ReceiverParameter column, int row);
    // The entry a read of `set` returns: the pending entry when asked for
    // and set (never for a current-only column), else the current one;
    // nullptr for an unknown column or row.
    ParameterValue* entry(ReceiverParameter column, int row, ParameterSet set);
    // Stores a pending value (the current one for a current-only column).
    bool setPending(ReceiverParameter column, int row, const std::string& text);
    bool has(ReceiverParameter column) const { return find(column) != nullptr; }
    bool isCurrentOnly(ReceiverParameter column) const;
    int rows(ReceiverParameter column) const;

    // Stores `text` as current and pending value of a row (what a reader
    // does); a current-only column keeps just the current value.
    bool setRead(ReceiverParameter column, int row, const std::string& text);

    // Pending rows back to current (unset where current is unset), or all
    // pending rows to the column's empty text.
    void cancel();
    void clear();
    // The pending rows of one column back to current; false for no such column.
    bool cancel(ReceiverParameter column);
    // Copies the pending rows of `column` into the current ones (after a
    // write; nothing for a current-only column). False for no such column.
    bool commit(ReceiverParameter column);

private:
    struct Column {
        TableColumn layout;
        std::vector<std::unique_ptr<ParameterValue>> current;
        std::vector<std::unique_ptr<ParameterValue>> pending;
    };
    static void cancelRows(Column& c);
    const Column* find(ReceiverParameter column) const;
    Column* find(ReceiverParameter column);
    std::vector<Column> columns_;
};
