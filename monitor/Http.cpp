#include "monitor/Http.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

#include "link/Udp.h"

namespace monitor {

namespace {

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A parsed request head.
struct Request {
    std::string method, path, query, version;
    long long contentLength = 0;
    bool chunked = false;
    bool keepAlive = true;
    bool valid = false;
};

Request parseHead(const std::string& head) {
    Request r;
    size_t lineEnd = head.find('\n');
    const std::string line = trim(head.substr(0, lineEnd));
    const size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string::npos || b == a) return r;
    r.method = line.substr(0, a);
    r.path = line.substr(a + 1, b - a - 1);
    r.version = line.substr(b + 1);
    const size_t mark = r.path.find('?');
    if (mark != std::string::npos) r.query = r.path.substr(mark + 1);
    r.path = r.path.substr(0, mark);
    if (r.version.compare(0, 5, "HTTP/") != 0) return r;
    r.keepAlive = r.version != "HTTP/1.0";
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 1;
        lineEnd = head.find('\n', start);
        const std::string field = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = field.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(trim(field.substr(0, colon))), value = trim(field.substr(colon + 1));
        if (name == "content-length") {
            // A length that is no number, or is huge, is as good as too large.
            char* end = nullptr;
            errno = 0;
            const long long n = std::strtoll(value.c_str(), &end, 10);
            r.contentLength = value.empty() || *end != '\0' || errno == ERANGE || n < 0 ? -1 : n;
        } else if (name == "transfer-encoding") {
            r.chunked = true;
        } else if (name == "connection") {
            const std::string v = lower(value);
            if (v == "close") r.keepAlive = false;
            if (v == "keep-alive") r.keepAlive = true;
        }
    }
    r.valid = !r.method.empty() && !r.path.empty();
    return r;
}

}  // namespace

struct HttpServer::Impl {
    // After a closing answer: how long and how much of what the client still
    // sends is read and dropped before the connection is closed.
    static constexpr long long kDrainMs = 1000;
    static constexpr size_t kMaxDrained = 1 << 20;

    Limits limits;
    std::map<std::string, std::function<HttpResponse(const std::string&)>> routes;
    int listener = -1;
    uint16_t boundPort = 0;

    struct Connection {
        int fd = -1;
        std::string in;          // the request head being read (at most maxHead bytes)
        std::string out;         // the response being written
        size_t sent = 0;
        long long discard = 0;   // body bytes still to be read and dropped
        long long deadline = 0;  // for the request to arrive, or the response to be taken
        long long waitingSince = 0;
        int requests = 0;
        bool writing = false;
        bool closeAfter = false;
        bool peerClosed = false;
        bool draining = false;   // answered and shut for writing: what still comes is dropped
        size_t drained = 0;
    };
    std::list<Connection> connections;

    ~Impl() {
        for (Connection& c : connections) ::close(c.fd);
        if (listener >= 0) ::close(listener);
    }

    void respond(Connection& c, const Request& request, int status, const HttpResponse& response, bool close,
                 long long now) {
        const bool head = request.method == "HEAD";
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
        text += "Content-Type: " + response.contentType + "\r\n";
        text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        if (status == 405) text += "Allow: GET, HEAD\r\n";
        text += "Cache-Control: no-store\r\n";
        text += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        if (!head) text += response.body;
        c.out = std::move(text);
        c.sent = 0;
        c.writing = true;
        c.closeAfter = close;
        c.deadline = now + limits.writeTimeoutMs;
    }

    void error(Connection& c, int status, long long now) {
        HttpResponse r;
        r.status = status;
        r.body = std::to_string(status) + " " + reason(status) + "\n";
        respond(c, Request{}, status, r, true, now);
    }

    // Acts on a complete request head at the start of `c.in`, if there is one.
    void handle(Connection& c, long long now) {
        size_t end = c.in.find("\r\n\r\n");
        size_t headLength = end == std::string::npos ? std::string::npos : end + 4;
        if (end == std::string::npos) {
            end = c.in.find("\n\n");
            headLength = end == std::string::npos ? std::string::npos : end + 2;
        }
        if (headLength == std::string::npos) {
            if (c.in.size() >= limits.maxHead) error(c, 431, now);
            return;
        }
        const Request request = parseHead(c.in.substr(0, headLength));
        c.in.erase(0, headLength);
        ++c.requests;
        if (!request.valid) return error(c, 400, now);
        if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") return error(c, 505, now);
        if (request.chunked || request.contentLength < 0 ||
            request.contentLength > static_cast<long long>(limits.maxBody))
            return error(c, 413, now);
        // A small body is read and dropped; none of the pages takes one.
        const long long buffered = std::min<long long>(request.contentLength, static_cast<long long>(c.in.size()));
        c.in.erase(0, static_cast<size_t>(buffered));
        c.discard = request.contentLength - buffered;
        const auto route = routes.find(request.path);
        HttpResponse response;
        int status = 200;
        if (route == routes.end()) {
            status = 404;
            response.body = "404 Not Found\n";
        } else if (request.method != "GET" && request.method != "HEAD") {
            status = 405;
            response.body = "405 Method Not Allowed\n";
        } else {
            try {
                response = route->second(request.query);
                status = response.status;
            } catch (...) {
                status = 500;
                response = HttpResponse{};
                response.body = "500 Internal Server Error\n";
            }
        }
        const bool close = !request.keepAlive || c.requests >= limits.maxRequestsPerConnection || c.discard > 0 ||
                           c.peerClosed;
        respond(c, request, status, response, close, now);
    }

    void readFrom(Connection& c, long long now) {
        char buffer[4096];
        if (c.draining) {
            // Read and drop what the client still sends (a refused body), so
            // that it gets the answer before the connection ends; bounded.
            for (;;) {
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
                if (n <= 0 || (c.drained += static_cast<size_t>(n)) > kMaxDrained) {
                    c.deadline = 0;
                    return;
                }
            }
        }
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // The client is done sending: a whole request still gets its
                // answer, then the connection ends.
                c.peerClosed = true;
                if (c.discard == 0 && !c.writing) handle(c, now);
                if (!c.writing) c.deadline = 0;
                return;
            }
            if (n < 0) return;
            size_t at = 0;
            if (c.discard > 0) {
                const size_t drop = std::min(static_cast<size_t>(n), static_cast<size_t>(c.discard));
                c.discard -= static_cast<long long>(drop);
                at = drop;
            }
            // Never more than a head's worth is kept.
            const size_t room = limits.maxHead > c.in.size() ? limits.maxHead - c.in.size() : 0;
            c.in.append(buffer + at, std::min(room, static_cast<size_t>(n) - at));
            if (c.in.size() >= limits.maxHead || c.in.find("\n\r\n") != std::string::npos ||
                c.in.find("\n\n") != std::string::npos)
                break;
        }
        if (c.discard == 0 && !c.writing) handle(c, now);
    }

    void writeTo(Connection& c, long long now) {
        while (c.sent < c.out.size()) {
            const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
                c.deadline = 0;
                return;
            }
            c.sent += static_cast<size_t>(n);
        }
        c.out.clear();
        c.out.shrink_to_fit();
        c.writing = false;
        if (c.closeAfter) {
            ::shutdown(c.fd, SHUT_WR);
            c.draining = true;
            c.deadline = std::min(c.deadline, now + kDrainMs);
            if (c.peerClosed) c.deadline = 0;
            return;
        }
        c.deadline = now + limits.requestTimeoutMs;
        c.waitingSince = now;
        handle(c, now);  // a pipelined request may be waiting
    }

    void accept(long long now) {
        for (int n = 0; n < 64; ++n) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            if (connections.size() >= limits.maxConnections) {
                // The connection that has waited longest for its request gives way.
                auto oldest = connections.end();
                for (auto it = connections.begin(); it != connections.end(); ++it)
                    if (!it->writing && (oldest == connections.end() || it->waitingSince < oldest->waitingSince))
                        oldest = it;
                if (oldest == connections.end()) {
                    ::close(fd);
                    continue;
                }
                ::close(oldest->fd);
                connections.erase(oldest);
            }
            Connection c;
            c.fd = fd;
            c.deadline = now + limits.requestTimeoutMs;
            c.waitingSince = now;
            connections.push_back(std::move(c));
        }
    }
};

HttpServer::HttpServer() : impl_(new Impl) {}
HttpServer::HttpServer(Limits limits) : impl_(new Impl) { impl_->limits = limits; }
HttpServer::~HttpServer() = default;

void HttpServer::route(const std::string& path, std::function<HttpResponse(const std::string& query)> handler) {
    impl_->routes[path] = std::move(handler);
}

uint16_t HttpServer::port() const { return impl_->boundPort; }

bool HttpServer::listen(const std::string& host, uint16_t port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int r = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
    if (r != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(r);
        return false;
    }
    error = "no address for " + host;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // Address reuse lets a restarted monitor bind past connections in
        // TIME_WAIT; unlike port reuse it never lets two listeners share the port.
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
            error = std::strerror(errno);
            ::close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        impl_->boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        impl_->listener = fd;
        break;
    }
    ::freeaddrinfo(found);
    return impl_->listener >= 0;
}

void HttpServer::serve(const std::atomic<bool>& stop) {
    Impl& s = *impl_;
    std::vector<pollfd> polls;
    while (!stop) {
        long long now = udp::nowMs();
        polls.clear();
        polls.push_back({s.listener, POLLIN, 0});
        for (const Impl::Connection& c : s.connections)
            polls.push_back({c.fd, static_cast<short>(c.writing ? POLLOUT : POLLIN), 0});
        long long wait = 100;
        for (const Impl::Connection& c : s.connections) wait = std::min(wait, std::max(0LL, c.deadline - now));
        if (::poll(polls.data(), polls.size(), static_cast<int>(wait)) < 0 && errno != EINTR) break;
        now = udp::nowMs();
        size_t k = 1;
        for (auto it = s.connections.begin(); it != s.connections.end(); ++k) {
            Impl::Connection& c = *it;
            const short events = k < polls.size() && polls[k].fd == c.fd ? polls[k].revents : 0;
            if (events & (POLLERR | POLLNVAL)) c.deadline = 0;
            else if (c.writing && (events & POLLOUT)) s.writeTo(c, now);
            else if (!c.writing && (events & (POLLIN | POLLHUP))) s.readFrom(c, now);
            if (c.deadline <= now) {
                ::close(c.fd);
                it = s.connections.erase(it);
            } else {
                ++it;
            }
        }
        if (polls[0].revents & POLLIN) s.accept(now);
    }
}

}  // namespace monitor
