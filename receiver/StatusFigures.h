// The figures a receiver's status shows, derived once for the reports and
// the fleet monitor alike: lock, DVB-S or DVB-S2, the error rate of the
// mode, C/N, signal level and the per-second traffic rates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "receiver/StatusValue.h"
#include "receiver/ReceiverParameter.h"

class Receiver;

struct StatusFigures {
    bool locked = false;
    bool dataLocked = false;
    bool dvbs2 = false;             // DVB-S2 when locked, else as configured
    float errorRate = 0;            // packet error rate (DVB-S2), Viterbi bit error rate (DVB-S)
    bool hasCn = false;             // the line reports C/N
    std::optional<float> cn;        // C/N in dB while locked, unless better than 20 dB
    bool cnAbove20 = false;         // locked, and better than 20 dB
    bool levelInDbm = true;         // else percent
    long level = 0;
    bool lnbFault = false;
    // The counters cover one status interval of half a second.
    long uncorrectablesPerS = 0;
    long ethTxPerS = 0, ethRxPerS = 0, ethDroppedPerS = 0, ethTxErrorsPerS = 0;
    uint64_t ethOutTotal = 0, dvbAcceptedTotal = 0, uncorrectableTotal = 0;
};

// The figures of `r`, each parameter's value given by `value` (which is only
// asked for parameters the model has).
using ValueOf = std::function<StatusValue(ReceiverParameter)>;
StatusFigures figuresOf(Receiver& r, const ValueOf& value);

// The figures of the receiver's current values.
StatusFigures figuresOf(Receiver& r);
