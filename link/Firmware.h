// Firmware download: asks the receiver to enter its loader, connects to the
// loader, sends the image in numbered blocks with a reply to each, and tells
// the receiver to start the new code. Nothing here is signed, and nothing is
// printed: each step is reported to the caller.
#pragma once

#include <cstdint>
#include <functional>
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
// cannot be bound).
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
};
using Reporter = std::function<void(Event, int value)>;

// What a download came to: the image was taken; it was not; or nothing was
// sent because the local port could not be had (another download holds it).
enum class Result { Loaded, NotLoaded, NotStarted };

// What one reply to a block means: the next block, done, a failure code, or
// anything else (a reply shorter than its 2-byte code counts as that).
enum class BlockReply { Next, Complete, Failed, Unknown };
BlockReply classifyBlockReply(const unsigned char* reply, long length, int& code);

}  // namespace firmware

// Loads `image` into the receiver at `ip` over the local port, held
// exclusively for the whole download, and reports each step to `report`.
// Only replies from the receiver's loader ports are taken.
firmware::Result DownLoad(const std::vector<uint8_t>& image, const char* ip, const firmware::Reporter& report);
