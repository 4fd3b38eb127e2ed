// What the full-feature platform (ArdelBase) and the Mirot platform share:
// the configuration port table, status acceptance, identification values,
// the indexed tables and their access. The two platforms differ in the size
// of the PID table and in a few exchanges, which they supply themselves.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "families/Tables.h"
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
    bool setFixedParameters(const unsigned char* packet) override;
    void createIndexedParameters() override;
    void cancelIndexedParameters() override;
    void clearIndexedParameters() override;
    bool checkStatusPacket(std::string sender, const unsigned char* packet) override;
    int numConfigPorts() override { return catalogue::CONFIG_PORT_COUNT; }
    int configPort(int index) override;

    // Added slots of the platforms.
    virtual int typeIDCode() { return 0; }
    virtual int receiverTypeCode() { return 1; }
    virtual bool applyNetworkConfig() = 0;
    virtual bool applyRFConfig() = 0;

    int pidTableSize() const { return pidRows_; }

protected:
    PlatformBase(int pidRows, Line line);

    TableSet tables;
    std::array<uint16_t, catalogue::CONFIG_PORT_COUNT> ports{};

private:
    int pidRows_;
};

// The full-feature platform: a 32-row PID table with destinations.
class ArdelBase : public PlatformBase {
protected:
    explicit ArdelBase(Line line) : PlatformBase(32, line) {}
};

// The Mirot platform: a 16-row PID table, forwarding by mode word.
class MirotBase : public PlatformBase {
protected:
    explicit MirotBase(Line line) : PlatformBase(16, line) {}
};
