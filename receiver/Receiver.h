// The abstract receiver: per-parameter attribute words, current and pending
// value holders and modified marks, the last status packet, the sockets, and
// the operations every model supplies.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "receiver/ParameterValue.h"
#include "receiver/ReceiverParameter.h"

// Size of a status packet buffer (one Ethernet frame's worth of UDP data).
constexpr int STATUS_PACKET_SIZE = 1500;

class Receiver {
public:
    Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Virtual operations, in slot order.
    virtual ~Receiver();
    virtual bool connected(int timeoutMs) = 0;
    virtual bool login(std::string password);
    virtual bool parameterReadable(ReceiverParameter p);
    virtual bool parameterWriteable(ReceiverParameter p);
    virtual bool parameterIsIndexed(ReceiverParameter p);
    virtual bool parameterIsIdentifier(ReceiverParameter p);
    virtual bool parameterIsDefinition(ReceiverParameter p);
    virtual bool parameterIsStatus(ReceiverParameter p);
    virtual bool parameterIsConfig(ReceiverParameter p);
    virtual bool parameterIsEnumerated(ReceiverParameter p);
    virtual bool setParameter(ReceiverParameter p, std::string value);
    virtual bool setIndexedParameter(ReceiverParameter p, int index, std::string value) = 0;
    virtual const ParameterValue* getParameter(ReceiverParameter p, ParameterSet set);
    virtual const ParameterValue* getIndexedParameter(ReceiverParameter p, int index, ParameterSet set) = 0;
    virtual const ParameterValue* getDblIndexedParameter(ReceiverParameter p, int i, int j, ParameterSet set);
    virtual bool apply(ReceiverParameter p) = 0;
    virtual void cancel();
    virtual bool cancelParameter(ReceiverParameter p);
    virtual void clear();
    virtual bool reset() = 0;
    virtual bool factoryReset();
    virtual std::string enumToString(ReceiverParameter enumeration, int code);
    virtual int stringToEnum(ReceiverParameter enumeration, std::string text);
    virtual bool getStatus();
    virtual bool acceptStatus(std::string sender, const unsigned char* packet);
    virtual bool readCurrentSettings() = 0;
    virtual bool readStreamInfo();
    virtual bool matches(ReceiverParameter p, std::string value, ParameterSet set);
    virtual bool changePassword(char* newPassword, unsigned char* reply) = 0;
    virtual bool pollStatus(unsigned char* buffer, int timeoutMs);
    virtual bool setCurrentParameter(ReceiverParameter p, std::string value, int unused);
    virtual void initAttributes() = 0;
    virtual bool setFixedParameters(const unsigned char* packet) = 0;
    virtual void createIndexedParameters() = 0;
    virtual void cancelIndexedParameters() = 0;
    virtual void clearIndexedParameters() = 0;
    virtual bool checkStatusPacket(std::string sender, const unsigned char* packet) = 0;
    virtual std::string fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) = 0;
    virtual std::string dynamicParamFromStatus(ReceiverParameter p, const unsigned char* packet, int index) = 0;
    virtual int numConfigPorts() = 0;
    virtual int configPort(int index) = 0;

    // Non-virtual operations.
    bool updateStatus();
    void countParameter(ReceiverParameter p);
    bool hasParameter(ReceiverParameter p) const { return bit(p, attr::PRESENT); }
    void setRemote() { remote = true; }
    bool isRemote() const { return remote; }
    bool isModified(ReceiverParameter p) const { return valid(p) && modified[p] != 0; }
    uint16_t attributeWord(ReceiverParameter p) const { return valid(p) ? attributes[p] : 0; }
    const unsigned char* lastStatusPacket() const { return statusPacket.data(); }

    // The holder handed out wherever a parameter or table entry is missing.
    const ParameterValue* empty() const { return &emptyValue; }

protected:
    static bool valid(int p) { return p >= 0 && p < MAX_RECEIVER_PARAM; }
    bool bit(ReceiverParameter p, uint16_t mask) const { return valid(p) && (attributes[p] & mask) != 0; }

    // Stores a model's words: every word zero, then the given (parameter, word)
    // pairs. Models call this from their initAttributes, before the base body.
    void setAttribute(ReceiverParameter p, uint16_t word) {
        if (valid(p)) attributes[p] = word;
    }
    void clearAttributes() { attributes.fill(0); }

    // Marks a parameter's table as holding pending rows (or not).
    void setModified(ReceiverParameter p, bool on) {
        if (valid(p)) modified[p] = on ? 1 : 0;
    }

    ParameterValue* currentHolder(ReceiverParameter p) { return valid(p) ? currentValues[p].get() : nullptr; }
    ParameterValue* pendingHolder(ReceiverParameter p) { return valid(p) ? pendingValues[p].get() : nullptr; }

    // Makes a holder of the right kind for parameter `p` under word `word`.
    static std::unique_ptr<ParameterValue> makeHolder(ReceiverParameter p, uint16_t word);

    std::array<uint16_t, MAX_RECEIVER_PARAM> attributes{};
    std::array<std::unique_ptr<ParameterValue>, MAX_RECEIVER_PARAM> pendingValues;
    std::array<std::unique_ptr<ParameterValue>, MAX_RECEIVER_PARAM> currentValues;
    std::array<unsigned char, MAX_RECEIVER_PARAM> modified{};
    std::array<unsigned char, STATUS_PACKET_SIZE> statusPacket{};
    int statusSocket = -1;
    int* configSockets = nullptr;
    bool remote = false;
    ParameterValue emptyValue;
};
