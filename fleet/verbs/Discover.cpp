// discover: listens for status broadcasts and prints an inventory of what
// answered, merged with --inventory when it exists.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <yaml-cpp/yaml.h>

#include "discovery/MonitorAsk.h"
#include "discovery/ReceiverFactory.h"
#include "discovery/ReceiverSearch.h"
#include "fleet/Run.h"
#include "link/Files.h"
#include "link/Udp.h"
#include "receiver/Catalogue.h"

namespace fleet {

namespace {

struct Heard {
    std::string address, mac, model;
};

// Status packets heard on the ten status ports for `seconds`, one per
// address and MAC; where talon-monitor holds the ports, what it hears (asked
// at `from`, or its default address).
std::vector<Heard> listen(double seconds, const std::string& from) {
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
    std::map<std::pair<std::string, std::string>, Heard> heard;
    if (!busy.empty()) {
        const std::string holder = udp::portHolder(busy.front());
        const std::string url = from.empty() ? monitorUrl() : from;
        std::vector<HeardByMonitor> asked;
        std::string why;
        if (holder.rfind("talon-monitor", 0) == 0 || !from.empty()) {
            if (askMonitor(url, asked, why)) {
                std::fprintf(stderr, "talon-fleet: %zu status ports are in use by %s; what it hears is taken from it (%s)\n",
                             busy.size(), holder.empty() ? "another program" : holder.c_str(), url.c_str());
                for (const HeardByMonitor& h : asked) heard[{h.address, h.mac}] = {h.address, h.mac, h.model};
            } else {
                std::fprintf(stderr, "talon-fleet: %zu status ports are in use by %s; receivers that send their status "
                                     "there are not heard (talon-monitor at %s: %s)\n",
                             busy.size(), holder.c_str(), url.c_str(), why.c_str());
            }
        } else {
            std::fprintf(stderr, "talon-fleet: %zu status ports are in use by %s; receivers that send their status there "
                                 "are not heard (ask a talon-monitor with --from URL)\n",
                         busy.size(), holder.empty() ? "another program" : holder.c_str());
        }
    }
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

// `text` (an inventory) with `hosts` (name and flow mapping) added to its
// top-level group discovered, made when it has none: the rest of the text,
// its comments too, stays as it is.
std::string withDiscovered(const std::string& text, const std::vector<std::pair<std::string, std::string>>& hosts) {
    std::string added;
    for (const auto& [name, entry] : hosts) added += "    " + name + ": " + entry + "\n";
    // A top-level "discovered:" with its "  hosts:": the new ones go at the end of its hosts.
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line == "discovered:" || line.rfind("discovered: ", 0) == 0 || line.rfind("discovered:#", 0) == 0) {
            size_t next = end + 1;
            const size_t hostsEnd = std::min(text.find('\n', next), text.size());
            if (next < text.size() && text.compare(next, hostsEnd - next, "  hosts:") == 0) {
                size_t last = hostsEnd + 1;
                // Past every line that belongs to the hosts (deeper, blank or a comment).
                while (last < text.size()) {
                    const size_t e = std::min(text.find('\n', last), text.size());
                    const std::string l = text.substr(last, e - last);
                    if (!(l.empty() || l.rfind("    ", 0) == 0 || l.rfind("#", 0) == 0)) break;
                    last = e + 1;
                }
                std::string out = text;
                if (last > out.size()) {
                    if (!out.empty() && out.back() != '\n') out += '\n';
                    last = out.size();
                }
                out.insert(last, added);
                return out;
            }
        }
        at = end + 1;
    }
    std::string out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    // A group at the top is a child of all, as Ansible reads it.
    return out + "# Receivers talon-fleet discover found that the inventory did not name.\ndiscovered:\n  hosts:\n" +
           added;
}

// Whether standard output is the file at `path` itself.
bool outputIs(const std::string& path, bool& empty) {
    struct stat out {}, file {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || ::stat(path.c_str(), &file) != 0) return false;
    empty = file.st_size == 0;
    return out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

}  // namespace

int discover(Run& run) {
    const Options& o = run.o;
    inventory::Inventory inv;
    YAML::Node doc;
    bool emptied = false;
    // Printing an inventory over the one it reads would lose it.
    if (o.inventoryGiven && !o.json && outputIs(o.inventory, emptied))
        fail("standard output is the inventory " + o.inventory + " itself" +
             (emptied ? " (and the shell has already emptied it: restore it from its copy)" : "") +
             "; use --update " + o.inventory + " to add what answers to it");
    if (!o.update.empty()) {
        std::string error, text;
        if (!inventory::load(o.update, inv, error)) fail(error);
        if (!files::readRegular(o.update, 16u << 20, text, error)) fail(error);
        const std::vector<Heard> heard = listen(o.wait, o.from);
        std::vector<std::pair<std::string, std::string>> added;
        std::set<std::string> answered;
        for (const Heard& h : heard) {
            const inventory::Host* known = nullptr;
            for (const inventory::Host& host : inv.hosts)
                if ((!host.mac.empty() && host.mac == h.mac) || (host.mac.empty() && host.address == h.address))
                    known = &host;
            if (known != nullptr) {
                answered.insert(known->name);
                continue;
            }
            std::string name = "rx-" + h.mac;
            name.erase(std::remove(name.begin() + 3, name.end(), '-'), name.end());
            if (inv.find(name) != nullptr) continue;
            added.emplace_back(name, "{address: " + h.address + ", mac: " + h.mac + ", model: " + h.model + "}");
            std::printf("%s %s %s added under discovered\n", name.c_str(), h.address.c_str(), h.model.c_str());
        }
        int status = 0;
        for (const inventory::Host& host : inv.hosts)
            if (!answered.count(host.name)) {
                std::fprintf(stderr, "talon-fleet: %s (%s) of the inventory did not answer (kept)\n",
                             host.name.c_str(), host.address.c_str());
                status |= kExitNoSession;
            }
        if (added.empty()) return status;
        const std::string updated = withDiscovered(text, added);
        inventory::Inventory check;
        if (!inventory::parse(updated, o.update, check, error)) fail("the inventory would not read after the update: " + error);
        if (!files::writeAtomically(o.update, updated, error)) fail(error);
        return status;
    }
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
    const std::vector<Heard> heard = listen(o.wait, o.from);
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
