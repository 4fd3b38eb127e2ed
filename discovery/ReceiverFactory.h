// Builds the receiver object of the right model from a status packet.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "receiver/Receiver.h"

class ReceiverFactory {
public:
    // A new receiver of the model the packet announces, or nullptr for an
    // unknown type byte or a packet cut short of its model's layout.
    // A non-empty address becomes the current RECEIVER_IP; a non-zero status
    // port the current BROADCAST_STATUS_PORT, else the receiver is remote.
    std::unique_ptr<Receiver> Create(const StatusPacket& packet, const std::string& address, int statusPort);

    // The receiver MAC of a status packet as "xx-xx-xx-xx-xx-xx", taken from
    // the first of offsets 48, 34 and 4 that carries the maker's prefix, or
    // "" when none does. Offsets beyond the packet are not read.
    std::string MACFromStatus(const StatusPacket& packet);
};
