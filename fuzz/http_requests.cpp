// What the monitor's HTTP handling does itself (the library parses the
// protocol): request targets to paths, Accept-Encoding, the fleet data's
// query, and the web configuration file.
#include <string>

#include "fuzz/Fuzz.h"
#include "monitor/Http.h"
#include "monitor/Pages.h"
#include "monitor/WebConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const Bytes target = in.piece(4096), encoding = in.piece(1024), query = in.piece(8192);
    monitor::targetPath(std::string(target.begin(), target.end()));
    monitor::acceptsGzip(std::string(encoding.begin(), encoding.end()));
    monitor::FleetQuery q;
    std::string error;
    monitor::parseQuery(std::string(query.begin(), query.end()), q, error);
    const Bytes config = in.rest();
    monitor::HttpServer::Security security;
    monitor::parseWebConfig(std::string(config.begin(), config.end()), "/nonexistent/web.yml", security, error);
    return 0;
}

namespace {

// A piece of the input: two length bytes, then the bytes.
void piece(Bytes& out, const std::string& text) {
    out.push_back(static_cast<uint8_t>(text.size() >> 8));
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

Bytes seed(const std::string& target, const std::string& encoding, const std::string& query, const std::string& config) {
    Bytes b;
    piece(b, target);
    piece(b, encoding);
    piece(b, query);
    b.insert(b.end(), config.begin(), config.end());
    return b;
}

}  // namespace

std::vector<Bytes> fuzzSeeds() {
    return {
        seed("/metrics", "gzip, deflate", "offset=100&limit=50&state=trouble&q=rx%2Dlon&sort=cn_db&desc=1",
             "basic_auth_users:\n  prometheus: $2b$05$abcdefghijklmnopqrstuuNEWdZ4x3kY3wQy1fRjQd1WQ3bQm3Xfy\n"),
        seed("http://host:9477/api/fleet?x=1", "gzip;q=0, identity", "name=rx-1&address=10.0.0.1&history=0",
             "tls_server_config:\n  cert_file: a.pem\n  key_file: a.key\n"),
        seed("*", "x-gzip;q=0.5", "limit=99999999999&offset=-1&%zz=%", "- [\n"),
    };
}
