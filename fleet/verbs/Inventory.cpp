// inventory: the inventory as talon reads it; with --from-csv FILE an
// inventory made from an asset register in CSV (a header row naming the
// columns: name, group, address, mac, model, then any variables), printed
// on standard output. Every bad row is named with its line, and then
// nothing is printed.
#include <arpa/inet.h>

#include <cstdio>
#include <map>
#include <set>
#include <yaml-cpp/yaml.h>

#include "fleet/Run.h"
#include "inventory/Yaml.h"
#include "link/Files.h"
#include "receiver/Catalogue.h"

namespace fleet {

namespace {

// The fields of one CSV record starting at `at` (quotes may hold commas,
// doubled quotes and line ends); `at` moves past it and `line` counts lines.
bool record(const std::string& text, size_t& at, int& line, std::vector<std::string>& fields) {
    // The caller reuses one vector for all records, so it is emptied first. False means no text
    // was left: a file ending in a line feed gives no extra record, and a last record without one
    // still counts.
    fields.clear();
    if (at >= text.size()) return false;
    std::string field;
    bool quoted = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            // The doubled quote has to be tested before the closing one. Inside quotes, a ""b""
            // becomes a "b"; tested the other way round, the first quote of a pair would end the
            // quoting.
            if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                field += '"';
                ++at;
            } else if (c == '"') {
                quoted = false;
            } else {
                // Only line ends inside quotes are counted here; the one that ends the record is
                // left to the caller.
                if (c == '\n') ++line;
                field += c;
            }
        } else if (c == '"' && field.empty()) {
            // A quote opens quoting only while the field is still empty; later in an unquoted
            // field it is an ordinary character, as in 19"rack.
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else if (c == '\n') {
            // The break skips the loop's own increment, so the line feed is stepped over here;
            // otherwise the next record would start on it and come out blank.
            ++at;
            break;
        } else if (c != '\r') {
            // A carriage return outside quotes is dropped, which lets files with CRLF line ends
            // read the same.
            field += c;
        }
    }
    // The last field has no comma after it, so it is added here. "a,b," gives three fields, the
    // last one empty, and a blank line gives one empty field.
    fields.push_back(field);
    return true;
}

std::string trimmed(const std::string& t) {
    const size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}

bool usableName(const std::string& name) {
    // The test for an empty name must come before name[0] is looked at. The limit of 200 counts
    // bytes, not characters.
    if (name.empty() || name.size() > 200 || name[0] == '.' || name[0] == '-' || !yamltree::validUtf8(name))
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// One register row after trimming. It is kept for output only if none of its checks failed; mac,
// model and groups may be empty.
struct Row {
    int line;
    std::string name, address, mac, model;
    std::vector<std::string> groups;
    std::vector<std::pair<std::string, std::string>> vars;
};

}  // namespace

// Without --from-csv: the inventory read as talon reads it (as Ansible
// does), one receiver a line, or refused with the file and line.
int showInventory(const Run& run) {
    inventory::Inventory inv;
    std::string error;
    if (!inventory::load(run.o.inventory, inv, error)) fail(error);
    for (const inventory::Host& h : inv.hosts) {
        if (run.o.json) {
            nlohmann::ordered_json j = {{"name", h.name},   {"address", h.address},
                                        {"mac", h.mac},     {"model", h.model},
                                        {"group", h.group}, {"groups", inventory::groupsText(h)}};
            j["vars"] = h.allVars;
            std::printf("%s\n", j.dump().c_str());
        } else {
            std::printf("%-20s %-15s %s\n", h.name.c_str(), h.address.c_str(), inventory::groupsText(h).c_str());
        }
    }
    // The count is left out of the JSON form, where each line is one object.
    if (!run.o.json) std::printf("%zu receiver%s\n", inv.hosts.size(), inv.hosts.size() == 1 ? "" : "s");
    return 0;
}

int inventoryFromCsv(Run& run) {
    const Options& o = run.o;
    if (o.fromCsv.empty()) return showInventory(run);
    std::string text, error;
    if (!files::readRegular(o.fromCsv, 16u << 20, text, error)) fail(error);
    size_t at = 0;
    int line = 1;
    std::vector<std::string> header;
    if (!record(text, at, line, header)) fail(o.fromCsv + ": no header row");
    ++line;  // the line the next record starts on
    for (std::string& h : header) h = trimmed(h);
    std::map<std::string, size_t> column;
    for (size_t i = 0; i < header.size(); ++i) {
        // The emplace both records the column's index and detects a repeated name. Columns are
        // reported counting from 1.
        if (header[i].empty() || !column.emplace(header[i], i).second)
            fail(o.fromCsv + ":1: column " + std::to_string(i + 1) + " has no name, or one given twice");
        // Nine characters cover "password_" with its underscore, so the bare word needs its own
        // test. The two names let through below are the only exceptions to the prefix.
        if (header[i] == "password" || header[i].compare(0, 9, "password_") == 0)
            if (header[i] != "password_env" && header[i] != "password_file")
                fail(o.fromCsv + ":1: passwords never appear in an inventory (column " + header[i] + ")");
    }
    // Only these two columns are required; group, mac and model read as empty when the header
    // lacks them.
    for (const char* needed : {"name", "address"})
        if (!column.count(needed)) fail(o.fromCsv + ":1: the header names no column " + needed);
    std::vector<Row> rows;
    std::vector<std::string> problems;
    std::map<std::string, int> seen;
    for (std::vector<std::string> fields;;) {
        const int start = line;
        if (!record(text, at, line, fields)) break;
        ++line;
        // The header has at least two columns by now, so a single blank field can never be a
        // complete row.
        if (fields.size() == 1 && trimmed(fields[0]).empty()) continue;  // a blank line
        auto bad = [&](const std::string& why) { problems.push_back(o.fromCsv + ":" + std::to_string(start) + ": " + why); };
        if (fields.size() != header.size()) {
            bad(std::to_string(fields.size()) + " fields, the header has " + std::to_string(header.size()));
            // The remaining checks index fields by the header's columns, so a row of another
            // length must not reach them.
            continue;
        }
        // The count is tested first because column[name] would insert a missing name with index 0
        // and so return the first column's text.
        auto field = [&](const char* name) { return column.count(name) ? trimmed(fields[column[name]]) : std::string(); };
        Row r;
        r.line = start;
        r.name = field("name");
        r.address = field("address");
        r.mac = field("mac");
        r.model = field("model");
        // The checks below do not stop at the first fault, so one row can report several;
        // comparing this count at the end tells whether it had any.
        const size_t before = problems.size();
        if (!usableName(r.name)) bad("'" + r.name + "' cannot be a receiver's name");
        // A name is remembered even if its row fails another check, and the first line stays
        // recorded, so a third use also points to the first.
        if (auto [it, added] = seen.emplace(r.name, start); !added)
            bad(r.name + " is listed twice (first at line " + std::to_string(it->second) + ")");
        in_addr a{};
        // Only the validity is used; the address is kept as text.
        if (::inet_pton(AF_INET, r.address.c_str(), &a) != 1) bad(r.name + ": '" + r.address + "' is not an IPv4 address");
        if (!r.mac.empty()) {
            r.mac = inventory::normalMac(r.mac);
            // r.mac has been overwritten by now, so the message fetches the text as given once
            // more.
            if (r.mac.empty()) bad(r.name + ": '" + field("mac") + "' is not a MAC address");
        }
        if (!r.model.empty() && catalogue::byName(r.model) == nullptr) bad(r.name + ": unknown model '" + r.model + "'");
        // Several groups, separated by ';'.
        const std::string groups = field("group");
        for (size_t from = 0; from <= groups.size();) {
            // With "a; b" the first piece ends at 1 and the next at 4, the size, since no ';' is
            // found; from then becomes 5 and the loop ends. Empty pieces are skipped, so ";;"
            // names no group.
            const size_t end = std::min(groups.find(';', from), groups.size());
            const std::string g = trimmed(groups.substr(from, end - from));
            if (!g.empty()) {
                // "all" is refused because the output uses it for the top group.
                if (!usableName(g) || g == "all") bad(r.name + ": '" + g + "' cannot be a group's name");
                r.groups.push_back(g);
            }
            from = end + 1;
        }
        for (size_t i = 0; i < header.size(); ++i) {
            const std::string& n = header[i];
            if (n == "name" || n == "group" || n == "address" || n == "mac" || n == "model") continue;
            const std::string v = trimmed(fields[i]);
            // An empty cell leaves the variable out for this host rather than setting it to an
            // empty text.
            if (!v.empty()) r.vars.emplace_back(n, v);
        }
        if (problems.size() == before) rows.push_back(r);
    }
    if (!problems.empty()) {
        for (const std::string& p : problems) std::fprintf(stderr, "talon-fleet: %s\n", p.c_str());
        return kExitInvalid;
    }
    // Groups in the order the register names them; a host's variables once,
    // under its first group.
    YAML::Node doc;
    YAML::Node all(YAML::NodeType::Map);
    // hostsOf sorts its keys, so the order of first appearance is kept separately.
    std::vector<std::string> order;
    std::map<std::string, YAML::Node> hostsOf;
    YAML::Node loose(YAML::NodeType::Map);
    for (const Row& r : rows) {
        YAML::Node host(YAML::NodeType::Map);
        host["address"] = r.address;
        if (!r.mac.empty()) host["mac"] = r.mac;
        if (!r.model.empty()) host["model"] = r.model;
        for (const auto& [n, v] : r.vars) host[n] = v;
        // Flow style writes a host's values in braces, after its name.
        host.SetStyle(YAML::EmitterStyle::Flow);
        if (r.groups.empty()) {
            // Hosts without a group are listed directly under the top group.
            loose[r.name] = host;
            continue;
        }
        for (size_t i = 0; i < r.groups.size(); ++i) {
            if (!hostsOf.count(r.groups[i])) {
                order.push_back(r.groups[i]);
                hostsOf[r.groups[i]] = YAML::Node(YAML::NodeType::Map);
            }
            hostsOf[r.groups[i]][r.name] = i == 0 ? host : YAML::Node(YAML::NodeType::Null);
        }
    }
    if (loose.size() > 0) all["hosts"] = loose;
    for (const std::string& g : order) all["children"][g]["hosts"] = hostsOf[g];
    doc["all"] = all;
    YAML::Emitter out;
    out << doc;
    const std::string made = std::string(out.c_str()) + "\n";
    // What is printed reads back as an inventory.
    inventory::Inventory check;
    // Parsed before anything is printed, so a failure here leaves standard output empty.
    if (!inventory::parse(made, "(the inventory made)", check, error)) fail(error);
    std::fputs(made.c_str(), stdout);
    return 0;
}

}  // namespace fleet
