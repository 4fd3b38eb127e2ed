// Seed packets made by the simulator's own encoders: a status packet of
// every model it plays, and the replies it gives to the program's reads.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "fuzz/Fuzz.h"
#include "sim/Exchanges.h"
#include "sim/SimState.h"
#include "sim/Status.h"

inline std::vector<std::string> simModelNames() {
    std::vector<std::string> names;
    std::istringstream in(sim::modelNames());
    for (std::string name; in >> name;) names.push_back(name);
    return names;
}

inline std::vector<Bytes> simStatusPackets() {
    std::vector<Bytes> packets;
    for (const std::string& name : simModelNames()) {
        sim::json state = sim::defaultState(*sim::findModel(name));
        packets.push_back(sim::encodeStatus(state));
        state["signal"]["locked"] = 0;
        state["signal"]["marker"] = 0;
        packets.push_back(sim::encodeStatus(state));
    }
    return packets;
}
