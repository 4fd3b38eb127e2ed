// discover: listens for status broadcasts and prints an inventory of what
// answered, merged with --inventory when it exists.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <yaml-cpp/yaml.h>

#include "discovery/ReceiverFactory.h"
#include "discovery/ReceiverSearch.h"
#include "fleet/Run.h"
#include "link/Udp.h"
#include "receiver/Catalogue.h"

namespace fleet {

namespace {

struct Heard {
    std::string address, mac, model;
};

// Status packets heard on the ten status ports for `seconds`, one per
// address and MAC.
std::vector<Heard> listen(double seconds) {
    std::vector<int> fds;
    std::vector<unsigned short> busy;
    for (int i = 0; i < ReceiverSearch::numAutoDetectPorts(); ++i) {
        int fd = udp::open(true);
        if (fd >= 0 && udp::bindAny(fd, ReceiverSearch::autoDetectPort(i))) {
            fds.push_back(fd);
        } else {
            if (errno == EADDRINUSE) busy.push_back(ReceiverSearch::autoDetectPort(i));
            udp::close(fd);
        }
    }
    if (!busy.empty()) {
        const std::string holder = udp::portHolder(busy.front());
        std::fprintf(stderr, "talon-fleet: %zu status ports are in use by %s; receivers that send their status there "
                             "are not heard (ask that talon-monitor instead)\n",
                     busy.size(), holder.empty() ? "another program" : holder.c_str());
    }
    std::map<std::pair<std::string, std::string>, Heard> heard;
    const long long end = udp::nowMs() + static_cast<long long>(seconds * 1000);
    std::vector<uint8_t> packet(STATUS_PACKET_SIZE);
    while (!fds.empty()) {
        const long long left = end - udp::nowMs();
        if (left <= 0) break;
        std::vector<pollfd> polls;
        for (int fd : fds) polls.push_back({fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), static_cast<int>(std::min(left, 200LL))) <= 0) continue;
        for (const pollfd& p : polls) {
            if (!(p.revents & POLLIN)) continue;
            std::string sender;
            const ssize_t n = udp::receive(p.fd, packet.data(), packet.size(), packet.size(), &sender);
            if (n <= 0) continue;
            const ModelInfo* model = catalogue::forCompletePacket(packet.data(), static_cast<size_t>(n));
            const std::string mac =
                ReceiverFactory().MACFromStatus(StatusPacket(packet.data(), static_cast<size_t>(n)));
            if (model == nullptr || mac.empty() || heard.size() >= 100000) continue;
            heard[{sender, mac}] = {sender, mac, model->name};
        }
    }
    for (int& fd : fds) udp::close(fd);
    std::vector<Heard> out;
    for (auto& [key, h] : heard) out.push_back(h);
    std::sort(out.begin(), out.end(), [](const Heard& a, const Heard& b) {
        in_addr x{}, y{};
        inet_pton(AF_INET, a.address.c_str(), &x);
        inet_pton(AF_INET, b.address.c_str(), &y);
        return ntohl(x.s_addr) != ntohl(y.s_addr) ? ntohl(x.s_addr) < ntohl(y.s_addr) : a.mac < b.mac;
    });
    return out;
}

}  // namespace

int discover(Run& run) {
    const Options& o = run.o;
    inventory::Inventory inv;
    YAML::Node doc;
    const bool merging = o.inventoryGiven && ::access(o.inventory.c_str(), F_OK) == 0;
    if (merging) {
        std::string error;
        if (!inventory::load(o.inventory, inv, error)) fail(error);
        try {
            doc = YAML::LoadFile(o.inventory);
        } catch (const YAML::Exception& e) {
            fail(o.inventory + ": " + e.what());
        }
    }
    if (!doc.IsMap()) doc = YAML::Node(YAML::NodeType::Map);
    const std::vector<Heard> heard = listen(o.wait);
    std::set<std::string> answered;
    YAML::Node discovered;
    for (const Heard& h : heard) {
        // A receiver the inventory names (by MAC, or by address when it gives none) keeps its entry.
        const inventory::Host* known = nullptr;
        for (const inventory::Host& host : inv.hosts)
            if ((!host.mac.empty() && host.mac == h.mac) || (host.mac.empty() && host.address == h.address))
                known = &host;
        std::string name = known != nullptr ? known->name : "rx-" + h.mac;
        if (known == nullptr) name.erase(std::remove(name.begin() + 3, name.end(), '-'), name.end());
        answered.insert(name);
        if (o.json) {
            nlohmann::ordered_json j;
            j["name"] = name;
            j["address"] = h.address;
            j["mac"] = h.mac;
            j["model"] = h.model;
            j["status"] = known != nullptr ? "known" : "new";
            std::printf("%s\n", j.dump().c_str());
        }
        if (known != nullptr) continue;
        YAML::Node host(YAML::NodeType::Map);
        host["address"] = h.address;
        host["mac"] = h.mac;
        host["model"] = h.model;
        host.SetStyle(YAML::EmitterStyle::Flow);
        discovered[name] = host;
    }
    int status = 0;
    for (const inventory::Host& host : inv.hosts) {
        if (answered.count(host.name)) continue;
        if (o.json) {
            nlohmann::ordered_json j;
            j["name"] = host.name;
            j["address"] = host.address;
            j["mac"] = host.mac;
            j["model"] = host.model;
            j["status"] = "no_session";
            std::printf("%s\n", j.dump().c_str());
        } else {
            std::fprintf(stderr, "talon-fleet: %s (%s) of the inventory did not answer\n", host.name.c_str(),
                         host.address.c_str());
        }
        status |= kExitNoSession;
    }
    if (o.json) return status;
    if (discovered.size() > 0) doc["all"]["children"]["discovered"]["hosts"] = discovered;
    if (!doc["all"]) doc["all"] = YAML::Node(YAML::NodeType::Map);
    YAML::Emitter out;
    out << doc;
    std::printf("%s\n", out.c_str());
    return status;
}

}  // namespace fleet
