// Firmware download: asks the receiver to enter its loader, connects to the
// loader, sends the image in numbered blocks with a reply to each, and tells
// the receiver to start the new code. Nothing here is signed, and nothing is
// printed: each step is reported to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace firmware {
// Receiver-side ports of the loader, and the local port the program binds.
constexpr uint16_t REQUEST_PORT = 6493, CONNECT_PORT = 6490, BLOCK_PORT = 6486, START_PORT = 6488,
                   LOCAL_PORT = 6482;
constexpr int BLOCK_BYTES = 1200;
constexpr long MAX_FILE_BYTES = 100000;  // an image of this size or more is refused

// Why an image file cannot be loaded.
enum class ImageCheck { Ok, CannotOpen, NotRegularFile, Empty, TooLarge, ReadFailed };

// Opens the file at `path` without blocking (a FIFO or device is refused, not
// waited on) and reads it whole into `image`. On failure `reason` says why,
// naming the file.
ImageCheck readImage(const char* path, std::vector<uint8_t>& image, std::string& reason);

// The steps of a download, as reported to the caller. `value` is the reply
// code (Failed, UnknownReply), the number of blocks accepted so far
// (BlockAccepted), the total number of blocks (Loading), or the failure code
// of the local socket (SocketFailed: 1 no socket, 2 the port is in use or
// cannot be bound). Unconfirmed: every block was accepted, but the receiver
// never acknowledged the end of the image.
enum class Event {
    SocketFailed,
    CannotConnect,
    Loading,
    BlockAccepted,
    Timeout,
    Complete,
    Failed,
    UnknownReply,
    NoApplication,
    Starting,
    Unconfirmed,
};
using Reporter = std::function<void(Event, int value)>;

// A step that ends a download, in the loader's own words ("Download failed:
// 8004", "Cannot connect to: 10.0.0.1", "Failed to establish socket! : 2");
// "" for a step that ends nothing.
std::string stepText(Event event, int value, const std::string& ip);
// Why the local port could not be had (the SocketFailed value), naming the
// process that holds it where one does.
std::string portProblem(int value);

// What a download came to: the image was taken; it was not; or nothing was
// sent because the local port could not be had (another download holds it).
enum class Result { Loaded, NotLoaded, NotStarted };

// Downloads to many receivers at once through one socket per local address
// on the local port: each download goes through its steps (the request,
// the connect with its retries, the blocks, the pause, the start) with
// timers of its own, and a reply is taken by the download of the receiver
// it comes from, from the port that download waits on (a receiver has one
// download at a time; its replies carry only their code). A reply from an
// address with no download is ignored and counted.
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Adds a download of `image` to the receiver at `ip`; its steps go to
    // `report` and its outcome to `done`, both from within step(). A second
    // download to a receiver that has one ends NotStarted at once.
    void add(const std::string& ip, const std::vector<uint8_t>& image, Reporter report,
             std::function<void(Result)> done);
    // Whether no download is in progress.
    bool idle() const;
    // Sends what is due and takes what came, waiting at most `waitMs` (and
    // no longer than the next timer).
    void step(int waitMs);
    // Steps until every download has ended.
    void runAll();
    // Replies from addresses with no download in progress, so far.
    unsigned long long strays() const { return strays_; }

private:
    struct Download;
    struct Socket {
        std::string local;
        int fd;
    };
    int socketFor(const std::string& ip, int& failure);
    void send(Download& d, const uint8_t* message, size_t length, uint16_t port, int waitMs);
    void advance(Download& d, const uint8_t* reply, long length);  // a reply, or a time-out when reply is null
    void sendBlock(Download& d);
    void finish(Download& d, Result result);

    std::vector<Socket> sockets_;
    std::vector<std::unique_ptr<Download>> downloads_;
    unsigned long long strays_ = 0;
};

// What one reply to a block means: the next block, done, a failure code, or
// anything else (a reply shorter than its 2-byte code counts as that).
enum class BlockReply { Next, Complete, Failed, Unknown };
BlockReply classifyBlockReply(const unsigned char* reply, long length, int& code);

}  // namespace firmware

// Loads `image` into the receiver at `ip` over the local port, held
// exclusively for the whole download, and reports each step to `report`.
// Only replies from the receiver's loader ports are taken.
firmware::Result DownLoad(const std::vector<uint8_t>& image, const char* ip, const firmware::Reporter& report);
