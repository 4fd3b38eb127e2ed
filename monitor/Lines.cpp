/*
 * Passes text from callers to one writing thread through a queue with a byte limit, guarded by one
 * mutex. write() queues or refuses at once, and run() writes one text at a time with the mutex
 * released, so a blocked descriptor holds up no call to write(). finish() waits for an empty queue
 * and an idle writer, then stops the thread; the destructor does the same without the wait.
 */
#include "monitor/Lines.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace monitor {

// The thread starts here, so thread_ must stay the last member declared: run() uses the mutex,
// conditions and queue at once.
LineWriter::LineWriter(int fd, size_t budget) : fd_(fd), budget_(budget), thread_([this] { run(); }) {}

LineWriter::~LineWriter() { finish(0); }


bool LineWriter::write(std::string text) {
    if (closed_) return false;
    size_t lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_ || queued_ + text.size() > budget_) {
        // Text without a newline still counts as one lost line.
        dropped_ += lines > 0 ? lines : 1;
        return false;
    }
    queued_ += text.size();
    queue_.push_back(std::move(text));
    ready_.notify_one();
    return true;
}

void LineWriter::run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        ready_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        std::string text = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        guard.unlock();
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closed_ = true;  // EPIPE or another failure: the reader is gone
                break;
            }
            done += static_cast<size_t>(n);
        }
        guard.lock();
        writing_ = false;
        // A text counts against the budget until it is written, not just until it leaves the
        // queue.
        queued_ -= text.size();
        if (closed_) {
            queue_.clear();
            queued_ = 0;
        }
        drained_.notify_all();
        if (closed_) break;
    }
    drained_.notify_all();
}

bool LineWriter::finish(int waitMs) {
    if (!thread_.joinable()) return true;
    {
        std::unique_lock<std::mutex> guard(lock_);
        drained_.wait_for(guard, std::chrono::milliseconds(waitMs),
                          [this] { return closed_ || (queue_.empty() && !writing_); });
        stopping_ = true;
        // A writer blocked by a stalled reader cannot be joined: it is left
        // behind, the queue with it.
        const bool stuck = writing_;
        ready_.notify_one();
        if (stuck) {
            thread_.detach();
            return false;
        }
    }
    thread_.join();
    return true;
}

}  // namespace monitor
