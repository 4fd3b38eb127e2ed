#include "families/Legacy.h"

#include "families/StatusFields.h"

namespace {
const StatusField kLegacyFixed[] = {{RECEIVER_MAC, 48, Conv::MAC, 0}};
}

bool LegacyReceiver::setFixedParameters(const StatusPacket& packet) {
    const ModelInfo& m = catalogue::info(model());
    // A mismatch returns before any value is stored.
    if (typeByteOf(packet) != m.typeByte) return false;
    setCurrentParameter(DEVICE_TYPE, std::to_string(m.deviceType), 0);
    setCurrentParameter(RECEIVER_MAC, fixedParamFromStatus(RECEIVER_MAC, packet), 0);
    for (ReceiverParameter p : {DSP_VERSION, DSP_REVISION, RF_FIRMWARE_VERSION}) setCurrentParameter(p, "", 0);
    setCurrentParameter(SIZE_PID_LIST, std::to_string(m.pidListSize), 0);
    return true;
}

std::string LegacyReceiver::fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) {
    return decodeField(kLegacyFixed, p, packet).text();
}
