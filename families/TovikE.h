// The TovikE receiver: a DVB-S data receiver with a 16-entry PID table and
// no optional modules, on the Tovik Max scheme with a layout of its own.
#pragma once

#include <vector>

#include "families/CatalogueReceiver.h"
#include "families/Tables.h"

class TovikE : public CatalogueReceiver {
public:
    explicit TovikE(const StatusPacket& packet);

    bool login(std::string password) override;
    bool setIndexedParameter(ReceiverParameter p, int index, std::string value) override;
    const ParameterValue* getIndexedParameter(ReceiverParameter p, int index, ParameterSet set) override;
    bool apply(ReceiverParameter p) override;
    bool reset() override;
    bool readCurrentSettings() override { return readPIDTable(); }
    bool changePassword(char* newPassword, unsigned char* key) override;
    bool setFixedParameters(const StatusPacket& packet) override;
    void createIndexedParameters() override;
    void cancelIndexedParameters() override { tables_.cancel(); }
    void clearIndexedParameters() override { tables_.clear(); }
    std::string fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) override;
    StatusValue statusValue(ReceiverParameter p, const StatusPacket& packet, int index) override;

    bool applyPIDConfig();
    bool applyRFConfig();
    bool applyNetworkConfig();
    bool readPIDTable();
    // The PID table reply (56 bytes; shorter replies read as 0 past their end).
    void decodePIDTable(const uint8_t* reply, size_t size);

    static constexpr int kPidRows = 16;

protected:
    bool commitColumn(ReceiverParameter column) override;

private:
    TableSet tables_;
};

// The signal percentage of the TovikE from its AGC level, gain mode and data
// lock, through the calibration curve.
double tovikESignalPercent(unsigned agc, unsigned gainMode, bool dataLock);
