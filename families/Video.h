// The video receivers VelmarH and VelmarHQ: one implementation, two models.
#pragma once

#include <array>

#include "families/Tables.h"
#include "link/Security.h"
#include "receiver/Catalogue.h"
#include "receiver/Receiver.h"

class VideoReceiver : public Receiver {
public:
    bool connected(int timeoutMs) override;
    bool setIndexedParameter(ReceiverParameter p, int index, std::string value) override;
    const ParameterValue* getIndexedParameter(ReceiverParameter p, int index, ParameterSet set) override;
    bool apply(ReceiverParameter p) override;
    bool reset() override;
    bool readCurrentSettings() override;
    bool changePassword(char* newPassword, unsigned char* key) override;
    bool login(std::string password) override;
    bool pollStatus(unsigned char* buffer, int timeoutMs) override;
    void initAttributes() override { loadCatalogueAttributes(model_); }
    bool setFixedParameters(const unsigned char* packet) override;
    void createIndexedParameters() override {}
    void cancelIndexedParameters() override {}
    void clearIndexedParameters() override {}
    bool checkStatusPacket(std::string sender, const unsigned char* packet) override;
    std::string fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) override;
    std::string dynamicParamFromStatus(ReceiverParameter p, const unsigned char* packet, int index) override;
    int numConfigPorts() override { return catalogue::CONFIG_PORT_COUNT; }
    int configPort(int index) override { return catalogue::configPort(Line::Video, index); }

    int typeIDCode() const { return catalogue::info(model_).typeByte; }
    int receiverTypeCode() const { return catalogue::info(model_).deviceType; }

    static constexpr int kStatusLength = 136;

protected:
    VideoReceiver(ModelClass model, const unsigned char* packet);
    // The security block of this receiver's class.
    virtual pstruct* security() = 0;

private:
    ModelClass model_;
};

class VelmarH : public VideoReceiver {
public:
    explicit VelmarH(const unsigned char* packet) : VideoReceiver(ModelClass::VelmarH, packet) {}

protected:
    pstruct* security() override;
};

class VelmarHQ : public VideoReceiver {
public:
    explicit VelmarHQ(const unsigned char* packet) : VideoReceiver(ModelClass::VelmarHQ, packet) {}

protected:
    pstruct* security() override;
};
