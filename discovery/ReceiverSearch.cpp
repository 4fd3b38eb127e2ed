/*
 * Finds receivers by listening for their broadcasts or by asking one address. discoverLocal binds
 * the auto-detect ports and passes each datagram to takeStatus, which identifies the sender by MAC
 * and address and adds it to the list when it is new. getRemote sends a request and keeps the
 * first complete status packet. Both paths build the object through ReceiverFactory, with the port
 * it was heard on for a local receiver and 0 for a remote one.
 */
#include "discovery/ReceiverSearch.h"

#include <poll.h>

#include <array>
#include <cerrno>

#include "discovery/ReceiverFactory.h"
#include "link/Udp.h"
#include "receiver/Catalogue.h"
#include "receiver/Receiver.h"

namespace {
const unsigned short kAutoDetectPorts[10] = {6516, 8309, 8565, 8821, 9077, 9333, 13429, 17525, 17781, 18037};
const uint8_t kStatusRequest[6] = {0x47, 0x47, 0x48, 0x48, 0x49, 0x49};
constexpr uint16_t kStatusRequestPort = 8209;
}  // namespace

// Constructor and destructor are defined here because the header only declares Receiver, and
// deleting through unique_ptr needs the complete type.
ReceiverList::ReceiverList() = default;
ReceiverList::~ReceiverList() = default;

// Growing the vector moves the owning pointers, not the receivers, so a pointer from getReceiver
// stays valid while the list lives.
void ReceiverList::addReceiver(std::unique_ptr<Receiver> r) { receivers_.push_back(std::move(r)); }

Receiver* ReceiverList::getReceiver(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return receivers_[static_cast<size_t>(index)].get();
}

// A MAC alone matches at any address, but when both are given both must match. One MAC heard from
// two addresses therefore makes two entries.
Receiver* ReceiverList::findReceiver(const std::string& mac, const std::string& ip) const {
    for (const auto& r : receivers_) {
        if (mac.empty()) {
            if (r->matches(RECEIVER_IP, ip, CURRENT_SET)) return r.get();
        } else if (r->matches(RECEIVER_MAC, mac, CURRENT_SET) &&
                   (ip.empty() || r->matches(RECEIVER_IP, ip, CURRENT_SET))) {
            return r.get();
        }
    }
    return nullptr;
}

unsigned short ReceiverSearch::autoDetectPort(int index) {
    if (index < 0 || index >= numAutoDetectPorts()) return 0;
    return kAutoDetectPorts[index];
}

int ReceiverSearch::portIndex(unsigned short port) {
    for (int i = 0; i < numAutoDetectPorts(); ++i)
        if (kAutoDetectPorts[i] == port) return i;
    return -1;
}

// Each port is tried with a socket of its own, closed again at once: the port was free at that
// moment but is not reserved. `port` is written only when the result is 0.
int ReceiverSearch::GetAvailablePort(unsigned short& port) {
    for (int i = 0; i < numAutoDetectPorts(); ++i) {
        int fd = udp::open(false);
        if (fd < 0) return 1;
        bool bound = udp::bindAny(fd, kAutoDetectPorts[i]);
        udp::close(fd);
        if (bound) {
            port = kAutoDetectPorts[i];
            return 0;
        }
    }
    return -1;
}

// The search for a known receiver comes before the test for room, so repeated broadcasts of listed
// receivers do not mark a full list as truncated. A packet with a recognised MAC is still Other
// when the factory can build nothing from it.
ReceiverSearch::Heard ReceiverSearch::takeStatus(ReceiverList* list, const unsigned char* packet, size_t length,
                                                 const std::string& sender, unsigned short port) {
    ReceiverFactory factory;
    const StatusPacket status(packet, length);
    std::string mac = factory.MACFromStatus(status);
    if (mac.empty()) return Heard::Other;
    if (list->findReceiver(mac, sender) != nullptr) return Heard::Known;
    if (list->count() >= kMaxReceivers) {
        list->setTruncated();
        return Heard::Full;
    }
    std::unique_ptr<Receiver> r = factory.Create(status, sender, port);
    if (r == nullptr) return Heard::Other;
    list->addReceiver(std::move(r));
    return Heard::New;
}

// A port that cannot be opened or bound is left out and the others are still heard. With no
// listener at all the loop is not entered and the list stays as it was.
bool ReceiverSearch::discoverLocal(ReceiverList* list) {
    struct Listener {
        int fd;
        unsigned short port;
    };
    std::vector<Listener> listeners;
    for (int i = 0; i < numAutoDetectPorts(); ++i) {
        int fd = udp::open(true);
        if (fd < 0) continue;
        if (!udp::bindAny(fd, kAutoDetectPorts[i])) {
            // errno has to be read before the socket is closed, since closing may change it.
            if (errno == EADDRINUSE) list->addBusyPort(kAutoDetectPorts[i]);
            udp::close(fd);
            continue;
        }
        listeners.push_back({fd, kAutoDetectPorts[i]});
    }

    const long long start = udp::nowMs();
    // Starting at `start` gives unrecognised datagrams the same settling time when no receiver has
    // been heard yet.
    long long lastNew = start;
    std::array<unsigned char, STATUS_PACKET_SIZE> packet{};
    bool again = !listeners.empty();
    while (again) {
        // Each round must earn the next one: without a datagram that sets this again, the
        // listening ends.
        again = false;
        // Anyone on the LAN can keep sending: the listening has a deadline.
        const long long left = start + kDeadlineMs - udp::nowMs();
        if (left <= 0) break;
        std::vector<struct pollfd> fds;
        for (const Listener& l : listeners) fds.push_back({l.fd, POLLIN, 0});
        // The shorter of the two limits applies: 28000 ms after the start 2000 ms are left, so
        // poll waits 2000 and not 5000.
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left < kSilenceMs ? left : kSilenceMs));
        if (ready <= 0) break;  // silence (or a failed wait) ends the discovery
        for (size_t i = 0; i < listeners.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            std::string sender;
            ssize_t n = udp::receive(listeners[i].fd, packet.data(), packet.size(), packet.size(), &sender);
            // An empty datagram (or a failed read) counts as any other noise.
            const Heard heard = n < 1 ? Heard::Other
                                      : takeStatus(list, packet.data(), static_cast<size_t>(n), sender,
                                                   listeners[i].port);
            switch (heard) {
            case Heard::New:
                lastNew = udp::nowMs();
                again = true;
                break;
            case Heard::Known:
            case Heard::Other:  // an unrecognised datagram does not end the listening either
                // With the last new receiver at 4000 ms, a repeat at 6500 ms extends the
                // listening, while one at 7200 ms does not, being 3200 ms later.
                if (udp::nowMs() - lastNew < kSettleMs) again = true;
                break;
            case Heard::Full:
                break;
            }
        }
        if (list->truncated()) break;
    }
    for (Listener& l : listeners) udp::close(l.fd);
    return true;
}

std::unique_ptr<Receiver> ReceiverSearch::getRemote(const std::string& ip, int waitMs, int attempts) {
    int fd = udp::open(false);  // a client's socket: see Receiver::openConfigSocket
    if (fd < 0) return nullptr;
    if (!udp::connectTo(fd, ip, kStatusRequestPort)) {
        udp::close(fd);
        return nullptr;
    }
    std::array<unsigned char, STATUS_PACKET_SIZE> packet{};
    // Limits a reported length to the buffer, so that neither the catalogue nor the factory is
    // given more bytes than `packet` holds.
    auto stored = [&packet](ssize_t n) {
        return static_cast<size_t>(n) < packet.size() ? static_cast<size_t>(n) : packet.size();
    };
    lastRemote_ = RemoteOutcome{};
    const long long start = udp::nowMs();
    // A reply that is no complete status packet is answered by the next
    // attempt; one whose type byte no model has is remembered for the reason.
    ssize_t n = udp::exchange(fd, kStatusRequest, sizeof kStatusRequest, packet.data(), packet.size(), attempts,
                              waitMs, [&](ssize_t got) {
                                  if (got <= 0) return false;
                                  if (catalogue::forCompletePacket(packet.data(), stored(got)) != nullptr) return true;
                                  // The length test keeps the read of byte 32 inside what was
                                  // received. A packet of a known model that is merely cut short
                                  // leaves unknownType alone.
                                  if (static_cast<size_t>(got) > 33 && catalogue::forPacket(packet.data(), stored(got)) == nullptr)
                                      lastRemote_.unknownType = packet[32];
                                  return false;
                              });
    lastRemote_.waitedMs = udp::nowMs() - start;
    udp::close(fd);
    if (n < 0) return nullptr;
    const size_t length = stored(n);
    ReceiverFactory factory;
    return factory.Create(StatusPacket(packet.data(), length), ip, 0);
}
