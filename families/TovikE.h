// The TovikE receiver: a DVB-S data receiver with a 16-entry PID table.
#pragma once

#include "families/Tables.h"
#include "receiver/Catalogue.h"
#include "receiver/Receiver.h"

class TovikE : public Receiver {
public:
    explicit TovikE(const unsigned char* packet);

    bool connected(int timeoutMs) override;
    bool setIndexedParameter(ReceiverParameter p, int index, std::string value) override;
    const ParameterValue* getIndexedParameter(ReceiverParameter p, int index, ParameterSet set) override;
    bool apply(ReceiverParameter p) override;
    bool reset() override;
    bool readCurrentSettings() override;
    bool changePassword(char* newPassword, unsigned char* key) override;
    bool login(std::string password) override;
    bool pollStatus(unsigned char* buffer, int timeoutMs) override;
    void initAttributes() override { loadCatalogueAttributes(ModelClass::TovikE); }
    bool setFixedParameters(const unsigned char* packet) override;
    void createIndexedParameters() override;
    void cancelIndexedParameters() override { tables.cancel(); }
    void clearIndexedParameters() override { tables.clear(); }
    bool checkStatusPacket(std::string sender, const unsigned char* packet) override;
    std::string fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) override;
    std::string dynamicParamFromStatus(ReceiverParameter p, const unsigned char* packet, int index) override;
    int numConfigPorts() override { return catalogue::CONFIG_PORT_COUNT; }
    int configPort(int index) override { return catalogue::configPort(Line::TovikE, index); }

    static int typeIDCode() { return 0x55; }
    static int receiverTypeCode() { return 9; }
    static constexpr int kStatusLength = 180;

private:
    TableSet tables;
};
