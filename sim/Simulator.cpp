#include "sim/Simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>
#include <thread>

#include "link/Bytes.h"
#include "link/Settings.h"
#include "link/Udp.h"
#include "sim/Exchanges.h"
#include "sim/Status.h"

namespace sim {
namespace {

// Whether a datagram carries the receiver's password in clear (a fault of
// the sender that the journal points out; the password itself is not written).
bool containsPassword(const json& state, const std::vector<uint8_t>& datagram) {
    std::string password = state.value("password", std::string());
    // One or two bytes would turn up by chance in binary data, and an empty password would match
    // every datagram.
    if (password.size() < 3) return false;
    return std::search(datagram.begin(), datagram.end(), password.begin(), password.end()) != datagram.end();
}

// Whether an operation is a configuration command (a write of any kind).
bool isCommand(const std::string& operation) {
    // Operations are told apart by name: "rf_write" ends in the suffix and counts. The length test
    // comes first because the subtraction would wrap round for a shorter name.
    const std::string suffix = "_write";
    return operation == "reset" || operation == "factory_reset" ||
           (operation.size() >= suffix.size() &&
            operation.compare(operation.size() - suffix.size(), suffix.size(), suffix) == 0);
}

std::string endpoint(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

bool sendTo(int fd, const std::vector<uint8_t>& data, const sockaddr_in& to) {
    // The size is cast to the signed type so that the -1 of a failed send compares as unequal
    // without conversion.
    return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(data.size());
}

sockaddr_in addressOf(const std::string& ip, uint16_t port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_aton(ip.c_str(), &a.sin_addr);
    return a;
}

uint32_t numberOf(const std::string& ip) {
    in_addr a{};
    return inet_aton(ip.c_str(), &a) != 0 ? ntohl(a.s_addr) : 0;
}

// The MAC a receiver without one of its own takes: the maker's prefix and
// the last three bytes of its address, so that receivers differ.
std::string macOf(const std::string& ip) {
    uint8_t four[4];
    if (bytes::parseAddress(ip, four) != 4) return std::string();
    char mac[24];
    std::snprintf(mac, sizeof mac, "%s-%02x-%02x-%02x", settings::get().macPrefix.c_str(), four[1], four[2], four[3]);
    return mac;
}

constexpr size_t kShared = SIZE_MAX, kControl = SIZE_MAX - 1;

// Spreads neighbouring addresses over the threads (a multiplier of the
// golden ratio's; the kernel's filter computes the same).
constexpr uint32_t kSpread = 0x9E3779B1u;

}  // namespace

// Takes the state by value, so the erasing touches a copy and the live receiver keeps its password
// and key.
json redact(json state) {
    state.erase("password");
    if (state.contains("tables") && state["tables"].contains("cipher")) {
        json& c = state["tables"]["cipher"];
        std::string hex = c.value("key", "");
        std::vector<uint8_t> key(hex.size() / 2);
        // Two hexadecimal digits make one byte. An empty or unreadable key gives an empty digest;
        // otherwise the digest lets a reader see whether two keys are equal.
        bool haveKey = !hex.empty() && bytes::fromHex(hex, key.data(), key.size());
        c.erase("key");
        c["key_digest"] = haveKey ? keyDigestHex(key) : "";
    }
    return state;
}

Simulator::~Simulator() {
    for (Player& p : players_) unbind(p);
    for (auto& [port, fd] : sharedFds_) ::close(fd);
    udp::close(controlFd_);
    if (epollFd_ >= 0) ::close(epollFd_);
    for (auto& peer : peers_) peer->flushJournal();
    flushJournal();
    if (journal_ != nullptr && ownJournal_) std::fclose(journal_);
}

long long Simulator::now() const { return udp::nowMs(); }

json& Simulator::own(Player& p) {
    if (p.state.is_null()) {
        p.state = *p.fleetState;
        p.state["ip"] = p.ip;
        p.state["mac"] = p.mac;
    }
    return p.state;
}

bool Simulator::addReceiver(const json& overrides, std::string& error) {
    if (!overrides.is_object() || !overrides.contains("model") || !overrides["model"].is_string()) {
        error = "a receiver needs a model (known: " + modelNames() + ")";
        return false;
    }
    const SimModel* model = findModel(overrides["model"]);
    if (model == nullptr) {
        error = "unknown model '" + overrides["model"].get<std::string>() + "' (known: " + modelNames() + ")";
        return false;
    }
    Player p;
    p.state = defaultState(*model);
    error = checkOverrides(p.state, overrides);
    if (!error.empty()) return false;
    try {
        mergeState(p.state, overrides);
    } catch (const std::exception& e) {
        error = std::string("bad receiver description: ") + e.what();
        return false;
    }
    if (!overrides.contains("mac") && p.state["ip"].is_string()) {
        const std::string mac = macOf(p.state["ip"].get<std::string>());
        if (!mac.empty()) p.state["mac"] = mac;
    }
    error = checkState(p.state);
    if (!error.empty()) return false;
    // Fleet members spread their first broadcasts over one interval, as
    // receivers switched on at different times would.
    const bool only = p.state["broadcast"].value("only", false);
    if (only) {
        const long long interval = std::max<long long>(50, p.state["broadcast"].value("interval_ms", 500));
        p.phase = static_cast<long long>(players_.size() * 7919 % static_cast<size_t>(interval));
    }
    p.ip = p.state["ip"].get<std::string>();
    p.mac = p.state["mac"].get<std::string>();
    p.address = numberOf(p.ip);
    p.shared = only || shareNext_;
    if (!common_->addresses.insert(p.ip).second) {
        error = "two receivers at " + p.ip;
        return false;
    }
    players_.push_back(std::move(p));
    return true;
}

bool Simulator::addLikeLast(const std::string& ip, std::string& error) {
    if (players_.empty()) {
        error = "no receiver to copy";
        return false;
    }
    if (!common_->addresses.insert(ip).second) {
        error = "two receivers at " + ip;
        return false;
    }
    Player& last = players_.back();
    // The first copy makes the last one's state the fleet's.
    if (!last.fleetState) last.fleetState = std::make_shared<const json>(view(last));
    Player p;
    p.fleetState = last.fleetState;
    if (last.state.is_null() || *last.fleetState == last.state) last.state = json();
    p.ip = ip;
    p.mac = macOf(ip);
    p.address = numberOf(ip);
    p.shared = last.shared;
    const long long interval = std::max<long long>(50, (*p.fleetState)["broadcast"].value("interval_ms", 500));
    p.phase = static_cast<long long>(players_.size() * 7919 % static_cast<size_t>(interval));
    players_.push_back(std::move(p));
    return true;
}

bool Simulator::openJournal(const std::string& path, std::string& error) {
    if (path == "-") {
        // ownJournal_ stays false here, which keeps the destructor from closing standard output.
        journal_ = stdout;
        return true;
    }
    journal_ = std::fopen(path.c_str(), "w");
    if (journal_ == nullptr) {
        error = "cannot write the journal " + path + ": " + std::strerror(errno);
        return false;
    }
    ownJournal_ = true;
    return true;
}

void Simulator::journal(const json& record) {
    if (journal_ == nullptr) return;
    json r = record;
    r["t"] = now() - startMs_;
    // Kept until the thread has nothing to do (or much is kept): a write a
    // batch, not a line, with every thread's lines in one file.
    journalLines_ += r.dump(-1, ' ', false, json::error_handler_t::replace);
    journalLines_ += '\n';
    if (journalLines_.size() >= 64 * 1024) flushJournal();
}

void Simulator::flushJournal() {
    if (journal_ == nullptr || journalLines_.empty()) return;
    ::flockfile(journal_);
    std::fwrite(journalLines_.data(), 1, journalLines_.size(), journal_);
    std::fflush(journal_);
    ::funlockfile(journal_);
    journalLines_.clear();
}

std::vector<uint16_t> Simulator::portsOf(const json& state) {
    // A receiver that only broadcasts (a fleet member) needs only its status port.
    if (state["broadcast"].value("only", false)) return {port::STATUS};
    const SimModel* model = findModel(state["model"]);
    const uint16_t* ports = configPorts(model->line);
    std::vector<uint16_t> all(ports, ports + CONFIG_PORTS);
    for (uint16_t loader : {port::LOADER_REQUEST, port::LOADER_CONNECT, port::LOADER_BLOCK, port::LOADER_START})
        if (std::find(all.begin(), all.end(), loader) == all.end()) all.push_back(loader);
    return all;
}

bool Simulator::bindShared(uint16_t port, std::string& error) {
    if (sharedFds_.count(port)) return true;
    int fd = udp::open(true);
    int on = 1;
    sockaddr_in a = addressOf("0.0.0.0", port);
    // With several threads, each has a socket on the port (one group, in the threads' order).
    if (fd < 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0 || setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        (threadCount_ > 1 && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = "cannot bind the shared port " + std::to_string(port) + ": " + std::strerror(errno);
        udp::close(fd);
        return false;
    }
    // Every receiver's datagrams to this port arrive here, in bursts.
    udp::growReceiveBuffer(fd, 16 << 20);
    sharedFds_[port] = fd;
    return true;
}

bool Simulator::bind(Player& p, std::string& error) {
    for (uint16_t port : portsOf(view(p))) {
        // Shared, but for the PAT port: a firmware download on this host
        // takes that port on its own address, which a wildcard socket would
        // keep it from.
        if (p.shared && port != port::PAT) {
            if (!bindShared(port, error)) return false;
            continue;
        }
        bool bound = std::any_of(p.sockets.begin(), p.sockets.end(), [port](const Socket& s) { return s.port == port; });
        if (bound) continue;
        int fd = udp::open(true);
        if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
        sockaddr_in a = addressOf(p.ip, port);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            error = "cannot bind " + p.ip + ":" + std::to_string(port) + ": " + std::strerror(errno);
            udp::close(fd);
            unbind(p);
            return false;
        }
        p.sockets.push_back({fd, port});
    }
    if (p.shared) byAddress_[p.address] = static_cast<size_t>(&p - players_.data());
    return true;
}

void Simulator::unbind(Player& p) {
    for (Socket& s : p.sockets) udp::close(s.fd);
    p.sockets.clear();
    if (p.shared) byAddress_.erase(p.address);
}

uint32_t Simulator::threadOf(uint32_t address) const {
    const auto moved = common_->steered.find(address);
    if (moved != common_->steered.end()) return moved->second;
    return ((address * kSpread) >> 16) % threadCount_;
}

bool Simulator::attachFilter(std::string& error) {
    // The destination address (the IP header's, at 16), the moved ones
    // first, then the spread; the result is the socket's place in its group.
    std::vector<sock_filter> code = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF + 16))};
    for (const auto& [address, thread] : common_->steered) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, address, 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, thread));
    }
    code.push_back(BPF_STMT(BPF_ALU | BPF_MUL | BPF_K, kSpread));
    code.push_back(BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 16));
    code.push_back(BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, threadCount_));
    code.push_back(BPF_STMT(BPF_RET | BPF_A, 0));
    if (code.size() > BPF_MAXINSNS) {
        error = "too many receivers moved to other addresses";
        return false;
    }
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // Attached to one socket of a group, it serves the whole group.
    for (const auto& [port, fd] : sharedFds_)
        if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0) {
            error = "cannot steer the shared port " + std::to_string(port) + ": " + std::strerror(errno);
            return false;
        }
    return true;
}

bool Simulator::steerHere(uint32_t address, std::string& error) {
    if (threadCount_ == 1 || sharedFds_.empty()) return true;
    std::lock_guard<std::mutex> hold(common_->mutex);
    common_->steered.erase(address);
    if (threadOf(address) == thread_) return attachFilter(error);
    common_->steered[address] = thread_;
    return attachFilter(error);
}

std::vector<Simulator*> Simulator::everyThread() {
    std::vector<Simulator*> all = {this};
    for (auto& peer : peers_) all.push_back(peer.get());
    return all;
}

unsigned long long Simulator::broadcastsSent() const {
    unsigned long long sent = broadcastsSent_;
    for (const auto& peer : peers_) sent += peer->broadcastsSent_;
    return sent;
}

std::vector<std::unique_lock<std::mutex>> Simulator::holdPeers() {
    std::vector<std::unique_lock<std::mutex>> held;
    for (auto& peer : peers_) held.emplace_back(peer->serving_);
    return held;
}

void Simulator::spread() {
    threadCount_ = static_cast<uint32_t>(threads_);
    for (uint32_t k = 1; k < threadCount_; ++k) {
        peers_.push_back(std::make_unique<Simulator>());
        Simulator& peer = *peers_.back();
        peer.common_ = common_;
        peer.thread_ = k;
        peer.threadCount_ = threadCount_;
        peer.journal_ = journal_;
        peer.startMs_ = startMs_;
        peer.stopAll_ = &stopRequested_;
    }
    std::vector<Player> all = std::move(players_);
    players_.clear();
    for (Player& p : all) {
        const uint32_t k = threadOf(p.address);
        Simulator& s = k == 0 ? *this : *peers_[k - 1];
        order_.push_back({&s, s.players_.size()});
        s.players_.push_back(std::move(p));
    }
}

bool Simulator::start(uint16_t controlPort, std::string& error) {
    startMs_ = now();
    if (threads_ > 1) {
        spread();
        // Every thread's socket on every shared port, in the threads'
        // order (the filter's answer is a place in that order).
        std::set<uint16_t> ports;
        for (const auto& [s, index] : order_) {
            const Player& p = s->players_[index];
            if (p.shared)
                for (uint16_t port : portsOf(view(p)))
                    if (port != port::PAT) ports.insert(port);
        }
        for (Simulator* s : everyThread())
            for (uint16_t port : ports)
                if (!s->bindShared(port, error)) return false;
        if (!ports.empty() && !attachFilter(error)) return false;
    } else {
        for (size_t i = 0; i < players_.size(); ++i) order_.push_back({this, i});
    }
    for (const auto& [s, index] : order_)
        if (!s->bind(s->players_[index], error)) return false;
    if (controlPort != 0) {
        controlFd_ = udp::open(true);
        if (controlFd_ >= 0) fcntl(controlFd_, F_SETFL, O_NONBLOCK);
        sockaddr_in a = addressOf("127.0.0.1", controlPort);
        if (controlFd_ < 0 || ::bind(controlFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            error = "cannot bind the control port 127.0.0.1:" + std::to_string(controlPort);
            return false;
        }
    }
    for (const auto& [s, index] : order_) s->players_[index].nextBroadcast = startMs_ + s->players_[index].phase;
    for (Simulator* s : everyThread()) s->watch();
    return true;
}

void Simulator::watch() {
    if (epollFd_ >= 0) ::close(epollFd_);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    watched_.clear();
    for (size_t i = 0; i < players_.size(); ++i)
        for (const Socket& s : players_[i].sockets) watched_.push_back({s.fd, s.port, i});
    for (const auto& [port, fd] : sharedFds_) watched_.push_back({fd, port, kShared});
    if (controlFd_ >= 0) watched_.push_back({controlFd_, 0, kControl});
    for (size_t k = 0; k < watched_.size(); ++k) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = k;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, watched_[k].fd, &e);
    }
}

bool Simulator::sendFrom(const Via& via, const std::vector<uint8_t>& data, const sockaddr_in& to) {
    if (via.source == 0) return sendTo(via.fd, data, to);
    // From the receiver's address on the shared socket.
    iovec io{const_cast<uint8_t*>(data.data()), data.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr m{};
    m.msg_name = const_cast<sockaddr_in*>(&to);
    m.msg_namelen = sizeof to;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(via.source);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return ::sendmsg(via.fd, &m, 0) == static_cast<ssize_t>(data.size());
}

void Simulator::settle(Player& p) {
    if (p.relockAt <= 0 || now() < p.relockAt) return;
    p.relockAt = 0;
    json& signal = own(p)["signal"];
    signal["locked"] = 1;
    signal["data_locked"] = 1;
    const long long cn = p.state["faults"].value("relock_cn", -1LL);
    if (cn >= 0) signal["cn"] = cn;
    p.status.clear();
}

void Simulator::broadcast(Player& p, long long t) {
    settle(p);
    const json& state = view(p);
    const json& b = state["broadcast"];
    // Checked again a little later while it may not broadcast.
    if (!b.value("enabled", false) || (p.sockets.empty() && !p.shared) || state["faults"].value("silent", false) ||
        t < p.silentUntil) {
        p.nextBroadcast = t + 100;
        return;
    }
    if (t < p.nextBroadcast) return;
    long long interval = std::max<long long>(50, b.value("interval_ms", 500));
    p.nextBroadcast = t + interval;
    if (p.status.empty()) p.status = encodeStatus(state, p.mac);
    uint16_t port = static_cast<uint16_t>(state["network"].value("broadcast_port", 6516));
    sockaddr_in to = addressOf(b.value("to", std::string("127.0.0.1")), port);
    Via via{-1, port::STATUS, 0};
    for (const Socket& s : p.sockets)
        if (s.port == port::STATUS) via.fd = s.fd;
    if (via.fd < 0 && p.shared && sharedFds_.count(port::STATUS)) via = {sharedFds_[port::STATUS], port::STATUS, p.address};
    if (via.fd < 0 && !p.sockets.empty()) via.fd = p.sockets.front().fd;
    if (via.fd < 0 || !sendFrom(via, p.status, to)) return;
    ++broadcastsSent_;
    if (journal_ != nullptr)
        journal({{"dir", "out"}, {"receiver", p.ip}, {"port", port::STATUS}, {"peer", endpoint(to)},
                 {"length", p.status.size()}, {"op", "status_broadcast"}});
}

void Simulator::drain(size_t entry) {
    const Watched w = watched_[entry];
    uint8_t buffer[65536];
    // A receiver's own socket: one datagram; a shared one: a bounded batch,
    // each to the receiver its destination names.
    for (int round = 0; round < (w.player == kShared ? 64 : 1) && !layoutChanged_; ++round) {
        sockaddr_in from{};
        iovec io{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(w.fd, &m, MSG_DONTWAIT);
        if (n < 0) return;
        std::vector<uint8_t> datagram(buffer, buffer + n);
        if (w.player != kShared) {
            receive(players_[w.player], {w.fd, w.port, 0}, datagram, from);
            continue;
        }
        uint32_t to = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                to = ntohl(info.ipi_addr.s_addr);
            }
        const auto it = byAddress_.find(to);
        if (it == byAddress_.end()) continue;  // no receiver of ours at that address
        receive(players_[it->second], {w.fd, w.port, to}, datagram, from);
    }
}

void Simulator::receive(Player& p, const Via& via, const std::vector<uint8_t>& datagram, const sockaddr_in& from) {
    const std::string ip = p.ip;
    json in = {{"dir", "in"}, {"receiver", ip}, {"port", via.port}, {"peer", endpoint(from)}, {"length", datagram.size()}};
    settle(p);
    own(p);
    // Whatever the request does, the status is encoded afresh.
    p.status.clear();
    const json faults = p.state["faults"];  // a copy: the state may be replaced below
    ++p.datagramsSeen;
    if (faults.value("silent", false)) {
        in["ignored"] = "silent";
        journal(in);
        return;
    }
    if (now() < p.silentUntil) {
        in["ignored"] = "restarting";
        journal(in);
        return;
    }
    int silentAfter = faults.value("silent_after", 0);
    if (silentAfter > 0 && p.datagramsSeen > silentAfter) {
        in["ignored"] = "silent";
        journal(in);
        return;
    }
    if (p.datagramsSeen <= faults.value("drop_first", 0)) {
        in["ignored"] = "dropped";
        journal(in);
        return;
    }
    // A command the receiver is told to ignore changes nothing and gets no answer.
    const bool mayIgnore = p.writesIgnored < faults.value("ignore_writes", 0) ||
                           (faults.contains("ignore_operations") && faults["ignore_operations"].is_array() &&
                            !faults["ignore_operations"].empty());
    json before = mayIgnore ? p.state : json();
    Outcome o;
    try {
        o = handleRequest(p.state, via.port, datagram);
    } catch (const std::exception& e) {
        // One datagram never ends the simulator: it is journalled and dropped.
        o = Outcome();
        o.ignored = std::string("internal error: ") + e.what();
    }
    // ignore_operations names the commands ignored always ("pid_write"); ignore_writes the first N of any.
    bool ignoreThis = p.writesIgnored < faults.value("ignore_writes", 0);
    if (faults.contains("ignore_operations") && faults["ignore_operations"].is_array())
        for (const json& op : faults["ignore_operations"]) ignoreThis = ignoreThis || (op.is_string() && op == o.operation);
    if (mayIgnore && ignoreThis && o.answer && isCommand(o.operation)) {
        p.state = std::move(before);
        ++p.writesIgnored;
        o.answer = false;
        o.reset = false;
        o.moveTo.clear();
        o.ignored = "write ignored (fault)";
    }
    // A tuner or LNB write that took: lock is lost for a while, or for good.
    // With lost_lock_writes N the first N such writes lose it for good and
    // the later ones (a rollback) relock after relock_after_ms.
    long long relockMs = faults.value("relock_after_ms", 0);
    if (o.operation == "rf_write" && o.ignored.empty() && faults.value("lost_lock_writes", 0) > 0) {
        if (p.rfWritesLosingLock < faults.value("lost_lock_writes", 0)) {
            ++p.rfWritesLosingLock;
            relockMs = -1;
        }
    }
    if (o.operation == "rf_write" && o.ignored.empty() && relockMs != 0) {
        p.state["signal"]["locked"] = 0;
        p.state["signal"]["data_locked"] = 0;
        p.relockAt = relockMs < 0 ? -1 : now() + relockMs;
    }
    if (o.answer && !isCommand(o.operation) && faults.contains("unanswered_reads") &&
        faults["unanswered_reads"].is_array())
        for (const json& op : faults["unanswered_reads"])
            if (op.is_string() && op == o.operation) {
                o.answer = false;
                o.ignored = "read unanswered (fault)";
            }
    // A command applied whose acknowledgement is lost on the way back.
    if (o.answer && isCommand(o.operation) && p.acksLost < faults.value("lose_acks", 0)) {
        ++p.acksLost;
        o.answer = false;
        in["fault"] = "acknowledgement lost";
    }
    if (p.state["mac"].is_string()) p.mac = p.state["mac"].get<std::string>();
    in["op"] = o.operation;
    in["signature"] = o.signature;
    if (o.signature != "none" && datagram.size() >= 2) in["code"] = bytes::get16(datagram.data());
    if (containsPassword(p.state, datagram)) in["clear_password"] = true;
    if (!o.decoded.empty()) in["decoded"] = o.decoded;
    if (!o.ignored.empty()) in["ignored"] = o.ignored;
    journal(in);
    if (!o.answer) return;

    std::vector<uint8_t> reply = o.reply;
    json out = {{"dir", "out"}, {"receiver", ip}, {"port", via.port}, {"peer", endpoint(from)}, {"op", o.operation}};
    if (p.answers < faults.value("wrong_length_first", 0)) {
        reply.push_back(0);
        out["fault"] = "wrong length";
    }
    ++p.answers;
    if (o.strayFirst) {
        // A datagram from another port of the receiver, before the real answer.
        bool sent = false;
        for (const Socket& other : p.sockets)
            if (!sent && other.port != via.port) sent = sendFrom({other.fd, other.port, 0}, {0x1F, 0x40}, from);
        for (const auto& [port, fd] : sharedFds_)
            if (!sent && p.shared && port != via.port) sent = sendFrom({fd, port, p.address}, {0x1F, 0x40}, from);
    }
    // A receiver told to move is reached at its new address as soon as it has answered.
    std::string steerError;
    if (!o.moveTo.empty() && p.shared && !steerHere(numberOf(o.moveTo), steerError))
        journal({{"event", "move failed"}, {"receiver", o.moveTo}, {"reason", steerError}});
    if (sendFrom(via, reply, from)) {
        out["length"] = reply.size();
        journal(out);
    }
    if (o.reset) p.silentUntil = now() + 1000LL * faults.value("silent_after_reset", 0);
    if (o.restartMs > 0) {
        p.silentUntil = now() + o.restartMs;
        journal({{"event", "restarting"}, {"receiver", ip}, {"dsp", p.state["dsp"]}, {"silent_ms", o.restartMs}});
    }
    int vanishAfter = faults.value("vanish_after", 0);
    if (vanishAfter > 0 && p.datagramsSeen >= vanishAfter) {
        // The receiver disappears: its ports close, so requests are refused.
        unbind(p);
        layoutChanged_ = true;
        journal({{"event", "vanished"}, {"receiver", ip}});
        return;
    }
    if (!o.moveTo.empty()) {
        uint8_t four[4];
        if (bytes::parseAddress(o.moveTo, four) != 4 || four[0] != 127) {
            journal({{"event", "move refused"}, {"receiver", ip}, {"to", o.moveTo},
                     {"reason", "not a loopback address"}});
            return;
        }
        // Answer only at the new address from now on.
        unbind(p);
        layoutChanged_ = true;
        {
            std::lock_guard<std::mutex> hold(common_->mutex);
            common_->addresses.erase(ip);
            common_->addresses.insert(o.moveTo);
        }
        p.state["ip"] = o.moveTo;
        p.ip = o.moveTo;
        p.address = numberOf(o.moveTo);
        std::string error;
        if (!bind(p, error)) journal({{"event", "move failed"}, {"receiver", o.moveTo}, {"reason", error}});
        else journal({{"event", "moved"}, {"from", ip}, {"to", o.moveTo}});
    }
}

Simulator::Player* Simulator::find(const json& selector) {
    if (selector.contains("ip")) {
        for (const auto& [s, index] : order_)
            if (selector["ip"].is_string() && s->players_[index].ip == selector["ip"].get<std::string>())
                return &s->players_[index];
        return nullptr;
    }
    int index = selector.value("index", 0);
    if (index < 0 || index >= static_cast<int>(order_.size())) return nullptr;
    const auto& [s, place] = order_[static_cast<size_t>(index)];
    return &s->players_[place];
}

json Simulator::publicState() {
    json all = json::array();
    for (const auto& [s, index] : order_) {
        const Player& p = s->players_[index];
        json state = view(p);
        state["ip"] = p.ip;
        state["mac"] = p.mac;
        all.push_back(redact(std::move(state)));
    }
    return all;
}

void Simulator::control() {
    uint8_t buffer[65536];
    sockaddr_in from;
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(controlFd_, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return;
    json reply;
    // Every receiver is reached with the other threads held.
    const std::vector<std::unique_lock<std::mutex>> held = holdPeers();
    try {
        json cmd = json::parse(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n)));
        std::string what = cmd.value("cmd", "");
        if (what == "get") {
            if (cmd.contains("ip") || cmd.contains("index")) {
                Player* p = find(cmd);
                reply = p ? json{{"ok", true}, {"state", redact(own(*p))}} : json{{"ok", false}, {"error", "no such receiver"}};
            } else {
                reply = {{"ok", true}, {"receivers", publicState()}};
            }
        } else if (what == "set") {
            Player* p = find(cmd);
            if (p == nullptr) {
                reply = {{"ok", false}, {"error", "no such receiver"}};
            } else {
                json changed = own(*p);
                json overrides = cmd.value("state", json::object());
                std::string error = checkOverrides(changed, overrides);
                if (error.empty()) {
                    mergeState(changed, overrides);
                    changed["ip"] = p->state["ip"];  // moving goes through the network command only
                    error = checkState(changed);
                }
                if (error.empty()) {
                    p->state = changed;
                    if (p->state["mac"].is_string()) p->mac = p->state["mac"].get<std::string>();
                    p->status.clear();
                    // Faults given now count their datagrams from now on.
                    if (cmd.contains("state") && cmd["state"].contains("faults")) {
                        p->datagramsSeen = 0;
                        p->answers = 0;
                        p->writesIgnored = 0;
                        p->acksLost = 0;
                    }
                    reply = {{"ok", true}};
                } else {
                    reply = {{"ok", false}, {"error", error}};
                }
            }
        } else if (what == "stats") {
            reply = {{"ok", true}, {"receivers", order_.size()}, {"broadcasts", broadcastsSent()}};
        } else if (what == "stop") {
            stopRequested_ = true;
            reply = {{"ok", true}};
        } else {
            reply = {{"ok", false}, {"error", "unknown command"}};
        }
    } catch (const std::exception& e) {
        reply = {{"ok", false}, {"error", std::string("bad command: ") + e.what()}};
    }
    std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
    ::sendto(controlFd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
}

void Simulator::run(long long durationMs, volatile std::sig_atomic_t* stop) {
    std::vector<std::thread> threads;
    for (auto& peer : peers_) threads.emplace_back([&peer, durationMs, stop] { peer->serve(durationMs, stop); });
    serve(durationMs, stop);
    stopRequested_ = true;
    for (std::thread& t : threads) t.join();
}

void Simulator::serve(long long durationMs, volatile std::sig_atomic_t* stop) {
    long long end = startMs_ + durationMs;
    // The receivers by their next broadcast, soonest first.
    using Due = std::pair<long long, size_t>;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due;
    for (size_t i = 0; i < players_.size(); ++i) due.push({players_[i].nextBroadcast, i});
    epoll_event events[64];
    std::unique_lock<std::mutex> serving(serving_);
    while (!*stopAll_ && (stop == nullptr || !*stop)) {
        long long t = now();
        if (t >= end) break;
        while (!due.empty() && due.top().first <= t) {
            const size_t i = due.top().second;
            due.pop();
            broadcast(players_[i], t);
            due.push({players_[i].nextBroadcast, i});
        }
        long long wait = std::min<long long>(end - t, 50);
        if (!due.empty()) wait = std::max<long long>(0, std::min(wait, due.top().first - t));
        // What this thread did is in the journal before it waits; the
        // control interface may reach its receivers while it does.
        flushJournal();
        serving.unlock();
        const int ready = ::epoll_wait(epollFd_, events, 64, static_cast<int>(wait));
        serving.lock();
        if (ready <= 0) continue;
        layoutChanged_ = false;
        for (int k = 0; k < ready && !layoutChanged_; ++k) {
            const size_t entry = static_cast<size_t>(events[k].data.u64);
            if (entry >= watched_.size()) continue;
            if (watched_[entry].player == kControl) {
                control();
                continue;
            }
            drain(entry);
        }
        // A receiver's sockets changed (it moved or vanished): watch the new ones.
        if (layoutChanged_) watch();
    }
    flushJournal();
}

}  // namespace sim
