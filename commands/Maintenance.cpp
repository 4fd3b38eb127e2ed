#include "commands/Maintenance.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "commands/Reports.h"
#include "commands/Session.h"
#include "documents/ConfigFile.h"
#include "documents/XmlDocuments.h"
#include "link/Firmware.h"
#include "link/Settings.h"

namespace {

constexpr size_t kPasswordLength = 8;

// A typed password without echo, cut to its first 8 characters; the
// library's buffer is wiped once copied.
std::string readPassword(const char* prompt) {
    char* typed = getpass(prompt);
    if (typed == nullptr) return std::string();
    std::string word = std::string(typed).substr(0, kPasswordLength);
    std::memset(typed, 0, std::strlen(typed));
    return word;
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
        std::string first = readPassword("New password: ");
        std::string second = readPassword("Re-enter new password: ");
        if (first != second)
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
    out(hdev->reset() ? "\nReceiver reboot is complete.\n" : "\nReceiver is not responding.\n");
    return 0;
}

int save_command(const char* fileName) {
    if (!standardChecks()) return -1;
    if (fileName == nullptr || saveConfigToXML(*hdev, fileName) != 0) {
        // A file that could not be written is reported, not announced as saved.
        out("\nError saving configuration.\n");
        return -1;
    }
    out("\nConfiguration saved to %s.\n", fileName);
    return 0;
}

int load_command(const char* fileName) {
    if (!standardChecks()) return -1;
    std::string detail;
    int result = fileName == nullptr ? 2 : loadConfigFromXML(*hdev, fileName, true, &detail);
    if (result != 0) {
        out("\nError loading configuration from file.\n");
        if (!detail.empty()) out("%s\n", detail.c_str());
        return -1;
    }
    // Loading never changes the receiver's own address, mask or gateway.
    for (ReceiverParameter p : {RECEIVER_IP, SUBNET_MASK, DEFAULT_GATEWAY_IP})
        hdev->setParameter(p, hdev->getParameter(p, CURRENT_SET)->asString());
    const bool applied = hdev->apply(ALL_PARAMETERS);
    refreshStatus();
    if (!applied) {
        // The values stay pending, but nothing claims they were loaded.
        out("\nError applying the loaded configuration.\n");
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
    if (iterations < 1 || iterations > 5) {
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
    if (!readable(codeFile)) {
        out("\nInvalid code file provided for firmware update.\n");
        return -1;
    }
    DownLoad(codeFile, hdev->getParameter(RECEIVER_IP, CURRENT_SET)->asString().c_str());
    for (int attempt = 0; attempt < 6 && !hdev->getStatus(); ++attempt) {
    }
    hdev->updateStatus();
    showdevice_command();
    return -2;
}
