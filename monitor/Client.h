// Asking a running talon-monitor over HTTP (or HTTPS): what --check does
// before it listens on the status ports itself.
#pragma once

#include <string>

namespace monitor {

struct FetchOptions {
    double timeoutSeconds = 2.0;
    std::string caFile;           // for https:// URLs: the CA that signed the monitor's certificate
    std::string credentialsFile;  // "user:password" on its first line, for basic authentication
};

struct FetchResult {
    bool answered = false;  // an HTTP answer came (of any status)
    long status = 0;
    std::string body;
    std::string error;      // why none came
};

FetchResult fetch(const std::string& url, const FetchOptions& options = {});

// `text` with every byte that is not unreserved in a URL escaped as %XX.
std::string urlEscaped(const std::string& text);

}  // namespace monitor
