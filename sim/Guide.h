// The simulated receiver's program guide: service description sections
// (table 0x42) built from a list of services, or taken as given.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/SimState.h"

namespace sim {

// The sections served to the program-name walk: the scenario's raw sections
// (hex texts; malformed ones are left out) when it gives any, else sections
// encoded from its services ({number, provider, name, free_ca}), as many as
// needed to keep each within 1024 bytes.
std::vector<std::vector<uint8_t>> guideSections(const json& guide);

// CRC-32 of MPEG-2 sections (polynomial 0x04C11DB7, initial value all ones).
uint32_t crc32Mpeg(const uint8_t* data, size_t length);

}  // namespace sim
