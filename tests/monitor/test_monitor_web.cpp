// talon-monitor's HTTP server as exporters offer it: TLS and basic
// authentication from a web configuration file (with curl, with talon-monitor's
// own check and with a real Prometheus scrape), compressed scrapes, and the
// process metrics.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "e2e/Scenario.h"
#include "monitor/MonitorProcess.h"
#include "support/Process.h"

namespace {

using monitortest::get;
using monitortest::onPath;
using monitortest::waitFor;
using nlohmann::json;

// A folder of the test's own, with a CA, a server certificate for
// 127.0.0.1 and a client certificate, all made here (never committed).
class Keys {
public:
    // The folder's name carries the process id, so test processes running at once get separate
    // folders. Tests within one process reuse the same name, which works because the destructor
    // removes the folder before the next test makes it.
    Keys() : dir_(::testing::TempDir() + "talon-web-" + std::to_string(getpid())) {
        ::mkdir(dir_.c_str(), 0700);
        // The raw string is closed and reopened only to put dir_ between double quotes. With `set
        // -e` the first failing command ends the script with a nonzero status. The CA comes first
        // because it signs both other certificates, and the server's gets its address as a
        // subjectAltName because clients match an IP address against that entry.
        const std::string script = R"(set -e; cd ")" + dir_ + R"(";
            key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
            key ca.key; openssl req -x509 -new -key ca.key -subj /CN=talon-test-ca -days 2 -out ca.pem
            key server.key; openssl req -new -key server.key -subj /CN=127.0.0.1 -out server.csr
            printf 'subjectAltName=IP:127.0.0.1\n' > server.ext
            openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.pem 2>/dev/null
            key client.key; openssl req -new -key client.key -subj /CN=prometheus -out client.csr
            openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out client.pem 2>/dev/null)";
        made_ = runProcess("/bin/sh", {"-c", script}, "", 60000).status == 0;
    }
    // Tests declare their Keys before any process object, so by the reverse order of destruction
    // the folder goes last, after the objects whose processes read from it.
    ~Keys() { runProcess("/bin/rm", {"-rf", dir_}); }
    bool made() const { return made_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes `text` to the file `name` of mode 0600; returns its path.
    std::string write(const std::string& name, const std::string& text) const {
        const std::string p = path(name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its mode is set and its path is handed to another process. An existing
        // file is truncated, so a name can be written again.
        std::ofstream(p) << text;
        ::chmod(p.c_str(), 0600);
        return p;
    }

private:
    std::string dir_;
    bool made_ = false;
};

// A bcrypt hash of `password` (cost 5: the tests need no strength).
std::string bcrypt(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // crypt_rn expects this work area zeroed before its first use, hence the braces.
    crypt_data data{};
    // With a null pointer and a count of 0 the library draws the random bytes itself, so the hash
    // differs from run to run. The resulting setting string carries the algorithm and cost that
    // crypt_rn then reads.
    if (crypt_gensalt_rn("$2b$", 5, nullptr, 0, salt, sizeof salt) == nullptr) return "";
    const char* hash = crypt_rn(password.c_str(), salt, &data, sizeof data);
    // The hash points into `data`, which ends with this function; the returned string is a copy.
    return hash != nullptr ? hash : "";
}

// The body is discarded and -w prints the status code, so `out` is just the code, or "000" when no
// HTTP response came, as with a refused connection or a failed TLS handshake. A 401 is still a
// success to curl's exit status, so callers compare `out` and not `status`.
ProcessResult curl(const std::vector<std::string>& extra, const std::string& url) {
    std::vector<std::string> args = {"-s", "--max-time", "5", "-o", "/dev/null", "-w", "%{http_code}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    return runProcess(TALON_CURL_BIN, args);
}

TEST(MonitorWeb, TlsAndBasicAuthentication) {
    Keys keys;
    ASSERT_TRUE(keys.made()) << "openssl could not make the test certificates";
    e2e::ScenarioSim sim(R"({"model": "VelmarQX", "ip": "127.0.0.2", "broadcast": {"enabled": true, "interval_ms": 200}})");
    ASSERT_TRUE(sim.ready());
    // The certificate and key are named relative to the folder that also holds web.yml. The file
    // carries the bcrypt hash, while the requests below send the password itself.
    const std::string config = keys.write("web.yml", "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n"
                                                     "basic_auth_users:\n  prometheus: " + bcrypt("s3cret") + "\n");
    BackgroundProcess monitor(TALON_MONITOR_BIN, {"--prometheus", "127.0.0.1:9487", "--web-config", config});
    const std::string url = "https://127.0.0.1:9487/metrics";
    const std::vector<std::string> ca = {"--cacert", keys.path("ca.pem")};
    // A 401 is the sign of readiness: until the port is open curl gives "000", and a 401 needs a
    // completed handshake that curl verified against the test CA. It also shows that a request
    // without credentials is turned away.
    ASSERT_TRUE(waitFor([&] { return curl(ca, url).out == "401"; })) << monitor.err();
    // Puts the --cacert pair before the given arguments. `more` is taken by value, so `ca` stays
    // unchanged for the next call.
    auto with = [&ca](std::vector<std::string> more) {
        more.insert(more.begin(), ca.begin(), ca.end());
        return more;
    };
    EXPECT_EQ(curl(with({"-u", "prometheus:wrong"}), url).out, "401");
    EXPECT_EQ(curl(with({"-u", "someone:s3cret"}), url).out, "401");
    EXPECT_EQ(curl(with({"-u", "prometheus:s3cret"}), url).out, "200");
    // Once the receiver is heard (the service renders at most once a second).
    ASSERT_TRUE(waitFor([&] {
        // Calls runProcess directly because curl() throws the body away, and here the receiver's
        // address has to be found in it.
        return runProcess(TALON_CURL_BIN, with({"-s", "-u", "prometheus:s3cret", url})).out.find("127.0.0.2") !=
               std::string::npos;
    }));
    // Without --cacert curl falls back on its default certificate store, which does not hold the
    // CA that Keys has just made.
    EXPECT_EQ(curl({"-u", "prometheus:s3cret"}, url).out, "000");  // a certificate nobody vouched for
    EXPECT_EQ(curl({"-u", "prometheus:s3cret"}, "http://127.0.0.1:9487/metrics").out, "000");  // no plain HTTP
    EXPECT_NE(monitor.err().find("serving https://127.0.0.1:9487/"), std::string::npos);

    // talon-monitor's own check, through HTTPS, credentials from a file.
    const std::string credentials = keys.write("credentials", "prometheus:s3cret\n");
    // A second run of the same binary, which asks the monitor already running through --from.
    ProcessResult check = runProcess(TALON_MONITOR_BIN, {"-H", "127.0.0.2", "--from", "https://127.0.0.1:9487",
                                                         "--from-ca", keys.path("ca.pem"), "--from-credentials",
                                                         credentials},
                                     "", 10000);
    EXPECT_EQ(check.status, 0) << check.out;
    // rfind with position 0 can match only at the start, so this is a prefix test; whatever
    // follows the model is left open.
    EXPECT_EQ(check.out.rfind("TALON OK - 127.0.0.2 VelmarQX", 0), 0u) << check.out;

    // A real Prometheus scrape with the documented configuration.
    const std::string prometheus = onPath("prometheus");
    // A missing Prometheus fails the test instead of skipping it, and GTEST_FAIL returns here, so
    // nothing below runs with an empty program path.
    if (prometheus.empty()) GTEST_FAIL() << "prometheus not found (Debian package prometheus; scripts/test installs it)";
    // This file holds the password alone, as the user name stands in prometheus.yml; the
    // credentials file above holds both.
    const std::string password = keys.write("password", "s3cret");
    const std::string scrape = keys.write(
        "prometheus.yml", "global: {scrape_interval: 1s}\nscrape_configs:\n  - job_name: talon\n    scheme: https\n"
                          "    tls_config: {ca_file: " + keys.path("ca.pem") + "}\n    basic_auth: {username: prometheus, "
                          "password_file: " + password + "}\n    static_configs: [{targets: ['127.0.0.1:9487']}]\n");
    // Checking the configuration first makes a mistake in it show as promtool's message and not
    // only as a query that never succeeds.
    ProcessResult checked = runProcess(onPath("promtool"), {"check", "config", scrape});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    BackgroundProcess server(prometheus, {"--config.file=" + scrape, "--storage.tsdb.path=" + keys.path("tsdb"),
                                          "--web.listen-address=127.0.0.1:9099"});
    std::string answer;
    EXPECT_TRUE(waitFor(
        [&] {
            answer = get(9099, "/api/v1/query?query=talon_receiver_up");
            return answer.find("\"127.0.0.2\"") != std::string::npos;
        },
        30000))
        << answer << server.err().substr(0, 2000);
    // A query without samples returns an empty result list, which has no "value" member.
    EXPECT_NE(get(9099, "/api/v1/query?query=up").find("\"value\":[") , std::string::npos);
    server.stop(SIGTERM, 5000);
    EXPECT_EQ(monitor.stop(SIGTERM, 2000), 0);
}

// Wrong passwords cost the flood, not the others: eight clients from eight
// addresses send wrong passwords without pause (bcrypt of cost 12, as
// shipped), and a scrape from another address is answered, as is a stalled
// TLS handshake closed without holding the server.
TEST(MonitorWeb, WrongPasswordsAndStalledHandshakesStopNoScrape) {
    Keys keys;
    ASSERT_TRUE(keys.made()) << "openssl could not make the test certificates";
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    // Cost 12 means 2^12 = 4096 rounds against the 2^5 = 32 of bcrypt() above, 128 times the work
    // for each password checked. That weight is what the flood relies on, so the helper is not
    // used here.
    ASSERT_NE(crypt_gensalt_rn("$2b$", 12, nullptr, 0, salt, sizeof salt), nullptr);
    const std::string hash = crypt_rn("s3cret", salt, &data, sizeof data);
    const std::string config = keys.write("web.yml", "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n"
                                                     "basic_auth_users:\n  prometheus: " + hash + "\n");
    BackgroundProcess monitor(TALON_MONITOR_BIN, {"--prometheus", "127.0.0.1:9488", "--web-config", config});
    const std::string url = "https://127.0.0.1:9488/metrics";
    ASSERT_TRUE(waitFor([&] { return curl({"--cacert", keys.path("ca.pem")}, url).out == "401"; })) << monitor.err();
    // The flood: each client a loop of wrong passwords.
    std::vector<std::unique_ptr<BackgroundProcess>> flood;
    for (int i = 0; i < 8; ++i) {
        const std::string loop = "while :; do curl -s -o /dev/null --max-time 5 --interface 127.0.0." +
                                 std::to_string(10 + i) + " --cacert " + keys.path("ca.pem") +
                                 " -u prometheus:wrong" + std::to_string(i) + " " + url + "; done";
        flood.push_back(std::make_unique<BackgroundProcess>("/bin/sh", std::vector<std::string>{"-c", loop}));
    }
    ::usleep(1500000);
    // Honest scrapes from another address, each bounded by curl's own limit.
    for (int i = 0; i < 3; ++i) {
        // Spelled out for the limit of 3 seconds, shorter than the 5 in curl(). If no status
        // arrives within it, curl prints "000" and the comparison fails.
        const ProcessResult scrape = runProcess(
            TALON_CURL_BIN, {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "3", "--interface", "127.0.0.5",
                             "--cacert", keys.path("ca.pem"), "-u", "prometheus:s3cret", url});
        EXPECT_EQ(scrape.out, "200") << "scrape " << i;
    }
    // The shell loops have no end of their own. They are killed here so that they start no more
    // requests during the handshake steps below.
    for (auto& f : flood) f->stop(SIGKILL, 2000);
    // Five bytes of a TLS handshake, then nothing: closed after a short
    // while, and scrapes are answered meanwhile.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9488);
    to.sin_addr.s_addr = htonl(0x7F000001);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // These bytes are a TLS record header: type handshake, a version, and a length of 5 whose
    // content is never sent, so the server is left waiting. The size is given explicitly because
    // the data contains a zero byte. MSG_NOSIGNAL turns a write to a closed connection into an
    // error instead of a SIGPIPE.
    ASSERT_EQ(::send(stalled, "\x16\x03\x01\x00\x05", 5, MSG_NOSIGNAL), 5);
    // Runs while the stalled connection is still open, so a server that handled one handshake at a
    // time would fail here.
    EXPECT_EQ(curl({"--interface", "127.0.0.6", "--cacert", keys.path("ca.pem"), "-u", "prometheus:s3cret"}, url).out,
              "200");
    // Bounds each recv below to 8 seconds; without it a connection that the server kept open would
    // hang the test.
    timeval wait{8, 0};
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[256];
    ssize_t n;
    // Discards whatever the server sends before closing, such as a TLS alert, until recv reports
    // the end or an error.
    while ((n = ::recv(stalled, buffer, sizeof buffer, 0)) > 0) {
    }
    // 0 is an orderly close, and an error such as ECONNRESET also means the connection has ended.
    // EAGAIN is the receive timeout, meaning it was still open. errno has to be read before
    // close(), which may change it.
    EXPECT_TRUE(n == 0 || errno != EAGAIN) << "the stalled handshake was kept open";
    ::close(stalled);
    EXPECT_EQ(monitor.stop(SIGTERM, 2000), 0);
}

TEST(MonitorWeb, ClientCertificatesWhenRequired) {
    Keys keys;
    ASSERT_TRUE(keys.made());
    // No basic_auth_users here, so the client certificate alone decides between the two requests
    // below.
    const std::string config = keys.write(
        "web.yml", "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  client_ca_file: ca.pem\n"
                   "  client_auth_type: RequireAndVerifyClientCert\n");
    BackgroundProcess monitor(TALON_MONITOR_BIN, {"--prometheus", "127.0.0.1:9488", "--web-config", config});
    const std::string url = "https://127.0.0.1:9488/metrics";
    const std::vector<std::string> ca = {"--cacert", keys.path("ca.pem")};
    std::string code;
    // The wait ends only on a real HTTP status, even though no client certificate is sent. The
    // monitor therefore has to finish the handshake and refuse with a response; a dropped
    // handshake would read "000" until the wait gave up.
    ASSERT_TRUE(waitFor([&] { return (code = curl(ca, url).out) != "000"; }));
    EXPECT_NE(code, "200");  // no client certificate
    EXPECT_EQ(curl({"--cacert", keys.path("ca.pem"), "--cert", keys.path("client.pem"), "--key", keys.path("client.key")},
                   url)
                  .out,
              "200");
    EXPECT_EQ(monitor.stop(SIGTERM, 2000), 0);
}

TEST(MonitorWeb, BadWebConfigurationsStopTheStart) {
    Keys keys;
    ASSERT_TRUE(keys.made());
    const struct {
        std::string text;
        // Follows the configuration's path directly in the expected message, so it starts with the
        // line number, as in ":2: ". Only the beginning is compared, which lets entries stop
        // before text that varies, such as the path after "cannot read ".
        std::string error;
    } cases[] = {
        {"tls_server_config:\n  cert_file: server.pem\n", ":2: tls_server_config needs both cert_file and key_file"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: client.key\n",
         ":2: cert_file and key_file are not a usable pair"},
        {"tls_server_config:\n  cert_file: missing.pem\n  key_file: server.key\n", ":2: cannot read "},
        {"basic_auth_users:\n  prometheus: s3cret\n", ":2: the password of prometheus is not a bcrypt hash"},
        {"basic_auth_user:\n  prometheus: x\n", ":1: unknown key 'basic_auth_user'"},
        {"tls_server_config: [\n", ":2: "},
    };
    for (const auto& c : cases) {
        const std::string config = keys.write("bad.yml", c.text);
        ProcessResult r = runProcess(TALON_MONITOR_BIN, {"--prometheus", "127.0.0.1:9489", "--web-config", config,
                                                         "--duration", "1"},
                                     "", 10000);
        EXPECT_EQ(r.status, 1) << c.text;
        // The message must be the very first thing on standard error, so any output before it
        // fails the case too.
        EXPECT_EQ(r.err.rfind("talon-monitor: " + config + c.error, 0), 0u) << r.err;
    }
}

TEST(MonitorWeb, CompressedScrapesAndProcessMetrics) {
    e2e::ScenarioSim sim(R"({"model": "VelmarQX", "ip": "127.0.0.2", "broadcast": {"enabled": true, "interval_ms": 200}})");
    ASSERT_TRUE(sim.ready());
    // One interval of a minute: both scrapes are of one rendering.
    BackgroundProcess monitor(TALON_MONITOR_BIN, {"--prometheus", "127.0.0.1:9477", "--interval", "60"});
    ASSERT_TRUE(waitFor([] { return !get(9477, "/").empty(); }));
    // Leaves time for at least two of the broadcasts sent every 200 ms before the text is fetched.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string plain = get(9477, "/metrics");
    // -D - writes the response headers to standard output while -o drops the body, so `out` holds
    // only headers.
    ProcessResult head = runProcess(TALON_CURL_BIN, {"-s", "-D", "-", "-o", "/dev/null", "-H", "Accept-Encoding: gzip",
                                                     "http://127.0.0.1:9477/metrics"});
    EXPECT_NE(head.out.find("Content-Encoding: gzip\r\n"), std::string::npos) << head.out;
    ProcessResult unpacked = runProcess(TALON_CURL_BIN, {"-s", "--compressed", "http://127.0.0.1:9477/metrics"});
    // Equality holds only within one rendering: a value such as process_cpu_seconds_total may
    // differ in the next one.
    EXPECT_EQ(unpacked.out, plain);
    // Sending the header by hand, without --compressed, leaves the body packed as it was received.
    ProcessResult raw = runProcess(TALON_CURL_BIN, {"-s", "-H", "Accept-Encoding: gzip", "http://127.0.0.1:9477/metrics"});
    EXPECT_LT(raw.out.size(), plain.size());
    EXPECT_EQ(raw.out.compare(0, 2, "\x1f\x8b"), 0);  // the gzip magic
    // The newline put before each name and the space after it match only a sample line, not the
    // HELP and TYPE lines or a longer metric name.
    for (const char* metric : {"process_start_time_seconds ", "process_cpu_seconds_total ", "process_resident_memory_bytes ",
                               "process_virtual_memory_bytes ", "process_open_fds ", "process_max_fds "})
        EXPECT_NE(plain.find(std::string("\n") + metric), std::string::npos) << metric;
    const std::string promtool = onPath("promtool");
    ASSERT_FALSE(promtool.empty());
    ProcessResult lint = runProcess(promtool, {"check", "metrics"}, plain);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    // --web-allow: a client outside the allowed networks is refused before a
    // byte is read.
    BackgroundProcess guarded(TALON_MONITOR_BIN, {"--http", "127.0.0.1:9478", "--web-allow", "127.0.0.5/32"});
    ASSERT_TRUE(waitFor([] {
        return runProcess(TALON_CURL_BIN, {"-s", "--interface", "127.0.0.5", "http://127.0.0.1:9478/"}).status == 0;
    }));
    EXPECT_NE(runProcess(TALON_CURL_BIN, {"-s", "--interface", "127.0.0.6", "http://127.0.0.1:9478/"}).status, 0);
    EXPECT_EQ(monitor.stop(SIGTERM, 2000), 0);
}

}  // namespace
