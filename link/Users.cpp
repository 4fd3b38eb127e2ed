#include "link/Users.h"

#include <pwd.h>

#include <fstream>
#include <string>

namespace users {

namespace {

// The name /etc/passwd gives `uid` ("" when it lists none).
std::string fromPasswdFile(uid_t uid) {
    std::ifstream file("/etc/passwd");
    std::string line;
    const std::string wanted = std::to_string(uid);
    // "name:password:uid:gid:gecos:home:shell", at most a few thousand lines read
    for (int lines = 0; lines < 100000 && std::getline(file, line); ++lines) {
        const size_t first = line.find(':');
        if (first == std::string::npos || first == 0) continue;
        const size_t second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const size_t third = line.find(':', second + 1);
        if (third == std::string::npos) continue;
        if (line.compare(second + 1, third - second - 1, wanted) == 0) return line.substr(0, first);
    }
    return std::string();
}

}  // namespace

std::string name(uid_t uid) {
    std::string found = fromPasswdFile(uid);
#ifndef TALON_STATIC_PROGRAM
    // Users of a directory service are known only to the name service.
    if (found.empty()) {
        passwd entry {};
        passwd* result = nullptr;
        char buffer[1024];
        if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr) found = result->pw_name;
    }
#endif
    return found.empty() ? std::to_string(uid) : found;
}

}  // namespace users
