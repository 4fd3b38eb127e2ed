// talon-monitor: watches the status broadcasts of every receiver on the local
// network, without logging in to any of them, and shows them as a live table,
// JSON lines, Prometheus metrics and a fleet page, or answers one check.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "discovery/ReceiverSearch.h"
#include "inventory/Inventory.h"
#include "link/Bytes.h"
#include "link/Files.h"
#include "link/Settings.h"
#include "link/Udp.h"
#include "link/Version.h"
#include "monitor/Client.h"
#include "monitor/Fleet.h"
#include "monitor/Http.h"
#include "monitor/Lines.h"
#include "monitor/MonitorOptions.h"
#include "monitor/Outputs.h"
#include "monitor/Pages.h"
#include "monitor/Agent.h"
#include "monitor/Service.h"
#include "monitor/WebConfig.h"

namespace {

// The handlers do nothing but set these flags, since little else may be done inside a signal
// handler. Intake::run and the main loop poll stopSignal, which is never cleared; reloadSignal is
// cleared by the main loop when it takes up the request.
volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t reloadSignal = 0;
void onStop(int) { stopSignal = 1; }
void onReload(int) { reloadSignal = 1; }

// A usage error: one line on standard error and status 1, or, when a
// monitoring system runs a check, one UNKNOWN line on standard output and 3.
bool checking = false;

// In main each call comes before the intake thread starts, so std::exit never runs beside it. Once
// the monitor is running, errors go through say() and the process carries on.
[[noreturn]] void fail(const std::string& message) {
    if (checking) {
        std::printf("TALON UNKNOWN - %s\n", message.c_str());
        std::exit(3);
    }
    std::fprintf(stderr, "talon-monitor: %s\n", message.c_str());
    std::exit(1);
}

void say(const std::string& message) { std::fprintf(stderr, "talon-monitor: %s\n", message.c_str()); }

// The IPv4 address text of a name or an address; empty when it has none.
std::string resolve(const std::string& name) {
    // Restricted to IPv4 because senders are compared as 32-bit addresses. When a name has several
    // addresses, the first one returned is used.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::string();
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    return text;
}

// Wall-clock seconds, which can jump when the clock is set. Deadlines and intervals therefore use
// udp::nowMs(), and this value goes beside it where a calendar time is needed.
double unixNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

monitor::Options parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--check") == 0 || std::strcmp(argv[i], "-H") == 0) checking = true;
    monitor::Options o;
    for (int i = 0; i < ReceiverSearch::numAutoDetectPorts(); ++i) o.ports.push_back(ReceiverSearch::autoDetectPort(i));
    const std::vector<options::Option> table = monitor::optionTable(o);
    const std::string error = options::parse(table, argc, argv);
    if (o.help) {
        std::printf("%s%s%s", monitor::kHelpIntro, options::help(table).c_str(), monitor::helpOutro().c_str());
        std::exit(0);
    }
    if (o.version) {
        std::printf("talon-monitor %s\n", TALON_VERSION);
        std::exit(0);
    }
    if (!error.empty()) fail(error);
    if (o.thresholds.critCnDb > o.thresholds.warnCnDb) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the critical C/N (%g dB) is above the warning C/N (%g dB): inverted thresholds",
                      o.thresholds.critCnDb, o.thresholds.warnCnDb);
        fail(text);
    }
    if (o.stateDir.empty() && !checking)
        if (const char* dir = std::getenv("STATE_DIRECTORY")) o.stateDir = std::string(dir).substr(0, std::string(dir).find(':'));
    // The table only when asked for, or when nothing else is written.
    if (o.outputs.empty() && o.httpPort == 0) o.outputs.push_back(monitor::kDefaultOutput);
    return o;
}

// Datagrams taken from a socket many at a time (one system call for up to
// kSize of them, without waiting).
class Batch {
public:
    static constexpr int kSize = 64;
    // The number of datagrams read (0 when none was waiting).
    int receive(int fd) {
        // Every header is set up again before each call, because the kernel overwrites msg_namelen
        // and the other result fields with what it received.
        for (int i = 0; i < kSize; ++i) {
            iov_[i] = {buffers_[i], sizeof buffers_[i]};
            headers_[i] = {};
            headers_[i].msg_hdr.msg_iov = &iov_[i];
            headers_[i].msg_hdr.msg_iovlen = 1;
            headers_[i].msg_hdr.msg_name = &from_[i];
            headers_[i].msg_hdr.msg_namelen = sizeof from_[i];
        }
        const int n = ::recvmmsg(fd, headers_, kSize, MSG_DONTWAIT, nullptr);
        // An error and an empty queue both become 0, so the caller's drain loop ends the same way
        // for either.
        return n > 0 ? n : 0;
    }
    // Valid for i below the count receive() last returned, and only until the next receive()
    // writes over the buffers.
    const uint8_t* data(int i) const { return buffers_[i]; }
    // A datagram longer than the buffer is cut to it, and then too long to be a status.
    size_t length(int i) const { return headers_[i].msg_len; }
    // In host byte order, so that it compares directly with the ntohl() value runCheck looks for.
    uint32_t sender(int i) const { return ntohl(from_[i].sin_addr.s_addr); }

private:
    // 64 buffers of 2048 bytes are 128 KiB, which is why run() keeps its Batch static and not on a
    // thread's stack.
    uint8_t buffers_[kSize][2048];
    iovec iov_[kSize];
    sockaddr_in from_[kSize];
    mmsghdr headers_[kSize];
};

// The sockets on the status ports. Without address reuse (exclusive) no
// other process can bind a port after us, so unicast status meant for us is
// never delivered elsewhere. Ports that cannot be bound are tried again.
// One wait (epoll) covers them all; while packets keep coming, the reader
// lets them gather for a moment before it reads again, so that each wake-up
// takes many (when the receive buffers can hold them meanwhile).
class Intake {
public:
    static constexpr int kBuffer = 32 << 20;     // asked of each socket
    static constexpr int kGatherUs = 2000;       // the pause between reads while busy
    static constexpr int kGatherBuffer = 4 << 20;  // the least buffer that holds such a pause at 100,000 packets/s
    static constexpr long long kBusyRate = 2000;   // packets a second from which the reader pauses

    Intake(std::vector<uint16_t> ports, bool exclusive, bool quiet)
        : exclusive_(exclusive), quiet_(quiet), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        for (uint16_t p : ports) {
            bool seen = false;
            for (const Port& q : ports_) seen = seen || q.port == p;
            if (!seen) ports_.push_back({-1, p});
        }
    }
    ~Intake() {
        for (Port& p : ports_) udp::close(p.fd);
        if (epoll_ >= 0) ::close(epoll_);
    }

    // Binds the ports not bound yet; the number bound in all.
    size_t bind() {
        size_t bound = 0;
        std::map<int, int> buffers;  // size obtained -> ports
        for (Port& p : ports_) {
            if (p.fd < 0) {
                int fd = udp::open(!exclusive_);
                if (fd < 0 || !udp::bindAny(fd, p.port)) {
                    if (!quiet_ && !p.reported)
                        say("cannot listen on port " + std::to_string(p.port) + ": " + std::strerror(errno) +
                            " (tried again every 5 s)");
                    p.reported = true;
                    udp::close(fd);
                    continue;
                }
                // A big receive buffer holds a fleet's bursts between two
                // reads; beyond net.core.rmem_max only with CAP_NET_ADMIN.
                const int got = udp::growReceiveBuffer(fd, kBuffer);
                ++buffers[got];
                if (!quiet_ && p.reported) say("listening on port " + std::to_string(p.port) + " now");
                p.fd = fd;
                p.buffer = got;
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.u64 = static_cast<uint64_t>(&p - ports_.data());
                ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
            }
            ++bound;
        }
        if (!quiet_)
            for (const auto& [size, count] : buffers)
                say("receive buffer of " + std::to_string(count) + " status port" + (count == 1 ? "" : "s") + ": " +
                    std::to_string(size) + " bytes" +
                    (size < kBuffer ? " (asked for 32 MB; net.core.rmem_max limits it without CAP_NET_ADMIN)" : ""));
        return bound;
    }

    // Reads status packets until `stop` or `until` (monotonic ms, -1 for
    // none), handing each batch to `take` (sender, data, length, port).
    template <typename Take>
    void run(const std::atomic<bool>& stop, long long until, Take take) {
        static Batch batch;
        long long retry = udp::nowMs() + 5000;
        epoll_event events[16];
        // The rate of the last tenth of a second or more decides whether
        // packets come fast enough to gather: a wake-up per packet is what
        // a busy reader that never pauses gets, so the packets of one
        // wake-up cannot tell.
        long long windowStart = udp::nowMs(), windowPackets = 0;
        bool busy = false;
        while (!stop && !stopSignal) {
            long long now = udp::nowMs();
            if (until >= 0 && now >= until) break;
            if (now >= retry) {
                size_t missing = 0;
                for (const Port& p : ports_) missing += p.fd < 0 ? 1 : 0;
                if (missing > 0) bind();
                retry = now + 5000;
            }
            long long wait = 200;
            if (until >= 0) wait = std::min(wait, until - now);
            const int ready = ::epoll_wait(epoll_, events, 16, static_cast<int>(std::max(0LL, wait)));
            if (ready <= 0) continue;
            size_t taken = 0;
            bool roomy = true;  // every busy socket can hold a pause
            for (int k = 0; k < ready; ++k) {
                const size_t index = static_cast<size_t>(events[k].data.u64);
                if (index >= ports_.size() || ports_[index].fd < 0) continue;
                const Port& p = ports_[index];
                // Drain what is queued, many datagrams per system call and
                // a bounded number in all.
                for (int round = 0; round < 64; ++round) {
                    const int n = batch.receive(p.fd);
                    if (n <= 0) break;
                    taken += static_cast<size_t>(n);
                    if (take(batch, n, p.port)) return;
                    if (n < Batch::kSize) break;
                }
                roomy = roomy && p.buffer >= kGatherBuffer;
            }
            windowPackets += static_cast<long long>(taken);
            now = udp::nowMs();
            if (now - windowStart >= 100) {
                busy = windowPackets * 1000 >= kBusyRate * (now - windowStart);
                windowStart = now;
                windowPackets = 0;
            }
            // Busy: let the next packets gather rather than wake for each few.
            if (busy && taken > 0 && roomy) std::this_thread::sleep_for(std::chrono::microseconds(kGatherUs));
        }
    }

private:
    struct Port {
        int fd;
        uint16_t port;
        bool reported = false;
        int buffer = 0;  // the receive buffer obtained
    };
    std::vector<Port> ports_;
    bool exclusive_;
    bool quiet_;
    int epoll_;
};

// The inventory's receivers as the table expects them.
std::vector<monitor::ExpectedReceiver> expectedOf(const inventory::Inventory& inv) {
    std::vector<monitor::ExpectedReceiver> out;
    for (const inventory::Host& h : inv.hosts) {
        monitor::ExpectedReceiver e;
        e.name = h.name;
        e.group = h.group;
        e.groups = inventory::groupsText(h);
        e.address = h.addressValue;
        e.model = h.model;
        uint8_t six[6];
        if (!h.mac.empty() && bytes::parseMac(h.mac, six)) e.mac = bytes::macValue(six);
        out.push_back(e);
    }
    return out;
}

// Reads the inventory; false with the reason.
bool readInventory(const monitor::Options& o, inventory::Inventory& inv, std::string& error) {
    // Only a file that does not exist is excused. Other access errors fall through to load(),
    // which gives the reason. The result is an empty inventory, so deleting an optional file and
    // sending SIGHUP clears the expected receivers.
    if (o.inventoryOptional && ::access(o.inventory.c_str(), F_OK) != 0 && errno == ENOENT) {
        inv = inventory::Inventory{};
        return true;
    }
    return inventory::load(o.inventory, inv, error);
}

// The state file, written whole beside itself and renamed over the old one;
// read only when it is a regular file within what the table can hold.
class StateFile {
public:
    // An empty folder gives an empty path, which is how the state file is switched off; callers
    // ask enabled() before reading or writing.
    explicit StateFile(const std::string& dir) : path_(dir.empty() ? "" : dir + "/receivers.state") {}
    bool enabled() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    // The bytes; none when there is no file (`missing`) or it cannot be used (`error`).
    std::optional<std::string> read(size_t limit, bool& missing, std::string& error) const {
        missing = ::access(path_.c_str(), F_OK) != 0 && errno == ENOENT;
        std::string bytes;
        if (missing || !files::readRegular(path_, limit, bytes, error, true)) return std::nullopt;
        return bytes;
    }

    bool write(const std::string& bytes, std::string& error) const {
        if (files::writeAtomically(path_, bytes, error, 0600)) return true;
        error = "cannot write " + error;
        return false;
    }

private:
    std::string path_;
};

// The check, answered by the running monitor when one answers.
int runCheck(const monitor::Options& o) {
    // A name the inventory lists is its address there; anything else is
    // looked up as a host name or taken as an address.
    std::string address;
    if (!o.inventory.empty()) {
        inventory::Inventory inv;
        std::string error;
        if (!readInventory(o, inv, error)) fail(error);
        if (const inventory::Host* h = inv.find(o.checkName)) address = h->address;
    }
    if (address.empty()) address = resolve(o.checkName);
    std::string unanswered;  // why the monitor gave no answer
    if (o.from != "none") {
        std::string url = o.from;
        while (!url.empty() && url.back() == '/') url.pop_back();
        url += "/api/receiver?name=" + monitor::urlEscaped(o.checkName);
        if (!address.empty()) url += "&address=" + monitor::urlEscaped(address);
        monitor::FetchOptions fetchOptions;
        fetchOptions.caFile = o.fromCa;
        fetchOptions.credentialsFile = o.fromCredentials;
        const monitor::FetchResult r = monitor::fetch(url, fetchOptions);
        if (r.answered) {
            if (r.status == 404) {
                std::printf("TALON CRITICAL - no status from %s (talon-monitor at %s has not heard it)\n",
                            o.checkName.c_str(), o.from.c_str());
                return 2;
            }
            monitor::Snapshot s;
            bool up = false;
            double silent = 0;
            monitor::Thresholds served;
            if (r.status != 200 || !monitor::snapshotFromJson(r.body, s, up, silent, served)) {
                std::printf("TALON UNKNOWN - talon-monitor at %s answered HTTP %ld\n", o.from.c_str(), r.status);
                return 3;
            }
            // The monitor's thresholds, unless the check names its own.
            monitor::Thresholds t = served;
            if (o.warnGiven) t.warnCnDb = o.thresholds.warnCnDb;
            if (o.critGiven) t.critCnDb = o.thresholds.critCnDb;
            if (o.uncorrectableGiven) t.maxUncorrectablePerS = o.thresholds.maxUncorrectablePerS;
            if (t.critCnDb > t.warnCnDb) t.critCnDb = t.warnCnDb;
            const monitor::CheckResult result = monitor::check(&s, o.checkName, t, up, silent);
            std::printf("%s\n", result.line.c_str());
            return result.status;
        }
        unanswered = "talon-monitor at " + o.from + " does not answer (" + r.error + ")";
    }
    // No monitor answers: listen for the receiver's status ourselves.
    if (address.empty()) {
        const std::string what = "'" + o.checkName + "' is neither an address nor a name that resolves" +
                                 (o.inventory.empty() ? "" : " or that " + o.inventory + " lists");
        fail(unanswered.empty() ? what : unanswered + ", and " + what);
    }
    Intake intake(o.ports, false, true);
    if (intake.bind() == 0)
        fail("cannot listen on any status port" + (unanswered.empty() ? std::string() : ", and " + unanswered));
    monitor::FleetLimits limits;
    limits.allow = o.allow;
    monitor::Fleet fleet(limits);
    in_addr in{};
    ::inet_pton(AF_INET, address.c_str(), &in);
    const uint32_t wanted = ntohl(in.s_addr);
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    std::atomic<bool> stop{false};
    intake.run(stop, udp::nowMs() + static_cast<long long>(o.wait * 1000), [&](const Batch& b, int n, uint16_t port) {
        bool found = false;
        const long long nowMs = udp::nowMs();
        const double nowUnix = unixNow();
        for (int i = 0; i < n; ++i)
            if (fleet.take(b.data(i), b.length(i), b.sender(i), port, nowMs, nowUnix) && b.sender(i) == wanted)
                found = true;
        return found;
    });
    const std::optional<monitor::Snapshot> s = fleet.find(address);
    const monitor::CheckResult r = monitor::check(s ? &*s : nullptr, o.checkName, o.thresholds, s.has_value(), o.wait);
    std::printf("%s\n", r.line.c_str());
    return r.status;
}

// A stalled reader's writer must outlive the process.
monitor::LineWriter* abandonedWriter = nullptr;

}  // namespace

int main(int argc, char** argv) {
    settings::loadOrExit("talon-monitor");
    settings::keepSecretsInProcess();  // a --from-credentials password, the web configuration's hashes
    const monitor::Options o = parse(argc, argv);
    if (checking) return runCheck(o);

    // A reader of our output that goes away is noticed by the writer, not
    // by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    inventory::Inventory inv;
    if (!o.inventory.empty()) {
        std::string error;
        if (!readInventory(o, inv, error)) fail(error);
    }
    monitor::HttpServer::Security security;
    if (!o.webConfig.empty()) {
        std::string error;
        if (o.httpPort == 0) fail("--web-config needs --prometheus or --http");
        if (!monitor::readWebConfig(o.webConfig, security, error)) fail(error);
    }
    monitor::FleetLimits limits;
    limits.forgetMs = static_cast<long long>(o.forget * 1000);
    limits.silenceMs = static_cast<long long>(o.silence * 1000);
    limits.maxReceivers = static_cast<size_t>(o.maxReceivers);
    limits.allow = o.allow;
    monitor::Fleet fleet(limits);
    const StateFile state(o.stateDir);
    const long long startMs = udp::nowMs();
    const double startUnix = unixNow();
    if (state.enabled()) {
        std::string error;
        bool missing = false;
        // At most what a full table can hold: every receiver with its hour
        // of history takes under 4 KB.
        const size_t limit = (limits.maxReceivers + inv.hosts.size() + 16) * 4096;
        if (const std::optional<std::string> bytes = state.read(limit, missing, error)) {
            if (fleet.restore(*bytes, startMs, startUnix, error))
                say("restored " + std::to_string(fleet.size()) + " receivers from " + state.path());
            else
                say(state.path() + ": " + error + "; starting with an empty table");
        } else if (!missing) {
            say("cannot read " + error + "; starting with an empty table");
        }
    }
    fleet.setExpected(expectedOf(inv));
    if (!o.inventory.empty()) say("inventory " + o.inventory + ": " + std::to_string(inv.hosts.size()) + " receivers");
    bool named = !o.inventory.empty();

    Intake intake(o.ports, o.exclusivePorts, false);
    // A port another process holds (a check listening for a while, a
    // program that is going away) is tried again every 5 s, even all of them.
    const size_t bound = intake.bind();
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    std::signal(SIGHUP, onReload);

    std::mutex lock;
    const long long intervalMs = static_cast<long long>(o.interval * 1000);
    const long long silenceMs = static_cast<long long>(o.silence * 1000);
    std::unique_ptr<monitor::LineWriter> out;
    if (!o.outputs.empty()) out = std::make_unique<monitor::LineWriter>(STDOUT_FILENO);

    monitor::HttpServer server;
    monitor::ServiceOptions serviceOptions;
    serviceOptions.metrics = o.metrics;
    serviceOptions.named = named;
    serviceOptions.silenceMs = silenceMs;
    serviceOptions.thresholds = o.thresholds;
    serviceOptions.startedUnix = startUnix;
    monitor::Snapshots snapshots(fleet, lock);
    monitor::Service service(snapshots, serviceOptions, [&out] { return out ? out->dropped() : 0; });
    // The SNMP subagent: the inventory's receivers first in its table.
    auto namesOf = [](const inventory::Inventory& i) {
        std::vector<std::string> names;
        for (const auto& h : i.hosts) names.push_back(h.name);
        return names;
    };
    std::unique_ptr<monitor::Agent> agent;
    if (!o.agentx.empty()) {
        monitor::AgentOptions a;
        a.socket = o.agentx;
        a.silenceMs = silenceMs;
        a.thresholds = o.thresholds;
        if (!o.stateDir.empty()) a.indexFile = o.stateDir + "/snmp-indexes";
        agent = std::make_unique<monitor::Agent>(snapshots, a);
        agent->setInventoryOrder(namesOf(inv));
        agent->start();
    }
    if (o.httpPort != 0) {
        std::string error;
        server.setSecurity(security);
        server.allow(o.webAllow);
        service.install(server);
        if (!server.listen(o.httpHost, o.httpPort, error))
            fail("cannot serve on " + o.httpHost + ":" + std::to_string(o.httpPort) + ": " + error);
        // The keys are in the server now; the copy here goes.
        for (char& c : security.key) c = '\0';
    }
    const std::string scheme = o.webConfig.empty() ? "http" : "https";
    std::fprintf(stderr, "talon-monitor %s: listening on %zu status ports%s\n", TALON_VERSION, bound,
                 o.httpPort != 0
                     ? (", serving " + scheme + "://" + o.httpHost + ":" + std::to_string(server.port()) + "/").c_str()
                     : "");

    // Status intake has a thread of its own: no output, page or file can
    // delay it.
    std::atomic<bool> stopIntake{false};
    std::thread reading([&] {
        intake.run(stopIntake, -1, [&](const Batch& b, int n, uint16_t port) {
            std::lock_guard<std::mutex> guard(lock);
            const long long nowMs = udp::nowMs();
            const double nowUnix = unixNow();
            for (int i = 0; i < n; ++i) fleet.take(b.data(i), b.length(i), b.sender(i), port, nowMs, nowUnix);
            return false;
        });
    });

    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const long long end = o.duration ? startMs + static_cast<long long>(*o.duration * 1000) : -1;
    long long nextOutput = startMs + intervalMs;
    long long nextSave = startMs + 30000;
    uint64_t droppedReported = 0;
    long long nextDropReport = 0;
    auto saveState = [&] {
        if (!state.enabled()) return;
        std::string bytes;
        {
            std::lock_guard<std::mutex> guard(lock);
            bytes = fleet.save();
        }
        std::string error;
        if (!state.write(bytes, error)) say(error);
    };
    bool outputEnded = false;
    while (!stopSignal) {
        const long long now = udp::nowMs();
        if (end >= 0 && now >= end) break;
        if (reloadSignal) {
            reloadSignal = 0;
            if (o.inventory.empty()) {
                say("SIGHUP: no inventory to read (--inventory)");
            } else {
                inventory::Inventory fresh;
                std::string error;
                if (readInventory(o, fresh, error)) {
                    std::lock_guard<std::mutex> guard(lock);
                    fleet.setExpected(expectedOf(fresh));
                    if (agent) agent->setInventoryOrder(namesOf(fresh));
                    say("inventory " + o.inventory + " read again: " + std::to_string(fresh.hosts.size()) +
                        " receivers");
                } else {
                    say(error + "; keeping the inventory read before");
                }
            }
        }
        if (now >= nextSave) {
            saveState();
            nextSave = now + 30000;
        }
        if (now < nextOutput) {
            long long wait = nextOutput - now;
            if (end >= 0) wait = std::min(wait, end - now);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1LL, std::min(wait, 100LL))));
            continue;
        }
        nextOutput += intervalMs;
        if (nextOutput <= now) nextOutput = now + intervalMs;
        snapshots.nextInterval();
        std::vector<monitor::Snapshot> all;
        uint64_t accepted, rejected;
        {
            std::lock_guard<std::mutex> guard(lock);
            fleet.forgetSilent(now);
            if (!out) continue;
            all = fleet.snapshots();
            accepted = fleet.accepted();
            rejected = fleet.rejected();
        }
        if (out && out->closed() && !outputEnded) {
            outputEnded = true;
            if (o.httpPort == 0) {
                say("standard output was closed; stopping");
                break;
            }
            say("standard output was closed; its output ends, the HTTP server goes on");
        }
        if (outputEnded) continue;
        std::string text;
        const monitor::Interval interval{all, now, unixNow(), silenceMs, named, terminal, accepted, rejected};
        for (const std::string& name : o.outputs)
            for (const monitor::Output& f : monitor::outputs())
                if (name == f.name) text += f.write(interval);
        out->write(std::move(text));
        if (out->dropped() > droppedReported && now >= nextDropReport) {
            say("standard output is not read in time: " + std::to_string(out->dropped()) + " lines dropped so far");
            droppedReported = out->dropped();
            nextDropReport = now + 60000;
        }
    }
    stopIntake = true;
    reading.join();
    if (agent) agent->stop();
    server.stop();
    saveState();
    if (out && !out->finish(1000)) abandonedWriter = out.release();
    say("stopped; " + std::to_string(fleet.accepted()) + " packets accepted, " + std::to_string(fleet.rejected()) +
        " rejected, " + std::to_string(fleet.size()) + " receivers");
    return 0;
}
