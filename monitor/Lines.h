// Output for a reader that may stall or go away. Lines are queued up to a
// byte budget and written by a thread of their own, so that whoever produces
// them never waits; what does not fit is dropped and counted, and a reader
// that goes away (EPIPE) ends the writing instead of the process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace monitor {

class LineWriter {
public:
    explicit LineWriter(int fd, size_t budget = 8u << 20);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Queues `text` (one or more whole lines). False when it was dropped:
    // the queue is full or the reader has gone.
    bool write(std::string text);
    // Lines dropped so far because the reader did not keep up.
    uint64_t dropped() const { return dropped_; }
    // The reader went away; nothing more is written.
    bool closed() const { return closed_; }
    // Waits up to `waitMs` for the queue to be written, then stops the
    // writer. False when the writer is blocked by a stalled reader and was
    // left behind: the object must then outlive the process.
    bool finish(int waitMs);

private:
    void run();

    int fd_;
    size_t budget_;
    std::mutex lock_;
    std::condition_variable ready_, drained_;
    std::deque<std::string> queue_;
    size_t queued_ = 0;
    bool writing_ = false;
    bool stopping_ = false;
    std::atomic<bool> closed_{false};
    std::atomic<uint64_t> dropped_{0};
    std::thread thread_;
};

}  // namespace monitor
