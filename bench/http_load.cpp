// bench-http-load: HTTP clients against talon-monitor, for scripts/bench.
// Usage:
//   bench-http-load PORT hold N [K]  N connections (K per source address,
//                                    default all from one, from 127.0.9.1 on)
//                                    that ask for /metrics and never read;
//                                    held until killed
//   bench-http-load PORT scrape N    N clients scraping /metrics back to back
//                                    until killed
//   bench-http-load PORT probe [gzip] one scrape from 127.0.8.250: prints
//                                    {"ms":..,"bytes":..}
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int connectFrom(const std::string& from, uint16_t port, int receiveBuffer) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One whole scrape on a new connection: the bytes received (head and body).
size_t scrape(const std::string& from, uint16_t port, bool gzip) {
    int fd = connectFrom(from, port, 0);
    if (fd < 0) return 0;
    const std::string request = std::string("GET /metrics HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n") +
                                (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    size_t total = 0;
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) total += static_cast<size_t>(n);
    close(fd);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-http-load PORT hold N | scrape N | probe [gzip]\n");
        return 2;
    }
    const uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
    const std::string mode = argv[2];
    const int n = argc > 3 ? std::atoi(argv[3]) : 1;
    if (mode == "hold") {
        const int perAddress = argc > 4 ? std::max(1, std::atoi(argv[4])) : n;
        std::vector<int> held;
        for (int i = 0; i < n; ++i) {
            const std::string from = "127.0.9." + std::to_string(1 + i / perAddress);
            int fd = connectFrom(from, port, 4096);
            if (fd < 0) continue;
            const std::string request = "GET /metrics HTTP/1.1\r\nHost: bench\r\n\r\n";
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            held.push_back(fd);
        }
        std::fprintf(stderr, "bench-http-load: holding %zu connections\n", held.size());
        for (;;) pause();
    }
    if (mode == "scrape") {
        std::vector<std::thread> clients;
        for (int i = 0; i < n; ++i)
            clients.emplace_back([i, port] {
                for (;;) scrape("127.0.8." + std::to_string(1 + i), port, false);
            });
        for (auto& c : clients) c.join();
    }
    if (mode == "probe") {
        const auto start = std::chrono::steady_clock::now();
        const size_t bytes = scrape("127.0.8.250", port, argc > 3 && std::strcmp(argv[3], "gzip") == 0);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("{\"ms\":%.1f,\"bytes\":%zu}\n", ms, bytes);
        return bytes > 0 ? 0 : 1;
    }
    return 2;
}
