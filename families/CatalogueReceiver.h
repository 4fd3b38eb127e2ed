// What the receiver classes outside the two platforms share (the TovikE, the
// video receivers and the legacy models): identity, status poll, liveness
// and status acceptance all follow from the model's catalogue row.
#pragma once

#include <string>

#include "receiver/Catalogue.h"
#include "receiver/Receiver.h"

class CatalogueReceiver : public Receiver {
public:
    bool connected(int timeoutMs) override;
    bool pollStatus(unsigned char* buffer, int timeoutMs) override;
    bool checkStatusPacket(std::string sender, const StatusPacket& packet) override;
    void initAttributes() override { loadCatalogueAttributes(model_); }
    int numConfigPorts() override { return catalogue::info(model_).configPorts; }
    int configPort(int index) override { return catalogue::configPort(catalogue::info(model_).line, index); }

    int typeIDCode() const { return catalogue::info(model_).typeByte; }
    int receiverTypeCode() const { return catalogue::info(model_).deviceType; }

protected:
    explicit CatalogueReceiver(ModelClass model) : model_(model) {}
    // The construction steps of every model object; called by the final
    // class's constructor, where its overrides are in force.
    void build(const StatusPacket& packet) {
        initAttributes();
        setFixedParameters(packet);
        createIndexedParameters();
    }
    ModelClass model() const { return model_; }

private:
    ModelClass model_;
};
