#include "families/ModelOverrides.h"

#include <map>

namespace {

// The rows. Schema: model, status fields (read before the line's rows),
// exchanges of its own (the one it replaces, its own), calibration of the
// signal percentage.
const std::vector<ModelOverride> kOverrides = {
    {ModelClass::TovikEMax, {}, {}, PercentCalibration{30.0, 1.25, 8.0, 12.0}},
};

// The three word codecs leave the switch and take the 2 at the end. validate uses this width to
// find where a field stops, so a new codec of another size needs a case here.
size_t bytesOf(FieldCodec codec) {
    switch (codec) {
    case FieldCodec::Address:
    case FieldCodec::Destination: return 4;
    case FieldCodec::Key: return 8;
    case FieldCodec::Word:
    case FieldCodec::Enumerated:
    case FieldCodec::Tenths: break;
    }
    return 2;
}

// The bits a field takes in each of its bytes (a word's mask, else all).
uint8_t bitsAt(const FieldRow& f, size_t byte) {
    const bool word = f.codec == FieldCodec::Word || f.codec == FieldCodec::Enumerated || f.codec == FieldCodec::Tenths;
    if (!word) return 0xFF;
    // The mask is split high byte first. A mask of 0x1FFF gives 0x1F for byte 0 and 0xFF for byte
    // 1, so a second row with mask 0xE000 can share the word without counting as a clash.
    return static_cast<uint8_t>(byte == 0 ? f.mask >> 8 : f.mask & 0xFF);
}

// Bytes a status field reads.
size_t bytesOf(Conv conv) {
    switch (conv) {
    case Conv::U16:
    case Conv::S16:
    case Conv::NONZERO16:
    case Conv::NEGATIVE16:
    case Conv::TENTHS16: return 2;
    case Conv::MAC: return 6;
    case Conv::ADDRESS: return 4;
    case Conv::TOTAL: return 8;
    case Conv::U8:
    case Conv::HIGH_NIBBLE:
    case Conv::LOW_NIBBLE:
    case Conv::BITS: break;
    }
    return 1;
}

}  // namespace

const std::vector<ModelOverride>& modelOverrides() { return kOverrides; }

// Returns a pointer into the constant table, so it stays valid and must not be freed. The first
// matching row wins; a second row for the same model would never be reached.
const ModelOverride* overrideOf(const ModelInfo* model) {
    if (model == nullptr) return nullptr;
    for (const ModelOverride& o : kOverrides)
        if (o.model == model->model) return &o;
    return nullptr;
}

const Exchange& exchangeFor(const ModelInfo* model, const Exchange& standard) {
    // Rows are matched by the address of the exchange, not by its content. `standard` must
    // therefore be the very object that replaces() returns; a copy would not match and the model
    // would silently get the standard exchange.
    if (const ModelOverride* o = overrideOf(model))
        for (const ExchangeOverride& e : o->exchanges)
            if (&e.replaces() == &standard) return e.with();
    return standard;
}

StatusValue overriddenField(const ModelInfo* model, ReceiverParameter p, const StatusPacket& packet) {
    const ModelOverride* o = overrideOf(model);
    if (o == nullptr || o->status.empty()) return StatusValue(std::string());
    return decodeField(o->status.data(), o->status.size(), p, packet);
}

namespace exchange {

// Turns each row of each field into a byte range, then tests that range against the write, the
// reply and the bits already claimed. Reads and writes share one offset per field, so a writable
// field has to fit both.
std::string validate(const Exchange& e, int tableRows) {
    std::string problems;
    // The write's payload: after the operation word, before the two bytes
    // the random bits of the signature take.
    const size_t writeStart = e.writeOperation >= 0 ? 2 : 0;
    // With a writeSize of 70 the end is 68, so a two-byte field may start at 66 at the latest.
    const size_t writeEnd = e.writeSize >= 2 ? static_cast<size_t>(e.writeSize) - 2 : 0;
    std::map<size_t, std::pair<uint8_t, ReceiverParameter>> taken;  // byte -> bits, by whom
    for (const FieldRow& f : e.fields) {
        const std::string name = parameterName(f.p) != nullptr ? parameterName(f.p) : "?";
        // A field without stride is a single value. A field's own row count goes before tableRows,
        // and a tableRows of 0 skips strided fields that give no count.
        const int rows = f.stride == 0 ? 1 : f.rows != 0 ? f.rows : tableRows;
        for (int row = 0; row < rows; ++row) {
            // For example, offset 2 with stride 2 puts row 5 at byte 12, and a word there ends at
            // 14.
            const size_t at = f.offset + f.stride * static_cast<size_t>(row);
            const size_t end = at + bytesOf(f.codec);
            const std::string where = name + (f.stride != 0 ? " row " + std::to_string(row) : "") + " at " +
                                      std::to_string(at);
            if (!f.readOnly && e.writeSize > 0 && (at < writeStart || end > writeEnd))
                problems += where + ": outside the write's fields (" + std::to_string(writeStart) + " to " +
                            std::to_string(writeEnd) + "; the last two bytes carry the signature's random bits)\n";
            if (e.replySize > 0 && end > static_cast<size_t>(e.replySize))
                problems += where + ": past the reply's " + std::to_string(e.replySize) + " bytes\n";
            for (size_t b = at; b < end; ++b) {
                const uint8_t bits = bitsAt(f, b - at);
                // The first access to a byte creates its entry with no bits taken, so the first
                // field never clashes. Only the latest claimant is remembered, and that is the one
                // a message names.
                auto& [used, by] = taken[b];
                if ((used & bits) != 0)
                    problems += where + ": shares bits of byte " + std::to_string(b) + " with " +
                                parameterName(by) + "\n";
                used |= bits;
                by = f.p;
            }
            // Keeps a badly wrong table from producing endless text. The returned list may then be
            // incomplete, so mend what it names and run the check again.
            if (row > 0 && problems.size() > 4000) return problems;
        }
    }
    return problems;
}

}  // namespace exchange

std::string validateModelRows() {
    std::string problems;
    // Every standard exchange, with the table size of the models using it.
    for (const exchange::Registered& r : exchange::registry()) {
        const std::string p = exchange::validate(r.exchange(), r.tableRows);
        if (!p.empty()) problems += std::string(r.name) + ":\n" + p;
    }
    for (const ModelOverride& o : kOverrides) {
        const ModelInfo& m = catalogue::info(o.model);
        const std::string model = m.name;
        for (const StatusField& f : o.status) {
            if (catalogue::attributeWord(o.model, f.p) == 0)
                problems += model + ": status row " + parameterName(f.p) + " is no parameter of the model\n";
            if (f.offset + static_cast<int>(bytesOf(f.conv)) > catalogue::layoutLength(m))
                problems += model + ": status row " + parameterName(f.p) + " lies past the model's status packet\n";
        }
        for (const ExchangeOverride& x : o.exchanges) {
            const Exchange& own = x.with();
            const std::string p = exchange::validate(own, m.pidListSize > 0 ? m.pidListSize : 16);
            if (!p.empty()) problems += model + "'s own exchange:\n" + p;
            for (const FieldRow& f : own.fields)
                if (catalogue::attributeWord(o.model, f.p) == 0)
                    problems += model + ": exchange row " + parameterName(f.p) + " is no parameter of the model\n";
            if (own.port != x.replaces().port)
                problems += model + ": its own exchange goes to another port than the one it replaces\n";
        }
    }
    return problems;
}
