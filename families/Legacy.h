// The legacy receivers: recognised, listed and identified, never configured.
// They have no configuration ports, so nothing is ever sent to them.
#pragma once

#include "receiver/Catalogue.h"
#include "receiver/Receiver.h"

class LegacyReceiver : public Receiver {
public:
    bool connected(int) override { return false; }
    bool setIndexedParameter(ReceiverParameter, int, std::string) override { return false; }
    const ParameterValue* getIndexedParameter(ReceiverParameter, int, ParameterSet) override { return empty(); }
    bool apply(ReceiverParameter) override { return false; }
    bool reset() override { return false; }
    bool readCurrentSettings() override { return false; }
    bool changePassword(char*, unsigned char*) override { return false; }
    void initAttributes() override { loadCatalogueAttributes(model_); }
    bool setFixedParameters(const unsigned char* packet) override;
    void createIndexedParameters() override {}
    void cancelIndexedParameters() override {}
    void clearIndexedParameters() override {}
    bool checkStatusPacket(std::string sender, const unsigned char* packet) override;
    std::string fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) override;
    std::string dynamicParamFromStatus(ReceiverParameter, const unsigned char*, int) override { return ""; }
    int numConfigPorts() override { return 0; }
    int configPort(int) override { return 0; }

protected:
    LegacyReceiver(ModelClass model, const unsigned char* packet);

private:
    ModelClass model_;
};

#define TALON_LEGACY_MODEL(Name)                                                               \
    class Name : public LegacyReceiver {                                                       \
    public:                                                                                    \
        explicit Name(const unsigned char* packet) : LegacyReceiver(ModelClass::Name, packet) {} \
    };
TALON_LEGACY_MODEL(TovikR21)
TALON_LEGACY_MODEL(TovikR3)
TALON_LEGACY_MODEL(TovikH)
TALON_LEGACY_MODEL(Duvan)
TALON_LEGACY_MODEL(DuvanH)
#undef TALON_LEGACY_MODEL
