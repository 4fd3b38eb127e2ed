#include "fleet/Loader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>


namespace fleet {

namespace {

struct Request {
    char ip[16];
    int32_t image;
};

// A step of the download (kind 0: event and value) or its end (kind 1: the result in value).
struct Reply {
    int32_t kind, event, value;
};

void sendReply(int fd, const Reply& r) {
    // A worker that is gone (stopped at its deadline) is not waited for.
    (void)::send(fd, &r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// A request with room for one descriptor beside it.
struct Message {
    explicit Message(Request& req) : io{&req, sizeof req} {
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
    }
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io;
    msghdr m{};
};

// A request and the worker's own socket, or false (nothing left to read with `closed`).
bool takeRequest(int fd, Request& req, int& client, bool& closed) {
    Message message(req);
    msghdr& m = message.m;
    const ssize_t n = ::recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
    client = -1;
    if (n == 0) closed = true;
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&client, CMSG_DATA(c), sizeof client);
    if (client < 0) return false;
    if (n != static_cast<ssize_t>(sizeof req) || (m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        ::close(client);
        return false;
    }
    req.ip[sizeof req.ip - 1] = '\0';
    return true;
}

// The loader process: takes requests while any process of the run may
// still ask, and runs every download to its end.
[[noreturn]] void serve(int fd, const std::vector<std::vector<uint8_t>>& images) {
    // SIGINT and SIGTERM stop the run from starting receivers; a download
    // under way is finished, never left half-sent (as the workers do).
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    firmware::Engine engine;
    bool open = true;
    while (open || !engine.idle()) {
        if (open) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, engine.idle() ? 1000 : 0) > 0) {
                Request req{};
                int client = -1;
                if (takeRequest(fd, req, client, open)) {
                    if (req.image < 0 || static_cast<size_t>(req.image) >= images.size()) {
                        sendReply(client, {1, 0, static_cast<int32_t>(firmware::Result::NotStarted)});
                        ::close(client);
                    } else {
                        engine.add(
                            req.ip, images[static_cast<size_t>(req.image)],
                            // Every step, each block's too: the worker's wait is
                            // bounded per step, however long the image.
                            [client](firmware::Event e, int v) { sendReply(client, {0, static_cast<int32_t>(e), v}); },
                            [client](firmware::Result r) {
                                sendReply(client, {1, 0, static_cast<int32_t>(r)});
                                ::close(client);
                            });
                    }
                } else if ((p.revents & (POLLHUP | POLLERR)) != 0) {
                    open = false;
                }
            }
        }
        if (!engine.idle()) engine.step(2);
    }
    std::_Exit(0);
}

}  // namespace

bool Loader::start(const std::vector<std::vector<uint8_t>>& images, std::string& error) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("cannot make the loader's socket: ") + std::strerror(errno);
        return false;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("cannot start the loader: ") + std::strerror(errno);
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    if (pid == 0) {
        ::close(pair[1]);
        serve(pair[0], images);
    }
    ::close(pair[0]);
    fd_ = pair[1];
    pid_ = pid;
    return true;
}

void Loader::stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0)
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    pid_ = -1;
}

bool Loader::load(const std::string& ip, int image, LoadOutcome& out, std::string& error) const {
    out = LoadOutcome();
    Request req{};
    if (fd_ < 0 || ip.size() >= sizeof req.ip) {
        error = "no loader for this run";
        return false;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("cannot reach the loader: ") + std::strerror(errno);
        return false;
    }
    std::memcpy(req.ip, ip.c_str(), ip.size() + 1);
    req.image = image;
    Message message(req);
    msghdr& m = message.m;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pair[1], sizeof(int));
    const bool sent = ::sendmsg(fd_, &m, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof req);
    ::close(pair[1]);
    if (!sent) {
        ::close(pair[0]);
        error = "the loader does not answer";
        return false;
    }
    // Each step comes within the loader's own timers (a block's reply,
    // connect retries, the pause after the last block); two minutes without
    // one is a loader gone.
    for (;;) {
        pollfd p{pair[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, 120000);
        if (ready < 0 && errno == EINTR) continue;
        Reply r{};
        if (ready <= 0 || ::recv(pair[0], &r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) break;
        if (r.kind == 1) {
            out.result = static_cast<firmware::Result>(r.value);
            ::close(pair[0]);
            return true;
        }
        if (static_cast<firmware::Event>(r.event) != firmware::Event::BlockAccepted)
            out.events.emplace_back(static_cast<firmware::Event>(r.event), r.value);
    }
    ::close(pair[0]);
    error = "the loader stopped before the download ended";
    return false;
}

}  // namespace fleet
