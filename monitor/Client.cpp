/*
 * Fetches one URL with libcurl and reports either an HTTP answer or the reason why none came.
 * fetch uses a new handle for each call, reads the credentials before anything is sent, and has
 * collect gather the body up to a limit. An error status such as 404 is still an answer, so
 * callers must look at status as well as answered.
 */
#include "monitor/Client.h"

#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <mutex>

namespace monitor {

namespace {

constexpr size_t kMaxBody = 4u << 20;

// libcurl calls this for each piece of the body. A return other than n makes the transfer fail, so
// an oversized body ends as an error in fetch and not as a cut text.
size_t collect(char* data, size_t size, size_t count, void* target) {
    std::string& body = *static_cast<std::string*>(target);
    const size_t n = size * count;
    if (body.size() + n > kMaxBody) return 0;  // ends the transfer
    body.append(data, n);
    return n;
}

}  // namespace

std::string urlEscaped(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte above 127 gives a table index of 8 to 15 and not a negative one:
    // 0xC3 becomes "%C3", a space "%20".
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

FetchResult fetch(const std::string& url, const FetchOptions& options) {
    static std::once_flag once;
    // The global set-up must run once before handles are used, also when several threads make
    // their first fetch together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    FetchResult result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.error = "cannot make an HTTP client";
        return result;
    }
    std::string credentials;
    if (!options.credentialsFile.empty()) {
        std::ifstream in(options.credentialsFile);
        // Stops before any request goes out without the credentials the caller asked for.
        if (!in || !std::getline(in, credentials) || credentials.find(':') == std::string::npos) {
            curl_easy_cleanup(curl);
            result.error = "cannot read user:password from " + options.credentialsFile;
            return result;
        }
        // A file with CR LF line ends would otherwise add the CR to the password.
        if (!credentials.empty() && credentials.back() == '\r') credentials.pop_back();
    }
    // 2.0 s gives 2000 ms. A time under 1 ms is cut to 0, which libcurl takes as no limit for the
    // transfer.
    const long timeoutMs = static_cast<long>(options.timeoutSeconds * 1000);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which does not suit a program with
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    if (!credentials.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str());
    }
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        result.answered = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    } else {
        result.error = curl_easy_strerror(code);
        // A transfer that broke off may have left part of a body behind.
        result.body.clear();
    }
    // The credentials do not stay in memory longer than needed.
    for (char& c : credentials) c = '\0';
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace monitor
