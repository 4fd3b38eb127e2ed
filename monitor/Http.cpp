#include "monitor/Http.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "link/Bytes.h"
#include "link/Sha1.h"

namespace monitor {

namespace {

constexpr const char* kRealm = "talon-monitor";
constexpr size_t kAuthCache = 64;
constexpr unsigned kCheckers = 2;          // threads that check passwords
constexpr size_t kMaxQueuedChecks = 64;    // beyond it a check is answered 503
constexpr unsigned kFirstRequestSeconds = 3;  // a TLS connection's time for its handshake and first request

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// After three failures in a row, an address waits this long before its next
// password is checked at all (doubling to 30 s); earlier tries are refused
// at no cost.
long long failureDelayMs(unsigned failures) {
    if (failures < 3) return 0;
    return std::min<long long>(30000, 250LL << std::min(failures - 3, 10u));
}

std::string addressKey(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address == nullptr) return text;
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

std::string lowerCase(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for a negative char, which a byte
    // above 127 can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The comma-separated tokens of a header value, trimmed and in lower case,
// each without its parameters (";q=...").
std::vector<std::string> tokens(const char* value) {
    std::vector<std::string> out;
    if (value == nullptr) return out;
    std::string item;
    // The terminating null is handled like a comma, so the last item is stored before the loop
    // ends. Blank items are dropped: "Keep-Alive, , Close" gives "keep-alive" and "close".
    for (const char* p = value;; ++p) {
        if (*p == ',' || *p == '\0') {
            const size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
            if (a != std::string::npos) out.push_back(lowerCase(item.substr(a, b - a + 1)));
            item.clear();
            if (*p == '\0') break;
        } else {
            item += *p;
        }
    }
    return out;
}

bool sameText(const std::string& a, const std::string& b) {
    // Compared in full whatever differs, so that the time says nothing.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    // Differing bits are gathered with OR instead of returning at the first difference. Where b is
    // shorter, zero stands in for its missing characters, so the index stays within b; the size
    // difference has already set diff.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

}  // namespace

std::string targetPath(const std::string& target) {
    std::string rest;
    if (!target.empty() && target[0] == '/') {
        rest = target;
    } else {
        const std::string lower = lowerCase(target.substr(0, 8));
        size_t from = lower.compare(0, 7, "http://") == 0 ? 7 : lower.compare(0, 8, "https://") == 0 ? 8 : 0;
        if (from == 0) return std::string();
        const size_t slash = target.find_first_of("/?#", from);
        rest = slash == std::string::npos || target[slash] != '/' ? "/" + (slash == std::string::npos ? "" : target.substr(slash))
                                                                : target.substr(slash);
    }
    const size_t end = rest.find_first_of("?#");
    return end == std::string::npos ? rest : rest.substr(0, end);
}

bool acceptsGzip(const std::string& acceptEncoding) {
    std::string item;
    // The index runs one past the end so that the last item is examined without needing a comma
    // after it.
    for (size_t i = 0; i <= acceptEncoding.size(); ++i) {
        if (i < acceptEncoding.size() && acceptEncoding[i] != ',') {
            item += acceptEncoding[i];
            continue;
        }
        // When there is no semicolon, find gives npos and substr takes the whole item.
        std::string name = item.substr(0, item.find(';'));
        const size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
        name = a == std::string::npos ? std::string() : lowerCase(name.substr(a, b - a + 1));
        if (name == "gzip" || name == "x-gzip") {
            // "gzip;q=0" refuses it.
            const size_t q = item.find("q=");
            if (q == std::string::npos) return true;
            const std::string weight = item.substr(q + 2);
            // A weight made only of zeros, dots and blanks counts as zero: "0.000" refuses gzip,
            // while "0.5" contains a 5 and accepts it. The first gzip item decides; later ones are
            // not looked at.
            return !(weight.find_first_not_of("0. \t") == std::string::npos);
        }
        item.clear();
    }
    return false;
}

// Hashes the password again with the salt and cost held in the stored hash, then compares the two
// results. This is slow by design, so authorised() calls it only when its cache has no match.
bool passwordMatches(const std::string& password, const std::string& bcryptHash) {
    // Only hashes starting with "$2", the bcrypt family, go on to crypt; another scheme the
    // library might support is refused here.
    if (bcryptHash.size() < 7 || bcryptHash[0] != '$' || bcryptHash[1] != '2') return false;
    // crypt_data is a large structure, so it is kept on the heap rather than on the polling
    // thread's stack.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    // crypt_rn: libxcrypt's form, which reports failure as null (and which
    // the address sanitizer leaves alone, unlike crypt_r).
    const char* made = ::crypt_rn(password.c_str(), bcryptHash.c_str(), data.get(), sizeof(crypt_data));
    // Besides null, libxcrypt can report failure with a string starting with an asterisk, which is
    // never a valid hash.
    if (made == nullptr || made[0] == '*') return false;
    return sameText(made, bcryptHash);
}

// An empty result means failure: even empty text compresses to a gzip header and trailer, so
// success is never empty.
std::string gzipped(const std::string& text) {
    z_stream z{};
    // 15 selects the largest window, and adding 16 makes zlib write a gzip wrapper instead of its
    // own format.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete;
    // the string is cut to the bytes really written afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return result == Z_STREAM_END ? out : std::string();
}

HttpResponse textResponse(int status, std::string contentType, std::string text) {
    HttpResponse r;
    r.status = status;
    r.contentType = std::move(contentType);
    r.body = std::make_shared<const std::string>(std::move(text));
    return r;
}

struct HttpServer::Impl {
    Limits limits;
    Security security;
    std::vector<std::pair<uint32_t, uint32_t>> allowed;
    std::map<std::string, std::function<HttpResponse(const HttpRequest&)>> routes;
    MHD_Daemon* daemon = nullptr;
    int listenFd = -1;
    uint16_t port = 0;

    // --- Passwords, checked off the polling thread ------------------------
    // A request whose credentials are not known good is suspended while one
    // of a few threads runs bcrypt, so that the thread serving every other
    // client never waits for it. An unknown user costs what a known one does
    // (a check against a dummy hash); each client address has one check at
    // a time and, after failures, a growing pause in which its tries are
    // refused without a check.
    struct Request {
        int auth = 0;  // 0 not yet checked, 1 granted, -1 refused, 2 being checked
        std::string address;
    };
    struct Check {
        MHD_Connection* connection;
        Request* request;
        std::string id, password, hash;
    };
    struct Failures {
        unsigned count = 0;
        long long last = 0;
        bool checking = false;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Check> checks;
    std::vector<std::thread> checkers;
    bool stopping = false;
    std::map<std::string, Failures> failures;
    // Credentials that passed, by their digest, newest last: bcrypt is
    // slow on purpose, and a scraper sends the same ones every time.
    std::list<std::string> granted;
    std::string dummyHash;  // of the same cost as the users' hashes

    // --- Connections, for the reserve kept for other clients -------------
    std::map<std::string, unsigned> perAddress;
    unsigned connections = 0;

    void check() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !checks.empty(); });
            if (checks.empty()) return;
            Check c = std::move(checks.front());
            checks.pop_front();
            lock.unlock();
            // Only a known user (with an id to cache) can pass; an unknown one
            // was checked against the dummy hash for its time alone.
            const bool ok = passwordMatches(c.password, c.hash) && !c.id.empty();
            std::fill(c.password.begin(), c.password.end(), '\0');
            lock.lock();
            Failures& f = failures[c.request->address];
            f.checking = false;
            if (ok) {
                f.count = 0;
                granted.push_back(c.id);
                if (granted.size() > kAuthCache) granted.pop_front();
            } else {
                ++f.count;
                f.last = nowMs();
            }
            c.request->auth = ok ? 1 : -1;
            MHD_resume_connection(c.connection);
        }
    }

    void startCheckers() {
        if (security.users.empty() || !checkers.empty()) return;
        // The dummy hash has the cost of the first user's ("$2b$12$...").
        const std::string& any = security.users.begin()->second;
        const unsigned long cost = any.size() > 6 ? std::strtoul(any.substr(4, 2).c_str(), nullptr, 10) : 10;
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        auto data = std::make_unique<crypt_data>();
        std::memset(data.get(), 0, sizeof(crypt_data));
        if (::crypt_gensalt_rn(any.compare(0, 4, "$2y$") == 0 ? "$2b$" : any.substr(0, 4).c_str(), cost, nullptr, 0,
                               salt, sizeof salt) != nullptr)
            if (const char* made = ::crypt_rn("talon-monitor unknown user", salt, data.get(), sizeof(crypt_data)))
                if (made[0] != '*') dummyHash = made;
        for (unsigned i = 0; i < kCheckers; ++i) checkers.emplace_back([this] { check(); });
    }

    void stopCheckers() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            // What waits is refused, so that every suspended connection resumes.
            for (Check& c : checks) {
                c.request->auth = -1;
                MHD_resume_connection(c.connection);
            }
            checks.clear();
        }
        wake.notify_all();
        for (std::thread& t : checkers) t.join();
        checkers.clear();
    }

    static void onConnection(void* cls, MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode toe) {
        Impl& self = *static_cast<Impl*>(cls);
        if (toe == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            auto* key = new std::string(addressKey(info != nullptr ? info->client_addr : nullptr));
            *socketContext = key;
            ++self.perAddress[*key];
            ++self.connections;
            // A TLS handshake has a short time of its own (until the first
            // request's head): a stalled one does not hold its place long.
            if (!self.security.certificate.empty())
                MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, kFirstRequestSeconds);
        } else if (toe == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext != nullptr) {
            auto* key = static_cast<std::string*>(*socketContext);
            auto it = self.perAddress.find(*key);
            if (it != self.perAddress.end() && --it->second == 0) self.perAddress.erase(it);
            if (self.connections > 0) --self.connections;
            delete key;
            *socketContext = nullptr;
        }
    }

    static void onCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        delete static_cast<Request*>(*state);
        *state = nullptr;
    }

    static MHD_Result acceptPolicy(void* cls, const sockaddr* address, socklen_t length) {
        const Impl& self = *static_cast<const Impl*>(cls);
        // The table keeps room for others: once half of it is taken, the
        // fewer places are left, the fewer connections one address may add.
        const unsigned max = std::max(2u, self.limits.maxConnections);
        const unsigned left = max > self.connections ? max - self.connections : 0;
        const unsigned share =
            left >= max / 2 ? self.limits.perAddress : std::max(1u, self.limits.perAddress * left / (max / 2));
        if (share < self.limits.perAddress) {
            auto held = self.perAddress.find(addressKey(address));
            if (held != self.perAddress.end() && held->second >= share) return MHD_NO;
        }
        if (self.allowed.empty()) return MHD_YES;
        uint32_t client = 0;
        if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
            client = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
            const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
            if (!IN6_IS_ADDR_V4MAPPED(&a)) return MHD_NO;
            client = bytes::get32(a.s6_addr + 12);
        } else {
            return MHD_NO;
        }
        for (const auto& [network, mask] : self.allowed)
            if ((client & mask) == network) return MHD_YES;
        return MHD_NO;
    }

    // Run by the library when it has finished with a response; drops that response's share of the
    // body.
    static void release(void* holder) { delete static_cast<std::shared_ptr<const std::string>*>(holder); }

    static MHD_Result queue(MHD_Connection* c, const HttpResponse& r, bool close, bool authFailed = false) {
        const std::shared_ptr<const std::string> body = r.body ? r.body : std::make_shared<const std::string>();
        // The response points straight into the shared text without copying it. This heap-held
        // shared_ptr keeps the text alive until release() runs, even if the route has moved on to
        // a newer document meanwhile.
        auto* holder = new std::shared_ptr<const std::string>(body);
        MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
            body->size(), const_cast<char*>(body->data()), release, holder);
        if (response == nullptr) {
            // Without a response nothing will ever call release(), so the holder is freed here.
            delete holder;
            return MHD_NO;
        }
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
        if (r.gzipped) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
        // Handlers may choose a compressed body from request.gzip, so caches must keep the
        // variants apart.
        MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
        if (r.status == 405) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        // The authentication failure call adds the challenge and sets status 401 itself; r.status
        // is not used on that path.
        const MHD_Result queued = authFailed ? MHD_queue_basic_auth_fail_response(c, kRealm, response)
                                             : MHD_queue_response(c, static_cast<unsigned>(r.status), response);
        // Gives up only this function's reference; a queued response is kept by the connection
        // until it is sent.
        MHD_destroy_response(response);
        return queued;
    }

    // Plain HTTP has no TLS session and yields false, so requiring a client certificate without
    // TLS answers 403 on every known route.
    bool clientCertificateVerified(MHD_Connection* c) const {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        if (info == nullptr || info->tls_session == nullptr) return false;
        auto session = static_cast<gnutls_session_t>(info->tls_session);
        unsigned int count = 0;
        if (gnutls_certificate_get_peers(session, &count) == nullptr || count == 0) return false;
        unsigned int status = 0;
        // Two results count: the return value says whether the verification could be carried out,
        // and status holds the reasons for distrust, zero meaning none.
        return gnutls_certificate_verify_peers2(session, &status) == GNUTLS_E_SUCCESS && status == 0;
    }

    // Whether the request's credentials are good: 1 yes, -1 no, 2 being
    // checked (the connection is suspended until they are), 3 another check
    // of its address is under way (429), 0 too many checks waiting (503).
    int authorise(MHD_Connection* c, Request& r) {
        if (r.auth == 1 || r.auth == -1) return r.auth;
        char* password = nullptr;
        char* user = MHD_basic_auth_get_username_password(c, &password);
        int outcome = -1;
        if (user != nullptr && password != nullptr) {
            auto known = security.users.find(user);
            const std::string& hash = known != security.users.end() ? known->second : dummyHash;
            const std::string key = std::string(user) + '\0' + password + '\0' + hash;
            unsigned char digest[20];
            SHA1(digest, reinterpret_cast<const unsigned char*>(key.data()), static_cast<unsigned>(key.size()));
            const std::string id(reinterpret_cast<const char*>(digest), sizeof digest);
            std::lock_guard<std::mutex> lock(mutex);
            bool cached = false;
            for (const std::string& g : granted) cached = cached || sameText(g, id);
            Failures& f = failures[r.address];
            if (cached && known != security.users.end()) {
                outcome = 1;
            } else if (f.checking) {
                outcome = 3;  // one check at a time per address
            } else if ((f.count >= 3 && nowMs() < f.last + failureDelayMs(f.count)) || hash.empty()) {
                outcome = -1;  // none while it pauses after failures
            } else if (checks.size() >= kMaxQueuedChecks) {
                outcome = 0;
            } else {
                f.checking = true;
                r.auth = 2;
                // A known user with the wrong password and an unknown one
                // cost the same; only a known one can pass.
                checks.push_back({c, &r, known != security.users.end() ? id : std::string(), password,
                                  hash});
                MHD_suspend_connection(c);
                wake.notify_one();
                outcome = 2;
            }
        }
        if (password != nullptr) {
            std::memset(password, 0, std::strlen(password));
            MHD_free(password);
        }
        if (user != nullptr) MHD_free(user);
        if (outcome == 1 || outcome == -1) r.auth = outcome;
        return outcome;
    }

    static MHD_Result collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto& args = *static_cast<std::map<std::string, std::string>*>(cls);
        // Keeps at most 64 arguments and ignores the rest. emplace leaves an existing key alone,
        // so "a=1&a=2" gives "1", and an argument without a value is stored as empty text.
        if (key != nullptr && args.size() < 64) args.emplace(key, value != nullptr ? value : "");
        return MHD_YES;
    }

    static MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                                const char*, size_t* uploadSize, void** state) {
        Impl& self = *static_cast<Impl*>(cls);
        bool close = false;
        for (const std::string& t : tokens(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Connection")))
            close = close || t == "close";
        if (*state == nullptr) {
            // The head has arrived. None of the pages takes a body: one is
            // refused now, before a byte of it is read (the connection then
            // closes). Anything else is answered once the request is whole,
            // so that the connection can be kept.
            auto* request = new Request;
            const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            request->address = addressKey(info != nullptr ? info->client_addr : nullptr);
            *state = request;
            MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, self.limits.idleSeconds);
            const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            const bool body = (length != nullptr && std::strcmp(length, "0") != 0) ||
                              MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
            if (!body) return MHD_YES;
            const std::string verb = method != nullptr ? method : "";
            const bool known = self.routes.count(targetPath(url != nullptr ? url : "")) != 0;
            if (known && verb != "GET" && verb != "HEAD")
                return queue(c, textResponse(405, "text/plain; charset=utf-8", "405 Method Not Allowed\n"), true);
            return queue(c, textResponse(413, "text/plain; charset=utf-8", "413 Content Too Large\n"), true);
        }
        if (*uploadSize != 0) return MHD_NO;  // a body after all: not taken
        HttpRequest request;
        request.path = targetPath(url != nullptr ? url : "");
        const auto route = self.routes.find(request.path);
        const std::string verb = method != nullptr ? method : "";
        if (route == self.routes.end())
            return queue(c, textResponse(404, "text/plain; charset=utf-8", "404 Not Found\n"), close);
        if (verb != "GET" && verb != "HEAD")
            return queue(c, textResponse(405, "text/plain; charset=utf-8", "405 Method Not Allowed\n"), close);
        if (self.security.requireClientCertificate && !self.clientCertificateVerified(c))
            return queue(c, textResponse(403, "text/plain; charset=utf-8", "403 a verified client certificate is required\n"),
                         true);
        if (!self.security.users.empty()) {
            const int auth = self.authorise(c, *static_cast<Request*>(*state));
            if (auth == 2) return MHD_YES;  // answered when the check is done
            if (auth == 0)
                return queue(c, textResponse(503, "text/plain; charset=utf-8", "503 Too many password checks waiting\n"),
                             close);
            if (auth == 3)
                return queue(c, textResponse(429, "text/plain; charset=utf-8", "429 A password check of this address is under way\n"),
                             close);
            if (auth < 0)
                return queue(c, textResponse(401, "text/plain; charset=utf-8", "401 Unauthorized\n"), close, true);
        }
        MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collect, &request.args);
        const char* encodings = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Accept-Encoding");
        request.gzip = acceptsGzip(encodings != nullptr ? encodings : "");
        HttpResponse response;
        try {
            response = route->second(request);
        } catch (...) {
            response = textResponse(500, "text/plain; charset=utf-8", "500 Internal Server Error\n");
        }
        return queue(c, response, close);
    }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}
// The polling thread uses the Impl, so it must have ended before impl_ is destroyed.
HttpServer::~HttpServer() { stop(); }

// Limits are read only by listen(); a change made while serving takes effect at the next start.
void HttpServer::setLimits(const Limits& limits) { impl_->limits = limits; }
void HttpServer::setSecurity(const Security& security) { impl_->security = security; }
void HttpServer::allow(std::vector<std::pair<uint32_t, uint32_t>> networks) { impl_->allowed = std::move(networks); }

void HttpServer::route(const std::string& path, std::function<HttpResponse(const HttpRequest&)> handler) {
    // Registering a path again replaces its handler. Lookup is exact, so "/metrics/" does not
    // reach "/metrics".
    impl_->routes[path] = std::move(handler);
}

uint16_t HttpServer::port() const { return impl_->port; }

bool HttpServer::listen(const std::string& host, uint16_t port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0 || found == nullptr) {
        error = gai_strerror(resolved);
        return false;
    }
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Address reuse only: a restart binds at once, and no second process can
    // share the port (no SO_REUSEPORT).
    const bool bound = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                       ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 128) == 0;
    ::freeaddrinfo(found);
    if (!bound) {
        error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
    impl_->port = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                                     : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    const Security& s = impl_->security;
    // poll, not epoll: the library's epoll mode spins a core while a TLS
    // record is cut short (a handshake of five bytes), until the time-out.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME;
    if (!s.certificate.empty()) flags |= MHD_USE_TLS;
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, impl_->limits.maxConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, impl_->limits.perAddress, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, impl_->limits.idleSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(impl_->limits.memoryPerConnection), nullptr},
        // HTTP/1.1 requests must name their host; malformed heads are refused.
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::onConnection), impl_.get()},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::onCompleted), impl_.get()},
    };
    if (!s.certificate.empty()) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(s.certificate.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(s.key.c_str())});
        if (!s.clientCa.empty()) options.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(s.clientCa.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    impl_->startCheckers();
    impl_->daemon = MHD_start_daemon(flags, 0, &Impl::acceptPolicy, impl_.get(), &Impl::onRequest, impl_.get(),
                                     MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (impl_->daemon == nullptr) {
        ::close(fd);
        error = s.certificate.empty() ? "the HTTP server did not start" : "the HTTPS server did not start (certificate or key not usable)";
        return false;
    }
    impl_->listenFd = fd;
    return true;
}

void HttpServer::stop() {
    if (impl_->daemon == nullptr) return;
    impl_->stopCheckers();
    // No new connections first, then the open ones end with the daemon.
    const MHD_socket listening = MHD_quiesce_daemon(impl_->daemon);
    if (listening != MHD_INVALID_SOCKET) ::close(listening);
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
    impl_->listenFd = -1;
}

}  // namespace monitor
