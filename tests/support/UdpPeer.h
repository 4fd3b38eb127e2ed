// A scripted UDP peer for link tests: a socket bound to a loopback address
// and port, with bounded receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

struct Datagram {
    std::vector<uint8_t> data;
    std::string fromAddress;
    uint16_t fromPort = 0;
};

class UdpPeer {
public:
    // Binds `address`:`port` (port 0: any), with or without address reuse.
    UdpPeer(const std::string& address, uint16_t port, bool reuse = true);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Waits up to `timeoutMs` for a datagram; false on time-out.
    bool receive(Datagram& out, int timeoutMs);
    void sendTo(const std::string& address, uint16_t port, const std::vector<uint8_t>& data);
    void reply(const Datagram& to, const std::vector<uint8_t>& data) { sendTo(to.fromAddress, to.fromPort, data); }

private:
    int fd_ = -1;
};

// Sends a datagram from `from` to 127.0.0.1 on each of `ports` every
// `intervalMs`, for at most `forMs` or until destroyed.
class PeriodicSender {
public:
    PeriodicSender(const std::string& from, std::vector<uint16_t> ports, std::vector<uint8_t> data, int intervalMs,
                   int forMs = 60000);
    ~PeriodicSender();

private:
    UdpPeer peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Number of open descriptors of this process.
int openDescriptorCount();

// A status packet of `length` bytes with the type byte at 32, the DSP byte at
// 33 and the MAC 02-7a-10-00-00-<last> at `macOffset`.
std::vector<uint8_t> statusPacket(size_t length, uint8_t type, uint8_t last, int macOffset = 34, uint8_t dsp = 0x12);
