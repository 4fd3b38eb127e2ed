/*
 * Holds a receiver's settings in current and pending value holders, steered by one attribute word
 * per parameter. The words must be stored and the holders created first, as
 * loadCatalogueAttributes does; until then lookups end at the shared empty holder. Edits go to the
 * pending holder and set a modified mark, while values decoded from status packets go to the
 * current holder and leave the marks alone. Table rows and packet layouts belong to the derived
 * models, reached here through virtual calls.
 */
#include "receiver/Receiver.h"

#include "link/Bytes.h"

#include <algorithm>
#include <cstring>

#include "receiver/DisplayTexts.h"

Receiver::Receiver() = default;

// Owners disconnect before deleting; closing here as well means a receiver
// dropped on any path never leaks its descriptors.
Receiver::~Receiver() {
    closeSockets();
    // A plain memset could be dropped as a dead store, since the object ends here; explicit_bzero
    // is not optimised away.
    explicit_bzero(&m_sec, sizeof m_sec);
}

std::unique_ptr<ParameterValue> Receiver::makeHolder(ReceiverParameter p, uint16_t word) {
    if (word & attr::ENUMERATED) return std::make_unique<EnumeratedReceiverParameter>(p);
    return std::make_unique<ParameterValue>();
}

void Receiver::initAttributes() {
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        auto p = static_cast<ReceiverParameter>(i);
        uint16_t word = attributes[i];
        // Both holders go before the PRESENT test, so loading another model's words also drops
        // holders the new model lacks. Pointers handed out earlier by getParameter dangle after
        // this.
        currentValues[i].reset();
        pendingValues[i].reset();
        if (!(word & attr::PRESENT)) continue;
        // A read-only parameter ends with a current holder alone, a writeable one with both.
        // Callers therefore test the holder as well as the bit.
        if (word & (attr::READABLE | attr::WRITEABLE)) currentValues[i] = makeHolder(p, word);
        if (word & attr::WRITEABLE) {
            pendingValues[i] = makeHolder(p, word);
            modified[i] = 0;
        }
    }
}

bool Receiver::login(std::string) { return true; }

bool Receiver::parameterReadable(ReceiverParameter p) { return bit(p, attr::READABLE); }
bool Receiver::parameterWriteable(ReceiverParameter p) { return bit(p, attr::WRITEABLE); }
bool Receiver::parameterIsIndexed(ReceiverParameter p) { return bit(p, attr::INDEXED); }
bool Receiver::parameterIsIdentifier(ReceiverParameter p) { return bit(p, attr::IDENTIFIER); }
bool Receiver::parameterIsDefinition(ReceiverParameter p) { return bit(p, attr::DEFINITION); }
bool Receiver::parameterIsStatus(ReceiverParameter p) { return bit(p, attr::STATUS); }
bool Receiver::parameterIsConfig(ReceiverParameter p) { return bit(p, attr::CONFIG); }
bool Receiver::parameterIsEnumerated(ReceiverParameter p) { return bit(p, attr::ENUMERATED); }

bool Receiver::setParameter(ReceiverParameter p, std::string value) {
    // hasParameter comes first because it also rejects ids out of range, which must not reach the
    // array index.
    if (!hasParameter(p) || !parameterWriteable(p) || !pendingValues[p]) return false;
    pendingValues[p]->setM_value(value);
    // The mark is set even when the value equals the current one; writeGroup sends on the mark and
    // compares nothing.
    modified[p] = 1;
    return true;
}

const ParameterValue* Receiver::getParameter(ReceiverParameter p, ParameterSet set) {
    if (!hasParameter(p)) return &emptyValue;
    // PID_COUNT is derived from the PID table, so it is recounted at each read. The recount reads
    // other parameters only and so does not recurse.
    if (p == PID_COUNT) countParameter(PID_COUNT);
    // A pending holder that is not set falls through to the current value, so a PENDING_SET read
    // means "what would hold after a write".
    if (set == PENDING_SET && parameterWriteable(p) && pendingValues[p] && pendingValues[p]->isSet())
        return pendingValues[p].get();
    if (currentValues[p]) return currentValues[p].get();
    return &emptyValue;
}

const ParameterValue* Receiver::getDblIndexedParameter(ReceiverParameter, int, int, ParameterSet) {
    return &emptyValue;
}

bool Receiver::setCurrentParameter(ReceiverParameter p, std::string value, int) {
    if (!hasParameter(p) || !currentValues[p]) return false;
    currentValues[p]->setM_value(value);
    return true;
}

bool Receiver::cancelParameter(ReceiverParameter p) {
    if (!hasParameter(p) || !parameterWriteable(p) || !pendingValues[p]) return false;
    pendingValues[p]->setM_value(currentValues[p] ? currentValues[p]->getM_value() : std::string());
    modified[p] = 0;
    return true;
}

void Receiver::cancel() {
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        auto p = static_cast<ReceiverParameter>(i);
        if (!hasParameter(p) || !parameterWriteable(p) || !pendingValues[i]) continue;
        // With no current value to copy, the pending holder is marked unset, and pending reads
        // fall back to the current holder again.
        if (currentValues[i] && currentValues[i]->isSet())
            pendingValues[i]->setM_value(currentValues[i]->getM_value());
        else
            pendingValues[i]->setM_isSet(false);
        modified[i] = 0;
    }
    cancelIndexedParameters();
}

void Receiver::clear() {
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        auto p = static_cast<ReceiverParameter>(i);
        if (!hasParameter(p) || !parameterWriteable(p) || !pendingValues[i]) continue;
        // Only the pending side is zeroed. The marks make the next group write send the zeros;
        // cancel() still brings the current values back.
        pendingValues[i]->setM_value("0");
        modified[i] = 1;
    }
    clearIndexedParameters();
}

bool Receiver::factoryReset() { return false; }
bool Receiver::readStreamInfo() { return false; }
bool Receiver::pollStatus(unsigned char*, int) { return false; }

std::string Receiver::enumToString(ReceiverParameter e, int code) {
    if (!valid(e)) return std::string();
    // ALL_PARAMETERS is exempt from the PRESENT test but not from the range test above.
    if (e != ALL_PARAMETERS && !hasParameter(e)) return std::string();
    bool highVoltage = false;
    if (e == POLARITY_SWITCHING_VOLTAGE && hasParameter(HI_VOLTAGE_SWITCH))
        highVoltage = getParameter(HI_VOLTAGE_SWITCH, CURRENT_SET)->asFlag();
    return display::text(e, code, highVoltage);
}

int Receiver::stringToEnum(ReceiverParameter e, std::string text) {
    if (!valid(e)) return -1;
    if (e != ALL_PARAMETERS && !hasParameter(e)) return -1;
    bool highVoltage = false;
    if (hasParameter(HI_VOLTAGE_SWITCH)) highVoltage = getParameter(HI_VOLTAGE_SWITCH, CURRENT_SET)->asFlag();
    return display::code(e, text, highVoltage);
}

bool Receiver::acceptStatus(std::string sender, const StatusPacket& packet) {
    if (!checkStatusPacket(sender, packet)) return false;
    const size_t n = std::min(packet.length(), statusPacket.size());
    // The rest of the buffer is zeroed so that no bytes of a longer, earlier packet remain behind
    // a shorter one.
    statusPacket.fill(0);
    std::memcpy(statusPacket.data(), packet.data(), n);
    statusLength = static_cast<int>(n);
    return true;
}

bool Receiver::matches(ReceiverParameter p, std::string value, ParameterSet set) {
    if (!hasParameter(p)) return false;
    const ParameterValue* holder = nullptr;
    // Unlike getParameter, a pending comparison does not fall back to the current value.
    if (set == PENDING_SET)
        holder = pendingValues[p].get();  // no pending holder: no match
    else
        holder = currentValues[p].get();
    return holder != nullptr && holder->asString() == value;
}

void Receiver::countParameter(ReceiverParameter p) {
    if (p != PID_COUNT) return;
    int size = getParameter(SIZE_PID_LIST, CURRENT_SET)->asShort();
    int count = 0;
    // Entries equal to 8191 are left out: a list of size 4 holding 100, 8191, 101, 8191 counts as
    // 2.
    for (int i = 0; i < size; ++i)
        if (getIndexedParameter(PID, i, CURRENT_SET)->asLong() != 8191) ++count;
    if (hasParameter(PID_COUNT) && currentValues[PID_COUNT])
        currentValues[PID_COUNT]->setM_value(std::to_string(count));
}

bool Receiver::updateStatus() {
    const StatusPacket packet = lastStatus();
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        auto p = static_cast<ReceiverParameter>(i);
        if (!hasParameter(p)) continue;
        std::string text = dynamicParamFromStatus(p, packet, 0);
        // An empty text leaves the stored value as it was, so a parameter the decoder yields
        // nothing for keeps its last reading.
        if (!text.empty()) setCurrentParameter(p, text, 0);
    }
    if (hasParameter(CA_PROGRAM_STATUS)) {
        // Read after the loop above, so that a list size decoded from this same packet already
        // sets the number of rows.
        int size = getParameter(SIZE_CA_PROGRAM_LIST, CURRENT_SET)->asShort();
        for (int j = 0; j < size; ++j)
            setIndexedParameter(CA_PROGRAM_STATUS, j, dynamicParamFromStatus(CA_PROGRAM_STATUS, packet, j));
    }
    return true;
}

void Receiver::loadCatalogueAttributes(ModelClass model) {
    catalogueModel_ = &catalogue::info(model);
    clearAttributes();
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        auto p = static_cast<ReceiverParameter>(i);
        setAttribute(p, catalogue::attributeWord(model, p));
    }
    // The qualified name picks the base body. A plain call would dispatch to the model's override,
    // which may be the very caller of this method, and recurse.
    Receiver::initAttributes();
}

uint8_t Receiver::typeByteOf(const StatusPacket& packet) {
    return packet.u8(32);
}

bool Receiver::acceptsStatusFrom(const std::string& sender, const StatusPacket& packet, int typeByte,
                                 bool pendingAddressToo) {
    bool fromAddress = sender == getParameter(RECEIVER_IP, CURRENT_SET)->asString() ||
                       (pendingAddressToo && sender == getParameter(RECEIVER_IP, PENDING_SET)->asString());
    // Address and type are settled before the model decodes the MAC, so a packet of another type
    // is not read with this model's layout.
    if (!fromAddress || typeByteOf(packet) != typeByte) return false;
    return getParameter(RECEIVER_MAC, CURRENT_SET)->asString() == fixedParamFromStatus(RECEIVER_MAC, packet);
}

void Receiver::storeIdentification(const StatusPacket& packet, std::initializer_list<ReceiverParameter> parameters) {
    // Unlike updateStatus, this stores an empty decoded text too.
    for (ReceiverParameter p : parameters)
        if (hasParameter(p)) setCurrentParameter(p, fixedParamFromStatus(p, packet), 0);
}
