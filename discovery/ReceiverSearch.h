// Finding receivers: listening to the status broadcasts of the local subnet,
// and probing one address with a status request.
#pragma once

#include <string>
#include <vector>

class Receiver;

// The receivers found by a listing, in the order they were heard. It does not
// own them.
class ReceiverList {
public:
    void addReceiver(Receiver* r) { receivers_.push_back(r); }
    Receiver* getReceiver(int index) const;
    int count() const { return static_cast<int>(receivers_.size()); }
    // The first receiver whose current RECEIVER_MAC is `mac` and, when `ip` is
    // not empty, whose RECEIVER_IP is `ip`; with an empty MAC, the first whose
    // RECEIVER_IP is `ip`.
    Receiver* findReceiver(const std::string& mac, const std::string& ip) const;

private:
    std::vector<Receiver*> receivers_;
};

class ReceiverSearch {
public:
    virtual ~ReceiverSearch() = default;

    static int numAutoDetectPorts() { return 10; }
    static unsigned short autoDetectPort(int index);
    static int portIndex(unsigned short port);

    // 0 and the first auto-detect port a socket can be bound to; -1 when none
    // can be bound; 1 when no socket can be created.
    int GetAvailablePort(unsigned short& port);

    // What one datagram heard on a status port was: a receiver not yet in the
    // list (now added), one already listed, or not a receiver's status.
    enum class Heard { New, Known, Other };
    // Takes one datagram of `length` bytes (the buffer holds
    // STATUS_PACKET_SIZE bytes) from `sender`, heard on status port `port`.
    Heard takeStatus(ReceiverList* list, const unsigned char* packet, size_t length, const std::string& sender,
                     unsigned short port);

    // Listens on the auto-detect ports and fills `list` with the receivers
    // heard (new objects, owned by the caller). Always true.
    bool discoverLocal(ReceiverList* list);

    // Sends the status request to `ip` up to `attempts` times, waiting `waitMs`
    // for each answer, and builds a remote receiver from the first answer.
    Receiver* getRemote(const std::string& ip, int waitMs, int attempts);

    // Discovery timing, in milliseconds: the wait for any datagram, and how
    // long after the last new receiver repeated broadcasts still extend it.
    static constexpr int kSilenceMs = 5000;
    static constexpr int kSettleMs = 3000;
};
