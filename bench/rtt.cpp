// bench-rtt: loopback UDP round-trip time between two sockets of this process
// (an echo thread), the floor under every request/answer exchange.
// Usage: bench-rtt [ROUNDS] [BYTES] [ADDRESS PORT]; prints
// {"rtt_us_median":..,"rtt_us_min":..}. With ADDRESS and PORT it asks that
// peer instead of its own echo thread (the status request of a receiver).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

// Microseconds from the monotonic clock, so setting the system time can't distort a difference: 1
// s and 500000 ns give 1000500.
double nowUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Resets the address, so port 0 makes the kernel pick a free one; getsockname then writes that
// port back for the caller to connect to. Any failure ends the process, so a returned descriptor
// is always bound.
int boundSocket(sockaddr_in& address) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("bench-rtt: socket");
        std::exit(1);
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::clamp(argc > 1 ? std::atoi(argv[1]) : 20000, 1, 1000000);
    // The upper bound must stay within the 2048-byte buffers below, since send reads this many
    // bytes from one of them.
    const int bytes = std::clamp(argc > 2 ? std::atoi(argv[2]) : 6, 1, 1472);
    sockaddr_in echoAddress{}, clientAddress{};
    int echo = boundSocket(echoAddress);
    int client = boundSocket(clientAddress);
    const bool peer = argc > 4;
    if (peer) {
        inet_pton(AF_INET, argv[3], &echoAddress.sin_addr);
        echoAddress.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[4])));
    }
    // Connecting a UDP socket sends nothing; it fixes the destination for send and makes the
    // kernel drop datagrams from other senders.
    connect(client, reinterpret_cast<sockaddr*>(&echoAddress), sizeof echoAddress);
    std::thread echoer([&] {
        if (peer) return;
        std::vector<char> buffer(2048);
        for (int i = 0; i < rounds; ++i) {
            pollfd p{echo, POLLIN, 0};
            // Two seconds without a datagram end the thread, so the join below returns even if the
            // client loop stopped early.
            if (poll(&p, 1, 2000) != 1) return;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(echo, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0) sendto(echo, buffer.data(), n, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    });
    std::vector<char> buffer(2048, 'x');
    // Only the first bytes of the buffer are sent: the default size of 6 sends exactly these
    // letters, a larger one adds x after them.
    if (peer) std::copy_n("GGHHII", 6, buffer.begin());
    std::vector<char> answer(2048);
    std::vector<double> times;
    times.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        const double start = nowUs();
        send(client, buffer.data(), bytes, 0);
        pollfd p{client, POLLIN, 0};
        // One unanswered round ends the measurement; the rounds already timed still count.
        if (poll(&p, 1, 2000) != 1) break;
        recv(client, answer.data(), answer.size(), 0);
        times.push_back(nowUs() - start);
    }
    echoer.join();
    if (times.empty()) {
        std::fprintf(stderr, "bench-rtt: no answer on loopback\n");
        return 1;
    }
    std::sort(times.begin(), times.end());
    // For an even count this takes the upper middle value: of 20000 times, index 10000.
    std::printf("{\"rtt_us_median\":%.2f,\"rtt_us_min\":%.2f}\n", times[times.size() / 2], times.front());
    return 0;
}
