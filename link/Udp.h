// UDP/IPv4 socket helpers: every socket the program opens goes through here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace udp {

// A new UDP socket, optionally with address reuse on; -1 on failure.
int open(bool reuse);
// Asks for a receive buffer of `bytes` on `fd` (beyond net.core.rmem_max
// only with CAP_NET_ADMIN), so that a burst is held between two reads;
// returns the size the kernel gives.
int growReceiveBuffer(int fd, int bytes);

// Closes `fd` if open and marks it closed (-1).
void close(int& fd);

// Binds to the wildcard address and `port`.
bool bindAny(int fd, uint16_t port);

// Binds to the dotted-quad address text and `port`.
bool bindAddress(int fd, const std::string& address, uint16_t port);

// The local address the system would send from to reach `address` (dotted
// text), or "" when there is no route.
std::string sourceAddressFor(const std::string& address);

// Connects to the dotted-quad address text and `port`. False when the text
// is not a dotted quad or the connect fails.
bool connectTo(int fd, const std::string& address, uint16_t port);

// Waits until `fd` is readable: 1 readable, 0 time-out, -1 error. Waits of
// less than 0 ms are treated as 0.
int waitReadable(int fd, int timeoutMs);

// Receives one datagram of up to `capacity` bytes; the rest of the buffer
// up to `zeroUpTo` bytes is zeroed so that no stale bytes stay behind.
// Returns the datagram length or -1. `sender` gets the dotted source address,
// `senderPort` its port.
ssize_t receive(int fd, uint8_t* buffer, size_t capacity, size_t zeroUpTo = 0, std::string* sender = nullptr,
                uint16_t* senderPort = nullptr);

// Sends one datagram to the dotted-quad address text and `port`; false when
// the text is not a dotted quad or not every byte was sent.
bool sendTo(int fd, const std::string& address, uint16_t port, const uint8_t* data, size_t length);

// Sends the request on a connected socket up to `attempts` times, waiting up
// to `waitMs` for a reply after each send, until a reply of a length that
// `accept` approves arrives. A short send, a failed wait or receive, or a
// reply `accept` refuses ends that attempt. Lengths are the datagrams' real
// lengths, which may exceed `capacity` (only `capacity` bytes are stored).
// Returns the accepted length or -1.
ssize_t exchange(int fd, const uint8_t* request, size_t length, uint8_t* reply, size_t capacity, int attempts,
                 int waitMs, const std::function<bool(ssize_t)>& accept);

// How long `exchange` looks for a reply before it sleeps (µs; the default
// is TALON_SPIN_US, else 200). A program with many exchanges in flight at
// once sets 0: its processes would only take one another's CPU.
void setSpinMicros(long long us);

// Who holds UDP `port` on this host, as far as this process may see:
// "talon-monitor (pid 812)", "a process of user talon-monitor", or "" when
// it cannot tell.
std::string portHolder(uint16_t port);

// Milliseconds of a monotonic clock.
long long nowMs();

}  // namespace udp
