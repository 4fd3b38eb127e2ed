// Plays one or more receivers on loopback addresses: binds their ports,
// answers requests, broadcasts status packets, injects faults, keeps a
// journal, and serves a control socket for tests.
//
// A receiver binds its own ports on its own address, unless ports are
// shared: then each port is one socket on the wildcard address for all the
// receivers that share, a datagram goes to the receiver whose address it
// was sent to, and the answer leaves from that address. Fleet members
// (receivers that only broadcast) always share, and those of one fleet
// share one state until a request or the control interface changes theirs;
// so a hundred thousand take a few sockets and a few hundred bytes each.
#pragma once

#include <netinet/in.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/SimState.h"

namespace sim {

class Simulator {
public:
    unsigned long long broadcastsSent() const { return broadcastsSent_; }
    ~Simulator();

    // Adds a receiver described by `overrides` (must name its model).
    bool addReceiver(const json& overrides, std::string& error);
    // Adds a receiver like the last one added (a fleet member), at `ip`, with
    // the MAC its address gives; faster than addReceiver, as the state was
    // checked once already, and sharing that state until it changes.
    bool addLikeLast(const std::string& ip, std::string& error);
    // Receivers added from now on by addReceiver share their ports.
    void sharePorts() { shareNext_ = true; }
    // Opens the journal ("-" for standard output).
    bool openJournal(const std::string& path, std::string& error);
    // Binds every receiver's ports and the control port (0: none).
    bool start(uint16_t controlPort, std::string& error);
    // Runs until `durationMs` has passed, a stop command arrives or `*stop` is set.
    void run(long long durationMs, volatile std::sig_atomic_t* stop);

    // A copy of the receivers' states without their secrets.
    json publicState() const;

private:
    struct Socket {
        int fd;
        uint16_t port;
    };
    struct Player {
        json state;                              // its own; null while it shares its fleet's
        std::shared_ptr<const json> fleetState;  // the state it shares (fleet members)
        std::string ip, mac;                     // its address and MAC, also while it shares
        uint32_t address = 0;                    // ip as a number, host order
        bool shared = false;                     // uses the shared ports
        std::vector<Socket> sockets;             // of its own
        std::vector<uint8_t> status;             // its status packet; empty when its state changed
        long long nextBroadcast = 0;
        long long phase = 0;  // delay of the first broadcast
        long long silentUntil = 0;
        int datagramsSeen = 0;
        int answers = 0;
        int writesIgnored = 0;
        int acksLost = 0;
        long long relockAt = 0;  // when lock returns after a retune (-1 never, 0 not lost)
        long long rfWritesLosingLock = 0;  // tuner writes that lost lock for good so far
    };
    // Where a datagram came in, and so where its answer leaves from.
    struct Via {
        int fd;
        uint16_t port;
        uint32_t source;  // the receiver's address on a shared socket; 0 on its own
    };
    // The state as it stands (read only).
    static const json& view(const Player& p) { return p.state.is_null() ? *p.fleetState : p.state; }
    // The receiver's own state, made from the shared one at its first change.
    static json& own(Player& p);
    // Lock back once its time has come after a retune.
    void settle(Player& p);

    bool bind(Player& p, std::string& error);
    bool bindShared(uint16_t port, std::string& error);
    void unbind(Player& p);
    // The ports a receiver listens on.
    static std::vector<uint16_t> portsOf(const json& state);
    void receive(Player& p, const Via& via, const std::vector<uint8_t>& datagram, const sockaddr_in& from);
    // Reads what waits on a socket: one datagram of a receiver's own socket,
    // or up to a batch of a shared one, handed to the receivers addressed.
    void drain(size_t entry);
    bool sendFrom(const Via& via, const std::vector<uint8_t>& data, const sockaddr_in& to);
    void broadcast(Player& p, long long now);
    void control();
    void journal(const json& record);
    Player* find(const json& selector);
    long long now() const;
    // The sockets watched, made again when a receiver's sockets change.
    void watch();

    std::vector<Player> players_;
    std::set<std::string> addresses_;                  // of the receivers, each taken once
    std::unordered_map<uint32_t, size_t> byAddress_;   // receivers on shared ports
    std::map<uint16_t, int> sharedFds_;                // port -> its shared socket
    bool shareNext_ = false;
    int controlFd_ = -1;
    int epollFd_ = -1;
    // What each watched socket is: a receiver's own (player index), a
    // shared one (SIZE_MAX) or the control socket (SIZE_MAX - 1).
    struct Watched {
        int fd;
        uint16_t port;
        size_t player;
    };
    std::vector<Watched> watched_;
    std::FILE* journal_ = nullptr;
    unsigned long long broadcastsSent_ = 0;
    bool ownJournal_ = false;
    bool stopRequested_ = false;
    bool layoutChanged_ = false;  // a receiver's sockets were replaced
    long long startMs_ = 0;
};

// Removes secrets (password, cipher key) from a receiver state.
json redact(json state);

}  // namespace sim
