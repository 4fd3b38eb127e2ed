// talon-monitor: watches the status broadcasts of every receiver on the local
// network, without logging in to any of them, and shows them as a live table,
// JSON lines, a Prometheus endpoint, or one check result.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "link/Version.h"
#include "link/Udp.h"
#include "monitor/Fleet.h"
#include "monitor/Http.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;
void onSignal(int) { stopSignal = 1; }

const char* const kHelp = R"(talon-monitor - watches Tarsin receivers through their status broadcasts

Usage: talon-monitor [options]

Every receiver broadcasts a status packet (lock, C/N, level, error rates,
traffic counters) to the auto-detect status ports. talon-monitor listens on
them, decodes each packet with talon's own decoders and keeps one entry per
receiver (address and MAC). It never logs in and sends nothing to the
receivers.

Options:
  --port PORT          listen on PORT too (besides the ten auto-detect ports)
  --interval SECONDS   how often outputs are written (default 1, 0.1 to 3600)
  --silence SECONDS    a receiver not heard for this long is shown as silent
                       and not up (default 3 intervals)
  --json               one JSON object per receiver per interval on standard
                       output, instead of the table
  --prometheus HOST:PORT
                       serve the metrics at http://HOST:PORT/metrics
  --check ADDRESS      wait for a status packet from ADDRESS, print one line
                       and exit 0 (OK: locked, C/N at or above --min-cn),
                       1 (WARNING: locked, C/N below it or not reported),
                       2 (CRITICAL: not locked or LNB fault) or
                       3 (UNKNOWN: no status within --wait)
  --min-cn DB          the C/N threshold of --check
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

On exit it prints the number of packets accepted and rejected to standard
error. Exit status: 0, or 1 for a bad option or when no status port can be
bound; in check mode the check's status.
)";

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "talon-monitor: %s\n", message.c_str());
    std::exit(1);
}

double seconds(const std::string& text, const std::string& what, double low, double high) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !(v >= low && v <= high))
        fail("bad " + what + " '" + text + "'");
    return v;
}

uint16_t portNumber(const std::string& text) {
    return static_cast<uint16_t>(seconds(text, "port", 1, 65535));
}

double unixNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

struct Options {
    std::vector<uint16_t> ports;
    double interval = 1.0;
    std::optional<double> silence;
    bool json = false;
    std::string prometheusHost;
    uint16_t prometheusPort = 0;
    std::string checkAddress;
    std::optional<double> minCn;
    double wait = 5.0;
    std::optional<double> duration;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 0; i < ReceiverSearch::numAutoDetectPorts(); ++i) o.ports.push_back(ReceiverSearch::autoDetectPort(i));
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
            o.interval = seconds(value(), "interval", 0.1, 3600);
        } else if (a == "--silence") {
            o.silence = seconds(value(), "silence", 0.1, 86400);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--prometheus") {
            const std::string v = value();
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0) fail("bad --prometheus '" + v + "' (expected HOST:PORT)");
            o.prometheusHost = v.substr(0, colon);
            o.prometheusPort = portNumber(v.substr(colon + 1));
        } else if (a == "--check") {
            o.checkAddress = value();
        } else if (a == "--min-cn") {
            o.minCn = seconds(value(), "C/N", -100, 100);
        } else if (a == "--wait") {
            o.wait = seconds(value(), "wait", 0.1, 3600);
        } else if (a == "--duration") {
            o.duration = seconds(value(), "duration", 0.1, 31536000);
        } else {
            fail("unknown option '" + a + "' (see --help)");
        }
    }
    return o;
}

struct Listener {
    int fd;
    uint16_t port;
};

// The sockets listening on the status ports; bigger receive buffers so that
// a fleet's bursts are not dropped between two polls.
std::vector<Listener> listen(const std::vector<uint16_t>& ports) {
    std::vector<Listener> fds;
    std::vector<uint16_t> done;
    for (uint16_t port : ports) {
        bool seen = false;
        for (uint16_t d : done) seen = seen || d == port;
        if (seen) continue;
        done.push_back(port);
        int fd = udp::open(true);
        if (fd < 0 || !udp::bindAny(fd, port)) {
            std::fprintf(stderr, "talon-monitor: cannot listen on port %u\n", port);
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
    std::vector<Listener> fds = listen(o.ports);
    if (fds.empty()) {
        if (checking) {
            std::printf("TALON UNKNOWN - cannot listen on any status port\n");
            return 3;
        }
        fail("cannot listen on any status port");
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    monitor::Fleet fleet;
    std::mutex lock;
    const long long intervalMs = static_cast<long long>(o.interval * 1000);
    const long long silenceMs = o.silence ? static_cast<long long>(*o.silence * 1000) : 3 * intervalMs;

    monitor::HttpServer server;
    std::atomic<bool> stopServing{false};
    std::thread serving;
    if (o.prometheusPort != 0) {
        server.route("/metrics", [&] {
            monitor::HttpResponse response;
            response.contentType = "text/plain; version=0.0.4; charset=utf-8";
            std::lock_guard<std::mutex> guard(lock);
            response.body = monitor::prometheusText(fleet.snapshots(), udp::nowMs(), silenceMs, fleet.accepted(),
                                                    fleet.rejected());
            return response;
        });
        std::string error;
        if (!server.listen(o.prometheusHost, o.prometheusPort, error))
            fail("cannot serve on " + o.prometheusHost + ":" + std::to_string(o.prometheusPort) + ": " + error);
        serving = std::thread([&] { server.serve(stopServing); });
    }

    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const long long start = udp::nowMs();
    const long long end = checking ? start + static_cast<long long>(o.wait * 1000)
                          : o.duration ? start + static_cast<long long>(*o.duration * 1000)
                                       : -1;
    long long nextOutput = start + intervalMs;
    std::vector<pollfd> polls;
    for (const Listener& l : fds) polls.push_back({l.fd, POLLIN, 0});
    uint8_t buffer[2048];
    int result = 0;
    bool found = false;
    while (!stopSignal) {
        long long now = udp::nowMs();
        if (end >= 0 && now >= end) break;
        long long wait = checking ? end - now : nextOutput - now;
        if (end >= 0) wait = std::min(wait, end - now);
        if (::poll(polls.data(), polls.size(), static_cast<int>(std::max(0LL, std::min(wait, 1000LL)))) > 0) {
            for (size_t k = 0; k < polls.size(); ++k) {
                const pollfd& p = polls[k];
                if (!(p.revents & POLLIN)) continue;
                // Drain what is queued, a bounded number at a time.
                for (int n = 0; n < 4096 && udp::waitReadable(p.fd, 0) == 1; ++n) {
                    std::string sender;
                    ssize_t length = udp::receive(p.fd, buffer, sizeof buffer, 0, &sender);
                    if (length < 0) break;
                    std::lock_guard<std::mutex> guard(lock);
                    bool taken = fleet.take(buffer, static_cast<size_t>(length), sender, fds[k].port, udp::nowMs(),
                                            unixNow());
                    if (taken && checking && sender == o.checkAddress) found = true;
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
            all = fleet.snapshots();
            accepted = fleet.accepted();
            rejected = fleet.rejected();
        }
        if (o.json) {
            const double t = unixNow();
            for (const monitor::Snapshot& s : all)
                std::printf("%s\n", monitor::jsonLine(s, t, monitor::isUp(s, now, silenceMs)).c_str());
        } else {
            if (terminal) std::fputs("\033[H\033[2J", stdout);
            std::fputs(monitor::table(all, now, silenceMs).c_str(), stdout);
            std::printf("%zu receivers, %llu packets accepted, %llu rejected\n%s", all.size(),
                        static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(rejected),
                        terminal ? "" : "\n");
        }
        std::fflush(stdout);
    }
    if (checking) {
        std::lock_guard<std::mutex> guard(lock);
        monitor::CheckResult r = monitor::check(fleet.find(o.checkAddress), o.checkAddress, o.minCn);
        std::printf("%s\n", r.line.c_str());
        result = r.status;
    }
    if (serving.joinable()) {
        stopServing = true;
        serving.join();
    }
    for (Listener& l : fds) udp::close(l.fd);
    std::fprintf(stderr, "talon-monitor: %llu packets accepted, %llu rejected\n",
                 static_cast<unsigned long long>(fleet.accepted()), static_cast<unsigned long long>(fleet.rejected()));
    return result;
}
