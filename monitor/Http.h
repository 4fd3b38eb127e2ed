// A small HTTP/1.1 server for the monitor's pages and metrics, bounded in
// every direction a client controls: one thread and a fixed number of
// connections, request heads of a few kilobytes, no request bodies beyond a
// few kilobytes (refused with 413 before they are read), a deadline for each
// request to arrive whole and for each response to be taken, and only GET
// and HEAD on the paths it knows. A slow or hostile client costs a buffer of
// at most a few kilobytes and is dropped at its deadline; when every
// connection is in use, the one that has waited longest for its request
// gives way to a new client.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace monitor {

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

class HttpServer {
public:
    struct Limits {
        size_t maxConnections = 256;
        size_t maxHead = 8192;          // request line and headers
        size_t maxBody = 4096;          // larger bodies are refused with 413, unread
        int requestTimeoutMs = 5000;    // a request must arrive whole within this
        int writeTimeoutMs = 10000;     // a response must be taken within this
        int maxRequestsPerConnection = 100;
    };

    HttpServer();
    explicit HttpServer(Limits limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Answers GET and HEAD on `path`; the handler gets the query string
    // (what follows "?", undecoded).
    void route(const std::string& path, std::function<HttpResponse(const std::string& query)> handler);

    // Binds HOST:PORT (a name or a numeric address) and listens, without
    // sharing the port with another process. False with the reason.
    bool listen(const std::string& host, uint16_t port, std::string& error);
    // The bound port (useful after listening on port 0).
    uint16_t port() const;

    // Serves until `stop` is true; returns at most about 100 ms later.
    void serve(const std::atomic<bool>& stop);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace monitor
