/*
 * Condenses a receiver's values into one StatusFigures record. The first overload takes any value
 * source and asks it only for parameters the model has; the second feeds it the current values, so
 * both follow the same rules.
 */
#include "receiver/StatusFigures.h"

#include "receiver/Receiver.h"

StatusFigures figuresOf(Receiver& r, const ValueOf& valueOf) {
    auto value = [&](ReceiverParameter p) { return r.hasParameter(p) ? valueOf(p) : StatusValue(); };
    StatusFigures f;
    f.locked = value(SIGNAL_LOCK).asFlag();
    f.dataLocked = value(DATA_LOCK).asFlag();
    // Under lock any non-zero code counts as DVB-S2; without lock the control value decides, and
    // only 2 does.
    f.dvbs2 = f.locked ? value(DVB_SIGNAL_TYPE).asShort() != 0 : value(DVB_SIGNAL_TYPE_CONTROL).asShort() == 2;
    f.errorRate = value(f.dvbs2 ? PER : VBER).asFloat();
    f.hasCn = r.hasParameter(CARRIER_TO_NOISE);
    // Without lock hasCn can still be true while cn keeps its default, so readers need locked as
    // well.
    if (f.hasCn && f.locked) {
        // The receivers report 100 and more for "better than 20 dB".
        const float c = value(CARRIER_TO_NOISE).asFloat();
        if (c >= 100.0f)
            f.cnAbove20 = true;
        else
            f.cn = c;
    }
    f.levelInDbm = r.hasParameter(SIGNAL_STRENGTH_AS_DBM);
    f.level = value(f.levelInDbm ? SIGNAL_STRENGTH_AS_DBM : SIGNAL_STRENGTH_AS_PERCENTAGE).asLong();
    f.lnbFault = value(LNB_FAULT).asFlag();
    // Doubled into a per-second rate: a count of 15 gives 30. The totals below stay unscaled.
    f.uncorrectablesPerS = 2L * value(UNCORRECTABLES).asLong();
    f.ethTxPerS = 2L * value(ETHERNET_TRANSMIT).asLong();
    f.ethRxPerS = 2L * value(ETHERNET_RECEIVE).asLong();
    f.ethDroppedPerS = 2L * value(ETHERNET_PACKET_DROPPED).asLong();
    f.ethTxErrorsPerS = 2L * value(ETHERNET_TRANSMIT_ERROR).asLong();
    f.ethOutTotal = value(TOTAL_ETHERNET_PACKETS_OUT).asUI64();
    f.dvbAcceptedTotal = value(TOTAL_DVB_PACKETS_ACCEPTED).asUI64();
    f.uncorrectableTotal = value(TOTAL_UNCORRECTABLE_TS_PACKETS).asUI64();
    return f;
}

StatusFigures figuresOf(Receiver& r) {
    return figuresOf(r, [&r](ReceiverParameter p) { return StatusValue::of(*r.getParameter(p, CURRENT_SET)); });
}
