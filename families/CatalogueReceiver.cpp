#include "families/CatalogueReceiver.h"

#include <vector>

bool CatalogueReceiver::connected(int timeoutMs) {
    std::vector<unsigned char> scratch(STATUS_PACKET_SIZE);
    return pollStatus(scratch.data(), timeoutMs);
}

bool CatalogueReceiver::pollStatus(unsigned char* buffer, int timeoutMs) {
    const ModelInfo& m = catalogue::info(model_);
    if (m.configPorts == 0 || m.statusLength == 0) return false;  // nothing is ever sent to it
    return pollStatusPacket(buffer, timeoutMs, m.statusLength, m.macOffset, m.typeByte);
}

bool CatalogueReceiver::checkStatusPacket(std::string sender, const StatusPacket& packet) {
    // A model without configuration ports never changes its address here.
    const ModelInfo& m = catalogue::info(model_);
    return acceptsStatusFrom(sender, packet, m.typeByte, m.configPorts != 0);
}
