// The abstract receiver: per-parameter attribute words, current and pending
// value holders and modified marks, the last status packet, the sockets, and
// the operations every model supplies.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include <vector>

#include "link/Bytes.h"
#include "link/Security.h"
#include "receiver/Catalogue.h"
#include "receiver/ParameterValue.h"
#include "receiver/ReceiverParameter.h"
#include "receiver/StatusValue.h"

// Size of a status packet buffer (one Ethernet frame's worth of UDP data).
constexpr int STATUS_PACKET_SIZE = 1500;

// A status datagram as the decoders see it: its bytes and the length that
// arrived. A field past the end reads as zero and marks the reader.
using StatusPacket = bytes::Reader;

// Error code of connect: 0 none, 1 a socket could not be created, 3 the
// status port could not be bound or a configuration socket not connected.
enum TARSIN_ERRORS { TARSIN_NO_ERROR = 0, TARSIN_SOCKET_ERROR = 1, TARSIN_CONNECT_ERROR = 3 };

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
    virtual bool acceptStatus(std::string sender, const StatusPacket& packet);
    virtual bool readCurrentSettings() = 0;
    virtual bool readStreamInfo();
    virtual bool matches(ReceiverParameter p, std::string value, ParameterSet set);
    virtual bool changePassword(char* newPassword, unsigned char* reply) = 0;
    virtual bool pollStatus(unsigned char* buffer, int timeoutMs);
    virtual bool setCurrentParameter(ReceiverParameter p, std::string value, int unused);
    virtual void initAttributes() = 0;
    virtual bool setFixedParameters(const StatusPacket& packet) = 0;
    virtual void createIndexedParameters() = 0;
    virtual void cancelIndexedParameters() = 0;
    virtual void clearIndexedParameters() = 0;
    virtual bool checkStatusPacket(std::string sender, const StatusPacket& packet) = 0;
    virtual std::string fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) = 0;
    // A status value of `packet` (row `index` of a table), "" where the
    // layout has none; its text is what the receiver's values take.
    virtual StatusValue statusValue(ReceiverParameter p, const StatusPacket& packet, int index) = 0;
    std::string dynamicParamFromStatus(ReceiverParameter p, const StatusPacket& packet, int index) {
        return statusValue(p, packet, index).text();
    }
    virtual int numConfigPorts() = 0;
    virtual int configPort(int index) = 0;

    // The pending rows of a table column back to current, its mark cleared;
    // false when the model has no such column.
    virtual bool cancelColumn(ReceiverParameter column) { return false; }

    // Non-virtual operations.

    // The link: opens the status socket and one connected socket per
    // configuration port towards RECEIVER_IP of the given set, then takes a
    // first status. Any sockets of an earlier connection are closed first.
    bool connect(int timeoutMs, TARSIN_ERRORS& error, bool statusOnly);
    bool _connect(int timeoutMs, TARSIN_ERRORS& error, ParameterSet set, bool statusOnly);
    void disconnect();
    // Sends a command and waits for an acknowledgement of the same length.
    bool sendConfig(int portIndex, const unsigned char* packet, int size);
    // Sends a request and receives the reply into `reply` (room for
    // `expectedSize` bytes, or 1500 when it is 0: then a reply of any length
    // counts). `received`, when given, gets the reply's length.
    bool getConfig(int portIndex, const unsigned char* request, unsigned char* reply, int requestSize,
                   int expectedSize, int* received = nullptr);
    // Whether the last connect obtained a status packet from the receiver.
    bool statusAtLastConnect() const { return statusAtConnect; }
    // Number of bytes of the last datagram read into the status buffer.
    int lastStatusLength() const { return statusLength; }
    // The open configuration socket of `index`, or -1.
    int configSocket(int index) const;
    // The configuration socket of `index`, opened (and connected) when first
    // needed; -1 when it cannot be.
    int openConfigSocket(int index);
    int statusSocketDescriptor() const { return statusSocket; }

    bool updateStatus();
    void countParameter(ReceiverParameter p);
    bool hasParameter(ReceiverParameter p) const { return bit(p, attr::PRESENT); }
    void setRemote() { remote = true; }
    bool isRemote() const { return remote; }
    bool isModified(ReceiverParameter p) const { return valid(p) && modified[p] != 0; }
    uint16_t attributeWord(ReceiverParameter p) const { return valid(p) ? attributes[p] : 0; }
    const unsigned char* lastStatusPacket() const { return statusPacket.data(); }
    // The last status datagram with the length that arrived.
    StatusPacket lastStatus() const { return StatusPacket(statusPacket.data(), static_cast<size_t>(statusLength)); }

    // The holder handed out wherever a parameter or table entry is missing.
    const ParameterValue* empty() const { return &emptyValue; }

protected:
    // The type byte of a status packet (0 when it is shorter).
    static uint8_t typeByteOf(const StatusPacket& packet);

    static bool valid(int p) { return p >= 0 && p < MAX_RECEIVER_PARAM; }

    // The status poll every line with configuration ports uses: up to four
    // status requests on port index 8, each waiting `timeoutMs`, until a reply
    // of exactly `length` bytes arrives whose MAC at `macOffset` is this
    // receiver's and whose byte 32 is `typeByte`. The buffer holds 1500 bytes.
    bool pollStatusPacket(unsigned char* buffer, int timeoutMs, int length, int macOffset, int typeByte);

    // Closes every open socket of this receiver.
    void closeSockets();

    // Settings groups. Whether any member carries the modified mark; and,
    // after an acknowledged write, every member's pending value made current
    // (enumerated ones as their number, table columns through commitColumn)
    // with its mark cleared.
    bool anyModified(const std::vector<ReceiverParameter>& group) const;
    void finishGroup(const std::vector<ReceiverParameter>& group);
    // Copies a table column's pending rows into its current ones; false when
    // `column` is no table column of this model.
    virtual bool commitColumn(ReceiverParameter column) { return false; }

    // A writer's frame: when a member of `group` carries the mark, `send`
    // (which builds, sends and, for the network, follows the receiver), then
    // finishGroup once it succeeded. True when nothing was marked or it did.
    bool writeGroup(const std::vector<ReceiverParameter>& group, const std::function<bool()>& send);

    // Signs `payload` with `block` and sends it as a command on `portIndex`.
    bool sendSigned(pstruct* block, int portIndex, std::vector<uint8_t> payload);
    // After a network command: true when the receiver answers, at its current
    // address or else (the sockets reopened) at the pending one.
    bool followNetworkChange();
    // A network command's outcome `sent`, after following the receiver when
    // it was acknowledged. The change counts as made on the acknowledgement:
    // not finding the receiver afterwards is for the next operation to report.
    bool followIfSent(bool sent);
    // The login exchange: fills `block` with the MAC and password, sends a
    // signed read request of `payloadSize` bytes (operation 1) to the
    // configuration port `portIndex` on a socket of its own, and is true when
    // a reply of `replySize` bytes (0: the request's length) arrives within
    // 4 attempts of 1 s.
    bool proveLogin(pstruct* block, const std::string& password, int portIndex, size_t payloadSize,
                    size_t replySize = 0);
    // The password change command: the new password goes into `block`, and
    // the signed 38-byte command, encrypted with `key`, to port index 7.
    bool sendPasswordChange(pstruct* block, const char* newPassword, const unsigned char* key);

    // Stores, as current values, the identification values the model decodes
    // from a status packet, for each listed parameter the model has.
    void storeIdentification(const StatusPacket& packet, std::initializer_list<ReceiverParameter> parameters);

    // Stores the catalogue's words for `model`, then creates the holders
    // (the base body of initAttributes). The receiver knows its model from then on.
    void loadCatalogueAttributes(ModelClass model);

public:
    // The catalogue row of this receiver's model (null before its attributes are loaded).
    const ModelInfo* catalogueModel() const { return catalogueModel_; }

protected:

    // The status acceptance test: the sender is the current RECEIVER_IP (or,
    // when `pendingAddressToo`, the pending one), byte 32 is `typeByte`, and
    // the MAC the model decodes from the packet is this receiver's.
    bool acceptsStatusFrom(const std::string& sender, const StatusPacket& packet, int typeByte,
                           bool pendingAddressToo);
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
    int statusLength = 0;
    bool statusAtConnect = false;
    int statusSocket = -1;
    int* configSockets = nullptr;
    int configSocketCount = 0;
    std::string configAddress_;  // where the configuration sockets connect
    bool remote = false;
    ParameterValue emptyValue;

protected:
    // This receiver's security block: its MAC, the password of the login and
    // the key derived from them. Wiped when the object goes.
    pstruct m_sec{};

private:
    const ModelInfo* catalogueModel_ = nullptr;
};
