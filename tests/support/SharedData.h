// Access to the externally produced test data beside the repository.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string sharedDataPath(const std::string& relative) {
    return std::string(TALON_SHARED_DATA) + "/" + relative;
}

// The file's text, or "" when it is not there.
inline std::string readSharedData(const std::string& relative) {
    std::ifstream in(sharedDataPath(relative), std::ios::binary);
    if (!in) return std::string();
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
