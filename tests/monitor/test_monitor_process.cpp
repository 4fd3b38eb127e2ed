// talon-monitor as a process against talon-sim's broadcasts: JSON lines,
// the Prometheus endpoint fetched with curl, silence, and the check mode.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "e2e/Scenario.h"
#include "link/Version.h"
#include "monitor/MonitorProcess.h"
#include "support/Process.h"
#include "support/UdpPeer.h"

namespace {

using monitortest::get;
using monitortest::onPath;
using monitortest::waitFor;
using monitortest::renderPage;
using monitortest::RenderedPage;
using monitortest::rowAttributes;
using nlohmann::json;

// A VelmarQX, a TovikMax and a Kalvo broadcasting every 200 ms, each with
// figures of its own; the Kalvo on another auto-detect port.
const std::string kFleet =
    R"({"model": "VelmarQX", "ip": "127.0.0.2", "broadcast": {"enabled": true, "interval_ms": 200},
        "signal": {"level": -52, "lnb_fault": 1},
        "counters": {"uncorrectables": 3, "total_eth_out": 123456}},
       {"model": "TovikMax", "ip": "127.0.0.3", "broadcast": {"enabled": true, "interval_ms": 200},
        "counters": {"eth_tx": 9}},
       {"model": "Kalvo", "ip": "127.0.0.4", "broadcast": {"enabled": true, "interval_ms": 200}, "dsp": 73,
        "network": {"broadcast_port": 8309}, "signal": {"locked": 0, "data_locked": 0}})";

// The last JSON line of each address.
std::map<std::string, json> lastLines(const std::string& out) {
    // Later lines overwrite earlier ones under the same address, so each receiver ends with its
    // newest record and the map's size is the number of distinct addresses.
    std::map<std::string, json> last;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // A line that is not JSON makes parse throw and fails the calling test, so this also
        // checks that the monitor mixes no other text into its standard output.
        json j = json::parse(line);
        last[j["address"]] = j;
    }
    return last;
}

// With a report every 0.5 s for 1.6 s there is time for about three rounds of lines. Only the last
// line of each receiver is judged, so the first rounds may still lack figures that need time to
// build up, such as the rates.
TEST(MonitorProcess, JsonLinesCarryWhatTheReceiversBroadcast) {
    e2e::ScenarioSim sim(kFleet);
    ASSERT_TRUE(sim.ready());
    ProcessResult r = runProcess(TALON_MONITOR_BIN, {"--json", "--interval", "0.5", "--duration", "1.6"}, "", 10000);
    ASSERT_EQ(r.status, 0) << r.err;
    auto last = lastLines(r.out);
    // The size is asserted before any lookup because operator[] on the map would insert a null
    // json for a missing address, and the checks below would then fail for a misleading reason.
    ASSERT_EQ(last.size(), 3u) << r.out;

    const json& velmar = last["127.0.0.2"];
    EXPECT_EQ(velmar["mac"], "02-7a-10-00-00-02");
    EXPECT_EQ(velmar["model"], "VelmarQX");
    EXPECT_EQ(velmar["up"], true);
    EXPECT_EQ(velmar["locked"], true);
    EXPECT_EQ(velmar["data_locked"], true);
    // Comparing doubles exactly works because 12.3 read from JSON and the literal 12.3 round to
    // the same value. A line carrying extra digits, such as 12.300000001, would fail.
    EXPECT_EQ(velmar["cn_db"], 12.3);
    EXPECT_EQ(velmar["level_dbm"], -52);
    // The expected rate is twice the scenario's counter: 3 gives 6 here, and eth_tx 9 gives 18 for
    // the TovikMax. It is not the counter times the five broadcasts a second, which would give 15.
    EXPECT_EQ(velmar["uncorrectables_per_s"], 6);
    EXPECT_EQ(velmar["lnb_fault"], true);
    EXPECT_EQ(velmar["eth_out_total"], 123456);

    const json& tovik = last["127.0.0.3"];
    EXPECT_EQ(tovik["model"], "TovikMax");
    // The level and C/N of a Tovik Max come from its demodulator's words;
    // talon's own report of the same receiver says the same.
    ProcessResult report = runProcess(TALON_BIN, {"-ip", "127.0.0.3", "-pw", "talon", "-shsat"}, "", 20000);
    // The expected text is built from the JSON line's own percentage, so the test ties the two
    // programs together instead of fixing the figure twice.
    EXPECT_NE(report.out.find("\tSignal Strength:\t" + std::to_string(tovik["level_percent"].get<int>()) + " percent\n"),
              std::string::npos) << report.out;
    EXPECT_NE(report.out.find("C/N:\t> 20dB"), std::string::npos) << report.out;
    // The report prints a bound, "> 20dB", where the JSON line has to carry a plain number, so the
    // bound itself stands in for it.
    EXPECT_EQ(tovik["cn_db"], 20.0);
    // A figure this model does not give in dBm is left out of the line altogether. That differs
    // from the unlocked Kalvo's cn_db below, where the key is present with a null value.
    EXPECT_FALSE(tovik.contains("level_dbm"));
    EXPECT_EQ(tovik["eth_tx_per_s"], 18);
    EXPECT_EQ(tovik["lnb_fault"], false);

    const json& kalvo = last["127.0.0.4"];
    EXPECT_EQ(kalvo["model"], "Kalvo");
    EXPECT_EQ(kalvo["locked"], false);
    EXPECT_TRUE(kalvo["cn_db"].is_null());  // no C/N without lock
    // Its firmware, from the status it broadcasts (no login): DSP 4.9.
    EXPECT_EQ(kalvo["dsp_version"], 4);
    EXPECT_EQ(kalvo["dsp_revision"], 9);
    // The summary goes to standard error, which keeps standard output pure JSON. The comma and
    // space before the 0 keep a count such as 10 from matching.
    EXPECT_NE(r.err.find("packets accepted, 0 rejected"), std::string::npos) << r.err;
}

// The monitor runs for 4 s on a second thread while this one scrapes it twice, at about 1.2 s and
// 2.7 s. Both scrapes must fall inside its run, so lengthening a sleep here means lengthening
// --duration too.
TEST(MonitorProcess, MetricsOverHttpAndSilence) {
    e2e::ScenarioSim sim(kFleet);
    ASSERT_TRUE(sim.ready());
    ProcessResult monitor;
    std::thread running([&] {
        monitor = runProcess(TALON_MONITOR_BIN,
                             {"--prometheus", "127.0.0.1:9477", "--interval", "0.2", "--silence", "0.8",
                              "--duration", "4"},
                             "", 10000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ProcessResult before = runProcess(TALON_CURL_BIN, {"-s", "--max-time", "5", "http://127.0.0.1:9477/metrics"});
    // The Kalvo stops broadcasting; after the silence limit it is no longer up.
    ASSERT_TRUE(sim.sim().set("127.0.0.4", {{"faults", {{"silent", true}}}}));
    // The Kalvo counts as silent 0.8 s after its last packet and the monitor's interval is 0.2 s,
    // so the change should show after about 1 s. Waiting 1.5 s leaves half a second to spare.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ProcessResult after = runProcess(TALON_CURL_BIN, {"-s", "--max-time", "5", "http://127.0.0.1:9477/metrics"});
    // The thread writes its result into monitor, so nothing may read that variable before the
    // join.
    running.join();
    ASSERT_EQ(before.status, 0);
    ASSERT_EQ(monitor.status, 0) << monitor.err;
    // The label set ends with the space that separates it from the value. Appending "1\n"
    // therefore matches a whole sample up to its line end, and a value of 10 or 1.5 would not pass
    // for 1.
    const std::string velmar = R"({address="127.0.0.2",mac="02-7a-10-00-00-02",model="VelmarQX"} )";
    const std::string kalvo = R"({address="127.0.0.4",mac="02-7a-10-00-00-04",model="Kalvo"} )";
    // The Kalvo is expected with up 1 and locked 0 in the same scrape: up says that it is being
    // heard, whatever the state of its signal.
    for (const std::string& line : std::vector<std::string>{"# HELP talon_receiver_up ", "# TYPE talon_receiver_up gauge\n", "talon_receiver_up" + velmar + "1\n",
          "talon_receiver_up" + kalvo + "1\n", "talon_receiver_cn_db" + velmar + "12.3\n",
          "talon_receiver_level_dbm" + velmar + "-52\n", "talon_receiver_lnb_fault" + velmar + "1\n",
          "talon_receiver_locked" + kalvo + "0\n",
          "# TYPE talon_receiver_ethernet_packets_out_total counter\n",
          "talon_receiver_ethernet_packets_out_total" + velmar + "123456\n",
          "talon_receiver_level_percent{address=\"127.0.0.3\",mac=\"02-7a-10-00-00-03\",model=\"TovikMax\"} 90\n",
          std::string("talon_monitor_packets_rejected_total 0\n")})
        EXPECT_NE(before.out.find(line), std::string::npos) << line << "\n" << before.out;
    // The value is a time and differs on each run, so only the name and labels are matched.
    EXPECT_NE(before.out.find("talon_receiver_last_seen_timestamp_seconds" + velmar), std::string::npos);
    // A silent receiver keeps its series with the value 0 instead of dropping out of the page. The
    // VelmarQX, still broadcasting, must stay at 1, which shows that silence is judged per
    // receiver.
    EXPECT_NE(after.out.find("talon_receiver_up" + kalvo + "0\n"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("talon_receiver_up" + velmar + "1\n"), std::string::npos) << after.out;
}

TEST(MonitorProcess, CheckExitCodes) {
    // kFleet is a list without enclosing brackets, so a leading comma is enough to extend it. The
    // added VelmarQX has no fault of its own, since the one in kFleet reports an LNB fault and
    // could not give an OK.
    e2e::ScenarioSim sim(kFleet + R"(,
       {"model": "VelmarQX", "ip": "127.0.0.5", "broadcast": {"enabled": true, "interval_ms": 200}})");
    ASSERT_TRUE(sim.ready());
    // Exit codes follow the severity: 0 for OK, 1 for WARNING, 2 for CRITICAL. The healthy
    // receiver's C/N lies between the two limits tried, so --min-cn 10 passes and --min-cn 15
    // warns, while the unlocked Kalvo is critical and not just below the limit.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* starts;
    } cases[] = {
        {{"--check", "127.0.0.5", "--min-cn", "10"}, 0, "TALON OK - 127.0.0.5 VelmarQX"},
        {{"--check", "127.0.0.5"}, 0, "TALON OK"},
        {{"--check", "127.0.0.5", "--min-cn", "15"}, 1, "TALON WARNING"},
        {{"--check", "127.0.0.4", "--min-cn", "10"}, 2, "TALON CRITICAL - 127.0.0.4 Kalvo"},
        {{"--check", "127.0.0.2"}, 2, "TALON CRITICAL"},  // LNB fault
        {{"--check", "127.0.0.9", "--wait", "1"}, 2, "TALON CRITICAL - no status from 127.0.0.9 for 1 s"},
    };
    for (const Case& c : cases) {
        ProcessResult r = runProcess(TALON_MONITOR_BIN, c.args, "", 10000);
        EXPECT_EQ(r.status, c.status) << r.out;
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // rest of the line holds figures that are not fixed here. The same idiom is used
        // throughout the tests below.
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
    }
}

TEST(MonitorProcess, GarbageOnAStatusPortIsCountedNotShown) {
    e2e::ScenarioSim sim(R"({"model": "VelmarQX", "ip": "127.0.0.2", "broadcast": {"enabled": true, "interval_ms": 200}})");
    ASSERT_TRUE(sim.ready());
    ProcessResult monitor;
    std::thread running([&] {
        monitor = runProcess(TALON_MONITOR_BIN, {"--json", "--interval", "0.3", "--duration", "1.5"}, "", 10000);
    });
    // The monitor needs this time to open its ports, because a UDP datagram sent to a port nobody
    // has bound is simply lost and would not be counted. The packets must also arrive before its
    // 1.5 s are over.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    UdpPeer peer("127.0.0.7", 0);
    const std::vector<uint8_t> garbage(424, 0x5a);
    for (int i = 0; i < 3; ++i) peer.sendTo("127.0.0.1", 6516, garbage);
    running.join();
    ASSERT_EQ(monitor.status, 0) << monitor.err;
    auto last = lastLines(monitor.out);
    // The one address left is the real receiver, so the rejected packets neither created an entry
    // for their sender nor stopped the good broadcasts from being reported.
    EXPECT_EQ(last.size(), 1u);
    EXPECT_EQ(last.count("127.0.0.7"), 0u);
    // The leading space is part of the match: without it, "13 rejected" would pass as well.
    EXPECT_NE(monitor.err.find(" 3 rejected"), std::string::npos) << monitor.err;
}

// The four bad command lines are a value out of range, an endpoint without a host, an unknown
// option and an option missing its value. Each must end with status 1 and a message on standard
// error that starts with the program's name.
TEST(MonitorProcess, CommandLineErrors) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--interval", "0"}, {"--prometheus", "9477"}, {"--colour"}, {"--port"}}) {
        ProcessResult r = runProcess(TALON_MONITOR_BIN, args, "", 5000);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("talon-monitor: ", 0), 0u) << r.err;
    }
    ProcessResult help = runProcess(TALON_MONITOR_BIN, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("uncorrectables_per_s"), std::string::npos);
    ProcessResult version = runProcess(TALON_MONITOR_BIN, {"--version"});
    EXPECT_EQ(version.status, 0);
    // Full equality, not a search, so that scripts can read the version without picking it out of
    // other text.
    EXPECT_EQ(version.out, std::string("talon-monitor ") + TALON_VERSION + "\n");
}

// A TCP connection to the monitor's HTTP port on 127.0.0.1 from `from` (a
// loopback address), with bounded waits; -1 when it could not connect.
int connectTo(uint16_t port, const char* from = "127.0.0.1") {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    // Binding before connecting fixes the source address the monitor sees, which lets one test
    // machine act as several clients. The port in local is left at zero, so the system picks a
    // free one.
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Both limits are set before connect because on Linux the send time-out bounds the connection
    // attempt as well. No later send or receive on this socket can then block a test for more than
    // 5 s at a time.
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // monitorOn calls this again and again until the monitor listens, so a failed attempt must
        // give its descriptor back.
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes (or 5 s pass).
std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    // The loop ends on 0, when the server has closed, and on -1, when the wait ran out or the
    // connection was reset. Whatever arrived before that is returned in each case.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Sends one request on a connection of its own and collects the answer until the server closes.
// The result is empty both when no connection could be made and when the server closed without
// answering.
std::string exchange(uint16_t port, const std::string& request) {
    int fd = connectTo(port);
    if (fd < 0) return "";
    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error
    // return; otherwise SIGPIPE would kill the whole test program.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer = readAll(fd);
    close(fd);
    return answer;
}

// The monitor serving HTTP on `port`, once it accepts connections.
std::unique_ptr<BackgroundProcess> monitorOn(uint16_t port) {
    auto m = std::make_unique<BackgroundProcess>(
        TALON_MONITOR_BIN, std::vector<std::string>{"--prometheus", "127.0.0.1:" + std::to_string(port)});
    // Up to 500 tries with 10 ms between them, so about 5 s. When they run out the process is
    // returned all the same, and it is for the caller to check that it is running.
    for (int i = 0; i < 500; ++i) {
        int fd = connectTo(port);
        if (fd >= 0) {
            close(fd);
            break;
        }
        usleep(10000);
    }
    return m;
}

TEST(MonitorHttp, AnswersOnlyWhatItServes) {
    auto monitor = monitorOn(9480);
    // This string also ends the head with its blank line, so it must come last among the headers,
    // with only a body after it. It hides the function close inside this test, which is why the
    // descriptor below is closed with ::close.
    const std::string close = "Connection: close\r\n\r\n";
    const std::string host = "Host: t\r\n";
    const struct {
        std::string request;
        const char* status;  // "" for a connection closed without an answer
    } cases[] = {
        {"GET /metrics HTTP/1.1\r\n" + host + close, "HTTP/1.1 200 OK\r\n"},
        {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
        {"POST /metrics HTTP/1.1\r\n" + host + "Content-Length: 3\r\n" + close + "abc",
         "HTTP/1.1 405 Method Not Allowed\r\n"},
        {"DELETE /metrics HTTP/1.1\r\n" + host + close, "HTTP/1.1 405 Method Not Allowed\r\n"},
        {"GET /etc/passwd HTTP/1.1\r\n" + host + close, "HTTP/1.1 404 Not Found\r\n"},
        {"GET /metrics HTTP/1.1\r\n" + host + "X-Long: " + std::string(10000, 'a') + "\r\n" + close,
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"GET /metrics HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n" + close,
         "HTTP/1.1 413 Content Too Large\r\n"},
        {"GET /metrics HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n" + close,
         "HTTP/1.1 413 Content Too Large\r\n"},
        {"GET /metrics HTTP/2.0\r\n" + host + close, "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        // The standard's cases: an absolute-form target is served, HTTP/1.1
        // without Host is refused, a head ending in a bare line feed is
        // answered, and a request line that is none gets no answer.
        {"GET http://t:9480/metrics HTTP/1.1\r\n" + host + close, "HTTP/1.1 200 OK\r\n"},
        {"GET /metrics HTTP/1.1\r\n" + close, "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /metrics HTTP/1.1\n" + host + "\n\r\n", "HTTP/1.1 200 OK\r\n"},
        {"nonsense\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters are shown, which keeps the 10000-byte header of one case
        // out of the failure messages.
        SCOPED_TRACE(c.request.substr(0, 40));
        // The case with bare line feeds does not ask for the connection to be closed. If the
        // server keeps it open, readAll gives up after its 5 s wait and still returns the answer
        // it has collected.
        const std::string answer = exchange(9480, c.request);
        if (*c.status == '\0') {
            EXPECT_EQ(answer, "");
        } else {
            EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 200);
        }
        // Error answers must carry a Date header as well as successful ones; only the case without
        // an answer is exempt.
        if (!answer.empty()) {
            EXPECT_NE(answer.find("\r\nDate: "), std::string::npos) << answer.substr(0, 200);
        }
    }
    // HEAD: the head of the GET answer, without its body.
    const std::string head = exchange(9480, "HEAD /metrics HTTP/1.1\r\n" + host + close);
    ASSERT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    // The blank line that ends the head must also be the end of the text: its position plus its 4
    // bytes equals the size. Content-Length is still announced, as it would be for GET.
    EXPECT_EQ(head.find("\r\n\r\n") + 4, head.size());
    EXPECT_NE(head.find("Content-Length: "), std::string::npos);
    // Keep-alive: a second request on the connection of the first; "close"
    // among other tokens of Connection closes it at once.
    int fd = connectTo(9480);
    ASSERT_GE(fd, 0);
    const std::string first = "GET / HTTP/1.1\r\n" + host + "\r\n";
    send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    std::string answers;
    char buffer[4096];
    // The server keeps this connection open after the first answer, so readAll would sit out its
    // full wait. The closing tag of the landing page marks the end of the body instead.
    while (answers.find("</html>") == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answers.append(buffer, static_cast<size_t>(n));
    }
    const std::string second = "GET /metrics HTTP/1.1\r\n" + host + close;
    send(fd, second.data(), second.size(), MSG_NOSIGNAL);
    answers += readAll(fd);
    ::close(fd);
    // Searching from position 1 skips the status line of the first answer at position 0, so a
    // match can only come from the second one.
    EXPECT_NE(answers.find("HTTP/1.1 200 OK", 1), std::string::npos) << answers.substr(0, 300);
    const auto start = std::chrono::steady_clock::now();
    const std::string closing = exchange(9480, "GET /metrics HTTP/1.1\r\n" + host + "Connection: close, TE\r\n\r\n");
    EXPECT_EQ(closing.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // not the client's 5-s wait
    EXPECT_EQ(monitor->stop(SIGTERM, 5000), 0);
}

TEST(MonitorHttp, HugeBodiesAndSlowClients) {
    auto monitor = monitorOn(9481);
    ASSERT_TRUE(monitor->running());
    // Taken once the monitor is serving, so that its start-up memory is not counted as growth
    // caused by the requests.
    const long before = monitor->rssKb();

    // A 50 MB body: refused from its head, never read.
    int fd = connectTo(9481);
    ASSERT_GE(fd, 0);
    const std::string head = "GET /metrics HTTP/1.1\r\nHost: t\r\nContent-Length: 52428800\r\n\r\n";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string chunk(64 * 1024, 'x');
    size_t sent = 0;
    // The whole body would take 800 chunks of 64 KiB. The loop normally ends early, when send
    // fails because the server has closed the connection.
    while (sent < 52428800) {
        const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    // The refusal must be readable although the client was still sending. A server that closes
    // with unread input makes TCP reset the connection, and a reset can discard an answer the
    // client has not yet read.
    const std::string answer = readAll(fd);
    close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 Content Too Large\r\n", 0), 0u) << answer.substr(0, 100);
    EXPECT_LT(sent, 52428800u);  // the connection ended long before the body did
    const long after = monitor->rssKb();
    // Growth of 8 MB is allowed for ordinary work. That is far below the 50 MB announced, so a
    // monitor that buffered the body would fail.
    EXPECT_LT(after - before, 8 * 1024) << before << " kB before, " << after << " kB after";

    // 300 clients from one address that never finish their requests: the
    // address holds 16 connections, the rest are closed at once, and a
    // scrape from another address (as Prometheus's would be) is answered.
    std::vector<int> slow;
    for (int i = 0; i < 300; ++i) {
        int s = connectTo(9481);
        if (s < 0) continue;
        send(s, "GET /met", 8, MSG_NOSIGNAL);
        slow.push_back(s);
    }
    // A receive that times out means the server still holds the connection, while 0 or another
    // error means it has closed it. Each held connection costs 200 ms, so 16 of them take about
    // 3.2 s, well inside the 10 s idle limit that would otherwise drop them during the count.
    int held = 0;
    for (int s : slow) {
        timeval brief{0, 200000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
        char byte;
        if (recv(s, &byte, 1, 0) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++held;  // still open
        // The 17th open connection already proves the limit broken. Stopping there avoids waiting
        // up to 60 s for 300 sockets at 200 ms each.
        if (held > 16) break;
    }
    EXPECT_EQ(held, 16);
    ProcessResult scrape = runProcess(
        TALON_CURL_BIN, {"-s", "--max-time", "3", "--interface", "127.0.0.5", "http://127.0.0.1:9481/metrics"});
    EXPECT_EQ(scrape.status, 0);
    EXPECT_NE(scrape.out.find("talon_monitor_packets_accepted_total"), std::string::npos);
    // An unfinished request is dropped after the idle time-out (10 s).
    int idle = connectTo(9481, "127.0.0.6");
    ASSERT_GE(idle, 0);
    // The 23 bytes are a complete request line without the blank line that would end the head, so
    // the server has to go on waiting for more.
    send(idle, "GET /metrics HTTP/1.1\r\n", 23, MSG_NOSIGNAL);
    // The client's wait is raised from 5 s to 14 s so that the server's 10 s limit comes first.
    // The check for less than 13 s below then fails if it was the client that gave up.
    timeval longer{14, 0};
    setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &longer, sizeof longer);
    const auto start = std::chrono::steady_clock::now();
    const std::string late = readAll(idle);
    close(idle);
    EXPECT_TRUE(late.empty() || late.rfind("HTTP/1.1 408", 0) == 0) << late;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(13));
    // SIGTERM ends it promptly whatever its clients do.
    EXPECT_EQ(monitor->stop(SIGTERM, 1000), 0);
    for (int s : slow) close(s);
}

TEST(MonitorHttp, OnePortOneMonitor) {
    auto first = monitorOn(9482);
    ASSERT_TRUE(first->running());
    // --duration 2 ends the second monitor by itself should it start after all, so the test fails
    // on the status instead of hanging.
    ProcessResult second = runProcess(TALON_MONITOR_BIN, {"--prometheus", "127.0.0.1:9482", "--duration", "2"}, "", 10000);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("talon-monitor: cannot serve on 127.0.0.1:9482: Address already in use"),
              std::string::npos)
        << second.err;
    EXPECT_TRUE(first->running());
}



TEST(MonitorService, ExporterConventions) {
    e2e::ScenarioSim sim(kFleet);
    ASSERT_TRUE(sim.ready());
    BackgroundProcess monitor(TALON_MONITOR_BIN, {"--prometheus", "127.0.0.1:9485", "--interval", "0.2"});
    json fleet;
    // Polls for about 10 s at most. Parsing with exceptions off gives a discarded value for an
    // incomplete answer; that is no object, so the loop simply tries again.
    for (int i = 0; i < 100; ++i) {
        const std::string api = get(9485, "/api/fleet");
        if (!api.empty()) fleet = json::parse(api, nullptr, false);
        if (fleet.is_object() && fleet.value("receivers_total", 0) == 3) break;
        usleep(100000);
    }
    ASSERT_EQ(fleet.value("receivers_total", 0), 3);
    // Trouble first: the VelmarQX's LNB fault, the unlocked Kalvo.
    EXPECT_EQ(fleet["receivers"][0]["trouble"], "LNB fault");
    EXPECT_EQ(fleet["receivers"][1]["address"], "127.0.0.4");
    EXPECT_EQ(fleet["receivers"][1]["trouble"], "not locked");
    EXPECT_EQ(fleet["receivers"][2]["trouble"], "");
    const std::string landing = get(9485, "/");
    for (const char* link : {"href=\"/metrics\"", "href=\"/fleet\"", "href=\"/api/fleet\""})
        EXPECT_NE(landing.find(link), std::string::npos) << link;
    EXPECT_NE(get(9485, "/fleet").find("<title>TALON fleet</title>"), std::string::npos);
    const std::string metrics = get(9485, "/metrics");
    EXPECT_NE(metrics.find(std::string("talon_monitor_build_info{version=\"") + TALON_VERSION + "\"} 1\n"),
              std::string::npos);
    // promtool agrees with the exposition format and the shipped rules and
    // configurations.
    const std::string promtool = onPath("promtool");
    if (!promtool.empty()) {
        // promtool check metrics reads the page from standard input, which is why the scraped text
        // is passed on here.
        ProcessResult lint = runProcess(promtool, {"check", "metrics"}, metrics);
        EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
        const std::string docs = std::string(TALON_TEST_DATA) + "/../docs/monitoring/";
        ProcessResult rules = runProcess(promtool, {"check", "rules", docs + "alerts.yml"});
        EXPECT_EQ(rules.status, 0) << rules.out << rules.err;
        // The rules' own unit tests: the down rule fires after its for:, C/N
        // is judged against the exported thresholds.
        ProcessResult unit =
            runProcess(promtool, {"test", "rules", std::string(TALON_TEST_DATA) + "/monitor/data/alerts_test.yml"});
        EXPECT_EQ(unit.status, 0) << unit.out << unit.err;
        for (const char* config : {"prometheus.yml", "prometheus-two-monitors.yml", "prometheus-https.yml"}) {
            ProcessResult checked = runProcess(promtool, {"check", "config", docs + config});
            EXPECT_EQ(checked.status, 0) << config << checked.out << checked.err;
        }
    } else {
        // A missing promtool is a failure and not a skip, so the checks above cannot drop out
        // unnoticed. ADD_FAILURE does not return, and the checks on stopping and output still run.
        ADD_FAILURE() << "promtool not found (Debian package prometheus; scripts/test installs it)";
    }
    EXPECT_EQ(monitor.stop(SIGTERM, 2000), 0);
    // An exporter writes nothing on standard output, and says when it starts
    // and stops.
    EXPECT_EQ(monitor.out(), "");
    EXPECT_NE(monitor.err().find("talon-monitor " + std::string(TALON_VERSION) + ": listening on 10 status ports, "
                                                                                "serving http://127.0.0.1:9485/"),
              std::string::npos)
        << monitor.err();
    EXPECT_NE(monitor.err().find("talon-monitor: stopped; "), std::string::npos);
}

TEST(MonitorService, CheckModeConventions) {
    e2e::ScenarioSim sim(kFleet);
    ASSERT_TRUE(sim.ready());
    // A name is resolved; a check writes nothing on standard error.
    ProcessResult named = runProcess(TALON_MONITOR_BIN, {"--check", "localhost", "--wait", "1"}, "", 10000);
    EXPECT_EQ(named.status, 2);  // nothing broadcasts from 127.0.0.1 here
    // The message repeats the name as it was asked for, not the address it resolved to.
    EXPECT_EQ(named.out, "TALON CRITICAL - no status from localhost for 1 s\n");
    EXPECT_EQ(named.err, "");
    ProcessResult ok =
        runProcess(TALON_MONITOR_BIN, {"--check", "127.0.0.3", "--min-cn", "10", "--crit-cn", "5"}, "", 10000);
    EXPECT_EQ(ok.status, 0);
    // Value, warning range and critical range in the format of monitoring plugins. A range written
    // "10:" raises the alert below 10, so 20 is fine against both 10 and 5.
    EXPECT_NE(ok.out.find("cn_db=20;10:;5:"), std::string::npos) << ok.out;
    EXPECT_EQ(ok.err, "");
    // Usage errors are UNKNOWN to a monitoring system, one line on standard
    // output; elsewhere they stay 1.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--check", "127.0.0.2", "--min-cn"}, {"--check", "127.0.0.2", "--colour"},
             {"--check", "no.such.host.invalid"}}) {
        ProcessResult r = runProcess(TALON_MONITOR_BIN, args, "", 10000);
        EXPECT_EQ(r.status, 3) << args.back();
        EXPECT_EQ(r.out.rfind("TALON UNKNOWN - ", 0), 0u) << r.out;
    }
    // A name the monitor cannot be asked about says that the monitor is not
    // there; a name the inventory lists is its address there.
    ProcessResult unknown = runProcess(TALON_MONITOR_BIN, {"--check", "no.such.host.invalid"}, "", 10000);
    // The match stops at the opening parenthesis because the reason inside depends on how the
    // connection failed. The text after it is checked separately below.
    EXPECT_EQ(unknown.out.rfind("TALON UNKNOWN - talon-monitor at http://127.0.0.1:9477 does not answer (", 0), 0u)
        << unknown.out;
    EXPECT_NE(unknown.out.find("), and 'no.such.host.invalid' is neither an address nor a name that resolves\n"),
              std::string::npos)
        << unknown.out;
    const std::string inventory = testing::TempDir() + "check-inventory.yml";
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the monitor reads it.
    std::ofstream(inventory) << "all:\n  hosts:\n    studio-3:\n      ansible_host: 127.0.0.3\n";
    ProcessResult listed =
        runProcess(TALON_MONITOR_BIN, {"--check", "studio-3", "--inventory", inventory, "--min-cn", "10"}, "", 10000);
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_EQ(listed.out.rfind("TALON OK - 127.0.0.3 TovikMax ", 0), 0u) << listed.out;
    // A lenient number parser could take "1e4" as 10000 or cut "9106.7" to 9106, and both must be
    // refused whole. 0 and 65536 lie just outside the valid range of 1 to 65535.
    for (const char* port : {"1e4", "9106.7", "0", "65536"}) {
        ProcessResult r = runProcess(TALON_MONITOR_BIN, {"--port", port}, "", 5000);
        EXPECT_EQ(r.status, 1) << port;
        EXPECT_EQ(r.err, std::string("talon-monitor: bad port '") + port + "'\n");
    }
}

TEST(MonitorPage, FleetPageInAHeadlessBrowser) {
    e2e::ScenarioSim sim(kFleet + R"(, {"model": "VelmarQ", "ip": "127.0.0.5", "broadcast": {"enabled": true,
        "interval_ms": 200}, "signal": {"locked": 1, "cn": 80}},
        {"model": "VelmarZX", "ip": "127.0.0.6", "broadcast": {"enabled": true, "interval_ms": 200}})");
    ASSERT_TRUE(sim.ready());
    BackgroundProcess monitor(TALON_MONITOR_BIN, {"--prometheus", "127.0.0.1:9486", "--interval", "0.2", "--silence",
                                                  "1", "--min-cn", "5"});
    // Counts an answer that is empty or not yet JSON as 0 receivers, so the loop below can start
    // asking before the monitor listens.
    auto total = [] {
        json api = json::parse(get(9486, "/api/fleet"), nullptr, false);
        return api.is_object() ? api.value("receivers_total", 0) : 0;
    };
    for (int i = 0; i < 100 && total() < 5; ++i) usleep(100000);
    ASSERT_EQ(total(), 5);
    // One receiver falls silent; the Kalvo is not locked and the VelmarQX
    // reports an LNB fault.
    ASSERT_TRUE(sim.sim().set("127.0.0.5", {{"faults", {{"silent", true}}}}));
    // Waits up to about 5 s for the third receiver in trouble, since the silent one is only
    // noticed after the 1 s limit. Rendering sooner could catch it while still up.
    for (int i = 0; i < 50; ++i) {
        json api = json::parse(get(9486, "/api/fleet"), nullptr, false);
        if (api.is_object() && api["in_trouble"] == 3) break;
        usleep(100000);
    }
    const RenderedPage page = renderPage("http://127.0.0.1:9486/fleet");
    ASSERT_TRUE(page.ok) << page.error;
    // The rows the page's own script made: one per receiver, trouble first.
    std::vector<std::pair<std::string, std::string>> rows;  // address, trouble
    // Both lists are taken from the same page, and the entries at one index are treated as
    // belonging to one row.
    const std::vector<std::string> addresses = rowAttributes(page.dom, "data-address"),
                                   troubles = rowAttributes(page.dom, "data-trouble");
    for (size_t i = 0; i < addresses.size(); ++i) rows.emplace_back(addresses[i], troubles[i]);
    ASSERT_EQ(rows.size(), 5u) << page.dom;
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"127.0.0.2", "LNB fault"}));
    EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"127.0.0.4", "not locked"}));
    EXPECT_EQ(rows[2], (std::pair<std::string, std::string>{"127.0.0.5", "not up"}));
    // The two healthy receivers come last. Their order between themselves is not tested, only that
    // neither shows trouble.
    for (size_t i = 3; i < 5; ++i) EXPECT_EQ(rows[i].second, "") << rows[i].first;
    // Two sparklines per row, each an SVG path.
    size_t sparklines = 0, paths = 0;
    // For each svg element the next class attribute is examined: adding 7 skips the text class="
    // and the following 6 characters must be "spark ". Other drawings on the page are not counted.
    for (size_t at = 0; (at = page.dom.find("<svg", at)) != std::string::npos; ++at)
        if (page.dom.compare(page.dom.find("class=\"", at) + 7, 6, "spark ") == 0) ++sparklines;
    // A path has to begin with a move command, so an empty one, drawn without data, does not
    // count. Five receivers with two sparklines each give the 10 expected below.
    for (size_t at = 0; (at = page.dom.find("<path d=\"M", at)) != std::string::npos; ++at) ++paths;
    EXPECT_EQ(sparklines, 10u);
    EXPECT_EQ(paths, 10u);
    EXPECT_EQ(monitor.stop(SIGTERM, 2000), 0);
}

}  // namespace
