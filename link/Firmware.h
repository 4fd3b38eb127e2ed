// Firmware download: asks the receiver to enter its loader, connects to the
// loader, sends the code file in numbered blocks with a reply to each, and
// tells the receiver to start the new code. Nothing here is signed.
#pragma once

// Loads the code file at `path` into the receiver at `ip`. Prints its
// progress and errors; 0 on completion, -1 on failure.
int DownLoad(const char* path, const char* ip);

namespace firmware {
// Receiver-side ports of the loader, and the local port the program binds.
constexpr unsigned short REQUEST_PORT = 6493, CONNECT_PORT = 6490, BLOCK_PORT = 6486, START_PORT = 6488,
                         LOCAL_PORT = 6482;
constexpr int BLOCK_BYTES = 1200;
constexpr long MAX_FILE_BYTES = 100000;  // a file of this size or more is refused

// What one reply to a block means: the next block, done, a failure code, or
// anything else (a reply shorter than its 2-byte code counts as that).
enum class BlockReply { Next, Complete, Failed, Unknown };
BlockReply classifyBlockReply(const unsigned char* reply, long length, int& code);
}  // namespace firmware
