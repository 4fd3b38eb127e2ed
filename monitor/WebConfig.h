// The web configuration file of Prometheus exporters, for talon-monitor's
// HTTP server: TLS and basic authentication.
//
//   tls_server_config:
//     cert_file: /etc/talon/monitor.crt
//     key_file: /etc/talon/monitor.key
//     client_ca_file: /etc/talon/clients-ca.crt        # optional
//     client_auth_type: RequireAndVerifyClientCert     # optional
//   basic_auth_users:
//     prometheus: $2b$10$...                          # bcrypt
//
// Relative file names are relative to the configuration file's folder.
#pragma once

#include <string>

#include "monitor/Http.h"

namespace monitor {

// Reads `path` into `out` (the PEM files' texts included). False with one
// line naming the file (and the line where one applies).
bool readWebConfig(const std::string& path, HttpServer::Security& out, std::string& error);
// The same from text (the fuzzer's way in); files named in it are read.
bool parseWebConfig(const std::string& text, const std::string& path, HttpServer::Security& out, std::string& error);

}  // namespace monitor
