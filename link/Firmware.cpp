#include "link/Firmware.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "link/Bytes.h"
#include "link/Settings.h"
#include "link/Udp.h"

namespace firmware {

ImageCheck readImage(const char* path, std::vector<uint8_t>& image, std::string& reason) {
    image.clear();
    if (path == nullptr) {
        reason = "no firmware file given";
        return ImageCheck::CannotOpen;
    }
    const std::string name = path;
    // Non-blocking, so that opening a FIFO never waits for a writer.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = name + ": " + std::strerror(errno);
        return ImageCheck::CannotOpen;
    }
    struct stat st;
    ImageCheck result = ImageCheck::Ok;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = name + " is not a regular file";
        result = ImageCheck::NotRegularFile;
    } else if (st.st_size == 0) {
        reason = name + " is empty";
        result = ImageCheck::Empty;
    } else if (st.st_size >= MAX_FILE_BYTES) {
        reason = name + " is larger than " + std::to_string(MAX_FILE_BYTES - 1) + " bytes (" +
                 std::to_string(static_cast<long long>(st.st_size)) + " bytes)";
        result = ImageCheck::TooLarge;
    } else {
        // Read one byte more than the size said, to see a file that grew.
        image.resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        while (got < image.size()) {
            ssize_t n = ::read(fd, image.data() + got, image.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0) {
                    reason = name + ": " + std::strerror(errno);
                    result = ImageCheck::ReadFailed;
                }
                break;
            }
            got += static_cast<size_t>(n);
        }
        image.resize(got);
        if (result == ImageCheck::Ok && (got == 0 || got >= static_cast<size_t>(MAX_FILE_BYTES))) {
            reason = name + (got == 0 ? " is empty" : " is larger than " + std::to_string(MAX_FILE_BYTES - 1) + " bytes");
            result = got == 0 ? ImageCheck::Empty : ImageCheck::TooLarge;
        }
    }
    ::close(fd);
    if (result != ImageCheck::Ok) image.clear();
    return result;
}

BlockReply classifyBlockReply(const unsigned char* reply, long length, int& code) {
    code = length >= 2 ? bytes::get16(reply) : -1;
    if (code == 8000) return BlockReply::Next;
    if (code == 8001) return BlockReply::Complete;
    if ((code >= 8002 && code <= 8006) || code == 8012 || code == 8013) return BlockReply::Failed;
    return BlockReply::Unknown;
}

}  // namespace firmware

namespace {

using firmware::Event;

// The pause after a completed download: 10 s; tests shorten it through the
// environment (the command line never sets it).
unsigned completionPauseMs() {
    const char* text = std::getenv("TALON_TEST_FIRMWARE_PAUSE_MS");
    if (text == nullptr) return 10000;
    long ms = std::strtol(text, nullptr, 10);
    return ms >= 0 && ms <= 10000 ? static_cast<unsigned>(ms) : 10000;
}

uint16_t transferNumber() {
    uint16_t n = 0;
    if (getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) n = static_cast<uint16_t>(::getpid());
    return n;
}

}  // namespace

namespace firmware {

struct Engine::Download {
    enum class Stage { Request, Connect, Blocks, End, Pause, Start, Done };
    std::string receiver;
    uint32_t address = 0;  // host order
    std::vector<uint8_t> image;
    Reporter report;
    std::function<void(Result)> done;
    int fd = -1;
    Stage stage = Stage::Request;
    int connectAttempts = 0;
    uint16_t number = 0;  // the transfer number
    uint16_t block = 0;   // the block sent last
    int blocks = 0;
    uint16_t waitPort = 0;     // the port the reply must come from (0: none awaited)
    long long deadline = 0;    // of the wait, monotonic ms
};

Engine::Engine() = default;

Engine::~Engine() {
    for (Socket& s : sockets_) udp::close(s.fd);
}

bool Engine::idle() const { return downloads_.empty(); }

// The socket on the local port of the address that reaches `ip`, opened
// the first time, without address reuse: another process cannot bind it
// while this one downloads. (A specific address, not the wildcard, so that
// a receiver on this host keeps its own port 6482.)
int Engine::socketFor(const std::string& ip, int& failure) {
    const std::string local = udp::sourceAddressFor(ip);
    for (const Socket& s : sockets_)
        if (s.local == local) return s.fd;
    int fd = udp::open(false);
    if (fd < 0) {
        failure = 1;
        return -1;
    }
    if (local.empty() || !udp::bindAddress(fd, local, LOCAL_PORT)) {
        udp::close(fd);
        failure = 2;
        return -1;
    }
    // Every download's replies arrive on this one socket, in bursts.
    udp::growReceiveBuffer(fd, 4 << 20);
    sockets_.push_back({local, fd});
    return fd;
}

void Engine::add(const std::string& ip, const std::vector<uint8_t>& image, Reporter report,
                 std::function<void(Result)> done) {
    uint8_t four[4];
    for (const auto& d : downloads_)
        if (d->receiver == ip) {
            done(Result::NotStarted);
            return;
        }
    auto d = std::make_unique<Download>();
    d->receiver = ip;
    if (bytes::parseAddress(ip, four) == 4)
        d->address = static_cast<uint32_t>(four[0]) << 24 | four[1] << 16 | four[2] << 8 | four[3];
    d->image = image;
    d->report = std::move(report);
    d->done = std::move(done);
    int failure = 0;
    d->fd = socketFor(ip, failure);
    if (d->fd < 0) {
        d->report(Event::SocketFailed, failure);
        d->done(Result::NotStarted);
        return;
    }
    // The download request carries the receiver's own address; its answer
    // is not needed.
    uint8_t request[26] = {};
    bytes::parseAddress(ip, request);
    send(*d, request, sizeof request, REQUEST_PORT, 1000);
    downloads_.push_back(std::move(d));
}

void Engine::send(Download& d, const uint8_t* message, size_t length, uint16_t port, int waitMs) {
    udp::sendTo(d.fd, d.receiver, port, message, length);
    d.waitPort = port;
    d.deadline = udp::nowMs() + waitMs;
}

void Engine::sendBlock(Download& d) {
    // Blocks of 1200 bytes; after a last full one, an empty block (no words)
    // marks the end, which the receiver otherwise cannot see.
    const size_t at = static_cast<size_t>(d.block) * BLOCK_BYTES;
    const size_t n = at < d.image.size() ? std::min<size_t>(BLOCK_BYTES, d.image.size() - at) : 0;
    uint8_t message[6 + BLOCK_BYTES] = {};
    // Only the header is in network byte order; the code goes as it stands.
    bytes::put16(message, d.number);
    bytes::put16(message + 2, d.block);
    bytes::put16(message + 4, static_cast<uint16_t>(n / 2));
    if (n > 0) std::memcpy(message + 6, d.image.data() + at, n);
    send(d, message, 6 + n, BLOCK_PORT, 10000);
}

void Engine::finish(Download& d, Result result) {
    d.stage = Download::Stage::Done;
    d.waitPort = 0;
    if (d.done) d.done(result);
}

void Engine::advance(Download& d, const uint8_t* reply, long length) {
    using Stage = Download::Stage;
    switch (d.stage) {
    case Stage::Request:
        d.stage = Stage::Connect;
        [[fallthrough]];
    case Stage::Connect: {
        if (reply != nullptr && d.connectAttempts > 0) {
            d.number = transferNumber();
            d.blocks = static_cast<int>((d.image.size() + BLOCK_BYTES - 1) / BLOCK_BYTES);
            d.report(Event::Loading, d.blocks);
            d.stage = Stage::Blocks;
            d.block = 0;
            sendBlock(d);
            return;
        }
        if (d.connectAttempts == 6) {
            d.report(Event::CannotConnect, 0);
            finish(d, Result::NotLoaded);
            return;
        }
        ++d.connectAttempts;
        uint8_t connect[16] = {};
        std::memcpy(connect, settings::get().loaderToken.data(), 9);
        send(d, connect, sizeof connect, CONNECT_PORT, 1000);
        return;
    }
    case Stage::Blocks:
    case Stage::End: {
        if (reply == nullptr) {
            d.report(Event::Timeout, 0);
            finish(d, Result::NotLoaded);
            return;
        }
        int code = 0;
        switch (classifyBlockReply(reply, length, code)) {
        case BlockReply::Next:
            if (d.stage == Stage::End) {
                d.report(Event::Unconfirmed, 0);
                finish(d, Result::NotLoaded);
                return;
            }
            d.report(Event::BlockAccepted, d.block + 1);
            ++d.block;
            if (static_cast<size_t>(d.block) * BLOCK_BYTES >= d.image.size()) d.stage = Stage::End;
            sendBlock(d);
            return;
        case BlockReply::Complete:
            if (d.stage == Stage::Blocks) d.report(Event::BlockAccepted, d.block + 1);
            d.report(Event::Complete, 0);
            d.stage = Stage::Pause;
            d.waitPort = 0;
            d.deadline = udp::nowMs() + completionPauseMs();
            return;
        case BlockReply::Failed:
            d.report(Event::Failed, code);
            finish(d, Result::NotLoaded);
            return;
        case BlockReply::Unknown:
            d.report(Event::UnknownReply, code);
            finish(d, Result::NotLoaded);
            return;
        }
        return;
    }
    case Stage::Pause: {
        d.stage = Stage::Start;
        uint8_t start[2] = {0x19, 0};
        send(d, start, sizeof start, START_PORT, 10000);
        return;
    }
    case Stage::Start:
        if (reply != nullptr) d.report(length >= 2 && bytes::get16(reply) == 8009 ? Event::NoApplication : Event::Starting, 0);
        finish(d, Result::Loaded);
        return;
    case Stage::Done:
        return;
    }
}

void Engine::step(int waitMs) {
    long long now = udp::nowMs();
    long long until = now + std::max(0, waitMs);
    for (const auto& d : downloads_) until = std::min(until, d->deadline);
    std::vector<pollfd> polls;
    for (const Socket& s : sockets_) polls.push_back({s.fd, POLLIN, 0});
    const int wait = static_cast<int>(std::max(0LL, until - now));
    if (!polls.empty() && ::poll(polls.data(), polls.size(), wait) > 0) {
        for (const pollfd& p : polls) {
            if (!(p.revents & POLLIN)) continue;
            // What waits on the socket, a bounded number per step.
            for (int i = 0; i < 256; ++i) {
                uint8_t reply[1500];
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = ::recvfrom(p.fd, reply, sizeof reply, MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n < 0) break;
                const uint32_t address = ntohl(from.sin_addr.s_addr);
                const uint16_t port = ntohs(from.sin_port);
                Download* owner = nullptr;
                for (const auto& d : downloads_)
                    if (d->address == address && d->fd == p.fd && d->stage != Download::Stage::Done) owner = d.get();
                if (owner == nullptr) {
                    ++strays_;
                    continue;
                }
                // Only the reply from the port the download waits on; others
                // from its receiver (a stray reply) are passed over.
                if (owner->waitPort != 0 && port == owner->waitPort) advance(*owner, reply, static_cast<long>(n));
            }
        }
    } else if (polls.empty() && wait > 0) {
        ::usleep(static_cast<useconds_t>(wait) * 1000);
    }
    now = udp::nowMs();
    for (size_t i = 0; i < downloads_.size(); ++i) {
        Download& d = *downloads_[i];
        if (d.stage != Download::Stage::Done && now >= d.deadline) advance(d, nullptr, 0);
    }
    downloads_.erase(std::remove_if(downloads_.begin(), downloads_.end(),
                                    [](const std::unique_ptr<Download>& d) { return d->stage == Download::Stage::Done; }),
                     downloads_.end());
}

void Engine::runAll() {
    while (!idle()) step(1000);
}

}  // namespace firmware

namespace firmware {

std::string stepText(Event event, int value, const std::string& ip) {
    switch (event) {
    case Event::SocketFailed: return "Failed to establish socket! : " + std::to_string(value);
    case Event::CannotConnect: return "Cannot connect to: " + ip;
    case Event::Timeout: return "Tarsin receiver timeout error.";
    case Event::Failed: return "Download failed: " + std::to_string(value);
    case Event::UnknownReply: return "Unknown message reply: " + std::to_string(value);
    case Event::NoApplication: return "This Tarsin receiver has no application code installed.";
    case Event::Unconfirmed:
        return "the receiver accepted every block but never confirmed the end of the image; it did not load it";
    default: return "";
    }
}

std::string portProblem(int value) {
    const std::string holder = value == 2 ? udp::portHolder(LOCAL_PORT) : std::string();
    const std::string port = std::to_string(LOCAL_PORT);
    return holder.empty() ? "Local port " + port + " is in use (another firmware download?) or cannot be bound."
                          : "Local port " + port + " is in use by " + holder + " (another firmware download).";
}

}  // namespace firmware

firmware::Result DownLoad(const std::vector<uint8_t>& image, const char* ip, const firmware::Reporter& report) {
    firmware::Engine engine;
    firmware::Result result = firmware::Result::NotLoaded;
    engine.add(ip != nullptr ? ip : "", image, report, [&result](firmware::Result r) { result = r; });
    engine.runAll();
    return result;
}
