/*
 * Turns a status packet into a receiver object: the catalogue picks the model, then the sender's
 * address and port go into the current values. MACFromStatus needs only the packet, so a caller
 * can look for duplicates before it builds anything.
 */
#include "discovery/ReceiverFactory.h"

#include "link/Bytes.h"
#include "link/Settings.h"
#include "families/Models.h"
#include "receiver/Catalogue.h"

std::unique_ptr<Receiver> ReceiverFactory::Create(const StatusPacket& packet, const std::string& address,
                                                  int statusPort) {
    // A packet shorter than its model's layout would decode as zeros.
    const ModelInfo* model = catalogue::forCompletePacket(packet.data(), packet.length());
    if (model == nullptr) return nullptr;
    std::unique_ptr<Receiver> r = catalogue::makeModel(model->model, packet);
    if (r == nullptr) return nullptr;
    if (!address.empty()) r->setCurrentParameter(RECEIVER_IP, address, 0);
    if (statusPort != 0)
        r->setCurrentParameter(BROADCAST_STATUS_PORT, std::to_string(statusPort), 0);
    else
        r->setRemote();
    return r;
}

std::string ReceiverFactory::MACFromStatus(const StatusPacket& r) {
    if (r.data() == nullptr) return std::string();
    const std::string& prefix = settings::get().macPrefix;
    for (size_t offset : {48u, 34u, 4u}) {
        if (!r.has(offset, 6)) continue;
        const std::string mac = r.mac(offset);
        // Eight characters, "xx-xx-xx", cover the first three bytes of the address, so the
        // configured prefix must be written in that form to match.
        if (mac.compare(0, 8, prefix) == 0) return mac;
    }
    return std::string();
}
