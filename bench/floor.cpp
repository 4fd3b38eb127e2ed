// The measured floor of a report or of a fleet's read run: a static client
// that makes exactly the exchanges talon makes (the same ports, request and
// reply lengths and signing work, in the same order) and nothing else: one
// socket per port, a blocking wait for each reply. Exits 1 when a reply does
// not come within two seconds or has another length, so that a floor is
// never quoted from a run that did less.
//
// Usage: bench-floor ADDRESS MAC PASSWORD EXCHANGE...
//        bench-floor --fleet FILE PARALLEL
//   EXCHANGE  PORT:REQUEST:REPLY:KIND, KIND "status" (the six-byte status
//             request), or the operation code of a signed request of
//             REQUEST bytes ("read" is code 1)
//   FILE      a receiver a line, "ADDRESS MAC PASSWORD EXCHANGE...": every
//             receiver's exchanges in turn, PARALLEL receivers at a time
//             (a thread each, taking the next receiver as it is done)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/Security.h"

namespace {

struct Exchange {
    int port = 0;
    size_t request = 0, reply = 0;
    bool status = false;
    uint16_t code = 1;  // of a signed request
};

struct Peer {
    std::string address;
    sockaddr_in to{};  // its address, the port set per exchange
    pstruct block{};   // its credentials, for signing
    std::vector<Exchange> exchanges;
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
    if (e.status || std::strcmp(kind, "read") == 0) return true;
    char* end = nullptr;
    const unsigned long code = std::strtoul(kind, &end, 10);
    if (end == kind || *end != '\0' || code > 0xffff) return false;
    e.code = static_cast<uint16_t>(code);
    return true;
}

// A peer from its words: address, MAC, password, then its exchanges.
bool peerOf(const std::vector<std::string>& words, Peer& p) {
    if (words.size() < 4) return false;
    p.address = words[0];
    p.to.sin_family = AF_INET;
    if (inet_pton(AF_INET, p.address.c_str(), &p.to.sin_addr) != 1 || !setCredentials(&p.block, words[1], words[2])) {
        std::fprintf(stderr, "bench-floor: bad address or MAC '%s' '%s'\n", words[0].c_str(), words[1].c_str());
        return false;
    }
    p.exchanges.assign(words.size() - 3, Exchange{});
    for (size_t i = 3; i < words.size(); ++i)
        if (!parse(words[i].c_str(), p.exchanges[i - 3])) {
            std::fprintf(stderr, "bench-floor: bad exchange '%s'\n", words[i].c_str());
            return false;
        }
    return true;
}

// One peer's exchanges, in order; false (said on standard error) at the
// first that fails.
bool exchangeAll(const Peer& p) {
    sockaddr_in to = p.to;
    pstruct block = p.block;
    static const uint8_t kStatusRequest[] = {'G', 'G', 'H', 'H', 'I', 'I'};
    std::vector<std::pair<int, int>> sockets;  // port, socket
    uint8_t reply[1500];
    bool good = true;
    for (const Exchange& e : p.exchanges) {
        int fd = -1;
        for (const auto& [port, s] : sockets)
            if (port == e.port) fd = s;
        if (fd < 0) {
            fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            if (fd < 0) return false;
            sockets.emplace_back(e.port, fd);
            to.sin_port = htons(static_cast<uint16_t>(e.port));
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                good = false;
                break;
            }
        }
        std::vector<uint8_t> request;
        if (e.status)
            request.assign(kStatusRequest, kStatusRequest + sizeof kStatusRequest);
        else
            request = signedRequest(&block, e.code, e.request - SIGNATURE_SIZE);
        if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
            good = false;
            break;
        }
        pollfd w = {fd, POLLIN, 0};
        if (poll(&w, 1, 2000) != 1) {
            std::fprintf(stderr, "bench-floor: no reply from %s on port %d\n", p.address.c_str(), e.port);
            good = false;
            break;
        }
        const ssize_t n = recv(fd, reply, sizeof reply, MSG_TRUNC);
        if (n != static_cast<ssize_t>(e.reply)) {
            std::fprintf(stderr, "bench-floor: a reply of %zd bytes from %s on port %d, not %zu\n", n,
                         p.address.c_str(), e.port, e.reply);
            good = false;
            break;
        }
    }
    for (const auto& [port, s] : sockets) close(s);
    return good;
}

// Every peer of FILE, PARALLEL at a time.
int fleet(const char* file, int parallel) {
    std::ifstream in(file);
    if (!in) {
        std::fprintf(stderr, "bench-floor: cannot read %s\n", file);
        return 2;
    }
    std::vector<Peer> peers;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        peers.emplace_back();
        if (!peerOf(w, peers.back())) {
            std::fprintf(stderr, "bench-floor: bad receiver line '%s'\n", line.c_str());
            return 2;
        }
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> good{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < std::min<int>(parallel, static_cast<int>(peers.size())); ++t)
        threads.emplace_back([&] {
            for (size_t i; good && (i = next++) < peers.size();)
                if (!exchangeAll(peers[i])) good = false;
        });
    for (std::thread& t : threads) t.join();
    return good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--fleet") == 0) {
        const int parallel = std::atoi(argv[3]);
        if (parallel < 1 || parallel > 1024) return 2;
        return fleet(argv[2], parallel);
    }
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: bench-floor ADDRESS MAC PASSWORD PORT:REQUEST:REPLY:status|read|CODE...\n"
                     "       bench-floor --fleet FILE PARALLEL\n");
        return 2;
    }
    Peer p;
    if (!peerOf(std::vector<std::string>(argv + 1, argv + argc), p)) return 2;
    return exchangeAll(p) ? 0 : 1;
}
