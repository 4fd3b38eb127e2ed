#include "link/Settings.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

bool isHexPair(const std::string& s, size_t at) {
    return std::isxdigit(static_cast<unsigned char>(s[at])) && std::isxdigit(static_cast<unsigned char>(s[at + 1]));
}

bool setMacPrefix(const std::string& v, Values& out) {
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

}  // namespace

Values defaults() {
    Values v{};
    setMacPrefix("02-7a-10", v);
    setSharedKey("3a915c07e248b61d70cf23945ba80e66", v);
    setAddend("6a09e667", v);
    setResetCode("52535421", v);
    setFactoryResetCode("46525354", v);
    setLoaderToken("TLNLOADER", v);
    return v;
}

bool parse(const std::string& text, const std::string& origin, Values& values, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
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
            error = "settings file " + origin + ", line " + std::to_string(number) + ": unknown setting '" + name + "'";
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
    if (path != nullptr && *path != '\0') {
        std::FILE* file = std::fopen(path, "rb");
        if (file == nullptr) {
            error = std::string("settings file ") + path + ": cannot be read (" + std::strerror(errno) + ")";
            return false;
        }
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        int readError = std::ferror(file) ? errno : 0;
        std::fclose(file);
        if (readError != 0) {
            error = std::string("settings file ") + path + ": cannot be read (" + std::strerror(readError) + ")";
            return false;
        }
        if (!parse(text, path, values, error)) return false;
    }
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

const Values& get() {
    if (!loaded()) loadOrExit(nullptr);
    return current();
}

}  // namespace settings
