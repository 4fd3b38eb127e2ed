// The legacy receivers: recognised, listed and identified, never configured.
// They have no configuration ports, so nothing is ever sent to them.
#pragma once

#include "families/CatalogueReceiver.h"

class LegacyReceiver : public CatalogueReceiver {
public:
    bool setIndexedParameter(ReceiverParameter, int, std::string) override { return false; }
    const ParameterValue* getIndexedParameter(ReceiverParameter, int, ParameterSet) override { return empty(); }
    bool apply(ReceiverParameter) override { return false; }
    bool reset() override { return false; }
    bool readCurrentSettings() override { return false; }
    bool changePassword(char*, unsigned char*) override { return false; }
    bool setFixedParameters(const StatusPacket& packet) override;
    void createIndexedParameters() override {}
    void cancelIndexedParameters() override {}
    void clearIndexedParameters() override {}
    std::string fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) override;
    StatusValue statusValue(ReceiverParameter, const StatusPacket&, int) override { return ""; }

protected:
    // The legacy classes add nothing after this constructor, so the
    // construction steps run here.
    LegacyReceiver(ModelClass model, const StatusPacket& packet) : CatalogueReceiver(model) { build(packet); }
};
