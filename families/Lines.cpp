#include "families/Lines.h"

#include "families/StatusFields.h"

namespace {

// Identification values of each layout.
const StatusField kVelmarFixed[] = {
    {FPGA_VERSION, 4, Conv::U8},          {FPGA_REVISION, 5, Conv::U8},
    {DSP_VERSION, 33, Conv::HIGH_NIBBLE}, {DSP_REVISION, 33, Conv::LOW_NIBBLE},
    {RECEIVER_MAC, 34, Conv::MAC},        {CAM_VERSION, 58, Conv::U8},
    {CAM_REVISION, 59, Conv::HIGH_NIBBLE},
};

const StatusField kTovikMaxFixed[] = {
    {DSP_VERSION, 33, Conv::HIGH_NIBBLE}, {DSP_REVISION, 33, Conv::LOW_NIBBLE},
    {RECEIVER_MAC, 34, Conv::MAC},        {RF_FIRMWARE_VERSION, 58, Conv::U16},
    {CAM_VERSION, 58, Conv::U8},          {FPGA_VERSION, 58, Conv::U8},
    {CAM_REVISION, 59, Conv::HIGH_NIBBLE}, {FPGA_REVISION, 59, Conv::HIGH_NIBBLE},
};

const StatusField kKalvoFixed[] = {
    {CAM_VERSION, 0, Conv::U8},  {CAM_REVISION, 1, Conv::HIGH_NIBBLE}, {FPGA_VERSION, 2, Conv::U8},
    {FPGA_REVISION, 3, Conv::U8}, {RECEIVER_MAC, 4, Conv::MAC},         {DSP_VERSION, 33, Conv::HIGH_NIBBLE},
    {DSP_REVISION, 33, Conv::LOW_NIBBLE},
};

}  // namespace

std::string velmarFixedParam(ReceiverParameter p, const unsigned char* packet) {
    return decodeField(kVelmarFixed, p, packet, STATUS_PACKET_SIZE);
}

std::string VelmarBase::fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) {
    return velmarFixedParam(p, packet);
}

std::string TovikMaxBase::fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) {
    return decodeField(kTovikMaxFixed, p, packet, STATUS_PACKET_SIZE);
}

std::string KalvoBase::fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) {
    return decodeField(kKalvoFixed, p, packet, STATUS_PACKET_SIZE);
}

bool VelmarBase::pollStatus(unsigned char* buffer, int timeoutMs) {
    return pollStatusPacket(buffer, timeoutMs, kStatusLength, 34, typeIDCode());
}

bool TovikMaxBase::pollStatus(unsigned char* buffer, int timeoutMs) {
    return pollStatusPacket(buffer, timeoutMs, kStatusLength, 34, typeIDCode());
}

bool KalvoBase::pollStatus(unsigned char* buffer, int timeoutMs) {
    return pollStatusPacket(buffer, timeoutMs, kStatusLength, 4, typeIDCode());
}

// Status decoding, the RF and network writers and reset are not supported by
// this build yet: decoders carry nothing, writers report failure.
std::string VelmarBase::dynamicParamFromStatus(ReceiverParameter, const unsigned char*, int) { return ""; }
std::string TovikMaxBase::dynamicParamFromStatus(ReceiverParameter, const unsigned char*, int) { return ""; }
std::string KalvoBase::dynamicParamFromStatus(ReceiverParameter, const unsigned char*, int) { return ""; }
bool VelmarBase::reset() { return false; }
bool TovikMaxBase::reset() { return false; }
bool KalvoBase::reset() { return false; }
bool VelmarBase::applyNetworkConfig() { return false; }
bool TovikMaxBase::applyNetworkConfig() { return false; }
bool KalvoBase::applyNetworkConfig() { return false; }
bool VelmarBase::applyRFConfig() { return false; }
bool TovikMaxBase::applyRFConfig() { return false; }
bool KalvoBase::applyRFConfig() { return false; }
