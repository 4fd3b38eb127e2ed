/*
 * Gives tests a plain UDP endpoint, a background sender built on it, and helpers for descriptor
 * counts and packet contents. A socket that cannot be created or bound leaves the descriptor at
 * -1, which ok() reports; receiving then just times out, because poll ignores negative
 * descriptors. The sender owns its endpoint and a thread, which share only a stop flag with the
 * destructor.
 */
#include "support/UdpPeer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

UdpPeer::UdpPeer(const std::string& address, uint16_t port, bool reuse) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return;
    int on = 1;
    // Address reuse has to be set before bind to have an effect on it.
    if (reuse) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_aton(address.c_str(), &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) ::close(fd_);
}

bool UdpPeer::receive(Datagram& out, int timeoutMs) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    // Larger than the biggest IPv4 UDP payload (65507 bytes), so nothing is cut off; static
    // storage keeps it off the stack, and each thread has its own.
    static thread_local uint8_t buffer[65536];
    struct sockaddr_in from;
    socklen_t length = sizeof from;
    ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<struct sockaddr*>(&from), &length);
    // Zero is a success: an empty datagram gives empty data.
    if (n < 0) return false;
    out.data.assign(buffer, buffer + n);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    out.fromAddress = text;
    out.fromPort = ntohs(from.sin_port);
    return true;
}

void UdpPeer::sendTo(const std::string& address, uint16_t port, const std::vector<uint8_t>& data) {
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_aton(address.c_str(), &a.sin_addr);
    ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
}

// The thread starts during construction and uses the socket and the stop flag, so thread_ must
// stay the last member declared. The lambda holds its own copies of the ports and data.
PeriodicSender::PeriodicSender(const std::string& from, std::vector<uint16_t> ports, std::vector<uint8_t> data,
                               int intervalMs, int forMs)
    : peer_(from, 0), thread_([this, ports, data, intervalMs, forMs] {
          auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(forMs);
          while (!stop_ && std::chrono::steady_clock::now() < end) {
              for (uint16_t port : ports) peer_.sendTo("127.0.0.1", port, data);
              std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
          }
      }) {}

PeriodicSender::~PeriodicSender() {
    // The flag is looked at once per round, so the join can take up to about one interval.
    stop_ = true;
    thread_.join();
}

int openDescriptorCount() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++count;
        closedir(d);
    }
    return count;
}

std::vector<uint8_t> statusPacket(size_t length, uint8_t type, uint8_t last, int macOffset, uint8_t dsp) {
    std::vector<uint8_t> p(length, 0);
    // Drops bytes past the end, so short packets can be built: with length 36 and macOffset 34
    // only 02 and 7a of the MAC fit; the whole MAC needs length 40.
    auto put = [&](size_t at, uint8_t v) {
        if (at < p.size()) p[at] = v;
    };
    put(32, type);
    put(33, dsp);
    const uint8_t mac[6] = {0x02, 0x7a, 0x10, 0x00, 0x00, last};
    for (int i = 0; i < 6; ++i) put(static_cast<size_t>(macOffset + i), mac[i]);
    return p;
}
