#include "families/TovikE.h"

#include <vector>

#include "families/StatusFields.h"

namespace {
const StatusField kTovikEFixed[] = {
    {DSP_VERSION, 33, Conv::HIGH_NIBBLE, 0}, {DSP_REVISION, 33, Conv::LOW_NIBBLE, 0},
    {RECEIVER_MAC, 34, Conv::MAC, 0},        {RF_FIRMWARE_VERSION, 60, Conv::U16, 0},
};
}  // namespace

TovikE::TovikE(const unsigned char* packet) {
    initAttributes();
    setFixedParameters(packet);
    createIndexedParameters();
}

bool TovikE::setFixedParameters(const unsigned char* packet) {
    if (packet[32] != typeIDCode()) return false;
    setCurrentParameter(DEVICE_TYPE, std::to_string(receiverTypeCode()), 0);
    storeIdentification(packet, {RECEIVER_MAC, DSP_VERSION, DSP_REVISION, RF_FIRMWARE_VERSION});
    setCurrentParameter(SIZE_PID_LIST, "16", 0);
    return true;
}

void TovikE::createIndexedParameters() {
    const TableColumn columns[] = {{PID, 16, false, false, "8191"}};
    tables.create(columns, 1);
}

bool TovikE::setIndexedParameter(ReceiverParameter p, int index, std::string value) {
    if (!tables.setPending(p, index, value)) return false;
    setModified(p, true);
    return true;
}

const ParameterValue* TovikE::getIndexedParameter(ReceiverParameter p, int index, ParameterSet set) {
    const ParameterValue* entry = tables.entry(p, index, set);
    return entry != nullptr ? entry : empty();
}

bool TovikE::checkStatusPacket(std::string sender, const unsigned char* packet) {
    return acceptsStatusFrom(sender, packet, typeIDCode(), true);
}

std::string TovikE::fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) {
    return decodeField(kTovikEFixed, p, packet, STATUS_PACKET_SIZE);
}

bool TovikE::pollStatus(unsigned char* buffer, int timeoutMs) {
    return pollStatusPacket(buffer, timeoutMs, kStatusLength, 34, typeIDCode());
}

bool TovikE::connected(int timeoutMs) {
    std::vector<unsigned char> scratch(STATUS_PACKET_SIZE);
    return pollStatus(scratch.data(), timeoutMs);
}

// Status decoding, login, the PID table exchanges and the writers of this
// receiver are not supported by this build yet: they report failure.
bool TovikE::apply(ReceiverParameter) { return false; }
bool TovikE::reset() { return false; }
bool TovikE::readCurrentSettings() { return false; }
bool TovikE::changePassword(char*, unsigned char*) { return false; }
bool TovikE::login(std::string) { return false; }
std::string TovikE::dynamicParamFromStatus(ReceiverParameter, const unsigned char*, int) { return ""; }
