#include "link/Firmware.h"

#include <fcntl.h>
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

// One download: the socket on the local port, held from the request to the
// start command, and the receiver all messages go to.
class Loader {
public:
    Loader(std::string receiver, const firmware::Reporter& report) : receiver_(std::move(receiver)), report_(report) {}
    ~Loader() { udp::close(fd_); }
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // Opens the socket on the local port of the address that reaches the
    // receiver, without address reuse: a second download from this host
    // cannot bind it while this one runs. (A specific address, not the
    // wildcard, so that a receiver on this host keeps its own port 6482.)
    bool establishSocket() {
        fd_ = udp::open(false);
        if (fd_ < 0) {
            report_(Event::SocketFailed, 1);
            return false;
        }
        const std::string local = udp::sourceAddressFor(receiver_);
        if (local.empty() || !udp::bindAddress(fd_, local, firmware::LOCAL_PORT)) {
            udp::close(fd_);
            report_(Event::SocketFailed, 2);
            return false;
        }
        return true;
    }

    // Sends `length` bytes of `message` to the receiver's `port` and waits up
    // to `waitMs` for its reply from that port; true when it came.
    bool Send(const uint8_t* message, size_t length, uint16_t port, int waitMs) {
        udp::sendTo(fd_, receiver_, port, message, length);
        return Receive(port, waitMs);
    }

    // Reads datagrams until one comes from the receiver's `port`, at most 100
    // others, within `waitMs` for each.
    bool Receive(uint16_t port, int waitMs) {
        for (int i = 0; i < 100; ++i) {
            if (udp::waitReadable(fd_, waitMs) != 1) return false;
            std::string from;
            uint16_t fromPort = 0;
            replyLength_ = udp::receive(fd_, reply_, sizeof reply_, sizeof reply_, &from, &fromPort);
            if (replyLength_ >= 0 && fromPort == port && from == receiver_) return true;
        }
        return false;
    }

    // The download request carries the receiver's own address; its answer
    // is not needed.
    void DownloadRequest() {
        uint8_t request[26] = {};
        bytes::parseAddress(receiver_, request);
        Send(request, sizeof request, firmware::REQUEST_PORT, 1000);
    }

    bool ConnectToReceiver() {
        uint8_t connect[16] = {};
        std::memcpy(connect, settings::get().loaderToken.data(), 9);
        return Send(connect, sizeof connect, firmware::CONNECT_PORT, 1000);
    }

    void Run() {
        uint8_t start[2] = {0x19, 0};
        if (Send(start, sizeof start, firmware::START_PORT, 10000))
            report_(replyLength_ >= 2 && bytes::get16(reply_) == 8009 ? Event::NoApplication : Event::Starting, 0);
    }

    firmware::Result transfer(const std::vector<uint8_t>& image) {
        const uint16_t number = transferNumber();
        const int blocks = static_cast<int>((image.size() + firmware::BLOCK_BYTES - 1) / firmware::BLOCK_BYTES);
        report_(Event::Loading, blocks);
        uint16_t block = 0;
        for (size_t at = 0; at < image.size(); at += firmware::BLOCK_BYTES, ++block) {
            const size_t n = std::min<size_t>(firmware::BLOCK_BYTES, image.size() - at);
            uint8_t message[6 + firmware::BLOCK_BYTES] = {};
            // Only the header is in network byte order; the code goes as it stands.
            bytes::put16(message, number);
            bytes::put16(message + 2, block);
            bytes::put16(message + 4, static_cast<uint16_t>(n / 2));
            std::memcpy(message + 6, image.data() + at, n);
            if (!Send(message, 6 + n, firmware::BLOCK_PORT, 10000)) {
                report_(Event::Timeout, 0);
                return firmware::Result::NotLoaded;
            }
            int code = 0;
            switch (firmware::classifyBlockReply(reply_, static_cast<long>(replyLength_), code)) {
            case firmware::BlockReply::Next:
                report_(Event::BlockAccepted, block + 1);
                continue;
            case firmware::BlockReply::Complete:
                report_(Event::BlockAccepted, block + 1);
                report_(Event::Complete, 0);
                ::usleep(completionPauseMs() * 1000u);
                Run();
                return firmware::Result::Loaded;
            case firmware::BlockReply::Failed:
                report_(Event::Failed, code);
                return firmware::Result::NotLoaded;
            case firmware::BlockReply::Unknown:
                report_(Event::UnknownReply, code);
                return firmware::Result::NotLoaded;
            }
        }
        return firmware::Result::Loaded;
    }

private:
    int fd_ = -1;
    std::string receiver_;
    const firmware::Reporter& report_;
    uint8_t reply_[1500] = {};
    ssize_t replyLength_ = -1;
};

}  // namespace

firmware::Result DownLoad(const std::vector<uint8_t>& image, const char* ip, const firmware::Reporter& report) {
    Loader loader(ip != nullptr ? ip : "", report);
    if (!loader.establishSocket()) return firmware::Result::NotStarted;
    loader.DownloadRequest();
    bool connected = false;
    for (int attempt = 0; attempt < 6 && !connected; ++attempt) connected = loader.ConnectToReceiver();
    if (!connected) {
        report(Event::CannotConnect, 0);
        return firmware::Result::NotLoaded;
    }
    return loader.transfer(image);
}
