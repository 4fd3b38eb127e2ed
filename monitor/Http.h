// The monitor's HTTP(S) server, on libmicrohttpd: one internal polling
// thread with poll (its epoll mode spins a core on a TLS record cut short),
// every bound one of the library's options (connections
// in all and per client address, an idle time-out, memory per connection),
// requests with bodies refused unread, only GET and HEAD on the routes it
// knows, client networks filtered before a connection is accepted, optional
// TLS (GnuTLS) and basic authentication. Responses are shared, immutable
// buffers: many clients of one document cost one copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace monitor {

struct HttpRequest {
    std::string path;                           // "/metrics"
    std::map<std::string, std::string> args;    // the query's arguments, decoded
    bool gzip = false;                          // the client accepts gzip
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::shared_ptr<const std::string> body;    // shared by every client sent it
    bool gzipped = false;                       // body is gzip (Content-Encoding)
};

// A response whose body is `text`.
HttpResponse textResponse(int status, std::string contentType, std::string text);

class HttpServer {
public:
    struct Limits {
        unsigned maxConnections = 256;
        unsigned perAddress = 16;         // connections one client address may hold
        unsigned idleSeconds = 10;        // a connection without progress for this long is closed
        size_t memoryPerConnection = 8192;  // request heads beyond it are refused (431)
    };
    // TLS and who may ask: PEM texts, and user -> bcrypt hash.
    struct Security {
        std::string certificate, key;    // PEM; empty: plain HTTP
        std::string clientCa;            // PEM; with it client certificates are requested
        bool requireClientCertificate = false;
        std::map<std::string, std::string> users;  // basic authentication when not empty
    };

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void setLimits(const Limits& limits);
    void setSecurity(const Security& security);
    // Client networks (address, mask, host order) allowed to connect; empty: any.
    void allow(std::vector<std::pair<uint32_t, uint32_t>> networks);
    void route(const std::string& path, std::function<HttpResponse(const HttpRequest&)> handler);

    // Binds HOST:PORT (a name or a numeric address) without sharing the port
    // with another process, and starts serving. False with the reason.
    bool listen(const std::string& host, uint16_t port, std::string& error);
    uint16_t port() const;
    // Stops taking connections, then ends the ones open; returns promptly
    // whatever the clients do.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What the server does by itself and the tests and the fuzzer reach: the
// path of a request target (origin form "/metrics?x" or absolute form
// "http://host:9477/metrics"), "" when it is neither; whether an
// Accept-Encoding value accepts gzip; a bcrypt check of a password.
std::string targetPath(const std::string& target);
bool acceptsGzip(const std::string& acceptEncoding);
bool passwordMatches(const std::string& password, const std::string& bcryptHash);

// `text` compressed as gzip (zlib).
std::string gzipped(const std::string& text);

}  // namespace monitor
