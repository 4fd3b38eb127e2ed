#include "link/Firmware.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/Bytes.h"
#include "link/Settings.h"

namespace {

// Module state: one download at a time.
int mySocket = 0;
std::string destinationIPaddress;
int RECEIVE_TIMEOUT = 1;

struct Message {
    std::string address;
    unsigned int port = 0;
    long length = 0;
    unsigned char data[1500] = {};
};

void closeSocket() {
    if (mySocket > 0) ::close(mySocket);
    mySocket = 0;
}

int establishSocket(unsigned int port, int wait) {
    closeSocket();
    int code = 0;
    mySocket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (mySocket < 0) {
        mySocket = 0;
        code = 1;
    } else {
        int one = 1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(static_cast<uint16_t>(port));
        if (::setsockopt(mySocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            code = 6;
        else if (::bind(mySocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            code = 2;
        else
            ::fcntl(mySocket, F_SETFL, O_NONBLOCK);
    }
    if (code != 0) {
        std::printf("Failed to establish socket! : %d\n", code);
        std::fflush(stdout);
        closeSocket();
        return -1;
    }
    RECEIVE_TIMEOUT = wait;
    return 0;
}

long sendSocket(const Message& m) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(m.port));
    if (::inet_pton(AF_INET, m.address.c_str(), &to.sin_addr) != 1) return EINVAL;
    ssize_t n = ::sendto(mySocket, m.data, static_cast<size_t>(m.length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n < 0 ? errno : n;
}

long recvSocket(Message& m) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(mySocket, &readable);
    timeval wait{RECEIVE_TIMEOUT, 0};
    if (::select(mySocket + 1, &readable, nullptr, nullptr, &wait) <= 0) return -1;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    std::memset(m.data, 0, sizeof m.data);  // a short reply never shows an older one's bytes
    ssize_t n = ::recvfrom(mySocket, m.data, sizeof m.data, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return -1;
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    m.address = text;
    m.port = ntohs(from.sin_port);
    m.length = n;
    return n;
}

// Waits for the reply from `port` of the receiver being loaded, reading at
// most 100 other datagrams; 0 when it came, 1 otherwise.
int Receive(Message& reply, unsigned int port) {
    for (int i = 0; i < 100; ++i) {
        if (recvSocket(reply) < 0) return 1;
        if (reply.port == port && reply.address == destinationIPaddress) return 0;
    }
    return 1;
}

int Send(Message& reply, Message& message, unsigned int port, long length) {
    message.address = destinationIPaddress;
    message.port = port;
    message.length = length;
    sendSocket(message);
    return Receive(reply, port);
}

int DownloadRequest(const char* ip, unsigned int address) {
    if (establishSocket(firmware::LOCAL_PORT, 1) != 0) {
        std::printf("Cannot create socket for DL request\n");
        return 1;
    }
    destinationIPaddress = ip;
    Message request, reply;
    bytes::put32(request.data, address);
    int result = Send(reply, request, firmware::REQUEST_PORT, 26);
    closeSocket();
    return result;
}

int ConnectToReceiver(const char* ip) {
    int result = establishSocket(firmware::LOCAL_PORT, 1);
    if (result != 0) {
        std::printf("Cannot Create Socket = %d\n", result);
        return -1;
    }
    destinationIPaddress = ip;
    Message connect, reply;
    std::memcpy(connect.data, settings::get().loaderToken.data(), 9);
    int answered = Send(reply, connect, firmware::CONNECT_PORT, 16);
    closeSocket();
    return answered == 0 ? 0 : -1;
}

int Run() {
    Message start, reply;
    start.data[0] = 0x19;
    if (Send(reply, start, firmware::START_PORT, 2) == 0)
        std::printf(bytes::get16(reply.data) == 8009 ? "This Tarsin receiver has no application code installed.\n"
                                                       : "Starting new firmware ...\n");
    return 0;
}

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

BlockReply classifyBlockReply(const unsigned char* reply, long length, int& code) {
    code = length >= 2 ? bytes::get16(reply) : -1;
    if (code == 8000) return BlockReply::Next;
    if (code == 8001) return BlockReply::Complete;
    if ((code >= 8002 && code <= 8006) || code == 8012 || code == 8013) return BlockReply::Failed;
    return BlockReply::Unknown;
}

}  // namespace firmware

int DownLoad(const char* path, const char* ip) {
    in_addr address{};
    ::inet_pton(AF_INET, ip, &address);
    DownloadRequest(ip, ntohl(address.s_addr));

    bool connected = false;
    for (int attempt = 0; attempt < 6 && !connected; ++attempt) connected = ConnectToReceiver(ip) == 0;
    if (!connected) {
        std::printf("Cannot connect to: %s\n", ip);
        return -1;
    }

    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return -1;
    std::vector<unsigned char> code(firmware::MAX_FILE_BYTES);
    size_t size = std::fread(code.data(), 1, code.size(), file);
    const bool whole = size < code.size() && std::feof(file) && !std::ferror(file);
    std::fclose(file);
    if (!whole) {
        std::printf("Error reading file: %s\n", path);
        return -1;
    }

    if (establishSocket(firmware::LOCAL_PORT, 10) != 0) {
        std::printf("Cannot create socket for download.\n");
        return -1;
    }
    const uint16_t transfer = transferNumber();
    uint16_t block = 0;
    std::printf("\nLoading: %s\n", path);
    std::fflush(stdout);
    for (size_t at = 0; at < size; at += firmware::BLOCK_BYTES, ++block) {
        const size_t n = std::min<size_t>(firmware::BLOCK_BYTES, size - at);
        Message message, reply;
        // Only the header is in network byte order; the code goes as it stands.
        bytes::put16(message.data, transfer);
        bytes::put16(message.data + 2, block);
        bytes::put16(message.data + 4, static_cast<uint16_t>(n / 2));
        std::memcpy(message.data + 6, code.data() + at, n);
        if (Send(reply, message, firmware::BLOCK_PORT, static_cast<long>(6 + n)) != 0) {
            std::printf("\nTarsin receiver timeout error.\n");
            closeSocket();
            return -1;
        }
        int replyCode = 0;
        switch (firmware::classifyBlockReply(reply.data, reply.length, replyCode)) {
        case firmware::BlockReply::Next:
            continue;
        case firmware::BlockReply::Complete:
            std::printf("Download complete.  Please wait...\n");
            std::fflush(stdout);
            ::usleep(completionPauseMs() * 1000u);
            Run();
            closeSocket();
            return 0;
        case firmware::BlockReply::Failed:
            std::printf(" \nDownload failed: %d\n", replyCode);
            closeSocket();
            return -1;
        case firmware::BlockReply::Unknown:
            std::printf(" \nUnknown message reply: %d\n", replyCode);
            closeSocket();
            return -1;
        }
    }
    closeSocket();
    return 0;
}
