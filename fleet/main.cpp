// talon-fleet: a fleet of receivers as one. The inventory names them; each
// verb works on every receiver it selects, in parallel, one worker process
// per receiver running talon's own operations, and reports each as it
// finishes.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tinyxml.h>
#include <yaml-cpp/yaml.h>

#include "commands/Session.h"
#include "discovery/ReceiverFactory.h"
#include "discovery/ReceiverSearch.h"
#include "documents/ConfigFile.h"
#include "fleet/Converge.h"
#include "fleet/FleetOptions.h"
#include "fleet/Render.h"
#include "fleet/Result.h"
#include "fleet/Runner.h"
#include "fleet/Store.h"
#include "fleet/Worker.h"
#include "inventory/Inventory.h"
#include "link/Settings.h"
#include "link/Udp.h"
#include "link/Version.h"
#include "receiver/Figures.h"
#include "receiver/Catalogue.h"

namespace {

using fleet::Result;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "talon-fleet: %s\n", message.c_str());
    std::exit(fleet::kExitInvalid);
}

void onStop(int) { fleet::stopStarting(); }

std::string fileText(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return std::string();
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// --- Output ------------------------------------------------------------------

// Differences for people, one a line: a value's before and after, a row
// added (+) or removed (-).
void printChanges(const std::vector<fleet::Change>& changes) {
    for (const fleet::Change& c : changes) {
        if (c.before.empty())
            std::printf("    %s + %s\n", c.path.c_str(), c.after.c_str());
        else if (c.after.empty())
            std::printf("    %s - %s\n", c.path.c_str(), c.before.c_str());
        else
            std::printf("    %s %s -> %s\n", c.path.c_str(), c.before.c_str(), c.after.c_str());
    }
}

struct Report {
    explicit Report(bool asJson) : json(asJson) {}
    bool json;
    std::map<std::string, int> counts;
    int exit = 0;
    std::vector<Result> all;

    void line(const Result& r) {
        ++counts[r.status];
        exit |= fleet::exitBit(r.status);
        all.push_back(r);
        if (json) {
            std::printf("%s\n", fleet::toJson(r, false).dump().c_str());
        } else {
            std::printf("%-20s %-15s %s%s%s\n", r.name.c_str(), r.address.c_str(), r.status.c_str(),
                        r.error.empty() ? "" : ": ", r.error.c_str());
            printChanges(r.changes);
            for (const std::string& n : r.notes) std::printf("    %s\n", n.c_str());
            for (const auto& [key, value] : r.facts.items())
                std::printf("    %s %s\n", key.c_str(), value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
        }
        std::fflush(stdout);
    }

    // The JSON lines of every receiver and the summary, as --json prints them.
    std::string jsonLines(const std::string& verb) const {
        std::string out;
        for (const Result& r : all) out += fleet::toJson(r, false).dump() + "\n";
        return out + summaryJson(verb).dump() + "\n";
    }

    nlohmann::ordered_json summaryJson(const std::string& verb) const {
        size_t total = 0;
        for (const auto& [status, n] : counts) total += static_cast<size_t>(n);
        nlohmann::ordered_json s;
        s["verb"] = verb;
        s["receivers"] = total;
        for (const auto& [status, n] : counts) s[status] = n;
        s["exit"] = exit;
        nlohmann::ordered_json line;
        line["summary"] = s;
        return line;
    }

    void summary(const std::string& verb) {
        size_t total = 0;
        for (const auto& [status, n] : counts) total += static_cast<size_t>(n);
        if (json) {
            std::printf("%s\n", summaryJson(verb).dump().c_str());
        } else {
            std::string text = std::to_string(total) + " receiver" + (total == 1 ? "" : "s");
            std::string parts;
            for (const auto& [status, n] : counts) parts += (parts.empty() ? ": " : ", ") + std::to_string(n) + " " + status;
            std::printf("%s%s\n", text.c_str(), parts.c_str());
        }
        std::fflush(stdout);
    }
};

std::string labelValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// The run's metrics for node_exporter's textfile collector, written beside
// the file and renamed over it.
void writeTextfile(const std::string& path, const std::string& verb, const std::vector<Result>& results) {
    std::ostringstream m;
    const bool diff = verb == "diff";
    if (diff) {
        m << "# HELP talon_fleet_drift 1 when the receiver's running configuration differs from the wanted one.\n"
             "# TYPE talon_fleet_drift gauge\n";
        for (const Result& r : results)
            if (r.status == "ok" || r.status == "drift" || r.status == "mismatch")
                m << "talon_fleet_drift{name=\"" << labelValue(r.name) << "\",address=\"" << labelValue(r.address)
                  << "\",model=\"" << labelValue(r.model) << "\"} " << (r.status == "ok" ? 0 : 1) << "\n";
        m << "# HELP talon_fleet_differences Differences found between the running and the wanted configuration.\n"
             "# TYPE talon_fleet_differences gauge\n";
        for (const Result& r : results)
            if (r.status == "ok" || r.status == "drift")
                m << "talon_fleet_differences{name=\"" << labelValue(r.name) << "\",address=\""
                  << labelValue(r.address) << "\",model=\"" << labelValue(r.model) << "\"} " << r.changes.size() << "\n";
    }
    m << "# HELP talon_fleet_receiver_status The status of each receiver in the last run (1 for its status).\n"
         "# TYPE talon_fleet_receiver_status gauge\n";
    for (const Result& r : results)
        m << "talon_fleet_receiver_status{name=\"" << labelValue(r.name) << "\",status=\"" << labelValue(r.status)
          << "\",verb=\"" << verb << "\"} 1\n";
    m << "# HELP talon_fleet_last_success_timestamp_seconds When the last run of the verb ended (Unix seconds).\n"
         "# TYPE talon_fleet_last_success_timestamp_seconds gauge\n"
      << "talon_fleet_last_success_timestamp_seconds{verb=\"" << verb << "\"} " << std::time(nullptr) << "\n";
    if (!fleet::writeAtomically(path, m.str())) std::fprintf(stderr, "talon-fleet: cannot write %s\n", path.c_str());
}

// --- Discover ----------------------------------------------------------------

struct Heard {
    std::string address, mac, model;
};

// Status packets heard on the ten status ports for `seconds`, one per
// address and MAC.
std::vector<Heard> listen(double seconds) {
    std::vector<int> fds;
    std::vector<unsigned short> busy;
    for (int i = 0; i < ReceiverSearch::numAutoDetectPorts(); ++i) {
        int fd = udp::open(true);
        if (fd >= 0 && udp::bindAny(fd, ReceiverSearch::autoDetectPort(i))) {
            fds.push_back(fd);
        } else {
            if (errno == EADDRINUSE) busy.push_back(ReceiverSearch::autoDetectPort(i));
            udp::close(fd);
        }
    }
    if (!busy.empty()) {
        const std::string holder = udp::portHolder(busy.front());
        std::fprintf(stderr, "talon-fleet: %zu status ports are in use by %s; receivers that send their status there "
                             "are not heard (ask that talon-monitor instead)\n",
                     busy.size(), holder.empty() ? "another program" : holder.c_str());
    }
    std::map<std::pair<std::string, std::string>, Heard> heard;
    const long long end = udp::nowMs() + static_cast<long long>(seconds * 1000);
    std::vector<uint8_t> packet(STATUS_PACKET_SIZE);
    while (!fds.empty()) {
        const long long left = end - udp::nowMs();
        if (left <= 0) break;
        std::vector<pollfd> polls;
        for (int fd : fds) polls.push_back({fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), static_cast<int>(std::min(left, 200LL))) <= 0) continue;
        for (const pollfd& p : polls) {
            if (!(p.revents & POLLIN)) continue;
            std::string sender;
            const ssize_t n = udp::receive(p.fd, packet.data(), packet.size(), packet.size(), &sender);
            if (n <= 0) continue;
            const ModelInfo* model = catalogue::forCompletePacket(packet.data(), static_cast<size_t>(n));
            const std::string mac = ReceiverFactory().MACFromStatus(StatusPacket(packet.data(), static_cast<size_t>(n)));
            if (model == nullptr || mac.empty() || heard.size() >= 100000) continue;
            heard[{sender, mac}] = {sender, mac, model->name};
        }
    }
    for (int& fd : fds) udp::close(fd);
    std::vector<Heard> out;
    for (auto& [key, h] : heard) out.push_back(h);
    std::sort(out.begin(), out.end(), [](const Heard& a, const Heard& b) {
        in_addr x{}, y{};
        inet_pton(AF_INET, a.address.c_str(), &x);
        inet_pton(AF_INET, b.address.c_str(), &y);
        return ntohl(x.s_addr) != ntohl(y.s_addr) ? ntohl(x.s_addr) < ntohl(y.s_addr) : a.mac < b.mac;
    });
    return out;
}

int discover(const fleet::Options& o) {
    inventory::Inventory inv;
    YAML::Node doc;
    const bool merging = o.inventoryGiven && ::access(o.inventory.c_str(), F_OK) == 0;
    if (merging) {
        std::string error;
        if (!inventory::load(o.inventory, inv, error)) fail(error);
        try {
            doc = YAML::LoadFile(o.inventory);
        } catch (const YAML::Exception& e) {
            fail(o.inventory + ": " + e.what());
        }
    }
    if (!doc.IsMap()) doc = YAML::Node(YAML::NodeType::Map);
    const std::vector<Heard> heard = listen(o.wait);
    std::set<std::string> answered;
    YAML::Node discovered;
    for (const Heard& h : heard) {
        // A receiver the inventory names (by MAC, or by address when it gives none) keeps its entry.
        const inventory::Host* known = nullptr;
        for (const inventory::Host& host : inv.hosts)
            if ((!host.mac.empty() && host.mac == h.mac) || (host.mac.empty() && host.address == h.address)) known = &host;
        std::string name = known != nullptr ? known->name : "rx-" + h.mac;
        if (known == nullptr) name.erase(std::remove(name.begin() + 3, name.end(), '-'), name.end());
        answered.insert(name);
        if (o.json) {
            nlohmann::ordered_json j;
            j["name"] = name;
            j["address"] = h.address;
            j["mac"] = h.mac;
            j["model"] = h.model;
            j["status"] = known != nullptr ? "known" : "new";
            std::printf("%s\n", j.dump().c_str());
        }
        if (known != nullptr) continue;
        YAML::Node host(YAML::NodeType::Map);
        host["address"] = h.address;
        host["mac"] = h.mac;
        host["model"] = h.model;
        host.SetStyle(YAML::EmitterStyle::Flow);
        discovered[name] = host;
    }
    int status = 0;
    for (const inventory::Host& host : inv.hosts) {
        if (answered.count(host.name)) continue;
        if (o.json) {
            nlohmann::ordered_json j;
            j["name"] = host.name;
            j["address"] = host.address;
            j["mac"] = host.mac;
            j["model"] = host.model;
            j["status"] = "no_session";
            std::printf("%s\n", j.dump().c_str());
        } else {
            std::fprintf(stderr, "talon-fleet: %s (%s) of the inventory did not answer\n", host.name.c_str(),
                         host.address.c_str());
        }
        status |= fleet::kExitNoSession;
    }
    if (o.json) return status;
    if (discovered.size() > 0) doc["all"]["children"]["discovered"]["hosts"] = discovered;
    if (!doc["all"]) doc["all"] = YAML::Node(YAML::NodeType::Map);
    YAML::Emitter out;
    out << doc;
    std::printf("%s\n", out.c_str());
    return status;
}

// --- The verbs that log in ----------------------------------------------------

struct Fleet {
    fleet::Options o;
    inventory::Inventory inv;
    std::vector<const inventory::Host*> hosts;
    std::map<std::string, std::string> passwords;

    std::string storeFolder() const { return !o.store.empty() ? o.store : inv.folder + "/backups"; }

    // The golden file of `host`: --golden, or the inventory's golden variable.
    std::string goldenOf(const inventory::Host& host) const {
        if (!o.golden.empty()) return o.golden;
        return inv.fileOf(host, "golden");
    }
};

// The one-receiver form: an inventory of the receiver at --address alone,
// its variables from --var, its password from TALON_PASSWORD.
std::string inventoryOfAddress(const fleet::Options& o) {
    YAML::Node host(YAML::NodeType::Map);
    host["address"] = o.address;
    for (const std::string& v : o.vars) host[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
    YAML::Node doc;
    doc["all"]["vars"]["password_env"] = "TALON_PASSWORD";
    doc["all"]["hosts"][o.address] = host;
    YAML::Emitter out;
    out << doc;
    return out.c_str();
}

Fleet load(const fleet::Options& o, bool withPasswords) {
    Fleet f;
    f.o = o;
    inventory::LoadOptions checks;
    checks.passwords = withPasswords;
    std::string error;
    if (!o.vars.empty() && o.address.empty()) fail("--var goes with --address (an inventory has its own variables)");
    if (!o.address.empty()) {
        if (o.inventoryGiven) fail("--address and --inventory exclude each other");
        if (!inventory::parse(inventoryOfAddress(o), "--address", f.inv, error, checks)) fail(error);
    } else if (!inventory::load(o.inventory, f.inv, error, checks)) {
        fail(error);
    }
    std::vector<std::string> unknown;
    f.hosts = inventory::select(f.inv, o.limit, &unknown);
    if (!unknown.empty()) fail("--limit names no receiver of the inventory: " + unknown.front());
    if (withPasswords)
        for (const inventory::Host* h : f.hosts) {
            std::string password;
            if (!inventory::password(f.inv, *h, password, error)) fail(error);
            f.passwords[h->name] = password;
        }
    return f;
}

int backup(const fleet::Options& o) {
    Fleet f = load(o, true);
    fleet::Store store;
    std::string error;
    if (!store.open(f.storeFolder(), error)) fail(error);
    Report report(o.json);
    const std::vector<Result> results = fleet::runAll(
        f.hosts, {o.parallel, o.deadline, nullptr},
        [&](const inventory::Host& h) {
            Result r;
            if (!fleet::openSession(h, f.passwords[h.name], o.firstWait, r)) return r;
            r.identity = fleet::identityOf(r);
            std::string problem;
            if (!fleet::runningConfig(r.config, problem)) {
                r.status = "failed";
                r.error = problem;
                return r;
            }
            r.status = "ok";
            return r;
        },
        [&](const Result& r) {
            Result shown = r;
            if (r.status == "ok") {
                nlohmann::json identity = r.identity;
                identity["time"] = static_cast<long long>(std::time(nullptr));
                std::string problem;
                if (store.put(r.name, r.config, identity.dump(2) + "\n", problem)) {
                    shown.status = "changed";
                    shown.notes.push_back("stored " + r.name + ".xml");
                } else if (!problem.empty()) {
                    shown.status = "failed";
                    shown.error = problem;
                }
            } else if (r.status != "not_attempted" && ::access((store.folder() + "/" + r.name + ".xml").c_str(), F_OK) == 0) {
                shown.notes.push_back("its previous backup is kept");
            }
            report.line(shown);
        });
    std::vector<std::string> changed;
    for (const Result& r : report.all)
        if (r.status == "changed") changed.push_back(r.name);
    std::sort(changed.begin(), changed.end());
    if (!store.commit(changed, "backup: " + std::to_string(changed.size()) + " receiver" +
                                   (changed.size() == 1 ? "" : "s") + " changed",
                      error)) {
        std::fprintf(stderr, "talon-fleet: %s\n", error.c_str());
        report.exit |= fleet::kExitFailed;
    }
    if (!o.textfile.empty()) writeTextfile(o.textfile, "backup", report.all);
    report.summary("backup");
    (void)results;
    return report.exit;
}

int history(const fleet::Options& o) {
    if (o.words.size() != 1) fail("history takes one receiver's name");
    Fleet f = load(o, false);
    if (f.inv.find(o.words[0]) == nullptr) fail("no receiver " + o.words[0] + " in " + o.inventory);
    fleet::Store store;
    std::string error;
    if (!store.open(f.storeFolder(), error)) fail(error);
    const std::vector<fleet::StoredVersion> versions = store.history(o.words[0], error);
    // Newest first; each with what changed since the version before it, by meaning.
    for (size_t i = 0; i < versions.size(); ++i) {
        const fleet::StoredVersion& v = versions[i];
        std::vector<fleet::Change> changes;
        std::string note = i + 1 == versions.size() ? "first backup" : "";
        ConfigMeaning newer, older;
        std::string problem;
        if (note.empty()) {
            if (!configMeaningOfText(v.config, newer, problem) ||
                !configMeaningOfText(versions[i + 1].config, older, problem)) {
                note = "cannot compare: " + problem;
            } else {
                std::vector<std::string> missing;
                for (const ConfigDifference& d : configDifferences(older, newer, true, missing))
                    changes.push_back({d.path, d.before, d.after});
                if (!missing.empty()) note = "its model's elements changed";
            }
        }
        if (o.json) {
            nlohmann::ordered_json j;
            j["commit"] = v.commit;
            j["time"] = v.time;
            j["message"] = v.message;
            j["changes"] = nlohmann::ordered_json::array();
            for (const fleet::Change& c : changes)
                j["changes"].push_back({{"path", c.path}, {"before", c.before}, {"after", c.after}});
            if (!note.empty()) j["note"] = note;
            std::printf("%s\n", j.dump().c_str());
        } else {
            std::printf("%s  %s  %s\n", v.commit.c_str(), v.time.c_str(), v.message.c_str());
            printChanges(changes);
            if (!note.empty()) std::printf("    %s\n", note.c_str());
        }
    }
    if (versions.empty()) std::fprintf(stderr, "talon-fleet: no stored version of %s\n", o.words[0].c_str());
    return 0;
}

int renderOne(const fleet::Options& o) {
    if (o.words.size() != 1) fail("render takes one receiver's name");
    Fleet f = load(o, false);
    const inventory::Host* host = f.inv.find(o.words[0]);
    if (host == nullptr) fail("no receiver " + o.words[0] + " in " + o.inventory);
    const std::string path = f.goldenOf(*host);
    if (path.empty()) fail("no golden file: give --golden or the inventory's golden variable");
    std::string error;
    const std::string golden = fileText(path, error);
    if (!error.empty()) fail(error);
    std::string text;
    if (!fleet::render(golden, *host, text, error)) {
        std::fprintf(stderr, "talon-fleet: %s: %s\n", host->name.c_str(), error.c_str());
        return fleet::kExitFailed;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
}

// What each selected receiver should hold, as text: its rendered golden
// file, its stored backup (--against), or the plan's; with the reason for
// each receiver that cannot have one (it is refused, nothing contacted).
struct Wanted {
    std::map<std::string, std::string> text;
    std::map<std::string, std::string> digest;  // from a plan
    std::map<std::string, std::string> refused;
};

Wanted wantedOf(Fleet& f, bool fromPlan) {
    const fleet::Options& o = f.o;
    Wanted w;
    std::string error;
    if (fromPlan) {
        const std::string text = fileText(o.plan, error);
        if (!error.empty()) fail(error);
        const nlohmann::json plan = nlohmann::json::parse(text, nullptr, false);
        if (!plan.is_object() || !plan.contains("receivers") || !plan["receivers"].is_array())
            fail(o.plan + ": not a plan of talon-fleet diff --plan");
        std::vector<const inventory::Host*> planned;
        for (const nlohmann::json& r : plan["receivers"]) {
            const std::string name = r.value("name", "");
            const auto host = std::find_if(f.hosts.begin(), f.hosts.end(),
                                           [&](const inventory::Host* h) { return h->name == name; });
            if (host == f.hosts.end()) continue;  // not selected
            if ((*host)->address != r.value("address", "")) fail(o.plan + ": " + name + " has another address now");
            planned.push_back(*host);
            w.text[name] = r.value("wanted", "");
            w.digest[name] = r.value("digest", "");
        }
        // Only the receivers the plan names, in the selection's order.
        std::vector<const inventory::Host*> kept;
        for (const inventory::Host* h : f.hosts)
            if (w.text.count(h->name)) kept.push_back(h);
        f.hosts = kept;
        return w;
    }
    std::string revision;
    const bool againstBackup = !o.against.empty();
    if (againstBackup) {
        if (o.against.compare(0, 6, "backup") != 0 || (o.against.size() > 6 && o.against[6] != '@'))
            fail("--against takes backup or backup@REV, not '" + o.against + "'");
        revision = o.against.size() > 7 ? o.against.substr(7) : "HEAD";
    }
    std::map<std::string, std::string> goldens;  // path -> text, read once
    fleet::Store store;
    if (againstBackup && !store.open(f.storeFolder(), error)) fail(error);
    for (const inventory::Host* h : f.hosts) {
        std::string text;
        if (againstBackup) {
            if (!store.stored(h->name, revision, text, error)) {
                w.refused[h->name] = error;
                continue;
            }
        } else {
            const std::string path = f.goldenOf(*h);
            if (path.empty()) fail("no golden file for " + h->name + ": give --golden or the inventory's golden variable");
            if (!goldens.count(path)) {
                goldens[path] = fileText(path, error);
                if (!error.empty()) fail(error);
                ConfigMeaning check;
                if (!configMeaningOfText(goldens[path], check, error)) fail(path + ": " + error);
            }
            if (!fleet::render(goldens[path], *h, text, error)) {
                w.refused[h->name] = error;
                continue;
            }
        }
        ConfigMeaning check;
        if (!configMeaningOfText(text, check, error))
            w.refused[h->name] = error;
        else
            w.text[h->name] = text;
    }
    return w;
}

// A receiver refused before anything is contacted.
Result refusedResult(const inventory::Host& h, const std::string& why) {
    Result r;
    r.name = h.name;
    r.address = h.address;
    r.status = "refused";
    r.error = why;
    return r;
}

// A JUnit report: one test case per receiver; ok and changed pass,
// not_attempted is skipped, every other status is a failure of that type.
std::string junitText(const std::string& verb, const std::vector<Result>& results) {
    size_t failures = 0, skipped = 0;
    double seconds = 0;
    TiXmlElement suite("testsuite");
    for (const Result& r : results) {
        TiXmlElement test("testcase");
        test.SetAttribute("classname", "talon-fleet." + verb);
        test.SetAttribute("name", r.name);
        test.SetDoubleAttribute("time", r.seconds);
        seconds += r.seconds;
        std::string detail = r.address + " " + r.status + (r.error.empty() ? "" : ": " + r.error) + "\n";
        for (const fleet::Change& c : r.changes)
            detail += c.path + " " + (c.before.empty() ? "+ " + c.after
                                      : c.after.empty() ? "- " + c.before
                                                        : c.before + " -> " + c.after) + "\n";
        for (const std::string& n : r.notes) detail += n + "\n";
        if (r.status == "not_attempted") {
            TiXmlElement skip("skipped");
            skip.SetAttribute("message", r.error.empty() ? "not attempted" : r.error);
            test.InsertEndChild(skip);
            ++skipped;
        } else if (r.status != "ok" && r.status != "changed") {
            TiXmlElement failure("failure");
            failure.SetAttribute("type", r.status);
            failure.SetAttribute("message", r.error.empty() ? r.status : r.error);
            failure.InsertEndChild(TiXmlText(detail));
            test.InsertEndChild(failure);
            ++failures;
        }
        TiXmlElement out("system-out");
        out.InsertEndChild(TiXmlText(detail));
        test.InsertEndChild(out);
        suite.InsertEndChild(test);
    }
    suite.SetAttribute("name", "talon-fleet " + verb);
    suite.SetAttribute("tests", static_cast<int>(results.size()));
    suite.SetAttribute("failures", static_cast<int>(failures));
    suite.SetAttribute("errors", 0);
    suite.SetAttribute("skipped", static_cast<int>(skipped));
    suite.SetDoubleAttribute("time", seconds);
    TiXmlElement suites("testsuites");
    suites.SetAttribute("name", "talon-fleet " + verb);
    suites.SetAttribute("tests", static_cast<int>(results.size()));
    suites.SetAttribute("failures", static_cast<int>(failures));
    suites.SetAttribute("skipped", static_cast<int>(skipped));
    suites.InsertEndChild(suite);
    TiXmlDocument doc;
    doc.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
    doc.InsertEndChild(suites);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.CStr();
}

// --report and --junit, after a run.
void writeRecords(const fleet::Options& o, const std::string& verb, Report& report) {
    if (!o.report.empty() && !fleet::writeAtomically(o.report, report.jsonLines(verb))) {
        std::fprintf(stderr, "talon-fleet: cannot write %s\n", o.report.c_str());
        report.exit |= fleet::kExitFailed;
    }
    if (!o.junit.empty() && !fleet::writeAtomically(o.junit, junitText(verb, report.all))) {
        std::fprintf(stderr, "talon-fleet: cannot write %s\n", o.junit.c_str());
        report.exit |= fleet::kExitFailed;
    }
}

int diff(const fleet::Options& o) {
    Fleet f = load(o, true);
    if (!o.plan.empty() && !o.against.empty()) fail("--plan is made against the golden file, not --against");
    Wanted w = wantedOf(f, false);
    std::map<std::string, ConfigMeaning> wanted;
    std::string error;
    for (const auto& [name, text] : w.text) configMeaningOfText(text, wanted[name], error);
    Report report(o.json);
    fleet::runAll(
        f.hosts, {o.parallel, o.deadline, nullptr},
        [&](const inventory::Host& h) {
            Result r;
            if (w.refused.count(h.name)) return refusedResult(h, w.refused[h.name]);
            if (!fleet::openSession(h, f.passwords[h.name], o.firstWait, r)) return r;
            std::string text, problem;
            ConfigMeaning running;
            if (!fleet::runningConfig(text, problem) || !configMeaningOfText(text, running, problem)) {
                r.status = "failed";
                r.error = problem;
                return r;
            }
            r.digest = fleet::configDigest(text);
            std::vector<std::string> missing;
            for (const ConfigDifference& d : configDifferences(running, wanted[h.name], o.network, missing))
                r.changes.push_back({d.path, d.before, d.after});
            if (!missing.empty()) {
                r.status = "mismatch";
                r.error = "the wanted configuration has " + missing.front() + (missing.size() > 1 ? " (and more)" : "") +
                          ", which a " + r.model + " does not";
                r.changes.clear();
                return r;
            }
            r.status = r.changes.empty() ? "ok" : "drift";
            return r;
        },
        [&](const Result& r) { report.line(r); });
    if (!o.plan.empty()) {
        // The plan: each receiver that differs, with what it should hold and
        // a digest of what it held when the plan was made.
        nlohmann::ordered_json plan;
        plan["talon_fleet_plan"] = 1;
        plan["made"] = static_cast<long long>(std::time(nullptr));
        plan["network"] = o.network;
        plan["receivers"] = nlohmann::ordered_json::array();
        for (const Result& r : report.all) {
            if (r.status != "drift") continue;
            nlohmann::ordered_json entry = fleet::receiverJson(r);
            entry["digest"] = r.digest;
            entry["changes"] = fleet::toJson(r, false)["changes"];
            entry["wanted"] = w.text[r.name];
            plan["receivers"].push_back(entry);
        }
        if (!fleet::writeAtomically(o.plan, plan.dump(2) + "\n")) {
            std::fprintf(stderr, "talon-fleet: cannot write %s\n", o.plan.c_str());
            report.exit |= fleet::kExitFailed;
        }
    }
    if (!o.textfile.empty()) writeTextfile(o.textfile, "diff", report.all);
    writeRecords(o, "diff", report);
    report.summary("diff");
    return report.exit;
}

// --- Status ------------------------------------------------------------------

// Each receiver's status figures (as talon-monitor names them) and firmware.
int status(const fleet::Options& o) {
    Fleet f = load(o, true);
    Report report(o.json);
    fleet::runAll(
        f.hosts, {o.parallel, o.deadline, nullptr},
        [&](const inventory::Host& h) {
            Result r;
            if (!fleet::openSession(h, f.passwords[h.name], o.firstWait, r)) return r;
            refreshStatus();
            // Every figure row, as talon-monitor names it: the receiver is up
            // and was seen now.
            const figures::Values values = figures::derive(*hdev);
            const double now = static_cast<double>(std::time(nullptr));
            figures::addJson(r.facts, [&](const figures::Figure& row, size_t i) -> figures::Value {
                if (row.origin == figures::Origin::Up) return 1.0;
                if (row.origin == figures::Origin::LastSeen) return now;
                return values[i];
            });
            r.facts["firmware"] = fleet::identityOf(r)["firmware"];
            r.status = "ok";
            return r;
        },
        [&](const Result& r) { report.line(r); });
    writeRecords(o, "status", report);
    report.summary("status");
    return report.exit;
}

// --- Apply ---------------------------------------------------------------

bool isFailure(const std::string& status) {
    return status == "failed" || status == "rolled_back" || status == "no_session" || status == "refused" ||
           status == "mismatch";
}

// The receivers in the order they are worked on: the canary alone, then
// batches of the --batch sizes (the last repeating; all the rest at once
// when none is given).
std::vector<std::vector<const inventory::Host*>> phasesOf(const std::vector<const inventory::Host*>& hosts,
                                                          const fleet::Options& o) {
    std::vector<std::vector<const inventory::Host*>> phases;
    size_t next = 0;
    auto take = [&](size_t n) {
        n = std::min(std::max<size_t>(n, 1), hosts.size() - next);
        phases.emplace_back(hosts.begin() + static_cast<long>(next), hosts.begin() + static_cast<long>(next + n));
        next += n;
    };
    if (o.canary > 0 && next < hosts.size()) take(static_cast<size_t>(o.canary));
    for (size_t b = 0; next < hosts.size(); ++b) {
        if (o.batches.empty()) {
            take(hosts.size() - next);
        } else {
            take(fleet::shareOf(o.batches[std::min(b, o.batches.size() - 1)], hosts.size()));
        }
    }
    return phases;
}

int apply(const fleet::Options& o) {
    Fleet f = load(o, true);
    if (!o.against.empty()) fail("apply brings receivers to the golden file or a plan, not --against");
    Wanted w = wantedOf(f, !o.plan.empty());
    fleet::Store store;
    std::string error;
    if (!o.check && !store.open(f.storeFolder(), error)) fail(error);
    Report report(o.json);
    const size_t maxFail = fleet::shareOf(o.maxFail, f.hosts.size());
    size_t failures = 0;
    bool canaryFailed = false;
    std::vector<Result> before, after;  // for the store
    const auto phases = phasesOf(f.hosts, o);
    for (size_t phase = 0; phase < phases.size(); ++phase) {
        const bool canary = phase == 0 && o.canary > 0;
        // The lock waits (after the change and after a rollback) come on top
        // of the deadline, so that it never stops a worker in the middle of them.
        const double lockWaits = 2 * (o.verifyLock >= 0 ? o.verifyLock : 30);
        fleet::RunLimits limits{o.parallel, o.deadline + lockWaits, [&]() -> std::string {
                                    if (canaryFailed) return "the canary failed";
                                    if (failures > maxFail)
                                        return "more than " + std::to_string(maxFail) + " receivers failed";
                                    return "";
                                }};
        fleet::runAll(
            phases[phase], limits,
            [&](const inventory::Host& h) {
                Result r;
                if (w.refused.count(h.name)) return refusedResult(h, w.refused[h.name]);
                if (!fleet::openSession(h, f.passwords[h.name], o.firstWait, r)) return r;
                r.identity = fleet::identityOf(r);
                fleet::ConvergeOptions c;
                c.check = o.check;
                c.network = o.network;
                c.verifyLock = o.verifyLock;
                if (w.digest.count(h.name)) c.digest = w.digest[h.name];
                // Backed up before anything is written: into the store's
                // folder at once, committed by the parent after the run.
                c.keep = [&](const std::string& config, std::string& problem) {
                    const std::string path = store.folder() + "/" + h.name + ".xml";
                    if (fleet::writeAtomically(path, config)) return true;
                    problem = "cannot write " + path;
                    return false;
                };
                fleet::converge(h, f.passwords[h.name], w.text[h.name], c, r);
                return r;
            },
            [&](const Result& r) {
                if (isFailure(r.status)) {
                    ++failures;
                    if (canary) canaryFailed = true;
                }
                if (!o.check && !r.config.empty() && r.status != "ok" && r.status != "refused") before.push_back(r);
                if (!o.check && !r.applied.empty() && r.applied != r.config) after.push_back(r);
                report.line(r);
            });
    }
    // The store: the configurations as they were before the change, then as
    // they are after it, one commit each when anything differs.
    auto record = [&](const std::vector<Result>& results, bool applied, const std::string& summary) {
        std::vector<std::string> names;
        for (const Result& r : results) {
            nlohmann::json identity = r.identity;
            identity["time"] = static_cast<long long>(std::time(nullptr));
            std::string problem;
            if (store.put(r.name, applied ? r.applied : r.config, identity.dump(2) + "\n", problem))
                names.push_back(r.name);
            else if (!problem.empty())
                std::fprintf(stderr, "talon-fleet: %s\n", problem.c_str());
        }
        std::sort(names.begin(), names.end());
        std::string problem;
        if (!names.empty() &&
            !store.commit(names, summary + ": " + std::to_string(names.size()) + " receiver" +
                                     (names.size() == 1 ? "" : "s"), problem)) {
            std::fprintf(stderr, "talon-fleet: %s\n", problem.c_str());
            report.exit |= fleet::kExitFailed;
        }
    };
    if (!o.check) {
        record(before, false, "before apply");
        record(after, true, "apply");
    }
    if (!o.textfile.empty()) writeTextfile(o.textfile, "apply", report.all);
    writeRecords(o, "apply", report);
    report.summary("apply");
    return report.exit;
}

}  // namespace

int main(int argc, char** argv) {
    settings::loadOrExit("talon-fleet");
    fleet::Options o;
    const std::vector<options::Option> table = fleet::optionTable(o);
    std::vector<std::string> words;
    const std::string problem = options::parse(table, argc, argv, &words);
    if (o.help) {
        std::printf("%s%s%s", fleet::kHelpIntro, options::help(table).c_str(), fleet::kHelpOutro);
        return 0;
    }
    if (o.version) {
        std::printf("talon-fleet %s\n", TALON_VERSION);
        return 0;
    }
    if (!problem.empty()) fail(problem);
    if (words.empty()) fail("no verb (discover, backup, history, render, diff, apply, status; see --help)");
    o.verb = words.front();
    o.words.assign(words.begin() + 1, words.end());
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    std::signal(SIGPIPE, SIG_IGN);
    if (o.verb == "discover") return discover(o);
    if (o.verb == "backup") return backup(o);
    if (o.verb == "history") return history(o);
    if (o.verb == "render") return renderOne(o);
    if (o.verb == "diff") return diff(o);
    if (o.verb == "apply") return apply(o);
    if (o.verb == "status") return status(o);
    fail("unknown verb '" + o.verb + "' (discover, backup, history, render, diff, apply, status)");
}
