#include "link/Udp.h"
#include "link/Users.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace udp {

// The clock starts at an unspecified point, so only differences between two values mean something.
long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int open(bool reuse) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) return -1;
    // The option must be set before the bind it is meant for. If it cannot be set, the descriptor
    // is closed here, because the caller gets only -1.
    if (reuse) {
        int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

void close(int& fd) {
    // The caller's variable is overwritten, so a second call does nothing and cannot close a
    // number the system has since given to another file.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool bindAny(int fd, uint16_t port) {
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
}

namespace {
// The socket address of a dotted-quad text and a port; false when the text
// is not an address.
bool socketAddress(const std::string& address, uint16_t port, struct sockaddr_in& a) {
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    return inet_aton(address.c_str(), &a.sin_addr) != 0;
}
}  // namespace

int growReceiveBuffer(int fd, int bytes) {
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int got = 0;
    socklen_t length = sizeof got;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &length);
    return got;
}

bool bindAddress(int fd, const std::string& address, uint16_t port) {
    struct sockaddr_in a;
    return socketAddress(address, port, a) && ::bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
}

std::string sourceAddressFor(const std::string& address) {
    // Connecting a UDP socket sends nothing; it only chooses the route.
    int fd = open(false);
    std::string local;
    if (fd >= 0 && connectTo(fd, address, 9)) {
        struct sockaddr_in a;
        socklen_t length = sizeof a;
        char text[INET_ADDRSTRLEN] = "";
        // After the connect, the socket's own name holds the address the route chose; on a fresh
        // socket it would be the wildcard address.
        if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &length) == 0 &&
            inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) != nullptr)
            local = text;
    }
    close(fd);
    return local;
}

bool connectTo(int fd, const std::string& address, uint16_t port) {
    struct sockaddr_in a;
    return socketAddress(address, port, a) && ::connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
}

int waitReadable(int fd, int timeoutMs) {
    if (fd < 0) return -1;
    // The deadline is fixed once, so a poll broken off by a signal resumes with the time left: 500
    // ms interrupted after 200 ms polls again for 300 ms.
    long long deadline = nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        long long left = deadline - nowMs();
        // poll takes a negative time as "wait without end", so a deadline already passed must
        // become 0.
        if (left < 0) left = 0;
        struct pollfd p = {fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        // POLLERR counts as readable, so that the caller's receive picks up the pending socket
        // error; a descriptor that is not open ends as -1.
        if (r > 0) return (p.revents & (POLLIN | POLLERR)) ? 1 : -1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

ssize_t receive(int fd, uint8_t* buffer, size_t capacity, size_t zeroUpTo, std::string* sender, uint16_t* senderPort) {
    struct sockaddr_in from;
    socklen_t fromLength = sizeof from;
    std::memset(&from, 0, sizeof from);
    ssize_t n = ::recvfrom(fd, buffer, capacity, 0, reinterpret_cast<struct sockaddr*>(&from), &fromLength);
    // A failed receive counts as 0 bytes kept, so the whole range up to zeroUpTo is cleared. With
    // 100 bytes received and zeroUpTo 256, bytes 100 to 255 become 0. The buffer must hold
    // zeroUpTo bytes even when capacity is smaller.
    size_t kept = n > 0 ? static_cast<size_t>(n) : 0;
    if (zeroUpTo > kept) std::memset(buffer + kept, 0, zeroUpTo - kept);
    // An empty datagram (n = 0) still has a sender; after a failure the caller's texts and port
    // stay as they were.
    if (n >= 0 && sender != nullptr) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        *sender = text;
    }
    if (n >= 0 && senderPort != nullptr) *senderPort = ntohs(from.sin_port);
    return n;
}

bool sendTo(int fd, const std::string& address, uint16_t port, const uint8_t* data, size_t length) {
    struct sockaddr_in a;
    if (!socketAddress(address, port, a)) return false;
    ssize_t n = ::sendto(fd, data, length, 0, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
    return n == static_cast<ssize_t>(length);
}

namespace {

long long nowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

long long spinSet = -1;  // setSpinMicros; -1: TALON_SPIN_US, else 200

// How long a reply is looked for without sleeping: a receiver on the local
// network answers within a few tens of microseconds, sooner than a sleeping
// process is woken. TALON_SPIN_US sets it (0: sleep at once), for measuring.
long long spinUs() {
    if (spinSet >= 0) return spinSet;
    static const long long us = [] {
        const char* text = std::getenv("TALON_SPIN_US");
        if (text == nullptr || *text == '\0') return 200LL;
        char* end = nullptr;
        const long long v = std::strtoll(text, &end, 10);
        return *end == '\0' && v >= 0 && v <= 10000 ? v : 200LL;
    }();
    return us;
}

}  // namespace

void setSpinMicros(long long us) { spinSet = us; }

ssize_t exchange(int fd, const uint8_t* request, size_t length, uint8_t* reply, size_t capacity, int attempts,
                 int waitMs, const std::function<bool(ssize_t)>& accept) {
    if (fd < 0) return -1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        ssize_t sent = ::send(fd, request, length, 0);
        if (sent != static_cast<ssize_t>(length)) continue;
        // MSG_TRUNC reports the datagram's real length, so a reply longer
        // than the buffer is seen as the wrong length, not cut to fit.
        ssize_t n = -1;
        const long long spinUntil = nowUs() + spinUs();
        while ((n = ::recv(fd, reply, capacity, MSG_TRUNC | MSG_DONTWAIT)) < 0 && (errno == EAGAIN || errno == EINTR) &&
               nowUs() < spinUntil) {
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) continue;
            if (waitReadable(fd, waitMs) != 1) continue;
            n = ::recv(fd, reply, capacity, MSG_TRUNC);
        }
        if (n < 0) continue;
        if (accept(n)) return n;
    }
    return -1;
}

}  // namespace udp

namespace udp {

std::string portHolder(uint16_t port) {
    // /proc/net/udp: "sl local_address rem_address st tx:rx tr:tm retr uid timeout inode ..."
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    unsigned long inode = 0;
    long uid = -1;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, timeout;
        long owner = -1;
        unsigned long node = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> owner >> timeout >> node))
            continue;
        const size_t colon = local.find(':');
        if (colon == std::string::npos || std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        inode = node;
        uid = owner;
        break;
    }
    if (inode == 0) return std::string();
    // The process whose descriptors include the socket, where we may look.
    const std::string socket = "socket:[" + std::to_string(inode) + "]";
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* d = ::readdir(proc)) {
            if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
            const std::string base = std::string("/proc/") + d->d_name;
            DIR* fds = ::opendir((base + "/fd").c_str());
            if (fds == nullptr) continue;
            bool found = false;
            while (dirent* f = ::readdir(fds)) {
                char target[64];
                const ssize_t n = ::readlink((base + "/fd/" + f->d_name).c_str(), target, sizeof target - 1);
                if (n > 0 && socket.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0) {
                    found = true;
                    break;
                }
            }
            ::closedir(fds);
            if (!found) continue;
            std::ifstream commFile(base + "/comm");
            std::string comm;
            std::getline(commFile, comm);
            const std::string pid = d->d_name;  // the entry goes with the folder
            ::closedir(proc);
            return (comm.empty() ? "a process" : comm) + " (pid " + pid + ")";
        }
        ::closedir(proc);
    }
    if (uid < 0) return std::string();
    return "a process of user " + users::name(static_cast<uid_t>(uid));
}

}  // namespace udp
