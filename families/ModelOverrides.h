// What a model does differently from its line, as rows: status fields at
// other places, table exchanges of its own, calibrations. One table keyed by
// model; a variant of an existing model is a row here (and in the
// catalogue), not code. The validators check these rows and every exchange
// against the rules the receivers impose.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "families/Exchange.h"
#include "families/StatusFields.h"
#include "receiver/Catalogue.h"

// The Tovik Max line's signal percentage, calibrated further for a model:
// above `above` percent scaled by `factor` (at most 100), and below
// `weakBelow` with the lock indicator set, `weakLocked`.
struct PercentCalibration {
    double above, factor, weakBelow, weakLocked;
};

// An exchange of the model's own in place of the one its platform uses.
struct ExchangeOverride {
    const Exchange& (*replaces)();
    const Exchange& (*with)();
};

struct ModelOverride {
    ModelClass model;
    // Status fields read before the line's rows (a field the model carries
    // elsewhere, or in another form).
    std::vector<StatusField> status;
    std::vector<ExchangeOverride> exchanges;
    std::optional<PercentCalibration> percent;
};

// The rows of `model`, or null when it has none.
const ModelOverride* overrideOf(const ModelInfo* model);
const std::vector<ModelOverride>& modelOverrides();

// The exchange `model` uses where its platform uses `standard`.
const Exchange& exchangeFor(const ModelInfo* model, const Exchange& standard);

// The value of `p` from the model's status rows ("" when it has none for `p`).
StatusValue overriddenField(const ModelInfo* model, ReceiverParameter p, const StatusPacket& packet);

namespace exchange {

// What is wrong with an exchange's rows ("" when nothing): a written field
// outside the write (past the operation word, before the 16 random bits
// that sign the payload's last two bytes), a field outside the reply, two
// rows sharing bits. `tableRows` is the size of a table whose rows are not
// given.
std::string validate(const Exchange& e, int tableRows);

}  // namespace exchange

// Every exchange of every model and every override row: the exchanges as
// above, and each row's parameters present in its model. "" when all are sound.
std::string validateModelRows();
