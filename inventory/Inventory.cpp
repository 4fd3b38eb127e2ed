/*
 * Turns a YAML inventory into a flat list of hosts, each carrying the variables it inherits, and
 * answers questions about that list. load() reads the file and hands its text to parse(), which
 * runs a Reader down the tree from root() through group() to host(), copying a Scope at each step
 * so that settings flow downwards and not sideways. A problem found on the way is thrown as a
 * Fault, which parse() turns into one error line before it empties the host list. find() and
 * select() return pointers into the hosts vector, so it must stay unchanged while they are in use.
 */
#include "inventory/Inventory.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <yaml-cpp/yaml.h>

#include "link/Bytes.h"
#include "receiver/Catalogue.h"

namespace inventory {

namespace {

// load() compares this with the size the file system reports, before it allocates the text.
constexpr size_t kMaxFileBytes = 16u << 20;

// Thrown inside the reader; turned into the one error line at its edge.
struct Fault {
    int line;  // 1-based; 0 when no line applies
    std::string message;
};

int lineOf(const YAML::Node& node) { return node.Mark().is_null() ? 0 : node.Mark().line + 1; }

[[noreturn]] void fault(const YAML::Node& at, const std::string& message) { throw Fault{lineOf(at), message}; }

// A list, mapping or null gives the empty string, so callers can refuse a key that is no text with
// a plain test for empty.
std::string scalar(const YAML::Node& node) { return node.IsScalar() ? node.Scalar() : std::string(); }

// Accepts ASCII letters, digits and underscores with no leading digit: SITE_PW1 passes, 1PW and
// SITE-PW do not.
bool envName(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// What a host inherits at one point of the tree. Every name in vars also has its line in varLines,
// which checkPasswordSource() relies on.
struct Scope {
    std::vector<std::string> groups;
    std::map<std::string, std::string> vars;
    std::map<std::string, int> varLines;
};

class Reader {
public:
    Reader(Inventory& out, const LoadOptions& options) : out_(out), options_(options) {}

    void root(const YAML::Node& doc) {
        if (!doc.IsDefined() || doc.IsNull()) return;  // an empty file: no receivers
        if (!doc.IsMap()) fault(doc, "the inventory must be a mapping of groups (for example all:)");
        // "all" first, so that its variables reach the groups named beside it.
        Scope top;
        top.groups.push_back("all");
        if (const YAML::Node all = doc["all"]) {
            // group() merges into its own copy, so top comes back without the variables of all;
            // that is why they are read once more below.
            group(all, "all", top);
            // Variables of all apply to the groups beside it too.
            if (all.IsMap())
                if (const YAML::Node v = all["vars"]) vars(v, top);
        }
        for (const auto& entry : doc) {
            const std::string name = scalar(entry.first);
            if (name == "all") continue;
            if (name.empty()) fault(entry.first, "a group name must be a text");
            // A fresh copy for each group, so that one group's name and variables do not leak into
            // the next.
            Scope child = top;
            child.groups.push_back(name);
            group(entry.second, name, child);
        }
    }

private:
    void vars(const YAML::Node& node, Scope& scope) {
        // A vars key with nothing after it is null and adds nothing.
        if (node.IsNull()) return;
        if (!node.IsMap()) fault(node, "vars must be a mapping of names to values");
        for (const auto& v : node) variable(v.first, v.second, scope);
    }

    // Merges one definition into the scope. Callers work from the outside in (all, groups, host),
    // so the plain overwrite at the end makes the nearest value win.
    void variable(const YAML::Node& key, const YAML::Node& value, Scope& scope) {
        const std::string name = scalar(key);
        if (name.empty()) fault(key, "a variable name must be a text");
        if (name == "password")
            fault(key, "passwords never appear in the inventory: name their source with password_env or "
                       "password_file");
        // Catches misspelt sources: password_fil is refused here, while a name without the
        // underscore, such as passwords, stays an ordinary variable.
        if (name.compare(0, 9, "password_") == 0 && name != "password_env" && name != "password_file")
            fault(key, "unknown password source '" + name + "' (password_env or password_file)");
        if (!value.IsScalar()) {
            // Lists and mappings are for other tools reading the same file;
            // a password source must be a text.
            if (name == "password_env" || name == "password_file") fault(key, name + " must be a text");
            // A null is no scalar either, so a name without a value leaves the inherited one in
            // place.
            return;
        }
        if (name == "password_env" && !envName(value.Scalar()))
            fault(value, "password_env must name an environment variable, not '" + value.Scalar() + "'");
        // One password source: the nearer definition replaces the other.
        if (name == "password_env") scope.vars.erase("password_file");
        if (name == "password_file") scope.vars.erase("password_env");
        scope.vars[name] = value.Scalar();
        scope.varLines[name] = lineOf(value);
    }

    // Takes the scope by value: the variables merged here reach this group's hosts and children
    // but not the caller's scope.
    void group(const YAML::Node& node, const std::string& name, Scope scope) {
        // Bounds the recursion. The count is not lowered when a fault is thrown, which does not
        // matter because a fault ends the whole read.
        if (++depth_ > 64) fault(node, "groups are nested too deeply");
        if (node.IsNull()) {
            --depth_;
            return;
        }
        if (!node.IsMap()) fault(node, "group " + name + " must be a mapping (hosts, vars, children)");
        // All keys are checked before any is used, so a misspelt "host" is reported instead of
        // silently dropping its receivers.
        for (const auto& entry : node) {
            const std::string key = scalar(entry.first);
            if (key != "hosts" && key != "vars" && key != "children")
                fault(entry.first, "group " + name + ": unknown key '" + key + "' (hosts, vars or children)");
        }
        // Variables come first, wherever they stand in the file, because hosts and children copy
        // the scope as it is at that moment.
        if (const YAML::Node v = node["vars"]) vars(v, scope);
        if (const YAML::Node hosts = node["hosts"]) {
            // A null is accepted, so a group may keep an empty hosts key.
            if (!hosts.IsNull() && !hosts.IsMap()) fault(hosts, "hosts of " + name + " must be a mapping");
            if (hosts.IsMap())
                for (const auto& h : hosts) host(h.first, h.second, name, scope);
        }
        if (const YAML::Node children = node["children"]) {
            if (!children.IsNull() && !children.IsMap()) fault(children, "children of " + name + " must be a mapping");
            if (children.IsMap())
                for (const auto& c : children) {
                    const std::string childName = scalar(c.first);
                    if (childName.empty()) fault(c.first, "a group name must be a text");
                    Scope child = scope;
                    child.groups.push_back(childName);
                    group(c.second, childName, child);
                }
        }
        --depth_;
    }

    // Builds one host from its inherited scope and its own keys, and adds it to the list after
    // every check has passed.
    void host(const YAML::Node& key, const YAML::Node& node, const std::string& groupName, const Scope& scope) {
        Host h;
        h.name = scalar(key);
        h.line = lineOf(key);
        if (h.name.empty()) fault(key, "a host name must be a text");
        // Names are unique across the whole inventory, not just within a group. A failed emplace
        // keeps the earlier entry, so the message can give the line of the first listing.
        if (!names_.emplace(h.name, h.line).second)
            fault(key, "host " + h.name + " is listed twice (first at line " + std::to_string(names_[h.name]) + ")");
        h.group = groupName;
        h.groups = scope.groups;
        // The host's own variables go into this copy, so the hosts listed after it do not see
        // them.
        Scope own = scope;
        if (!node.IsNull() && !node.IsMap()) fault(node, "host " + h.name + " must be a mapping (address: ...)");
        YAML::Node address;
        bool hasAddress = false;
        if (node.IsMap()) {
            // Walks the keys instead of looking up the known ones, so that whatever is not
            // address, mac or model ends up as a variable.
            for (const auto& entry : node) {
                const std::string k = scalar(entry.first);
                if (k == "address") {
                    address = entry.second;
                    hasAddress = true;
                } else if (k == "mac") {
                    h.mac = normalMac(scalar(entry.second));
                    if (h.mac.empty())
                        fault(entry.second, "host " + h.name + ": '" + scalar(entry.second) + "' is not a MAC address");
                } else if (k == "model") {
                    h.model = scalar(entry.second);
                    if (catalogue::byName(h.model) == nullptr)
                        fault(entry.second, "host " + h.name + ": unknown model '" + h.model + "'");
                } else {
                    variable(entry.first, entry.second, own);
                }
            }
        }
        // The flag keeps a missing key apart from a bad value: the first is reported at the host's
        // line, the second at the value's.
        if (!hasAddress) fault(key, "host " + h.name + " has no address");
        h.address = scalar(address);
        in_addr a{};
        if (h.address.empty() || ::inet_pton(AF_INET, h.address.c_str(), &a) != 1)
            fault(address, "host " + h.name + ": '" + h.address + "' is not an IPv4 address");
        h.addressValue = ntohl(a.s_addr);
        h.vars = own.vars;
        h.varLines = own.varLines;
        // Must follow the two assignments above, since the check reads the merged variables and
        // their lines from h.
        if (options_.passwords) checkPasswordSource(h);
        out_.hosts.push_back(std::move(h));
    }

    // Tests files only; an environment variable is looked up when password() is called.
    void checkPasswordSource(const Host& h) {
        auto file = h.vars.find("password_file");
        if (file == h.vars.end()) return;
        const int line = h.varLines.at("password_file");
        const std::string path = out_.fileOf(h, "password_file");
        // Hosts often inherit the same file, so each resolved path is examined once. A path that
        // fails is not recorded, as its fault ends the read.
        if (checked_.count(path)) return;
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) throw Fault{line, "password_file " + file->second + ": " + std::strerror(errno)};
        if (!S_ISREG(st.st_mode)) throw Fault{line, "password_file " + file->second + " is not a regular file"};
        // The mask covers group write and execute and every right of others. 0640 & 0037 is 0 and
        // passes; 0644 leaves 0004 and is refused. The owner's bits are not looked at.
        if ((st.st_mode & 0037) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            throw Fault{line, "password_file " + file->second + " has mode " + mode +
                                  "; it must be readable by its owner only (0600) or also its group (0640)"};
        }
        checked_.insert(path);
    }

    Inventory& out_;
    const LoadOptions& options_;
    std::map<std::string, int> names_;
    std::set<std::string> checked_;
    int depth_ = 0;
};

// "site/inv.yaml" gives "site", "/inv.yaml" gives "/", and a bare "inv.yaml" gives "." so that
// joining a name with a slash still works.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const Host* Inventory::find(const std::string& name) const {
    for (const Host& h : hosts)
        if (h.name == name) return &h;
    return nullptr;
}

// Returns "" when the variable is absent or empty. It only builds the path and does not test
// whether the file exists.
std::string Inventory::fileOf(const Host& host, const std::string& var) const {
    auto it = host.vars.find(var);
    if (it == host.vars.end() || it->second.empty()) return std::string();
    if (it->second[0] == '/') return it->second;
    return folder + "/" + it->second;
}

bool parse(const std::string& text, const std::string& path, Inventory& out, std::string& error,
           const LoadOptions& options) {
    // Starts from an empty inventory, so hosts of an earlier read do not mix with the new ones.
    out = Inventory{};
    out.path = path;
    // Must be set before the Reader runs, because its password check resolves relative names
    // through fileOf().
    out.folder = folderOf(path);
    try {
        const YAML::Node doc = YAML::Load(text);
        Reader(out, options).root(doc);
        return true;
    } catch (const Fault& f) {
        error = path + (f.line > 0 ? ":" + std::to_string(f.line) : std::string()) + ": " + f.message;
    } catch (const YAML::Exception& e) {
        error = path + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg;
    }
    // Hosts read before the error are dropped, so a caller does not get half an inventory; path
    // and folder stay set.
    out.hosts.clear();
    return false;
}

// Failures before parse() is reached leave `out` as it was.
bool load(const std::string& path, Inventory& out, std::string& error, const LoadOptions& options) {
    // Opened without blocking, so that a FIFO or a device cannot hang the
    // reader; only a regular file of sane size is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    // Asks about the open descriptor, not the path, so the file checked is the one that is read
    // even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + ": not a regular file";
        return false;
    }
    if (static_cast<size_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        error = path + ": larger than " + std::to_string(kMaxFileBytes >> 20) + " MB";
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, &text[got], text.size() - got);
        // A signal interrupted the read before any data came, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Cuts the zero padding when the file turned out shorter than its reported size; text added
    // after the size was taken is not read.
    text.resize(got);
    return parse(text, path, out, error, options);
}

// A file takes precedence over the environment; with neither variable set, TALON_PASSWORD is used.
bool password(const Inventory& inv, const Host& host, std::string& password, std::string& error) {
    auto env = host.vars.find("password_env");
    auto file = host.vars.find("password_file");
    if (file != host.vars.end()) {
        const std::string path = inv.fileOf(host, "password_file");
        std::ifstream in(path);
        if (!in) {
            error = "cannot read password_file " + file->second + ": " + std::strerror(errno);
            return false;
        }
        // Only the first line counts. A carriage return left by a CRLF file would otherwise become
        // part of the password.
        std::getline(in, password);
        if (!password.empty() && password.back() == '\r') password.pop_back();
        if (password.empty()) {
            error = "password_file " + file->second + " is empty";
            return false;
        }
        return true;
    }
    const std::string name = env != host.vars.end() ? env->second : std::string("TALON_PASSWORD");
    const char* value = std::getenv(name.c_str());
    // A variable that is set but empty is treated like one that is not set.
    if (value == nullptr || *value == '\0') {
        error = "the environment variable " + name + " (the password of " + host.name + ") is not set";
        return false;
    }
    password = value;
    return true;
}

// "london,!rx-lon-02" gives one include and one exclude item. Each host is tested once, so
// overlapping patterns do not select it twice.
std::vector<const Host*> select(const Inventory& inv, const std::string& pattern, std::vector<std::string>* unknown) {
    std::vector<std::string> include, exclude;
    std::string item;
    std::istringstream items(pattern);
    while (std::getline(items, item, ',')) {
        // Ansible separates with ':' too.
        std::istringstream parts(item);
        for (std::string p; std::getline(parts, p, ':');) {
            if (p.empty()) continue;
            if (p[0] == '!')
                exclude.push_back(p.substr(1));
            else
                include.push_back(p);
        }
    }
    // Tests the name and every group from the top down, so a parent group selects the hosts of its
    // subgroups and "all" selects every host.
    auto matches = [](const Host& h, const std::string& p) {
        if (fnmatch(p.c_str(), h.name.c_str(), 0) == 0) return true;
        for (const std::string& g : h.groups)
            if (fnmatch(p.c_str(), g.c_str(), 0) == 0) return true;
        return false;
    };
    std::vector<const Host*> chosen;
    std::vector<bool> used(include.size(), false);
    for (const Host& h : inv.hosts) {
        // With nothing but exclusions, selection starts from all hosts.
        bool in = include.empty();
        // Runs through all items without stopping at a match, since each one that matches must be
        // marked as used.
        for (size_t i = 0; i < include.size(); ++i)
            if (matches(h, include[i])) in = used[i] = true;
        // Exclusions are applied last, so they win wherever they stand in the pattern.
        for (const std::string& p : exclude)
            if (matches(h, p)) in = false;
        if (in) chosen.push_back(&h);
    }
    // An item whose hosts were all excluded again still counts as used. Exclusions that match
    // nothing are not reported.
    if (unknown != nullptr)
        for (size_t i = 0; i < include.size(); ++i)
            if (!used[i]) unknown->push_back(include[i]);
    return chosen;
}

// Collects the digits first and checks the layout afterwards: "02:7A:10:00:00:0B" becomes
// "027a1000000b", then "02-7a-10-00-00-0b".
std::string normalMac(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == '-' || c == ':') continue;
        // The cast is needed because a negative char is not a valid argument to the character
        // functions.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (digits.size() != 12) return std::string();
    // Separators, when present, must sit between every pair.
    if (text.size() != 12 && text.size() != 17) return std::string();
    // Twelve digits in 17 characters leave five separators, and this loop visits the five places
    // they must take: 2, 5, 8, 11 and 14.
    if (text.size() == 17)
        for (size_t i = 2; i < 17; i += 3)
            if (text[i] != '-' && text[i] != ':') return std::string();
    std::string out;
    for (size_t i = 0; i < 12; i += 2) out += (out.empty() ? "" : "-") + digits.substr(i, 2);
    return out;
}

}  // namespace inventory
