/*
 * Fetches a monitor's fleet listing with one plain HTTP GET and turns its JSON into the list of
 * receivers that are up. askMonitor builds the query and hands it to get, which resolves the host,
 * connects without blocking, sends the request and reads until the peer closes. From the
 * connection on, one deadline bounds all waiting. A failure comes back as false with its text in
 * `error`, and `out` holds a usable answer only when the result is true.
 */
#include "discovery/MonitorAsk.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

// A variable that is set but empty counts as unset, so it selects the default as well.
std::string monitorUrl() {
    const char* chosen = std::getenv("TALON_MONITOR_URL");
    return chosen != nullptr && *chosen != '\0' ? chosen : "http://127.0.0.1:9477";
}

namespace {

// The steady clock keeps a deadline where it was when the wall clock is set during a wait.
long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// GET `path` of http://host:port over one connection (HTTP/1.0: the answer
// ends with the connection). False with the reason.
bool get(const std::string& url, const std::string& path, std::string& body, std::string& error, int timeoutMs) {
    if (url.compare(0, 7, "http://") != 0) {
        error = url + " is no http:// address (an https monitor is asked by talon-monitor --check)";
        return false;
    }
    std::string rest = url.substr(7);
    rest = rest.substr(0, rest.find('/'));
    const size_t colon = rest.rfind(':');
    const std::string host = colon == std::string::npos ? rest : rest.substr(0, colon);
    const std::string port = colon == std::string::npos ? "80" : rest.substr(colon + 1);
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        error = "cannot resolve " + host;
        return false;
    }
    // On a non-blocking socket connect returns at once with EINPROGRESS, which is no failure: the
    // first wait below learns how the attempt ended.
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int connected = fd < 0 ? -1 : ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (fd < 0 || (connected != 0 && errno != EINPROGRESS)) {
        error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    // One fixed point in time for the connection and all reads together, so an answer that
    // trickles in cannot stretch the wait. Name resolution is over by now and is not counted.
    const long long deadline = nowMs() + timeoutMs;
    // A hang-up or an error counts as ready, because the call that follows the wait then reports
    // it. The test of `left` must come before poll, which takes a negative timeout as no limit at
    // all.
    auto wait = [&](short events) {
        pollfd p {fd, events, 0};
        const long long left = deadline - nowMs();
        return left > 0 && ::poll(&p, 1, static_cast<int>(left)) == 1 && (p.revents & (events | POLLHUP | POLLERR));
    };
    // Writable means only that the connection attempt has ended; SO_ERROR tells whether it
    // succeeded.
    int soError = 0;
    socklen_t length = sizeof soError;
    if (!wait(POLLOUT) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0) {
        error = soError != 0 ? std::strerror(soError) : "no connection within the time";
        ::close(fd);
        return false;
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + rest + "\r\n\r\n";
    // MSG_NOSIGNAL turns a peer that has already closed into an error here instead of a SIGPIPE
    // that would end the process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        error = "the request could not be sent";
        ::close(fd);
        return false;
    }
    std::string answer;
    char buffer[65536];
    for (;;) {
        if (!wait(POLLIN)) {
            error = "no whole answer within the time";
            ::close(fd);
            return false;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Nothing to read after all: back to the wait, still under the same deadline. A result of
        // 0 is the peer's close, which is the normal end of the answer.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
        if (answer.size() > (256u << 20)) break;
    }
    ::close(fd);
    const size_t head = answer.find("\r\n\r\n");
    // This test must precede the status test: the nine characters it matches guarantee that
    // position 9 exists, where compare and substr would otherwise throw.
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0 && answer.compare(0, 9, "HTTP/1.0 ") != 0) {
        error = "not an HTTP answer";
        return false;
    }
    if (answer.compare(9, 3, "200") != 0 || head == std::string::npos) {
        error = "it answered " + answer.substr(9, 3);
        return false;
    }
    body = answer.substr(head + 4);
    return true;
}

}  // namespace

bool askMonitor(const std::string& url, std::vector<HeardByMonitor>& out, std::string& error, int timeoutMs) {
    std::string body;
    if (!get(url, "/api/fleet?limit=10000&history=0&sort=address", body, error, timeoutMs)) return false;
    // With exceptions switched off, text that is no JSON gives a discarded value, which is no
    // object and so fails the next test.
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("receivers") || !j["receivers"].is_array()) {
        error = "its answer is not talon-monitor's fleet data";
        return false;
    }
    out.clear();
    // value() supplies the default for an absent key but throws for one of another type, such as a
    // text under "up". One such entry fails the whole answer.
    try {
        for (const nlohmann::json& r : j["receivers"]) {
            if (!r.is_object() || !r.value("up", false)) continue;
            HeardByMonitor h;
            h.address = r.value("heard_address", std::string());
            if (h.address.empty()) h.address = r.value("address", std::string());
            h.mac = r.value("mac", std::string());
            h.model = r.value("model", std::string());
            if (!h.address.empty() && !h.mac.empty()) out.push_back(h);
        }
    } catch (const nlohmann::json::exception&) {
        error = "its answer is not talon-monitor's fleet data";
        return false;
    }
    return true;
}
