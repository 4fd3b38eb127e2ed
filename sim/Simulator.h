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

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/SimState.h"

namespace sim {

class Simulator {
public:
    Simulator() = default;
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Status broadcasts sent by every thread (once run has returned).
    unsigned long long broadcastsSent() const;

    // Adds a receiver described by `overrides` (must name its model).
    bool addReceiver(const json& overrides, std::string& error);
    // Adds a receiver like the last one added (a fleet member), at `ip`, with
    // the MAC its address gives; faster than addReceiver, as the state was
    // checked once already, and sharing that state until it changes.
//
// The receivers may be served from several threads, each receiver by one
// (its state is that thread's alone). Each thread then has a socket of its
// own on each shared port, and a filter the kernel runs on each datagram
// hands it to the socket of the thread its destination address belongs to.
    bool addLikeLast(const std::string& ip, std::string& error);
    // Receivers added from now on by addReceiver share their ports.
    void sharePorts() { shareNext_ = true; }
    // Serves the receivers from this many threads (before start; at most kMostThreads).
    void setThreads(int threads) { threads_ = threads; }
    static constexpr int kMostThreads = 64;
    // Opens the journal ("-" for standard output).
    bool openJournal(const std::string& path, std::string& error);
    // Binds every receiver's ports and the control port (0: none).
    bool start(uint16_t controlPort, std::string& error);
    // Runs until `durationMs` has passed, a stop command arrives or `*stop` is set.
    void run(long long durationMs, volatile std::sig_atomic_t* stop);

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
    // Writes the lines this thread journalled and still keeps.
    void flushJournal();
    std::string journalLines_;
    Player* find(const json& selector);
    long long now() const;
    // The sockets watched, made again when a receiver's sockets change.
    void watch();
    // One thread's loop (run's, for this one's receivers).
    void serve(long long durationMs, volatile std::sig_atomic_t* stop);
    // Deals the receivers out to the threads, by their addresses.
    void spread();
    // This one and the other threads', in the threads' order.
    std::vector<Simulator*> everyThread();
    // The thread an address belongs to, unless a move steered it to another.
    uint32_t threadOf(uint32_t address) const;
    // Makes datagrams to `address` come to this thread, from now on.
    bool steerHere(uint32_t address, std::string& error);
    // The kernel's filter of the shared ports, attached to this thread's sockets.
    bool attachFilter(std::string& error);
    // A copy of the receivers' states without their secrets.
    json publicState();
    // Locks the other threads (the control interface then reaches every receiver).
    std::vector<std::unique_lock<std::mutex>> holdPeers();

    // What the threads of one simulator share.
    struct Common {
        std::mutex mutex;                      // guards what follows, once the threads run
        std::set<std::string> addresses;       // of the receivers, each taken once
        std::map<uint32_t, uint32_t> steered;  // addresses moved away from the thread threadOf gives
    };
    std::shared_ptr<Common> common_ = std::make_shared<Common>();
    int threads_ = 1;
    uint32_t thread_ = 0, threadCount_ = 1;           // this one's place among the threads, and their number
    std::vector<std::unique_ptr<Simulator>> peers_;   // the other threads' (in the first)
    // Every receiver in the order added (the control interface's index): its thread and its place there.
    std::vector<std::pair<Simulator*, size_t>> order_;
    std::mutex serving_;  // held while this thread serves

    std::vector<Player> players_;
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
    std::atomic<bool> stopRequested_{false};  // by the control interface, for every thread
    std::atomic<bool>* stopAll_ = &stopRequested_;
    bool layoutChanged_ = false;  // a receiver's sockets were replaced
    long long startMs_ = 0;
};

// Removes secrets (password, cipher key) from a receiver state.
json redact(json state);

}  // namespace sim
