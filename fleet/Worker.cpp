#include "fleet/Worker.h"

#include "fleet/Runner.h"

#include <cstdio>

#include "commands/Session.h"
#include "discovery/ReceiverSearch.h"
#include "documents/ConfigFile.h"
#include "link/Version.h"
#include "receiver/Catalogue.h"

namespace fleet {

bool openSession(const inventory::Host& host, const std::string& password, double firstWaitSeconds, Result& r) {
    r.name = host.name;
    r.address = host.address;
    r.group = host.group;
    r.groups = inventory::groupsText(host);
    // One status request first: a receiver that is gone costs one wait.
    const int firstWaitMs = static_cast<int>(firstWaitSeconds * 1000);
    ReceiverSearch search;
    std::unique_ptr<Receiver> heard = search.getRemote(host.address, firstWaitMs, 1);
    if (heard == nullptr) {
        r.status = "no_session";
        char text[96];
        if (search.lastRemote().unknownType >= 0)
            std::snprintf(text, sizeof text, "it answered, but with an unknown model type 0x%02x",
                          search.lastRemote().unknownType);
        else
            std::snprintf(text, sizeof text, "no answer to a status request within %.1f s",
                          static_cast<double>(search.lastRemote().waitedMs) / 1000.0);
        r.error = text;
        return false;
    }
    // The receiver's lock held: the worker's deadline counts from there.
    onReceiverLocked([] { workerSays("locked"); });
    if (login_command(host.address.c_str(), 2000, false, password.c_str(), std::move(heard)) != 0) {
        r.status = "no_session";
        switch (lastLoginFailure()) {
        case LoginFailure::Refused: r.error = "the receiver refused the login (a wrong password?)"; break;
        case LoginFailure::Locked: r.error = "the receiver is locked by another talon on this host"; break;
        case LoginFailure::NoAnswer: r.error = "no answer to the login's status requests"; break;
        case LoginFailure::NoConnection: r.error = "its configuration ports could not be opened"; break;
        case LoginFailure::BadAddress: r.error = "not an address of a receiver"; break;
        case LoginFailure::None: r.error = "the login failed"; break;
        }
        return false;
    }
    r.mac = hdev->getParameter(RECEIVER_MAC, CURRENT_SET)->asString();
    r.model = hdev->catalogueModel() != nullptr ? hdev->catalogueModel()->name : "";
    // The inventory's identity, where it gives one: nothing is done to another receiver.
    if (!host.mac.empty() && inventory::normalMac(r.mac) != host.mac) {
        r.status = "mismatch";
        r.error = "the inventory says MAC " + host.mac + ", the receiver reports " + r.mac;
        return false;
    }
    if (!host.model.empty() && r.model != host.model) {
        r.status = "mismatch";
        r.error = "the inventory says model " + host.model + ", the receiver reports " + r.model;
        return false;
    }
    return true;
}

nlohmann::json identityOf(const Result& r) {
    nlohmann::ordered_json j = receiverJson(r);
    nlohmann::ordered_json firmware = nlohmann::ordered_json::object();
    for (ReceiverParameter p : {DSP_VERSION, DSP_REVISION, FPGA_VERSION, FPGA_REVISION, CAM_VERSION, CAM_REVISION,
                                RF_FIRMWARE_VERSION})
        if (hdev != nullptr && hdev->hasParameter(p)) firmware[parameterName(p)] = hdev->getParameter(p, CURRENT_SET)->asString();
    j["firmware"] = firmware;
    j["talon_version"] = TALON_VERSION;
    // Going through text turns the ordered object into the plain json type that Result::identity
    // holds.
    return nlohmann::json::parse(j.dump());
}

bool runningConfig(std::string& text, std::string& error) {
    if (!settingsAllRead()) {
        error = "the configuration could not be read: a table of the receiver did not answer";
        return false;
    }
    std::string detail;
    if (saveConfigToText(*hdev, text, &detail) == 0) return true;
    error = "the configuration could not be read: " + detail;
    return false;
}

}  // namespace fleet
