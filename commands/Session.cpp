#include "commands/Session.h"

#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/ReceiverSearch.h"

Receiver* hdev = nullptr;
bool loggedIn = false;
char deviceIPStr[20] = "";

namespace {
constexpr int kPasswordPrompts = 3;
bool livenessLatch = false;
bool receiverGone = false;  // the liveness check failed under the latch
constexpr size_t kPasswordLength = 8;
}  // namespace

bool readPassword(const char* prompt, std::string& word) {
    word.clear();
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // Character at a time, no echo, and the interrupt key read as a key.
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG));
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    bool ended = false;
    for (;;) {
        const int c = std::getc(stdin);
        if (c == EOF) {
            ended = word.empty();
            break;
        }
        if (c == '\n' || c == '\r') break;
        if (terminal) {
            const auto key = static_cast<cc_t>(c);
            if (key == saved.c_cc[VINTR] || (key == saved.c_cc[VEOF] && word.empty())) {
                ended = true;
                break;
            }
            if (key == saved.c_cc[VERASE] || c == '\b') {
                if (!word.empty()) word.pop_back();
                continue;
            }
            if (key == saved.c_cc[VKILL]) {
                word.clear();
                continue;
            }
        }
        if (word.size() < 256) word.push_back(static_cast<char>(c));
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    if (ended) {
        std::fill(word.begin(), word.end(), '\0');
        word.clear();
    }
    return !ended;
}

void out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

namespace {

// Reads four numbers with "%d.%d.%d.%d"; false when fewer were read.
bool fourNumbers(const char* text, unsigned n[4]) {
    if (text == nullptr) return false;
    int v[4];
    if (std::sscanf(text, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
    for (int i = 0; i < 4; ++i) n[i] = static_cast<unsigned>(v[i]);
    return true;
}

void dropReceiver() {
    receiverGone = false;
    if (hdev != nullptr) {
        hdev->disconnect();
        delete hdev;
        hdev = nullptr;
    }
    loggedIn = false;
}

}  // namespace

bool validIP(const char* text) {
    unsigned n[4];
    return fourNumbers(text, n) && n[0] >= 1 && n[0] <= 255 && n[1] <= 255 && n[2] <= 255 && n[3] >= 1 &&
           n[3] <= 255;
}

bool validMask(const char* text) {
    unsigned n[4];
    return fourNumbers(text, n) && n[0] >= 1 && n[0] <= 255 && n[1] <= 255 && n[2] <= 255 && n[3] <= 252;
}

int login_command(const char* address, int waitMs, bool interactive, const char* password) {
    dropReceiver();
    deviceIPStr[0] = '\0';
    if (!validIP(address)) {
        out("Invalid receiver IP address specified: %s.\n", address ? address : "");
        return -1;
    }
    ReceiverSearch search;
    hdev = search.getRemote(address, waitMs, 4);
    TARSIN_ERRORS error = TARSIN_NO_ERROR;
    if (hdev == nullptr || !hdev->connect(LIVENESS_TIMEOUT_MS, error, false)) {
        out("Unable to communicate with receiver at IP address %s\n.", address);
        out("Error code: %d\n.", hdev == nullptr ? -1 : static_cast<int>(error));
        return -1;
    }
    int attemptsLeft = kPasswordPrompts;
    if (password != nullptr) {
        if (hdev->login(password))
            loggedIn = true;
        else if (interactive)
            out("\nInvalid password. %d attempts left\n", attemptsLeft);
    }
    while (interactive && !loggedIn) {
        if (attemptsLeft == 0) break;
        --attemptsLeft;
        std::string word;
        // End of input or Ctrl-C abandons the login at once.
        if (!readPassword("Password: ", word)) break;
        word.resize(std::min(word.size(), kPasswordLength));
        if (hdev->login(word)) {
            loggedIn = true;
            break;
        }
        out("\nInvalid password. %d attempts left\n", attemptsLeft);
    }
    if (!loggedIn) return -1;
    std::string ip = hdev->getParameter(RECEIVER_IP, CURRENT_SET)->asString();
    std::snprintf(deviceIPStr, sizeof deviceIPStr, "%s", ip.c_str());
    hdev->getStatus();
    hdev->updateStatus();
    hdev->readCurrentSettings();
    return 0;
}

int logout_command() {
    dropReceiver();
    return 0;
}

int list_command() {
    ReceiverSearch search;
    ReceiverList list;
    search.discoverLocal(&list);
    if (list.count() == 0) out("No local receivers found.\n");
    for (int i = 0; i < list.count(); ++i) {
        Receiver* r = list.getReceiver(i);
        std::string type = r->enumToString(DEVICE_TYPE, r->getParameter(DEVICE_TYPE, CURRENT_SET)->asShort());
        out("%s\tIP address: %s\tMAC: %s\n", type.c_str(), r->getParameter(RECEIVER_IP, CURRENT_SET)->asString().c_str(),
            r->getParameter(RECEIVER_MAC, CURRENT_SET)->asString().c_str());
    }
    if (list.truncated()) std::fprintf(stderr, "The list was cut at %d receivers.\n", ReceiverSearch::kMaxReceivers);
    for (int i = 0; i < list.count(); ++i) delete list.getReceiver(i);
    return 0;
}

bool standardChecks() { return loginCheck() && livenessCheck(); }

bool loginCheck() {
    if (!loggedIn || hdev == nullptr) {
        out("\nError: Not logged in to any device.  Use LOGIN command.\n");
        return false;
    }
    return true;
}

void latchLivenessFailure(bool on) { livenessLatch = on; }

bool livenessCheck() {
    if (receiverGone) {
        out("\nDevice is not responding.\n");
        return false;
    }
    if (!hdev->connected(LIVENESS_TIMEOUT_MS)) {
        // Reconnecting opens the sockets again; the receiver counts as
        // responding only when that also brought a status from it.
        TARSIN_ERRORS error;
        if (!hdev->connect(LIVENESS_TIMEOUT_MS, error, false) || !hdev->statusAtLastConnect()) {
            out("\nDevice is not responding.\n");
            receiverGone = livenessLatch;
            return false;
        }
    }
    return true;
}

bool modelHas(ReceiverParameter p) {
    if (hdev != nullptr && hdev->hasParameter(p)) return true;
    out("\nCommand not available for this receiver model.\n");
    return false;
}

void refreshStatus() {
    if (hdev == nullptr) return;
    hdev->getStatus();
    hdev->updateStatus();
}

bool setPendingValues(std::initializer_list<PendingValue> values) {
    struct Earlier {
        ReceiverParameter parameter;
        bool marked;
        std::string text;
    };
    std::vector<Earlier> done;
    for (const PendingValue& v : values) {
        Earlier before{v.parameter, hdev->isModified(v.parameter),
                       hdev->getParameter(v.parameter, PENDING_SET)->getM_value()};
        if (hdev->setParameter(v.parameter, v.text)) {
            done.push_back(before);
            continue;
        }
        for (auto e = done.rbegin(); e != done.rend(); ++e) {
            if (e->marked)
                hdev->setParameter(e->parameter, e->text);
            else
                hdev->cancelParameter(e->parameter);
        }
        return false;
    }
    return true;
}

bool writeValues(std::initializer_list<PendingValue> values) {
    return setPendingValues(values) && hdev->apply(ALL_PARAMETERS);
}

bool setPendingCells(const std::vector<PendingCell>& cells) {
    std::vector<PendingCell> earlier;
    for (const PendingCell& c : cells) {
        PendingCell before{c.parameter, c.row, hdev->getIndexedParameter(c.parameter, c.row, PENDING_SET)->getM_value()};
        if (hdev->setIndexedParameter(c.parameter, c.row, c.text)) {
            earlier.push_back(before);
            continue;
        }
        for (auto e = earlier.rbegin(); e != earlier.rend(); ++e) hdev->setIndexedParameter(e->parameter, e->row, e->text);
        return false;
    }
    return true;
}

int tableRows(ReceiverParameter sizeParameter) {
    int n = hdev->getParameter(sizeParameter, CURRENT_SET)->asShort();
    return n > 0 ? n : 0;
}

const ParameterValue* cell(ReceiverParameter column, int row, ParameterSet set) {
    return hdev->getIndexedParameter(column, row, set);
}
