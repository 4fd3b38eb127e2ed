/*
 * Keeps parameter values in rows by column, each row with a current value and, for settings, a
 * pending one. A read from the receiver fills both, an edit changes the pending value, and then
 * commit copies pending to current or cancel copies current back. Current-only columns have no
 * pending rows, so edits and reads both land in the current value. create has to run first, as no
 * column is found until then.
 */
#include "families/Tables.h"

namespace {
std::unique_ptr<ParameterValue> makeEntry(const TableColumn& layout) {
    if (layout.enumerated) return std::make_unique<EnumeratedReceiverParameter>(layout.column);
    return std::make_unique<ParameterValue>();
}
}  // namespace

// Running it again destroys the old entries, so pointers handed out earlier must not be kept. The
// layout is copied, but emptyText stays a plain pointer and has to outlive the set, as a string
// literal does.
void TableSet::create(const TableColumn* columns, size_t count) {
    columns_.clear();
    columns_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Column c;
        c.layout = columns[i];
        for (int r = 0; r < columns[i].rows; ++r) {
            c.current.push_back(makeEntry(columns[i]));
            if (!columns[i].currentOnly) c.pending.push_back(makeEntry(columns[i]));
        }
        columns_.push_back(std::move(c));
    }
}

const TableSet::Column* TableSet::find(ReceiverParameter column) const {
    for (const Column& c : columns_)
        if (c.layout.column == column) return &c;
    return nullptr;
}

TableSet::Column* TableSet::find(ReceiverParameter column) {
    for (Column& c : columns_)
        if (c.layout.column == column) return &c;
    return nullptr;
}

bool TableSet::isCurrentOnly(ReceiverParameter column) const {
    const Column* c = find(column);
    return c != nullptr && c->layout.currentOnly;
}

int TableSet::rows(ReceiverParameter column) const {
    const Column* c = find(column);
    return c ? c->layout.rows : 0;
}

ParameterValue* TableSet::currentEntry(ReceiverParameter column, int row) {
    Column* c = find(column);
    if (c == nullptr || row < 0 || row >= c->layout.rows) return nullptr;
    return c->current[static_cast<size_t>(row)].get();
}

ParameterValue* TableSet::pendingEntry(ReceiverParameter column, int row) {
    Column* c = find(column);
    if (c == nullptr || row < 0 || row >= c->layout.rows) return nullptr;
    // The pending vector of a current-only column is empty, so indexing it would run past its end.
    if (c->layout.currentOnly) return c->current[static_cast<size_t>(row)].get();
    return c->pending[static_cast<size_t>(row)].get();
}

bool TableSet::setRead(ReceiverParameter column, int row, const std::string& text) {
    Column* c = find(column);
    if (c == nullptr || row < 0 || row >= c->layout.rows) return false;
    c->current[static_cast<size_t>(row)]->setM_value(text);
    // The pending value is overwritten too, so a read replaces an edit that was not yet committed.
    if (!c->layout.currentOnly) c->pending[static_cast<size_t>(row)]->setM_value(text);
    return true;
}

void TableSet::cancel() {
    for (Column& c : columns_) cancelRows(c);
}

bool TableSet::cancel(ReceiverParameter column) {
    Column* c = find(column);
    if (c == nullptr) return false;
    cancelRows(*c);
    return true;
}

void TableSet::cancelRows(Column& c) {
    if (c.layout.currentOnly) return;
    for (size_t r = 0; r < c.pending.size(); ++r) {
        // An unset current value has no text to restore, so the pending entry just loses its set
        // mark.
        if (c.current[r]->isSet())
            c.pending[r]->setM_value(c.current[r]->getM_value());
        else
            c.pending[r]->setM_isSet(false);
    }
}

void TableSet::clear() {
    for (Column& c : columns_) {
        // Columns without an empty text keep their pending values. The others receive it as a
        // stored value, so a later commit copies it to current.
        if (c.layout.currentOnly || c.layout.emptyText == nullptr) continue;
        for (auto& entry : c.pending) entry->setM_value(c.layout.emptyText);
    }
}

bool TableSet::commit(ReceiverParameter column) {
    Column* c = find(column);
    if (c == nullptr) return false;
    if (c->layout.currentOnly) return true;
    // Unset pending rows are skipped and leave the current value as it is.
    for (size_t r = 0; r < c->pending.size(); ++r)
        if (c->pending[r]->isSet()) c->current[r]->setM_value(c->pending[r]->getM_value());
    return true;
}

ParameterValue* TableSet::entry(ReceiverParameter column, int row, ParameterSet set) {
    // An unset pending entry falls through, so a row without a pending value reads as its current
    // one.
    if (set == PENDING_SET && !isCurrentOnly(column)) {
        ParameterValue* pending = pendingEntry(column, row);
        if (pending != nullptr && pending->isSet()) return pending;
    }
    return currentEntry(column, row);
}

bool TableSet::setPending(ReceiverParameter column, int row, const std::string& text) {
    ParameterValue* target = pendingEntry(column, row);
    if (target == nullptr) return false;
    target->setM_value(text);
    return true;
}
