// The receiver's UDP link: status socket, configuration sockets, status wait,
// and the request/acknowledgement exchanges on the configuration ports.
#include <cstring>
#include <vector>

#include "link/Bytes.h"
#include "link/Udp.h"
#include "receiver/Receiver.h"
#include "receiver/Catalogue.h"

namespace {
// Together these let an exchange with a silent receiver hold the caller for about 4 x 1000 ms = 4
// s.
constexpr int kAttempts = 4;
constexpr int kAttemptWaitMs = 1000;
// The window in which getStatus waits for a status packet.
constexpr int kStatusWindowMs = 4500;
// The status request: the letters G, G, H, H, I, I.
const uint8_t kStatusRequest[6] = {0x47, 0x47, 0x48, 0x48, 0x49, 0x49};
// An index into the model's configuration ports, not a UDP port number; configPort() translates
// it.
constexpr int kStatusRequestPort = STATUS_PORT;
}  // namespace

int Receiver::configSocket(int index) const {
    if (configSockets == nullptr || index < 0 || index >= configSocketCount) return -1;
    return configSockets[index];
}

int Receiver::openConfigSocket(int index) {
    if (configSockets == nullptr || index < 0 || index >= configSocketCount) return -1;
    if (configSockets[index] >= 0) return configSockets[index];
    // Opened when an exchange first needs it: a report uses few of the ports.
    const int port = configPort(index);
    if (port == 0) return -1;
    // A client's socket on a port of the system's choosing: without address
    // reuse, which would let that port be one a local service listens on
    // (a simulator on this host) and take its datagrams while it lives.
    int fd = udp::open(false);
    if (fd >= 0 && !udp::connectTo(fd, configAddress_, static_cast<uint16_t>(port))) udp::close(fd);
    configSockets[index] = fd;
    return fd;
}

void Receiver::closeSockets() {
    udp::close(statusSocket);
    if (configSockets != nullptr) {
        for (int i = 0; i < configSocketCount; ++i) udp::close(configSockets[i]);
        delete[] configSockets;
    }
    // With the array gone and the count 0, configSocket and openConfigSocket answer -1 until the
    // next _connect, and a second close finds nothing to delete.
    configSockets = nullptr;
    configSocketCount = 0;
}

void Receiver::disconnect() { closeSockets(); }

bool Receiver::connect(int timeoutMs, TARSIN_ERRORS& error, bool statusOnly) {
    return _connect(timeoutMs, error, CURRENT_SET, statusOnly);
}

bool Receiver::_connect(int timeoutMs, TARSIN_ERRORS& error, ParameterSet set, bool statusOnly) {
    // Whatever the set, the sockets of an earlier connection are closed
    // first, so that reconnecting never accumulates descriptors.
    closeSockets();
    statusAtConnect = false;
    int n = numConfigPorts();
    if (n <= 0) {
        // A model without configuration ports is never talked to: no socket
        // is opened for it, however often an operation tries.
        error = TARSIN_CONNECT_ERROR;
        return false;
    }

    // The broadcast status port is shared with other talons on this host;
    // a receiver that names none gets a port of the system's choosing,
    // never shared.
    auto statusPort = static_cast<uint16_t>(getParameter(BROADCAST_STATUS_PORT, set)->asShort());
    statusSocket = udp::open(statusPort != 0);
    if (statusSocket < 0) {
        error = TARSIN_SOCKET_ERROR;
        return false;
    }
    if (!udp::bindAny(statusSocket, statusPort)) {
        udp::close(statusSocket);
        error = TARSIN_CONNECT_ERROR;
        return false;
    }

    configSocketCount = n;
    configSockets = new int[static_cast<size_t>(configSocketCount) + 1];
    for (int i = 0; i < configSocketCount; ++i) configSockets[i] = -1;

    if (!statusOnly) {
        // The configuration sockets are opened as exchanges need them; the
        // one of the status request, which comes first, is opened now, and
        // proves the address.
        configAddress_ = getParameter(RECEIVER_IP, set)->asString();
        int fd = udp::open(false);
        if (fd < 0) {
            error = TARSIN_SOCKET_ERROR;
            return false;
        }
        if (!udp::connectTo(fd, configAddress_, static_cast<uint16_t>(configPort(kStatusRequestPort)))) {
            udp::close(fd);
            error = TARSIN_CONNECT_ERROR;
            return false;
        }
        configSockets[kStatusRequestPort] = fd;
    }

    statusAtConnect = getStatus();
    if (statusAtConnect) {
        updateStatus();
    } else if (!statusOnly) {
        statusAtConnect = pollStatus(statusPacket.data(), timeoutMs);
        updateStatus();
    }
    error = TARSIN_NO_ERROR;
    return true;
}

bool Receiver::getStatus() {
    // A remote receiver is asked for its status instead of being listened for on the status
    // socket.
    if (remote) return pollStatus(statusPacket.data(), 2000);
    if (statusSocket < 0) return false;

    // Drain what was queued before the call: only packets sent from now on count.
    while (udp::waitReadable(statusSocket, 0) == 1) {
        ssize_t n = udp::receive(statusSocket, statusPacket.data(), STATUS_PACKET_SIZE, STATUS_PACKET_SIZE);
        if (n < 0) break;
        statusLength = static_cast<int>(n);
    }

    long long deadline = udp::nowMs() + kStatusWindowMs;
    for (;;) {
        // Recomputed on each pass so that rejected packets do not extend the window: one turned
        // down after 3000 ms leaves 1500 ms of the 4500.
        long long left = deadline - udp::nowMs();
        if (left <= 0) return false;
        int ready = udp::waitReadable(statusSocket, static_cast<int>(left));
        if (ready == 0) return false;
        if (ready < 0) continue;  // transient error: keep waiting out the window
        std::string sender;
        ssize_t n = udp::receive(statusSocket, statusPacket.data(), STATUS_PACKET_SIZE, STATUS_PACKET_SIZE, &sender);
        if (n < 0) continue;
        // Set before the checks because lastStatus() cuts the packet at this length. Each datagram
        // lands in the shared buffer before it is judged, so only a true result says that the
        // buffer holds an accepted status.
        statusLength = static_cast<int>(n);
        // A datagram shorter than the model's layout is no status.
        if (catalogue::forCompletePacket(statusPacket.data(), static_cast<size_t>(n)) == nullptr) continue;
        if (checkStatusPacket(sender, lastStatus())) return true;
    }
}

bool Receiver::sendConfig(int portIndex, const unsigned char* packet, int size) {
    if (size <= 0) return false;
    std::vector<uint8_t> reply(static_cast<size_t>(size));
    ssize_t n = udp::exchange(openConfigSocket(portIndex), packet, static_cast<size_t>(size), reply.data(), reply.size(),
                              kAttempts, kAttemptWaitMs, [size](ssize_t got) { return got == size; });
    return n == size;
}

bool Receiver::getConfig(int portIndex, const unsigned char* request, unsigned char* reply, int requestSize,
                         int expectedSize, int* received) {
    if (requestSize <= 0 || expectedSize < 0) return false;
    size_t limit = expectedSize > 0 ? static_cast<size_t>(expectedSize) : STATUS_PACKET_SIZE;
    // With expectedSize 200, a datagram of 180 bytes does not count as the reply; with 0, one of
    // whatever length up to the limit does.
    ssize_t n = udp::exchange(openConfigSocket(portIndex), request, static_cast<size_t>(requestSize), reply, limit,
                              kAttempts, kAttemptWaitMs,
                              [expectedSize](ssize_t got) { return expectedSize == 0 || got == expectedSize; });
    if (received != nullptr) *received = n >= 0 ? static_cast<int>(n) : 0;
    return n >= 0;
}

bool Receiver::anyModified(const std::vector<ReceiverParameter>& group) const {
    for (ReceiverParameter p : group)
        if (isModified(p)) return true;
    return false;
}

void Receiver::finishGroup(const std::vector<ReceiverParameter>& group) {
    for (ReceiverParameter p : group) {
        // commitColumn is tried first because table rows are the model's own; its false sends the
        // member down the single-value path.
        if (!commitColumn(p) && hasParameter(p)) {
            // A member never read nor set stays unset rather than becoming "".
            const ParameterValue* pending = getParameter(p, PENDING_SET);
            // An unmarked member usually yields its current value here through getParameter's
            // fallback, so storing it again changes nothing.
            if (pending->isSet()) {
                std::string value =
                    parameterIsEnumerated(p) ? std::to_string(pending->asShort()) : pending->getM_value();
                setCurrentParameter(p, value, 0);
            }
        }
        setModified(p, false);
    }
}

bool Receiver::writeGroup(const std::vector<ReceiverParameter>& group, const std::function<bool()>& send) {
    if (!anyModified(group)) return true;
    // On failure the marks and pending values stay, so a later write sends the group again.
    if (!send()) return false;
    finishGroup(group);
    return true;
}

bool Receiver::sendSigned(pstruct* block, int portIndex, std::vector<uint8_t> payload) {
    std::vector<uint8_t> command = signPacket(block, std::move(payload));
    // The length is that of the signed command, not of the payload, and the acknowledgement has to
    // match it.
    return sendConfig(portIndex, command.data(), static_cast<int>(command.size()));
}

bool Receiver::followNetworkChange() {
    // Tried first because a network command may leave the address unchanged. As part of
    // writeGroup's send step this runs before finishGroup, so CURRENT_SET still means the old
    // address and PENDING_SET the new one.
    if (connected(2000)) return true;
    TARSIN_ERRORS error;
    if (!_connect(2000, error, PENDING_SET, false)) return false;
    return connected(2000);
}

bool Receiver::followIfSent(bool sent) {
    if (sent) followNetworkChange();
    return sent;
}

bool Receiver::proveLogin(pstruct* block, const std::string& password, int portIndex, size_t payloadSize,
                          size_t replySize) {
    // Must come before signedRequest, which signs with what the block holds.
    setCredentials(block, getParameter(RECEIVER_MAC, CURRENT_SET)->asString(), password);
    std::vector<uint8_t> request = signedRequest(block, 1, payloadSize);
    // A local socket and the stored address make the login independent of connect(): it works with
    // no configuration socket open and leaves open ones untouched.
    int fd = udp::open(false);
    if (fd < 0) return false;
    if (!udp::connectTo(fd, getParameter(RECEIVER_IP, CURRENT_SET)->asString(),
                        static_cast<uint16_t>(configPort(portIndex)))) {
        udp::close(fd);
        return false;
    }
    const ssize_t size = static_cast<ssize_t>(replySize != 0 ? replySize : request.size());
    std::vector<uint8_t> reply(static_cast<size_t>(size));
    ssize_t n = udp::exchange(fd, request.data(), request.size(), reply.data(), reply.size(), kAttempts,
                              kAttemptWaitMs, [size](ssize_t got) { return got == size; });
    udp::close(fd);
    return n == size;
}

bool Receiver::sendPasswordChange(pstruct* block, const char* newPassword, const unsigned char* key) {
    // From here on every command is signed with the new password, whether or
    // not the receiver takes it.
    setCredentials(block, getParameter(RECEIVER_MAC, CURRENT_SET)->asString(), newPassword ? newPassword : "");
    // Layout: bytes 0-5 the MAC, 6-7 zero, 8-15 the password, 16-17 zero. Signing brings these 18
    // bytes to 38.
    std::vector<uint8_t> payload(18, 0);
    std::memcpy(payload.data(), block->mac, 6);
    std::memcpy(payload.data() + 8, block->password, 8);
    std::vector<uint8_t> command = signPacket(block, payload);
    // Encryption follows signing, so the signature covers the plain MAC and password; swapping the
    // two steps would change what is signed.
    encrypt(key, command.data());
    encrypt(key, command.data() + 8);
    return sendConfig(PASSWORD_PORT, command.data(), static_cast<int>(command.size()));
}

bool Receiver::pollStatusPacket(unsigned char* buffer, int timeoutMs, int length, int macOffset, int typeByte) {
    int fd = openConfigSocket(kStatusRequestPort);
    ssize_t n = udp::exchange(fd, kStatusRequest, sizeof kStatusRequest, buffer, STATUS_PACKET_SIZE, kAttempts,
                              timeoutMs, [&](ssize_t got) {
                                  // The order matters: the exact length first, then that the MAC
                                  // and byte 32 lie inside it, and only then their values. A
                                  // macOffset of 40, for instance, needs at least 46 bytes.
                                  if (got != length) return false;
                                  bytes::Reader r(buffer, static_cast<size_t>(got));
                                  if (!r.has(static_cast<size_t>(macOffset), 6) || !r.has(32, 1)) return false;
                                  return matches(RECEIVER_MAC, r.mac(static_cast<size_t>(macOffset)), CURRENT_SET) &&
                                         r.u8(32) == typeByte;
                              });
    if (n < 0) return false;
    // Clears what a longer earlier packet may have left behind the reply. The subtraction cannot
    // wrap, as the accepted reply has at most STATUS_PACKET_SIZE bytes.
    std::memset(buffer + n, 0, STATUS_PACKET_SIZE - static_cast<size_t>(n));
    // The length belongs to the receiver's own buffer, so polling into a caller's buffer leaves
    // lastStatus() as it was.
    if (buffer == statusPacket.data()) statusLength = static_cast<int>(n);
    return true;
}
