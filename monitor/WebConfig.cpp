/*
 * Turns a YAML web configuration into the HTTP server's TLS and user settings, refusing keys it
 * does not know or support. readWebConfig loads the file and hands its text to parseWebConfig,
 * which walks the mapping, loads the PEM files it names and tries them with GnuTLS. The helpers
 * report a problem by throwing a Fault with its place in the YAML. parseWebConfig catches it,
 * turns it into an error text and clears the settings, so that a refused configuration does not
 * leave half of them behind.
 */
#include "monitor/WebConfig.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <sstream>

namespace monitor {

namespace {

// Not a standard exception, so it must not leave parseWebConfig, which catches it by this type. A
// line of 0 means that the place is not known, and the message then goes without it.
struct Fault {
    int line;
    std::string message;
};

[[noreturn]] void fault(const YAML::Node& at, const std::string& message) {
    throw Fault{at.Mark().is_null() ? 0 : at.Mark().line + 1, message};
}

std::string text(const YAML::Node& node, const std::string& what) {
    // A key with nothing after it has a null value, which is not a scalar and is refused too.
    if (!node.IsScalar()) fault(node, what + " must be a text");
    return node.Scalar();
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/etc/web.yml" gives "/etc", "/web.yml" gives "/" rather than an empty text, and "web.yml"
    // gives ".".
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The text of a file the configuration names.
std::string fileText(const YAML::Node& at, const std::string& name, const std::string& folder) {
    // A relative name is taken from the configuration file's folder: with "/etc", "tls/a.pem"
    // becomes "/etc/tls/a.pem".
    const std::string path = !name.empty() && name[0] == '/' ? name : folder + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) fault(at, "cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    if (content.str().size() > (1u << 20)) fault(at, path + " is larger than 1 MB");
    return content.str();
}

// Checks that the certificate and the key are PEM that GnuTLS takes, and belong together.
void checkPair(const YAML::Node& at, const std::string& certificate, const std::string& key) {
    gnutls_certificate_credentials_t credentials;
    if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS) fault(at, "cannot check the certificate");
    gnutls_datum_t c{reinterpret_cast<unsigned char*>(const_cast<char*>(certificate.data())),
                     static_cast<unsigned>(certificate.size())};
    gnutls_datum_t k{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())), static_cast<unsigned>(key.size())};
    const int result = gnutls_certificate_set_x509_key_mem(credentials, &c, &k, GNUTLS_X509_FMT_PEM);
    // Freed before the result is looked at, because fault throws and would leak them. These
    // credentials serve only this check; the settings carry the PEM texts themselves.
    gnutls_certificate_free_credentials(credentials);
    if (result < 0) fault(at, std::string("cert_file and key_file are not a usable pair: ") + gnutls_strerror(result));
}

void checkCa(const YAML::Node& at, const std::string& ca) {
    gnutls_certificate_credentials_t credentials;
    if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS) fault(at, "cannot check the CA");
    gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(ca.data())), static_cast<unsigned>(ca.size())};
    const int result = gnutls_certificate_set_x509_trust_mem(credentials, &d, GNUTLS_X509_FMT_PEM);
    gnutls_certificate_free_credentials(credentials);
    // The result is the number of certificates taken, so 0 is a failure here as well as a negative
    // code.
    if (result <= 0) fault(at, "client_ca_file holds no usable certificate");
}

}  // namespace

bool parseWebConfig(const std::string& source, const std::string& path, HttpServer::Security& out, std::string& error) {
    out = HttpServer::Security{};
    const std::string folder = folderOf(path);
    try {
        const YAML::Node doc = YAML::Load(source);
        // An empty document is valid and leaves the settings at their defaults.
        if (doc.IsNull() || !doc.IsDefined()) return true;
        if (!doc.IsMap()) fault(doc, "the web configuration must be a mapping");
        for (const auto& entry : doc) {
            const std::string key = text(entry.first, "a key");
            const YAML::Node& value = entry.second;
            if (key == "tls_server_config") {
                if (!value.IsMap()) fault(value, "tls_server_config must be a mapping");
                std::string certificate, keyText, authType;
                for (const auto& t : value) {
                    const std::string name = text(t.first, "a key");
                    if (name == "cert_file")
                        out.certificate = fileText(t.second, text(t.second, name), folder);
                    else if (name == "key_file")
                        out.key = fileText(t.second, text(t.second, name), folder);
                    else if (name == "client_ca_file")
                        out.clientCa = fileText(t.second, text(t.second, name), folder);
                    else if (name == "client_auth_type")
                        authType = text(t.second, name);
                    else if (name == "min_version" || name == "max_version" || name == "cipher_suites" ||
                             name == "curve_preferences" || name == "prefer_server_cipher_suites")
                        fault(t.first, name + " is not supported; the TLS library's defaults apply");
                    else
                        fault(t.first, "tls_server_config: unknown key '" + name + "'");
                }
                // The keys may come in any order, so what depends on several of them is checked
                // after the loop. A named file that is empty counts as missing.
                if (out.certificate.empty() || out.key.empty())
                    fault(value, "tls_server_config needs both cert_file and key_file");
                checkPair(value, out.certificate, out.key);
                if (!out.clientCa.empty()) checkCa(value, out.clientCa);
                if (authType == "RequireAndVerifyClientCert") {
                    if (out.clientCa.empty()) fault(value, "RequireAndVerifyClientCert needs client_ca_file");
                    out.requireClientCertificate = true;
                } else if (!authType.empty() && authType != "NoClientCert") {
                    fault(value, "client_auth_type '" + authType + "' is not supported (NoClientCert or "
                                 "RequireAndVerifyClientCert)");
                }
            } else if (key == "basic_auth_users") {
                // The key with nothing under it means no users, whereas an empty tls_server_config
                // is refused.
                if (value.IsNull()) continue;
                if (!value.IsMap()) fault(value, "basic_auth_users must be a mapping of users to bcrypt hashes");
                for (const auto& u : value) {
                    const std::string user = text(u.first, "a user name");
                    const std::string hash = text(u.second, "a password hash");
                    // Basic authentication sends user:password and splits it at the first colon,
                    // so a name that holds one could not be matched.
                    if (user.empty() || user.find(':') != std::string::npos)
                        fault(u.first, "user names must be non-empty and hold no ':'");
                    // A bcrypt text has 60 characters: 4 of prefix, 2 of cost, a '$', 22 of salt
                    // and 31 of hash.
                    const std::string kind = hash.substr(0, 4);
                    if (hash.size() != 60 || (kind != "$2a$" && kind != "$2b$" && kind != "$2y$"))
                        fault(u.second, "the password of " + user + " is not a bcrypt hash ($2b$...)");
                    out.users[user] = hash;
                }
            } else if (key == "http_server_config") {
                fault(entry.first, "http_server_config is not supported");
            } else {
                fault(entry.first, "unknown key '" + key + "' (tls_server_config or basic_auth_users)");
            }
        }
        return true;
    } catch (const Fault& f) {
        error = path + (f.line > 0 ? ":" + std::to_string(f.line) : std::string()) + ": " + f.message;
    } catch (const YAML::Exception& e) {
        error = path + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg;
    }
    // Reached only after a catch, when some keys may already have been stored.
    out = HttpServer::Security{};
    return false;
}

bool readWebConfig(const std::string& path, HttpServer::Security& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (content.str().size() > (1u << 20)) {
        error = path + ": larger than 1 MB";
        return false;
    }
    // The settings are touched only from here on. The path goes along for the error texts and for
    // finding the files named.
    return parseWebConfig(content.str(), path, out, error);
}

}  // namespace monitor
