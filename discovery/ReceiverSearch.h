// Finding receivers: listening to the status broadcasts of the local subnet,
// and probing one address with a status request.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Receiver;

// The receivers found by a listing, in the order they were heard, owned by
// the list.
class ReceiverList {
public:
    ReceiverList();
    ~ReceiverList();
    void addReceiver(std::unique_ptr<Receiver> r);
    Receiver* getReceiver(int index) const;
    int count() const { return static_cast<int>(receivers_.size()); }
    // Whether receivers were heard that the list had no more room for.
    bool truncated() const { return truncated_; }
    void setTruncated() { truncated_ = true; }
    // The first receiver whose current RECEIVER_MAC is `mac` and, when `ip` is
    // not empty, whose RECEIVER_IP is `ip`; with an empty MAC, the first whose
    // RECEIVER_IP is `ip`.
    Receiver* findReceiver(const std::string& mac, const std::string& ip) const;
    // Status ports the listing could not bind because another socket holds
    // them (a monitor that binds them exclusively, for example).
    const std::vector<unsigned short>& busyPorts() const { return busy_; }
    void addBusyPort(unsigned short port) { busy_.push_back(port); }

private:
    std::vector<std::unique_ptr<Receiver>> receivers_;
    std::vector<unsigned short> busy_;
    bool truncated_ = false;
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
    // list (now added), one already listed, not a receiver's status, or a new
    // receiver the full list had no room for.
    enum class Heard { New, Known, Other, Full };
    // Takes one datagram of `length` bytes from `sender`, heard on status
    // port `port`.
    Heard takeStatus(ReceiverList* list, const unsigned char* packet, size_t length, const std::string& sender,
                     unsigned short port);

    // Listens on the auto-detect ports and fills `list` with the receivers
    // heard (new objects, owned by the caller). Always true.
    bool discoverLocal(ReceiverList* list);

    // Sends the status request to `ip` up to `attempts` times, waiting `waitMs`
    // for each answer, and builds a remote receiver from the first answer.
    std::unique_ptr<Receiver> getRemote(const std::string& ip, int waitMs, int attempts);

    // What the last getRemote heard, for the reason of a failure: how long
    // it waited, and the type byte of an answer of a model the catalogue
    // does not know (-1: none came).
    struct RemoteOutcome {
        long long waitedMs = 0;
        int unknownType = -1;
    };
    const RemoteOutcome& lastRemote() const { return lastRemote_; }

private:
    RemoteOutcome lastRemote_;

public:

    // Discovery timing, in milliseconds: the wait for any datagram, and how
    // long after the last new receiver repeated broadcasts still extend it.
    static constexpr int kSilenceMs = 5000;
    static constexpr int kSettleMs = 3000;
    // However busy the network, the listening ends after this long, and the
    // list holds at most this many receivers.
    static constexpr int kDeadlineMs = 30000;
    static constexpr int kMaxReceivers = 1000;
};
