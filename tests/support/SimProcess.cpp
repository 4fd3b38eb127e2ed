/*
 * Runs the simulator in a temporary directory of its own and talks to it over UDP. Start-up is
 * complete when the ready file holds the expected word; after that, commands and answers travel as
 * JSON datagrams, while the journal is read straight from its file. The journal outlives stop()
 * but not the object, whose destructor removes the directory.
 */
#include "support/SimProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/UdpPeer.h"

SimProcess::SimProcess(const std::vector<std::string>& args, uint16_t controlPort) : controlPort_(controlPort) {
    char pattern[] = "/tmp/talon-sim-test-XXXXXX";
    // On failure the directory name stays empty and no child exists, so ready() is false and the
    // destructor does nothing.
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::vector<std::string> all = {TALON_SIM_BIN, "--journal", dir_ + "/journal.jsonl", "--control",
                                    std::to_string(controlPort), "--ready-file", dir_ + "/ready", "--duration", "600"};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(TALON_SIM_BIN, argv.data());
        _exit(127);
    }
    // 500 rounds of 10 ms give the 5 s limit; a child that exits early ends the wait at once.
    for (int i = 0; i < 500 && !ready_; ++i) {
        std::ifstream f(dir_ + "/ready");
        std::string word;
        if (f >> word && word == "ready") ready_ = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
    }
}

SimProcess::~SimProcess() {
    stop();
    // Comes after stop(), so the child no longer writes here; rmdir needs an empty directory,
    // hence the files go first.
    if (!dir_.empty()) {
        std::remove((dir_ + "/journal.jsonl").c_str());
        std::remove((dir_ + "/ready").c_str());
        rmdir(dir_.c_str());
    }
}

void SimProcess::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    // Allows about 3 s (300 rounds of 10 ms) for a normal exit before SIGKILL.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

nlohmann::json SimProcess::control(const nlohmann::json& command) {
    UdpPeer client("127.0.0.1", 0);
    std::string text = command.dump();
    client.sendTo("127.0.0.1", controlPort_, std::vector<uint8_t>(text.begin(), text.end()));
    Datagram d;
    if (!client.receive(d, 2000)) return nullptr;
    // Without exceptions, malformed text gives a discarded value, which is not an object, so
    // state() and set() treat it like a time-out.
    return nlohmann::json::parse(std::string(d.data.begin(), d.data.end()), nullptr, false);
}

nlohmann::json SimProcess::state(const std::string& ip) {
    nlohmann::json r = control({{"cmd", "get"}, {"ip", ip}});
    return r.is_object() && r.value("ok", false) ? r["state"] : nlohmann::json();
}

bool SimProcess::set(const std::string& ip, const nlohmann::json& state) {
    nlohmann::json r = control({{"cmd", "set"}, {"ip", ip}, {"state", state}});
    return r.is_object() && r.value("ok", false);
}

std::vector<nlohmann::json> SimProcess::journal() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(dir_ + "/journal.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        // Skips a line that does not parse, such as a last one still being written.
        if (!j.is_discarded()) lines.push_back(j);
    }
    return lines;
}
