#include "commands/Maintenance.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/Reports.h"
#include "commands/Session.h"
#include "documents/ConfigFile.h"
#include "documents/XmlDocuments.h"
#include "link/Firmware.h"
#include "link/Settings.h"
#include "link/Udp.h"
#include "receiver/ValueRules.h"

namespace {

constexpr size_t kPasswordLength = 8;

// A typed password without echo, cut to its first 8 characters; false when
// the input ended or the user pressed Ctrl-C.
bool typedPassword(const char* prompt, std::string& word) {
    if (!readPassword(prompt, word)) return false;
    word.resize(std::min(word.size(), kPasswordLength));
    return true;
}

// A file name or reason fit for a terminal: control bytes shown as "?".
std::string printable(const std::string& text) {
    std::string shown = text;
    // Every byte outside printable ASCII: no terminal control, no stray
    // half of a multi-byte character.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    return shown;
}

bool readable(const char* fileName) {
    if (fileName == nullptr) return false;
    std::FILE* f = std::fopen(fileName, "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

}  // namespace

int setpassword_command(const char* password) {
    if (!standardChecks()) return -1;
    std::string fresh;
    if (password != nullptr) {
        fresh = password;
    } else {
        std::string first, second;
        if (!typedPassword("New password: ", first) || !typedPassword("Re-enter new password: ", second))
            first.clear();  // abandoned: no new password
        else if (first != second)
            out("\nPasswords do not match.");
        else
            fresh = first;
    }
    if (fresh.empty()) {
        out("\n\aError changing password.\n");
        return -1;
    }
    unsigned char key[16];
    std::memcpy(key, settings::get().sharedKey, sizeof key);
    std::string buffer = fresh.substr(0, kPasswordLength);
    const bool ok = hdev->changePassword(&buffer[0], key);
    std::memset(key, 0, sizeof key);
    std::memset(&buffer[0], 0, buffer.size());
    out(ok ? "\nPassword changed successfully.\n" : "\n\aError changing password.\n");
    return ok ? 0 : -1;
}

int reboot_command() {
    if (!standardChecks()) return -1;
    // An unacknowledged reboot is a failure for the caller, whose exit
    // status would otherwise claim it was done.
    const bool done = hdev->reset();
    out(done ? "\nReceiver reboot is complete.\n" : "\nReceiver is not responding.\n");
    return done ? 0 : -1;
}

int save_command(const char* fileName) {
    if (!standardChecks()) return -1;
    std::string detail;
    if (!settingsAllRead()) detail = "not every setting could be read: a table of the receiver did not answer";
    if (fileName == nullptr || !detail.empty() || saveConfigToXML(*hdev, fileName, &detail) != 0) {
        // A file that could not be written is reported, not announced as saved.
        out("\nError saving configuration.\n");
        if (!detail.empty()) std::fprintf(stderr, "%s\n", printable(detail).c_str());
        return -1;
    }
    out("\nConfiguration saved to %s.\n", fileName);
    return 0;
}

int load_command(const char* fileName) {
    if (!standardChecks()) return -1;
    std::string detail;
    int result = fileName == nullptr ? CONFIG_UNREADABLE : loadConfigFromXML(*hdev, fileName, true, &detail);
    if (result != 0) {
        out("\nError loading configuration from file.\n");
        // The reason is ours, not part of the message: standard error.
        if (!detail.empty()) std::fprintf(stderr, "%s\n", printable(detail).c_str());
        return -1;
    }
    // Loading never changes the receiver's own address, mask or gateway.
    for (ReceiverParameter p : {RECEIVER_IP, SUBNET_MASK, DEFAULT_GATEWAY_IP})
        hdev->setParameter(p, hdev->getParameter(p, CURRENT_SET)->asString());
    const bool applied = hdev->apply(ALL_PARAMETERS);
    refreshStatus();
    if (!applied) {
        // The values stay pending, but nothing claims they were loaded; what
        // the receiver did not take is named on standard error.
        out("\nError applying the loaded configuration.\n");
        std::string pending;
        for (int p = 0; p < MAX_RECEIVER_PARAM; ++p)
            if (hdev->isModified(static_cast<ReceiverParameter>(p)))
                pending += std::string(pending.empty() ? "" : ", ") + parameterName(p);
        std::fprintf(stderr, "The receiver did not acknowledge: %s\n", pending.c_str());
        return -1;
    }
    out("\nConfiguration loaded.\n");
    return 0;
}

int xmlStatus_command() {
    if (!standardChecks()) return -1;
    std::fflush(stdout);
    return statusToXML(*hdev, stdout);
}

int setCipher_command(const char* keyFile) {
    if (!standardChecks() || !modelHas(CIPHER_SABER_KEY_FILE)) return -1;
    if (!readable(keyFile)) {
        out("\nInvalid key file provided for Cipher Saber encryption.\n");
        return -1;
    }
    const bool ok = writeValues({{CIPHER_SABER_KEY_FILE, keyFile}});
    out(ok ? "\nCipher Saber encrpytion key changed successfully.\n" : "\n\aError changing Cipher Saber encryption key.\n");
    return ok ? 0 : -1;
}

int setCipherIterations_command(int iterations) {
    if (!standardChecks() || !modelHas(CIPHER_SABER_ITERATIONS)) return -1;
    if (!rules::cipherIterations(iterations)) {
        out("\nInvalid Cipher Saber iteration count specified.  Must be between 1 and 5.\n");
        return -1;
    }
    const bool ok = writeValues({{CIPHER_SABER_ITERATIONS, std::to_string(iterations)}});
    out(ok ? "\nCipher Saber iteration count changed successfully.\n" : "\n\aError changing Cipher Saber iteration count.\n");
    return ok ? 0 : -1;
}

int showcipher_command() {
    if (!standardChecks() || !modelHas(CIPHER_SABER_ITERATIONS)) return -1;
    out("\nCipher Saber iteration count is %d.\n", hdev->getParameter(CIPHER_SABER_ITERATIONS, CURRENT_SET)->asShort());
    return 0;
}

int updateFirmware_command(const char* codeFile) {
    if (!standardChecks() || !modelHas(NETWORK_CODE_DOWNLOAD)) return -1;
    // The image is read and checked whole before the receiver is asked to
    // enter its loader, so a bad file never leaves it waiting there.
    std::vector<uint8_t> image;
    std::string why;
    switch (firmware::readImage(codeFile, image, why)) {
    case firmware::ImageCheck::Ok:
        break;
    case firmware::ImageCheck::TooLarge:
    case firmware::ImageCheck::ReadFailed:
        out("Error reading file: %s\n", codeFile);
        std::fprintf(stderr, "%s\n", printable(why).c_str());
        return -1;
    default:
        out("\nInvalid code file provided for firmware update.\n");
        std::fprintf(stderr, "%s\n", printable(why).c_str());
        return -1;
    }
    const std::string ip = hdev->getParameter(RECEIVER_IP, CURRENT_SET)->asString();
    // Progress (blocks sent of the total) goes to standard error when that
    // is a terminal, on one line that ends before the next message.
    const bool progress = isatty(STDERR_FILENO) != 0;
    bool progressShown = false;
    int blocks = 0;
    auto endProgress = [&] {
        if (progressShown) std::fputs("\n", stderr);
        progressShown = false;
    };
    const firmware::Result result = DownLoad(image, ip.c_str(), [&](firmware::Event event, int value) {
        if (event != firmware::Event::BlockAccepted) endProgress();
        switch (event) {
        case firmware::Event::SocketFailed:
            out("%s\n", firmware::stepText(event, value, ip).c_str());
            std::fprintf(stderr, "%s\n", printable(firmware::portProblem(value)).c_str());
            break;
        case firmware::Event::CannotConnect:
        case firmware::Event::NoApplication:
            out("%s\n", firmware::stepText(event, value, ip).c_str());
            break;
        case firmware::Event::Loading:
            blocks = value;
            out("\nLoading: %s\n", codeFile);
            break;
        case firmware::Event::BlockAccepted:
            if (progress) {
                std::fprintf(stderr, "\r%d of %d blocks sent", value, blocks);
                std::fflush(stderr);
                progressShown = true;
            }
            break;
        case firmware::Event::Timeout:
            out("\n%s\n", firmware::stepText(event, value, ip).c_str());
            break;
        case firmware::Event::Complete:
            out("Download complete.  Please wait...\n");
            break;
        case firmware::Event::Failed:
        case firmware::Event::UnknownReply:
            out(" \n%s\n", firmware::stepText(event, value, ip).c_str());
            break;
        case firmware::Event::Starting:
            out("Starting new firmware ...\n");
            break;
        case firmware::Event::Unconfirmed:
            reason("%s", firmware::stepText(event, value, ip).c_str());
            break;
        }
    });
    endProgress();
    // Nothing was sent: the receiver is as it was.
    if (result == firmware::Result::NotStarted) return -1;
    for (int attempt = 0; attempt < 6 && !hdev->getStatus(); ++attempt) {
    }
    hdev->updateStatus();
    showdevice_command();
    return result == firmware::Result::Loaded ? FIRMWARE_LOADED : FIRMWARE_NOT_LOADED;
}
