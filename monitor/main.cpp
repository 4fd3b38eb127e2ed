// talon-monitor: watches the status broadcasts of every receiver on the local
// network, without logging in to any of them, and shows them as a live table,
// JSON lines, Prometheus metrics and a fleet page, or answers one check.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discovery/ReceiverSearch.h"
#include "link/Settings.h"
#include "link/Udp.h"
#include "link/Version.h"
#include "monitor/Fleet.h"
#include "monitor/Http.h"
#include "monitor/Pages.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;
void onSignal(int) { stopSignal = 1; }

const char* const kHelp = R"(talon-monitor - watches Tarsin receivers through their status broadcasts

Usage: talon-monitor [options]

Every receiver broadcasts a status packet (lock, C/N, level, error rates,
traffic counters) to the auto-detect status ports (6516, 8309, 8565, 8821,
9077, 9333, 13429, 17525, 17781, 18037). talon-monitor listens on them,
decodes each packet with talon's own decoders and keeps one entry per
receiver (address and MAC) with an hour of history. It never logs in and
sends nothing to the receivers.

Options:
  --port PORT          listen on PORT too (besides the ten auto-detect ports)
  --interval SECONDS   how often outputs are written (default 1, 0.1 to 3600)
  --silence SECONDS    a receiver not heard for this long is silent and not
                       up (default 3 intervals)
  --forget SECONDS     a receiver not heard for this long is removed
                       (default 3600)
  --allow CIDR         take status packets only from this source network
                       (a.b.c.d/n or an address; repeatable)
  --json               one JSON object per receiver per interval on
                       standard output
  --table              the live table on standard output (the default when
                       neither --json nor an HTTP server is chosen)
  --prometheus HOST:PORT
                       serve /metrics, the fleet page /fleet, its data
                       /api/fleet and a landing page / at HOST:PORT
  --http HOST:PORT     serve the fleet page, its data and the landing page
                       without the metrics
  --check ADDRESS      wait for a status packet from ADDRESS (a name or an
                       address), print one line and exit 0 (OK), 1 (WARNING:
                       C/N below --min-cn or not reported), 2 (CRITICAL: not
                       locked, LNB fault, C/N below --crit-cn) or 3 (UNKNOWN:
                       no status within --wait, or a usage error)
  --min-cn DB          the C/N warning threshold of --check, and the C/N
                       below which the fleet page shows a receiver in trouble
  --crit-cn DB         the C/N critical threshold of --check
  --wait SECONDS       how long --check waits (default 5)
  --duration SECONDS   stop after this long (default: until interrupted)
  --help               show this text
  --version            show the version

JSON fields: time, address, mac, model, up, locked, data_locked, cn_db (null
where the line reports no C/N or the signal is not locked; 20 means 20 dB or
better), level_dbm or level_percent (as the line reports it), error_rate
(packet error rate for DVB-S2, Viterbi bit error rate for DVB-S),
uncorrectables_per_s, lnb_fault, eth_out_total, eth_tx_per_s, eth_rx_per_s,
eth_dropped_per_s, dvb_accepted_total, uncorrectable_total, last_seen (Unix
seconds).

At most 10000 receivers are kept (the longest silent gives way to a new
one), and at most 4 per source address. Start, bind failures and exit are
reported on standard error. Exit status: 0, or 1 for a bad option or a port
that cannot be bound; in check mode the check's status (3 for a bad option).
)";

// Usage errors exit 1, or 3 (UNKNOWN) when a monitoring system runs a check.
int usageStatus = 1;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "talon-monitor: %s\n", message.c_str());
    std::exit(usageStatus);
}

double real(const std::string& text, const std::string& what, double low, double high) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !(v >= low && v <= high))
        fail("bad " + what + " '" + text + "'");
    return v;
}

// A port: a whole decimal number 1 to 65535 (no exponent, no fraction).
uint16_t portNumber(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        fail("bad port '" + text + "'");
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < 1 || v > 65535) fail("bad port '" + text + "'");
    return static_cast<uint16_t>(v);
}

// The IPv4 address text of a name or an address; empty when it has none.
std::string resolve(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::string();
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    return text;
}

double unixNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

struct Options {
    std::vector<uint16_t> ports;
    double interval = 1.0;
    std::optional<double> silence;
    double forget = 3600.0;
    std::vector<std::pair<uint32_t, uint32_t>> allow;
    bool json = false;
    bool table = false;
    bool metrics = false;  // the HTTP server also serves /metrics
    std::string httpHost;
    uint16_t httpPort = 0;
    std::string checkName, checkAddress;
    std::optional<double> minCn, critCn;
    double wait = 5.0;
    std::optional<double> duration;
};

Options parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--check") == 0) usageStatus = 3;
    Options o;
    for (int i = 0; i < ReceiverSearch::numAutoDetectPorts(); ++i) o.ports.push_back(ReceiverSearch::autoDetectPort(i));
    auto server = [&](const std::string& option, const std::string& v) {
        if (o.httpPort != 0) fail("--prometheus and --http are one server: give one of them");
        const size_t colon = v.rfind(':');
        if (colon == std::string::npos || colon == 0) fail("bad " + option + " '" + v + "' (expected HOST:PORT)");
        o.httpHost = v.substr(0, colon);
        if (o.httpHost.size() > 2 && o.httpHost.front() == '[' && o.httpHost.back() == ']')
            o.httpHost = o.httpHost.substr(1, o.httpHost.size() - 2);
        o.httpPort = portNumber(v.substr(colon + 1));
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after " + a);
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("talon-monitor %s\n", TALON_VERSION);
            std::exit(0);
        } else if (a == "--port") {
            o.ports.push_back(portNumber(value()));
        } else if (a == "--interval") {
            o.interval = real(value(), "interval", 0.1, 3600);
        } else if (a == "--silence") {
            o.silence = real(value(), "silence", 0.1, 86400);
        } else if (a == "--forget") {
            o.forget = real(value(), "forget time", 1, 31536000);
        } else if (a == "--allow") {
            const std::string v = value();
            std::pair<uint32_t, uint32_t> network;
            if (!monitor::parseNetwork(v, network)) fail("bad --allow '" + v + "' (expected a.b.c.d/n)");
            o.allow.push_back(network);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--table") {
            o.table = true;
        } else if (a == "--prometheus") {
            server(a, value());
            o.metrics = true;
        } else if (a == "--http") {
            server(a, value());
        } else if (a == "--check") {
            o.checkName = value();
        } else if (a == "--min-cn") {
            o.minCn = real(value(), "C/N", -100, 100);
        } else if (a == "--crit-cn") {
            o.critCn = real(value(), "C/N", -100, 100);
        } else if (a == "--wait") {
            o.wait = real(value(), "wait", 0.1, 3600);
        } else if (a == "--duration") {
            o.duration = real(value(), "duration", 0.1, 31536000);
        } else {
            fail("unknown option '" + a + "' (see --help)");
        }
    }
    if (!o.checkName.empty()) {
        o.checkAddress = resolve(o.checkName);
        if (o.checkAddress.empty()) fail("cannot resolve '" + o.checkName + "'");
    }
    // The table only when asked for, or when nothing else is written.
    if (!o.json && o.httpPort == 0) o.table = true;
    return o;
}

struct Listener {
    int fd;
    uint16_t port;
};

// Datagrams taken from a socket many at a time (one system call for up to
// kSize of them, without waiting).
class Batch {
public:
    static constexpr int kSize = 64;
    // The number of datagrams read (0 when none was waiting).
    int receive(int fd) {
        for (int i = 0; i < kSize; ++i) {
            iov_[i] = {buffers_[i], sizeof buffers_[i]};
            headers_[i] = {};
            headers_[i].msg_hdr.msg_iov = &iov_[i];
            headers_[i].msg_hdr.msg_iovlen = 1;
            headers_[i].msg_hdr.msg_name = &from_[i];
            headers_[i].msg_hdr.msg_namelen = sizeof from_[i];
        }
        const int n = ::recvmmsg(fd, headers_, kSize, MSG_DONTWAIT, nullptr);
        return n > 0 ? n : 0;
    }
    const uint8_t* data(int i) const { return buffers_[i]; }
    // A datagram longer than the buffer is cut to it, and then too long to be a status.
    size_t length(int i) const { return headers_[i].msg_len; }
    uint32_t sender(int i) const { return ntohl(from_[i].sin_addr.s_addr); }

private:
    uint8_t buffers_[kSize][2048];
    iovec iov_[kSize];
    sockaddr_in from_[kSize];
    mmsghdr headers_[kSize];
};

// The sockets listening on the status ports; bigger receive buffers so that
// a fleet's bursts are not dropped between two polls.
std::vector<Listener> listen(const std::vector<uint16_t>& ports, bool quiet) {
    std::vector<Listener> fds;
    std::vector<uint16_t> done;
    for (uint16_t port : ports) {
        bool seen = false;
        for (uint16_t d : done) seen = seen || d == port;
        if (seen) continue;
        done.push_back(port);
        int fd = udp::open(true);
        if (fd < 0 || !udp::bindAny(fd, port)) {
            if (!quiet) std::fprintf(stderr, "talon-monitor: cannot listen on port %u: %s\n", port, std::strerror(errno));
            udp::close(fd);
            continue;
        }
        int size = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        fds.push_back({fd, port});
    }
    return fds;
}

}  // namespace

int main(int argc, char** argv) {
    settings::loadOrExit("talon-monitor");
    const Options o = parse(argc, argv);
    const bool checking = !o.checkAddress.empty();
    std::vector<Listener> fds = listen(o.ports, checking);
    if (fds.empty()) {
        if (checking) {
            std::printf("TALON UNKNOWN - cannot listen on any status port\n");
            return 3;
        }
        fail("cannot listen on any status port");
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    monitor::FleetLimits limits;
    limits.forgetMs = static_cast<long long>(o.forget * 1000);
    limits.allow = o.allow;
    monitor::Fleet fleet(limits);
    std::mutex lock;
    const long long intervalMs = static_cast<long long>(o.interval * 1000);
    const long long silenceMs = o.silence ? static_cast<long long>(*o.silence * 1000) : 3 * intervalMs;

    monitor::HttpServer server;
    std::atomic<bool> stopServing{false};
    std::thread serving;
    if (o.httpPort != 0 && !checking) {
        if (o.metrics)
            server.route("/metrics", [&] {
                monitor::HttpResponse response;
                response.contentType = "text/plain; version=0.0.4; charset=utf-8";
                std::lock_guard<std::mutex> guard(lock);
                response.body = monitor::prometheusText(fleet.snapshots(), udp::nowMs(), silenceMs, fleet.counters());
                return response;
            });
        server.route("/", [&] {
            monitor::HttpResponse response;
            response.contentType = "text/html; charset=utf-8";
            response.body = monitor::landingPage(o.metrics);
            return response;
        });
        server.route("/fleet", [] {
            monitor::HttpResponse response;
            response.contentType = "text/html; charset=utf-8";
            response.body = monitor::fleetPage();
            return response;
        });
        server.route("/api/fleet", [&] {
            monitor::HttpResponse response;
            response.contentType = "application/json";
            std::lock_guard<std::mutex> guard(lock);
            response.body = monitor::fleetJson(fleet, udp::nowMs(), unixNow(), silenceMs, o.minCn);
            return response;
        });
        std::string error;
        if (!server.listen(o.httpHost, o.httpPort, error))
            fail("cannot serve on " + o.httpHost + ":" + std::to_string(o.httpPort) + ": " + error);
        serving = std::thread([&] { server.serve(stopServing); });
    }
    if (!checking)
        std::fprintf(stderr, "talon-monitor %s: listening on %zu status ports%s\n", TALON_VERSION, fds.size(),
                     o.httpPort != 0
                         ? (", serving http://" + o.httpHost + ":" + std::to_string(server.port()) + "/").c_str()
                         : "");

    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const long long start = udp::nowMs();
    const long long end = checking ? start + static_cast<long long>(o.wait * 1000)
                          : o.duration ? start + static_cast<long long>(*o.duration * 1000)
                                       : -1;
    long long nextOutput = start + intervalMs;
    std::vector<pollfd> polls;
    for (const Listener& l : fds) polls.push_back({l.fd, POLLIN, 0});
    static Batch batch;
    in_addr checkIn{};
    ::inet_pton(AF_INET, o.checkAddress.c_str(), &checkIn);
    const uint32_t checkAddress = ntohl(checkIn.s_addr);
    bool found = false;
    while (!stopSignal) {
        long long now = udp::nowMs();
        if (end >= 0 && now >= end) break;
        long long wait = checking ? end - now : nextOutput - now;
        if (end >= 0) wait = std::min(wait, end - now);
        if (::poll(polls.data(), polls.size(), static_cast<int>(std::max(0LL, std::min(wait, 1000LL)))) > 0) {
            for (size_t k = 0; k < polls.size(); ++k) {
                if (!(polls[k].revents & POLLIN)) continue;
                // Drain what is queued, many datagrams per system call and
                // a bounded number in all.
                for (int round = 0; round < 64; ++round) {
                    const int n = batch.receive(fds[k].fd);
                    if (n <= 0) break;
                    std::lock_guard<std::mutex> guard(lock);
                    const long long nowMs = udp::nowMs();
                    const double nowUnix = unixNow();
                    for (int i = 0; i < n; ++i) {
                        const bool taken =
                            fleet.take(batch.data(i), batch.length(i), batch.sender(i), fds[k].port, nowMs, nowUnix);
                        if (taken && checking && batch.sender(i) == checkAddress) found = true;
                    }
                    if (n < Batch::kSize) break;
                }
            }
        }
        if (checking) {
            if (found) break;
            continue;
        }
        now = udp::nowMs();
        if (now < nextOutput) continue;
        nextOutput += intervalMs;
        if (nextOutput <= now) nextOutput = now + intervalMs;
        std::vector<monitor::Snapshot> all;
        uint64_t accepted, rejected;
        {
            std::lock_guard<std::mutex> guard(lock);
            fleet.forgetSilent(now);
            if (!o.json && !o.table) continue;
            all = fleet.snapshots();
            accepted = fleet.accepted();
            rejected = fleet.rejected();
        }
        if (o.json) {
            const double t = unixNow();
            for (const monitor::Snapshot& s : all)
                std::printf("%s\n", monitor::jsonLine(s, t, monitor::isUp(s, now, silenceMs)).c_str());
        }
        if (o.table) {
            if (terminal) std::fputs("\033[H\033[2J", stdout);
            std::fputs(monitor::table(all, now, silenceMs).c_str(), stdout);
            std::printf("%zu receivers, %llu packets accepted, %llu rejected\n%s", all.size(),
                        static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(rejected),
                        terminal ? "" : "\n");
        }
        std::fflush(stdout);
    }
    int result = 0;
    if (checking) {
        std::lock_guard<std::mutex> guard(lock);
        const std::optional<monitor::Snapshot> s = fleet.find(o.checkAddress);
        monitor::CheckResult r = monitor::check(s ? &*s : nullptr, o.checkName, o.minCn, o.critCn);
        std::printf("%s\n", r.line.c_str());
        result = r.status;
    }
    if (serving.joinable()) {
        stopServing = true;
        serving.join();
    }
    for (Listener& l : fds) udp::close(l.fd);
    if (!checking)
        std::fprintf(stderr, "talon-monitor: stopped; %llu packets accepted, %llu rejected, %zu receivers\n",
                     static_cast<unsigned long long>(fleet.accepted()),
                     static_cast<unsigned long long>(fleet.rejected()), fleet.size());
    return result;
}
