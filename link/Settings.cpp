#include "link/Settings.h"

#include <sys/prctl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "link/Bytes.h"

namespace settings {
namespace {

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A name or path from the file or the environment, fit to print: control and
// non-ASCII bytes escaped as \xNN, and cut after `kMax` characters.
std::string printable(const std::string& raw, size_t kMax = 40) {
    std::string text;
    for (size_t i = 0; i < raw.size() && i < kMax; ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    // The limit counts input bytes, not output: an escaped byte takes four characters, so 40 bytes
    // can give 160 plus the dots.
    if (raw.size() > kMax) text += "...";
    return text;
}

bool isHexPair(const std::string& s, size_t at) {
    return std::isxdigit(static_cast<unsigned char>(s[at])) && std::isxdigit(static_cast<unsigned char>(s[at + 1]));
}

bool setMacPrefix(const std::string& v, Values& out) {
    // The length is tested first, so the fixed positions that follow are inside the string.
    // "02-7A-10" passes and is stored in lower case.
    if (v.size() != 8 || v[2] != '-' || v[5] != '-' || !isHexPair(v, 0) || !isHexPair(v, 3) || !isHexPair(v, 6))
        return false;
    out.macPrefix = lower(v);
    return true;
}

bool setSharedKey(const std::string& v, Values& out) { return bytes::fromHex(v, out.sharedKey, 16); }

bool setWord(const std::string& v, uint8_t* four) { return bytes::fromHex(v, four, 4); }

bool setAddend(const std::string& v, Values& out) {
    uint8_t four[4];
    if (!setWord(v, four)) return false;
    out.fixedKeyAddend = bytes::get32(four);
    return true;
}

bool setResetCode(const std::string& v, Values& out) { return setWord(v, out.resetCode); }
bool setFactoryResetCode(const std::string& v, Values& out) { return setWord(v, out.factoryResetCode); }

bool setLoaderToken(const std::string& v, Values& out) {
    if (v.size() != 9) return false;
    for (char c : v)
        if (!std::isgraph(static_cast<unsigned char>(c))) return false;
    out.loaderToken = v;
    return true;
}

// Ties a name in the file to the function that checks and stores its value. A new setting needs a
// setter and a row in the table below.
struct Setting {
    const char* name;
    bool (*set)(const std::string&, Values&);
};

const Setting kSettings[] = {
    {"mac_prefix", setMacPrefix},           {"shared_key", setSharedKey},
    {"fixed_key_addend", setAddend},        {"reset_code", setResetCode},
    {"factory_reset_code", setFactoryResetCode}, {"loader_token", setLoaderToken},
};

Values& current() {
    static Values values = defaults();
    return values;
}

bool& loaded() {
    static bool flag = false;
    return flag;
}

// Reads the settings file: a regular file of at most kMaxFileSize bytes, so
// that a device, a FIFO or a huge file cannot block or exhaust the program.
bool readSettingsFile(const char* path, std::string& text, std::string& error) {
    constexpr off_t kMaxFileSize = 64 * 1024;
    const std::string origin = "settings file " + printable(path, 200);
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the type test can
    // refuse it. That test uses the descriptor, not the path, so it concerns the very file that is
    // read.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = origin + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = origin + ": not a regular file";
        return false;
    }
    if (info.st_size > kMaxFileSize) {
        ::close(fd);
        error = origin + ": larger than 64 KiB";
        return false;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved because close may change errno before the message is made.
            int readError = errno;
            ::close(fd);
            error = origin + ": cannot be read (" + std::strerror(readError) + ")";
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // The size is tested again while reading, since the file may have grown after fstat.
        // Exactly 65536 bytes are still accepted.
        if (text.size() > static_cast<size_t>(kMaxFileSize)) {
            ::close(fd);
            error = origin + ": larger than 64 KiB";
            return false;
        }
    }
    ::close(fd);
    return true;
}

}  // namespace

Values defaults() {
    // The defaults go through the same setters as values from a file, so they must have the same
    // form. The setters' results are not looked at here, and the braces zero the numeric fields
    // beforehand.
    Values v{};
    setMacPrefix("02-7a-10", v);
    setSharedKey("3a915c07e248b61d70cf23945ba80e66", v);
    setAddend("6a09e667", v);
    setResetCode("52535421", v);
    setFactoryResetCode("46525354", v);
    setLoaderToken("TLNLOADER", v);
    return v;
}

// Lines take effect as they are read: after an error, `values` keeps what the earlier lines set.
// load therefore passes a local copy. If a name occurs twice, the later line wins.
bool parse(const std::string& text, const std::string& origin, Values& values, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The comment is cut before the line is split, so a value cannot contain "#". It may
        // contain "=", because the split is at the first one.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = "settings file " + origin + ", line " + std::to_string(number) + ": expected 'name = value'";
            return false;
        }
        std::string name = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        const Setting* setting = nullptr;
        for (const Setting& s : kSettings)
            if (name == s.name) setting = &s;
        if (setting == nullptr) {
            // An unknown name is arbitrary file content and is escaped; the malformed-value
            // message below can print the name as it is, since it matched the table.
            error = "settings file " + origin + ", line " + std::to_string(number) + ": unknown setting '" + printable(name) + "'";
            return false;
        }
        if (!setting->set(value, values)) {
            error = "settings file " + origin + ", line " + std::to_string(number) + ": malformed value for '" +
                    name + "'";
            return false;
        }
    }
    return true;
}

bool load(std::string& error) {
    Values values = defaults();
    const char* path = std::getenv("TALON_SETTINGS");
    // An empty variable counts as not set.
    if (path != nullptr && *path != '\0') {
        std::string text;
        if (!readSettingsFile(path, text, error)) return false;
        if (!parse(text, printable(path, 200), values, error)) return false;
    }
    // Reached only on success, so a failed reload leaves the earlier values in force.
    current() = values;
    loaded() = true;
    return true;
}

void loadOrExit(const char* program) {
    std::string error;
    if (!load(error)) {
        std::fprintf(stderr, "%s: %s\n", program ? program : "talon", error.c_str());
        std::exit(1);
    }
}

// The reference leads to the single static object, so a later load changes what its holders see.
const Values& get() {
    if (!loaded()) loadOrExit(nullptr);
    return current();
}

void keepSecretsInProcess() {
#if !defined(__SANITIZE_ADDRESS__)
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace settings
