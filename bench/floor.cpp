// The measured floor of a report: a static client that makes exactly the
// exchanges a talon report makes (the same ports, request and reply lengths
// and signing work, in the same order) and nothing else: one socket per
// port, a blocking wait for each reply. Exits 1 when a reply does not come
// within two seconds or has another length, so that a floor is never
// quoted from a run that did less.
//
// Usage: bench-floor ADDRESS MAC PASSWORD EXCHANGE...
//   EXCHANGE  PORT:REQUEST:REPLY:KIND, KIND "status" (the six-byte status
//             request) or "read" (a signed read request of REQUEST bytes)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "link/Security.h"

namespace {

struct Exchange {
    int port = 0;
    size_t request = 0, reply = 0;
    bool status = false;
};

bool parse(const char* text, Exchange& e) {
    char kind[16] = "";
    int port = 0;
    unsigned long request = 0, reply = 0;
    if (std::sscanf(text, "%d:%lu:%lu:%15s", &port, &request, &reply, kind) != 4 || port <= 0 || port > 65535 ||
        request < 6 || request > 1500 || reply > 1500)
        return false;
    e.port = port;
    e.request = request;
    e.reply = reply;
    e.status = std::strcmp(kind, "status") == 0;
    return e.status || std::strcmp(kind, "read") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench-floor ADDRESS MAC PASSWORD PORT:REQUEST:REPLY:status|read...\n");
        return 2;
    }
    std::vector<Exchange> exchanges(static_cast<size_t>(argc - 4));
    for (int i = 4; i < argc; ++i)
        if (!parse(argv[i], exchanges[static_cast<size_t>(i - 4)])) {
            std::fprintf(stderr, "bench-floor: bad exchange '%s'\n", argv[i]);
            return 2;
        }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) return 2;
    pstruct block{};
    if (!setCredentials(&block, argv[2], argv[3])) return 2;
    static const uint8_t kStatusRequest[] = {'G', 'G', 'H', 'H', 'I', 'I'};
    std::vector<std::pair<int, int>> sockets;  // port, socket
    uint8_t reply[1500];
    for (const Exchange& e : exchanges) {
        int fd = -1;
        for (const auto& [port, s] : sockets)
            if (port == e.port) fd = s;
        if (fd < 0) {
            fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            to.sin_port = htons(static_cast<uint16_t>(e.port));
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 1;
            sockets.emplace_back(e.port, fd);
        }
        std::vector<uint8_t> request;
        if (e.status)
            request.assign(kStatusRequest, kStatusRequest + sizeof kStatusRequest);
        else
            request = signedRequest(&block, 1, e.request - SIGNATURE_SIZE);
        if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return 1;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) {
            std::fprintf(stderr, "bench-floor: no reply on port %d\n", e.port);
            return 1;
        }
        const ssize_t n = recv(fd, reply, sizeof reply, MSG_TRUNC);
        if (n != static_cast<ssize_t>(e.reply)) {
            std::fprintf(stderr, "bench-floor: a reply of %zd bytes on port %d, not %zu\n", n, e.port, e.reply);
            return 1;
        }
    }
    for (const auto& [port, s] : sockets) close(s);
    return 0;
}
