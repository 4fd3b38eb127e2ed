// What the full-feature platform (ArdelBase) and the Mirot platform share:
// the configuration port table, status acceptance, identification values,
// the indexed tables and their access. The two platforms differ in the size
// of the PID table and in a few exchanges, which they supply themselves.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "families/Exchange.h"
#include "families/Tables.h"
#include "link/Bytes.h"
#include "receiver/Catalogue.h"
#include "receiver/Receiver.h"

class PlatformBase : public Receiver {
public:
    bool connected(int timeoutMs) override;
    bool login(std::string password) override;
    bool setIndexedParameter(ReceiverParameter p, int index, std::string value) override;
    const ParameterValue* getIndexedParameter(ReceiverParameter p, int index, ParameterSet set) override;
    bool apply(ReceiverParameter p) override;
    bool readCurrentSettings() override;
    bool changePassword(char* newPassword, unsigned char* key) override;
    bool setFixedParameters(const StatusPacket& packet) override;
    void createIndexedParameters() override;
    void cancelIndexedParameters() override;
    void clearIndexedParameters() override;
    bool checkStatusPacket(std::string sender, const StatusPacket& packet) override;
    int numConfigPorts() override { return catalogue::CONFIG_PORT_COUNT; }
    int configPort(int index) override;

    // Added slots of the platforms.
    virtual int typeIDCode() { return 0; }
    virtual int receiverTypeCode() { return 1; }
    virtual bool applyNetworkConfig();
    virtual bool applyRFConfig() = 0;

    // What the three lines share: the status poll (by the line's packet
    // length and MAC offset), the reset command and the network writer.
    bool pollStatus(unsigned char* buffer, int timeoutMs) override;
    bool reset() override;

    int pidTableSize() const { return pidRows_; }

    // Readers: one exchange each; true when the receiver answered.
    bool readPIDTable();
    bool readPATTable();
    bool readCATable();
    bool readCAMWatchdogInterval();
    bool readFixedKeys();
    bool readIPRemapRules();
    bool readCipherSaber();

    // The table replies the readers take. A decoder reads its reply through
    // a bounds-checked reader: fields past the reply's end read as 0.
    enum class Reply { PID, PAT, CA, CAMWatchdog, FixedKeys, IPRemap, Cipher };
    void decodeReply(Reply which, const bytes::Reader& reply);

    // Signs the payload with the platform block and sends it as a command
    // on `portIndex`.
    bool sendCommand(int portIndex, std::vector<uint8_t> payload) { return sendSigned(&m_sec, portIndex, payload); }

    // Writers: true when nothing was marked or the receiver acknowledged.
    bool applyPIDConfig();
    bool applyPATConfig();
    bool applyCAConfig();
    bool applyCAMWatchdogInterval();
    bool applyFixedKeys();
    bool applyIPRemapRules();
    bool applyCipherSaber();

protected:
    // The line's status packet: its length when polled and its MAC offset.
    struct StatusShape {
        int length;
        int macOffset;
    };
    PlatformBase(int pidRows, Line line, bool cipherSupport, StatusShape status);

    bool commitColumn(ReceiverParameter column) override;

public:
    bool cancelColumn(ReceiverParameter column) override {
        if (!tables.cancel(column)) return false;
        setModified(column, false);
        return true;
    }

protected:

    // The exchange of a table (the PID table read is also the login): the
    // model's own when its override rows give one, else the platform's.
    const Exchange& exchangeOf(Reply which) const;
    virtual const Exchange& platformExchange(Reply which) const;
    // One read exchange, its reply decoded into the current values.
    bool readTable(Reply which);
    // A write of the table's pending values when any is marked; the marks
    // are cleared once the receiver acknowledged it.
    bool writeTable(Reply which);
    // The whole-stream forwarding the PID table reply carries, and its part
    // of the PID table write.
    virtual void decodeForwarding(const bytes::Reader& r);
    virtual void encodeForwarding(std::vector<uint8_t>& payload);

    // A signed read request of this platform for a payload of `payload` bytes.
    std::vector<uint8_t> readRequest(int payload, uint16_t operation = 1);
    // Sends a read request and fills `reply` (of the expected size).
    bool readExchange(int portIndex, int payload, std::vector<uint8_t>& reply, uint16_t operation = 1);

    TableSet tables;
    std::array<uint16_t, catalogue::CONFIG_PORT_COUNT> ports{};

private:
    int pidRows_;
    bool cipherSupport_;
    StatusShape status_;
};

// The full-feature platform: a 32-row PID table with destinations.
class ArdelBase : public PlatformBase {
protected:
    ArdelBase(Line line, StatusShape status) : PlatformBase(32, line, true, status) {}
};

// The Mirot platform: a 16-row PID table, forwarding by mode word.
class MirotBase : public PlatformBase {
protected:
    MirotBase(Line line, StatusShape status) : PlatformBase(16, line, false, status) {}
    const Exchange& platformExchange(Reply which) const override;
    void decodeForwarding(const bytes::Reader& r) override;
    void encodeForwarding(std::vector<uint8_t>& payload) override;
};

// Encrypts `count` 10-byte fixed-key entries in place: consecutive 8-byte
// blocks, each TEA-encrypted with a working key that then advances by the
// addend in each of its words. Returns five times `count`.
int encryptCSAkeys(uint8_t* entries, int count);
