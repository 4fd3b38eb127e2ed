/*
 * Implements what the platforms share: configuration ports, status packet acceptance, fixed
 * identification values and access to the indexed tables. A line model's constructor loads its
 * attributes, then calls setFixedParameters and createIndexedParameters, so the tables exist
 * before a value is set. Values set by the caller go to the pending set and mark their column as
 * modified; the writers later look for these marks to decide what to send.
 */
#include "families/PlatformBase.h"

#include <vector>

PlatformBase::PlatformBase(int pidRows, Line line, bool cipherSupport, StatusShape status)
    : pidRows_(pidRows), cipherSupport_(cipherSupport), status_(status) {
    for (int i = 0; i < catalogue::CONFIG_PORT_COUNT; ++i)
        ports[static_cast<size_t>(i)] = static_cast<uint16_t>(catalogue::configPort(line, i));
}

int PlatformBase::configPort(int index) {
    // An index outside the port table gives 0 instead of reading past the array.
    if (index < 0 || index >= catalogue::CONFIG_PORT_COUNT) return 0;
    return ports[static_cast<size_t>(index)];
}

// A successful status poll is the whole test; the packet itself is thrown away.
bool PlatformBase::connected(int timeoutMs) {
    std::vector<unsigned char> scratch(STATUS_PACKET_SIZE);
    return pollStatus(scratch.data(), timeoutMs);
}

bool PlatformBase::pollStatus(unsigned char* buffer, int timeoutMs) {
    return pollStatusPacket(buffer, timeoutMs, status_.length, status_.macOffset, typeIDCode());
}

bool PlatformBase::checkStatusPacket(std::string sender, const StatusPacket& packet) {
    return acceptsStatusFrom(sender, packet, typeIDCode(), true);
}

bool PlatformBase::setFixedParameters(const StatusPacket& packet) {
    // A packet with another type byte is refused before any value is stored, so a mismatch leaves
    // the parameters as they were.
    if (typeByteOf(packet) != typeIDCode()) return false;
    setCurrentParameter(DEVICE_TYPE, std::to_string(receiverTypeCode()), 0);
    storeIdentification(packet, {RECEIVER_MAC, DSP_VERSION, DSP_REVISION, RF_FIRMWARE_VERSION, FPGA_VERSION,
                                 FPGA_REVISION, CAM_VERSION, CAM_REVISION});
    setCurrentParameter(SIZE_PID_LIST, std::to_string(pidRows_), 0);
    // These sizes, and the 64 below, repeat the row counts given in createIndexedParameters;
    // change both places together. Only the PID list follows pidRows_.
    for (ReceiverParameter p : {SIZE_IP_REMAP_LIST, SIZE_CA_PROGRAM_LIST, SIZE_DESTINATION_LIST, SIZE_MINI_PAT_LIST})
        setCurrentParameter(p, "16", 0);
    setCurrentParameter(SIZE_FIXED_KEY_LIST, "64", 0);
    for (ReceiverParameter p :
         {MPE, CODE_DOWNLOAD, NETWORK_CODE_DOWNLOAD, FACTORY_RESET, AUTO_SYMBOL_RATE, AUTO_DVBS_TYPE})
        setCurrentParameter(p, "Supported", 0);
    return true;
}

void PlatformBase::createIndexedParameters() {
    const TableColumn columns[] = {
        {PID, pidRows_, false, false, "8191"},
        {RAW_FORWARD_FLAG, pidRows_, false, true, "0"},
        {DESTINATION_MASK, pidRows_, false, false, "0"},
        {PID_DESTINATION_IP, 16, false, false, "0.0.0.0"},
        {PID_DESTINATION_PORT, 16, false, false, "0"},
        {PROGRAM_NUMBER, 16, false, false, "0"},
        {PMT_PID, 16, false, false, "0"},
        {CA_PROGRAM_NUMBER, 16, false, false, "0"},
        {CA_PROGRAM_STATUS, 16, true, true, nullptr},
        {FIXED_KEY_PID, 64, false, false, "8191"},
        {FIXED_KEY_SIGN, 64, false, true, "0"},
        {FIXED_KEY, 64, false, false, "0000000000000000"},
        {ORIGINAL_IP, 16, false, false, "0.0.0.0"},
        {NEW_IP, 16, false, false, "0.0.0.0"},
        {IP_REMAP_MASK, 16, false, false, "0.0.0.0"},
        {IP_REMAP_TTL, 16, false, false, "0"},
        {IP_REMAP_ACTION, 16, false, true, "No Action"},
    };
    tables.create(columns, sizeof columns / sizeof columns[0]);
}

bool PlatformBase::setIndexedParameter(ReceiverParameter p, int index, std::string value) {
    // A column the model does not have holds nothing, like a parameter.
    if (!hasParameter(p) || !tables.setPending(p, index, value)) return false;
    // A current-only column is not marked, so setting it here cannot cause a write.
    if (!tables.isCurrentOnly(p)) setModified(p, true);
    return true;
}

const ParameterValue* PlatformBase::getIndexedParameter(ReceiverParameter p, int index, ParameterSet set) {
    // An absent column, or an entry the tables do not give, yields the shared empty value instead
    // of null. Callers such as encodeForwarding dereference the result without a check.
    const ParameterValue* entry = hasParameter(p) ? tables.entry(p, index, set) : nullptr;
    return entry != nullptr ? entry : empty();
}

void PlatformBase::cancelIndexedParameters() { tables.cancel(); }

void PlatformBase::clearIndexedParameters() { tables.clear(); }

