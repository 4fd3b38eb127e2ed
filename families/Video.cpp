#include "families/Video.h"

#include <vector>

#include "families/Lines.h"

namespace {
pstruct velmarHSecurity;
pstruct velmarHQSecurity;
}  // namespace

pstruct* VelmarH::security() { return &velmarHSecurity; }
pstruct* VelmarHQ::security() { return &velmarHQSecurity; }

VideoReceiver::VideoReceiver(ModelClass model, const unsigned char* packet) : model_(model) {
    initAttributes();
    setFixedParameters(packet);
    createIndexedParameters();
}

bool VideoReceiver::setFixedParameters(const unsigned char* packet) {
    if (packet[32] != typeIDCode()) return false;
    setCurrentParameter(DEVICE_TYPE, std::to_string(receiverTypeCode()), 0);
    storeIdentification(packet, {RECEIVER_MAC, DSP_VERSION, DSP_REVISION, FPGA_VERSION, FPGA_REVISION});
    setCurrentParameter(SIZE_VPROGRAM_LIST, "12", 0);
    setCurrentParameter(SIZE_PROGRAM_GUIDE, "300", 0);
    setCurrentParameter(SIZE_AUDIO_PID_LIST, "16", 0);
    return true;
}

bool VideoReceiver::checkStatusPacket(std::string sender, const unsigned char* packet) {
    return acceptsStatusFrom(sender, packet, typeIDCode(), true);
}

std::string VideoReceiver::fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) {
    return velmarFixedParam(p, packet);
}

bool VideoReceiver::pollStatus(unsigned char* buffer, int timeoutMs) {
    return pollStatusPacket(buffer, timeoutMs, kStatusLength, 34, typeIDCode());
}

bool VideoReceiver::connected(int timeoutMs) {
    std::vector<unsigned char> scratch(STATUS_PACKET_SIZE);
    return pollStatus(scratch.data(), timeoutMs);
}

// The video program tables, status decoding, login and writers of these
// receivers are not supported by this build yet: they report failure.
bool VideoReceiver::setIndexedParameter(ReceiverParameter, int, std::string) { return false; }
const ParameterValue* VideoReceiver::getIndexedParameter(ReceiverParameter, int, ParameterSet) { return empty(); }
bool VideoReceiver::apply(ReceiverParameter) { return false; }
bool VideoReceiver::reset() { return false; }
bool VideoReceiver::readCurrentSettings() { return false; }
bool VideoReceiver::changePassword(char*, unsigned char*) { return false; }
bool VideoReceiver::login(std::string) { return false; }
std::string VideoReceiver::dynamicParamFromStatus(ReceiverParameter, const unsigned char*, int) { return ""; }
