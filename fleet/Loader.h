// The run's firmware loader: one process holds the loader's local port for
// every download of a run (through firmware::Engine, many at once), and
// each worker asks it for its receiver's download over a socket pair of its
// own, passed over a socket only the run's own processes inherit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/Firmware.h"

namespace fleet {

struct LoadOutcome {
    firmware::Result result = firmware::Result::NotStarted;
    std::vector<std::pair<firmware::Event, int>> events;  // in order, without the blocks accepted one by one
};

class Loader {
public:
    Loader() = default;
    ~Loader() { stop(); }
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // Starts the loader process with the images it may send (by index).
    // False with the reason.
    bool start(const std::vector<std::vector<uint8_t>>& images, std::string& error);
    // Lets it go once the downloads in progress have ended, and waits for it.
    void stop();
    bool started() const { return pid_ > 0; }

    // In a worker: loads image `image` into the receiver at `ip`. False with
    // `error` when the loader cannot be asked or stops before the download ends.
    bool load(const std::string& ip, int image, LoadOutcome& out, std::string& error) const;

private:
    int fd_ = -1;
    pid_t pid_ = -1;
};

}  // namespace fleet
