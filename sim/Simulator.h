// Plays one or more receivers on loopback addresses: binds their ports,
// answers requests, broadcasts status packets, injects faults, keeps a
// journal, and serves a control socket for tests.
#pragma once

#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "sim/SimState.h"

namespace sim {

class Simulator {
public:
    unsigned long long broadcastsSent() const { return broadcastsSent_; }
    ~Simulator();

    // Adds a receiver described by `overrides` (must name its model).
    // Adds a receiver like the last one added (a fleet member), at `ip`, with
    // the MAC its address gives; faster than addReceiver, as the state was
    // checked once already.
    bool addLikeLast(const std::string& ip, std::string& error);
    bool addReceiver(const json& overrides, std::string& error);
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
        json state;
        std::vector<Socket> sockets;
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
    // Lock back once its time has come after a retune.
    void settle(Player& p);

    bool bind(Player& p, std::string& error);
    void unbind(Player& p);
    void receive(Player& p, const Socket& s);
    void broadcast(Player& p, long long now);
    void control();
    void journal(const json& record);
    Player* find(const json& selector);
    long long now() const;

    std::vector<Player> players_;
    std::set<std::string> addresses_;  // of the receivers, each taken once
    int controlFd_ = -1;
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
