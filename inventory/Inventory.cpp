/*
 * Turns inventory text into a checked list of hosts, then answers questions about them, such as
 * which hosts a pattern picks and what password one has. load reads the file and passes its text
 * to parse, which builds the YAML tree and lets Reader walk it. The walk only gathers groups and
 * hosts by name, because later text may add to either; finish then works out group depths, merges
 * each host's variables and has hostOf check and append the result. A complaint about the text
 * travels as a Fault, which parse turns into one error line, leaving no hosts behind. Password
 * contents are read only when password is called; loading looks at a password file's type, owner
 * and mode at most.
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
#include <algorithm>

#include "inventory/Yaml.h"

#include "link/Bytes.h"
#include "link/Files.h"
#include "receiver/Catalogue.h"

namespace inventory {

namespace {

// 16 MiB; load shifts it back by 20 bits to print "16 MB" in its message.
constexpr size_t kMaxFileBytes = 16u << 20;

// Whether the password file at `path` (named `name` in the inventory) may
// be used: a regular file, not a link, of this user (or of anyone, for
// root), readable by its owner only (0600) or also its group (0640). False
// with the reason.
bool usablePasswordFile(const std::string& path, const std::string& name, std::string& problem) {
    struct stat st {};
    // lstat, not stat: stat would follow a link and describe its target, so the link test below
    // could never be true.
    if (::lstat(path.c_str(), &st) != 0) {
        problem = "password_file " + name + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        problem = "password_file " + name + " is a link; name the file itself";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = "password_file " + name + " is not a regular file";
        return false;
    }
    // Root skips the owner test, so it may use a file that belongs to any user.
    if (::geteuid() != 0 && st.st_uid != ::geteuid()) {
        problem = "password_file " + name + " belongs to another user";
        return false;
    }
    // 0037 covers write and execute for the group and every right for others. 0640 & 0037 is 0 and
    // passes; 0660 leaves 0020 and 0604 leaves 0004, so both are refused. The owner's own bits are
    // not looked at, so 0400 passes too.
    if ((st.st_mode & 0037) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        problem = "password_file " + name + " has mode " + mode +
                  "; it must be readable by its owner only (0600) or also its group (0640)";
        return false;
    }
    return true;
}

// Thrown inside the reader; turned into the one error line at its edge.
struct Fault {
    int line;  // 1-based; 0 when no line applies
    std::string message;
};

using yamltree::Node;

[[noreturn]] void fault(const Node* at, const std::string& message) { throw Fault{at != nullptr ? at->line : 0, message}; }

// Null, a list and a mapping all come back as an empty text, so callers refuse every one of them
// with a single empty() test.
std::string scalar(const Node* node) { return node != nullptr && node->isScalar() ? node->text : std::string(); }
bool isNull(const Node* node) { return node == nullptr || node->isNull(); }

// Letters, digits and '_' in plain ASCII, not starting with a digit: "SITE_PW2" passes, "2PW" and
// "" do not.
bool envName(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// A name used for a file in the store (NAME.xml) and in messages: text of
// UTF-8 without a folder separator, control characters or a leading dot.
std::string nameProblem(const std::string& name) {
    if (!yamltree::validUtf8(name)) return "is not UTF-8 text";
    if (name.empty() || name.size() > 200) return "must have 1 to 200 characters";
    if (name[0] == '.' || name[0] == '-') return "must not begin with '.' or '-'";
    for (char c : name) {
        // Without the cast, the bytes of a non-ASCII letter would be negative where char is
        // signed, fall below 0x20 and be refused as control characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) return "must not hold '/', '\\' or control characters";
    }
    return std::string();
}

// A text that prints safely in a message.
std::string shown(const std::string& text) {
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7f || u >= 0x80 ? '?' : c;
    }
    return out.substr(0, 80);
}

// A variable as one definition gives it.
struct Definition {
    // Stays empty when the value is a list, a mapping or null.
    std::string value;
    int line = 0;
    bool scalar = true;  // lists and mappings are for other tools reading the file
};
using Vars = std::vector<std::pair<std::string, Definition>>;  // in the text's order

// Filled in piece by piece, since a group may appear at several places in the text. Parents are
// kept as names and looked up in Reader::groups_; depth and priority hold their final values only
// once finish has run its first loop.
struct Group {
    std::string name;
    int line = 0;
    std::vector<std::string> parents;
    Vars vars;
    int depth = -1;  // from all (0); -2 while being computed
    long priority = 1;
};

// One per expanded host name, gathered during the walk. It becomes a Host only in finish, when all
// its groups and their depths are known.
struct HostEntry {
    std::string name;
    int line = 0;                      // where it is first listed
    std::string firstGroup;            // the first group that lists it, in the text's order
    std::vector<std::string> direct;   // the groups that list it
    std::map<std::string, Definition> vars;  // its own, a later listing's winning
};

// Host patterns of Ansible's inventories: "rx-[01:12]" is rx-01 to rx-12,
// "rx-[a:c]" rx-a to rx-c, "[1:9:2]" every second one.
std::vector<std::string> expandHostPattern(const Node* key, const std::string& name) {
    // Expands the first bracket and calls itself for the text after it; a name without '[' is the
    // end of that recursion. "r[1:2]-[a:b]" gives r1-a, r1-b, r2-a, r2-b.
    const size_t open = name.find('[');
    if (open == std::string::npos) return {name};
    const size_t close = name.find(']', open);
    if (close == std::string::npos) fault(key, "host pattern " + shown(name) + " has no ']'");
    const std::string range = name.substr(open + 1, close - open - 1);
    const size_t colon = range.find(':');
    if (colon == std::string::npos) fault(key, "host pattern " + shown(name) + " needs [start:end]");
    const std::string from = range.substr(0, colon);
    std::string to = range.substr(colon + 1), step = "1";
    // The first colon has already split off the start, so for "1:9:2" `to` holds "9:2" here and
    // becomes "9" with step "2". Without a second colon the step stays 1.
    if (const size_t second = to.find(':'); second != std::string::npos) {
        step = to.substr(second + 1);
        to = to.substr(0, second);
    }
    const std::string head = name.substr(0, open), tail = name.substr(close + 1);
    // At most nine digits, so std::stol cannot overflow; it would throw an exception that parse
    // does not catch.
    auto digits = [](const std::string& t) { return !t.empty() && t.size() < 10 && t.find_first_not_of("0123456789") == std::string::npos; };
    // A step of 0 would keep the loops below from ever ending.
    if (!digits(step) || std::stol(step) < 1) fault(key, "host pattern " + shown(name) + ": bad step");
    const long by = std::stol(step);
    std::vector<std::string> out;
    if (digits(from) && digits(to)) {
        const long first = std::stol(from), last = std::stol(to);
        // Bounds the names one bracket makes: [0:100000] still passes with 100001 names,
        // [0:100001] is refused. A range running backwards is refused as well.
        if (last < first || (last - first) / by > 100000) fault(key, "host pattern " + shown(name) + ": bad range");
        for (long n = first; n <= last; n += by) {
            std::string number = std::to_string(n);
            // A start written with leading zeros sets the width: [08:10] gives 08, 09, 10, while
            // [8:10] gives 8, 9, 10.
            if (from.size() > number.size() && from[0] == '0') number = std::string(from.size() - number.size(), '0') + number;
            for (const std::string& rest : expandHostPattern(key, tail)) out.push_back(head + number + rest);
        }
    } else if (from.size() == 1 && to.size() == 1 && std::isalpha(static_cast<unsigned char>(from[0])) &&
               std::isalpha(static_cast<unsigned char>(to[0])) && from[0] <= to[0]) {
        // Letters advance by character code, so [a:e:2] gives a, c, e.
        for (char c = from[0]; c <= to[0]; c = static_cast<char>(c + by))
            for (const std::string& rest : expandHostPattern(key, tail)) out.push_back(head + c + rest);
    } else {
        fault(key, "host pattern " + shown(name) + ": bad range");
    }
    return out;
}

// The file as Ansible's YAML inventory reads it: groups (top-level ones and
// children of each), hosts in any number of groups, and variables.
class Reader {
public:
    Reader(Inventory& out, const LoadOptions& options) : out_(out), options_(options) {}

    void root(const Node* doc) {
        // "all" must exist even if the text never names it, because finish adds it to every host's
        // groups and looks it up with at().
        groupNamed("all", 0);
        if (isNull(doc)) return;  // an empty file: no receivers
        if (!doc->isMap()) fault(doc, "the inventory must be a mapping of groups (for example all:)");
        for (const auto& [key, value] : yamltree::entriesOf(*doc)) {
            const std::string name = groupName(key);
            // A top-level group gets "all" as its parent; "all" itself gets none, which keeps it
            // the root.
            group(value, name, name == "all" ? "" : "all", key->line);
        }
        finish();
    }

private:
    std::string groupName(const Node* key) {
        const std::string name = scalar(key);
        if (name.empty()) fault(key, "a group name must be a text");
        if (const std::string p = nameProblem(name); !p.empty()) fault(key, "group " + shown(name) + ": " + p);
        return name;
    }

    // Finds the group or creates it; only the first mention sets its line and its place in order_.
    // The reference stays valid while other groups are added, since std::map does not move its
    // elements, and group relies on that during its recursion.
    Group& groupNamed(const std::string& name, int line) {
        auto [it, added] = groups_.try_emplace(name);
        if (added) {
            it->second.name = name;
            it->second.line = line;
            order_.push_back(name);
        }
        return it->second;
    }

    void definition(const Node* key, const Node* value, Vars& into) {
        const std::string name = scalar(key);
        if (name.empty()) fault(key, "a variable name must be a text");
        // Refused at the key, before the value is read, and the message does not quote the value.
        if (name == "password")
            fault(key, "passwords never appear in the inventory: name their source with password_env or "
                       "password_file");
        // Catches misspellings: "password_flie" would otherwise pass as an ordinary variable and
        // the host would silently fall back to the default source.
        if (name.compare(0, 9, "password_") == 0 && name != "password_env" && name != "password_file")
            fault(key, "unknown password source '" + shown(name) + "' (password_env or password_file)");
        Definition d;
        d.line = value != nullptr ? value->line : key->line;
        d.scalar = value != nullptr && value->isScalar();
        if (d.scalar) d.value = value->text;
        // A list or mapping is an error for the names the program itself reads. A null one gets
        // through with scalar false, and hostOf then treats the variable as not given.
        if (!d.scalar && (name == "password_env" || name == "password_file" || name == "address" ||
                          name == "ansible_host" || name == "mac" || name == "model"))
            if (!isNull(value)) fault(key, name + " must be a text");
        if (name == "password_env" && d.scalar && !envName(d.value))
            fault(value, "password_env must name an environment variable, not '" + shown(d.value) + "'");
        // Repeats are kept, not replaced; the later one wins when finish applies them in order.
        into.emplace_back(name, d);
    }

    // Serves both a group's vars mapping and the mapping under a host, so the password rules in
    // definition hold in both places.
    void vars(const Node* node, Vars& into) {
        if (isNull(node)) return;
        if (!node->isMap()) fault(node, "vars must be a mapping of names to values");
        for (const auto& [k, v] : yamltree::entriesOf(*node)) definition(k, v, into);
    }

    void group(const Node* node, const std::string& name, const std::string& parent, int line) {
        // Counts the nesting of the text, to bound the recursion through children: 64 levels pass,
        // the 65th is refused. It is separate from Group::depth, which is the place in the
        // ancestor graph.
        if (++depth_ > 64) fault(node, "groups are nested too deeply");
        Group& g = groupNamed(name, line);
        // A group may be listed under several parents, or twice under one; each parent is recorded
        // once.
        if (!parent.empty() && std::find(g.parents.begin(), g.parents.end(), parent) == g.parents.end())
            g.parents.push_back(parent);
        if (!isNull(node)) {
            if (!node->isMap()) fault(node, "group " + shown(name) + " must be a mapping (hosts, vars, children)");
            for (const auto& [key, value] : yamltree::entriesOf(*node)) {
                const std::string k = scalar(key);
                if (k == "vars") {
                    Vars defined;
                    vars(value, defined);
                    // The same object as g. Appending keeps what earlier mentions of the group
                    // defined, and puts this mention's values after them so that they win.
                    Group& same = groups_[name];
                    same.vars.insert(same.vars.end(), defined.begin(), defined.end());
                } else if (k == "hosts") {
                    if (!isNull(value) && !value->isMap()) fault(value, "hosts of " + shown(name) + " must be a mapping");
                    if (!isNull(value))
                        for (const auto& [hk, hv] : yamltree::entriesOf(*value)) host(hk, hv, name);
                } else if (k == "children") {
                    if (!isNull(value) && !value->isMap())
                        fault(value, "children of " + shown(name) + " must be a mapping");
                    if (!isNull(value))
                        for (const auto& [ck, cv] : yamltree::entriesOf(*value)) {
                            const std::string child = groupName(ck);
                            // Under another group, "all" would become a descendant of itself,
                            // since each top-level group has it as parent.
                            if (child == "all") fault(ck, "all cannot be a child group");
                            group(cv, child, name, ck->line);
                        }
                } else {
                    fault(key, "group " + shown(name) + ": unknown key '" + shown(k) + "' (hosts, vars or children)");
                }
            }
        }
        --depth_;
    }

    void host(const Node* key, const Node* node, const std::string& groupName) {
        const std::string written = scalar(key);
        if (written.empty()) fault(key, "a host name must be a text");
        if (!isNull(node) && !node->isMap()) fault(node, "host " + shown(written) + " must be a mapping (address: ...)");
        // Each expanded name becomes a host of its own, and all of them get the variables written
        // under the pattern.
        for (const std::string& name : expandHostPattern(key, written)) {
            if (const std::string p = nameProblem(name); !p.empty()) fault(key, "host " + shown(name) + ": " + p);
            auto [it, added] = hosts_.try_emplace(name);
            HostEntry& h = it->second;
            if (added) {
                h.name = name;
                h.line = key->line;
                h.firstGroup = groupName;
                hostOrder_.push_back(name);
            }
            // Done before the null test below, so a host listed without variables still joins the
            // group.
            if (std::find(h.direct.begin(), h.direct.end(), groupName) == h.direct.end()) h.direct.push_back(groupName);
            if (isNull(node)) continue;
            Vars own;
            vars(node, own);
            for (auto& [n, d] : own) h.vars[n] = d;  // a later listing's value wins, as Ansible's does
        }
    }

    // The longest way up to "all", computed once and kept. Meeting a group still marked -2 means
    // that the walk up came back to it, a cycle. A group under both "all" (0) and "london" (1)
    // gets max(0 + 1, 1 + 1) = 2.
    int depthOf(Group& g) {
        if (g.depth >= 0) return g.depth;
        if (g.depth == -2) throw Fault{g.line, "group " + shown(g.name) + " is its own ancestor"};
        g.depth = -2;
        int depth = 0;
        for (const std::string& p : g.parents) depth = std::max(depth, depthOf(groups_.at(p)) + 1);
        g.depth = g.name == "all" ? 0 : std::max(depth, 1);
        return g.depth;
    }

    // The groups of `g` and their ancestors into `into`.
    void withAncestors(const std::string& g, std::set<std::string>& into) {
        // A group already in the set has had its ancestors added, so shared ancestors are walked
        // once. The walk counts on depthOf having refused cycles.
        if (!into.insert(g).second) return;
        for (const std::string& p : groups_.at(g).parents) withAncestors(p, into);
    }

    // Must run after the whole text is walked. Groups come first, because the second loop sorts
    // each host's groups by the depth and priority set here.
    void finish() {
        // Every group's depth and priority, as Ansible orders them.
        for (const std::string& name : order_) {
            Group& g = groups_.at(name);
            depthOf(g);
            for (const auto& [n, d] : g.vars) {
                if (n != "ansible_group_priority") continue;
                char* end = nullptr;
                const long v = std::strtol(d.value.c_str(), &end, 10);
                // strtol stops at the first character it cannot use, so "10x" leaves end on 'x'
                // and is refused. The empty text needs its own test, as end would point at its
                // terminator.
                if (!d.scalar || d.value.empty() || *end != '\0') throw Fault{d.line, "ansible_group_priority must be a whole number"};
                g.priority = v;
            }
        }
        // Goes by first listing, which gives Inventory::hosts the order of the file.
        for (const std::string& name : hostOrder_) {
            const HostEntry& e = hosts_.at(name);
            std::set<std::string> member;
            for (const std::string& g : e.direct) withAncestors(g, member);
            member.insert("all");
            // A host in no group but all is in ungrouped.
            if (member.size() == 1) {
                // The text may already define "ungrouped", and then its variables apply here. A
                // new one is created after the loop over order_ has finished, so its depth has to
                // be computed at this point.
                Group& u = groupNamed("ungrouped", 0);
                if (u.parents.empty()) u.parents.push_back("all");
                depthOf(u);
                member.insert("ungrouped");
            }
            std::vector<const Group*> ordered;
            for (const std::string& g : member) ordered.push_back(&groups_.at(g));
            // Weakest first, because apply overwrites. With groups a and b at depth 1 and priority
            // 1, b is applied last and wins; priority 10 on a moves it behind b, and a wins.
            std::stable_sort(ordered.begin(), ordered.end(), [](const Group* a, const Group* b) {
                if (a->depth != b->depth) return a->depth < b->depth;
                if (a->priority != b->priority) return a->priority < b->priority;
                return a->name < b->name;
            });
            std::map<std::string, Definition> merged;
            auto apply = [&merged](const std::string& n, const Definition& d) {
                // One password source: the later definition replaces the other.
                if (n == "password_env") merged.erase("password_file");
                // password prefers the file when a host has both, so without these two erasures a
                // group's password_file would beat the password_env a host sets for itself.
                if (n == "password_file") merged.erase("password_env");
                merged[n] = d;
            };
            for (const Group* g : ordered)
                for (const auto& [n, d] : g->vars) apply(n, d);
            // After all groups, so that the host's own values overwrite theirs.
            for (const auto& [n, d] : e.vars) apply(n, d);
            hostOf(e, merged, member);
        }
    }

    // Builds the Host from the merged variables and appends it. The first bad value throws, which
    // makes the whole inventory fail, not just this host.
    void hostOf(const HostEntry& e, const std::map<std::string, Definition>& merged, const std::set<std::string>& member) {
        Host h;
        h.name = e.name;
        h.line = e.line;
        h.group = e.firstGroup;
        h.groups.assign(member.begin(), member.end());
        // Null both for a variable that is absent and for one that is not a scalar.
        auto text = [&](const char* n) -> const Definition* {
            auto it = merged.find(n);
            return it == merged.end() || !it->second.scalar ? nullptr : &it->second;
        };
        const Definition* address = text("address");
        const Definition* ansibleHost = text("ansible_host");
        // Giving both is fine as long as the texts are equal; otherwise it would be unclear which
        // receiver is meant.
        if (address != nullptr && ansibleHost != nullptr && address->value != ansibleHost->value)
            throw Fault{address->line, "host " + shown(h.name) + ": address " + shown(address->value) +
                                           " and ansible_host " + shown(ansibleHost->value) + " differ"};
        const Definition* where = address != nullptr ? address : ansibleHost;
        if (where == nullptr) throw Fault{h.line, "host " + shown(h.name) + " has no address"};
        h.address = where->value;
        in_addr a{};
        // inet_pton takes only four dotted decimal numbers: host names and short forms such as
        // "10.1" are refused.
        if (h.address.empty() || ::inet_pton(AF_INET, h.address.c_str(), &a) != 1)
            throw Fault{where->line, "host " + shown(h.name) + ": '" + shown(h.address) + "' is not an IPv4 address"};
        h.addressValue = ntohl(a.s_addr);
        if (const Definition* mac = text("mac")) {
            h.mac = normalMac(mac->value);
            if (h.mac.empty())
                throw Fault{mac->line, "host " + shown(h.name) + ": '" + shown(mac->value) + "' is not a MAC address"};
        }
        if (const Definition* model = text("model")) {
            h.model = model->value;
            if (catalogue::byName(h.model) == nullptr)
                throw Fault{model->line, "host " + shown(h.name) + ": unknown model '" + shown(h.model) + "'"};
        }
        for (const auto& [n, d] : merged) {
            // ansible_group_priority belongs to the group and has done its work in the sort, so it
            // appears in neither map.
            if (!d.scalar || n == "ansible_group_priority") continue;
            h.allVars[n] = d.value;
            if (n == "address" || n == "mac" || n == "model") continue;
            // vars and varLines are written together; checkPasswordSource relies on this when it
            // looks up the line with at().
            h.vars[n] = d.value;
            h.varLines[n] = d.line;
        }
        // Comes after the loop above, since the check reads h.vars and h.varLines.
        if (options_.passwords) checkPasswordSource(h);
        out_.hosts.push_back(std::move(h));
    }

    // Looks at password_file only; whether an environment variable is set shows when password is
    // called.
    void checkPasswordSource(const Host& h) {
        auto file = h.vars.find("password_file");
        if (file == h.vars.end()) return;
        const int line = h.varLines.at("password_file");
        const std::string path = out_.fileOf(h, "password_file");
        // Hosts often share one file through a group's variable; a path that has passed is not
        // examined again in this load.
        if (checked_.count(path)) return;
        std::string problem;
        if (!usablePasswordFile(path, file->second, problem)) throw Fault{line, problem};
        checked_.insert(path);
    }

    // This and options_ are references, so both objects must outlive the Reader; parse uses it as
    // a temporary within one statement.
    Inventory& out_;
    const LoadOptions& options_;
    std::map<std::string, Group> groups_;
    std::vector<std::string> order_;  // groups in the order first named
    std::map<std::string, HostEntry> hosts_;
    std::vector<std::string> hostOrder_;
    std::set<std::string> checked_;
    int depth_ = 0;
};

// "inv.yaml" gives ".", "/inv.yaml" gives "/", "/etc/x/inv.yaml" gives "/etc/x".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The pointer leads into hosts and holds only as long as that vector is not changed.
const Host* Inventory::find(const std::string& name) const {
    for (const Host& h : hosts)
        if (h.name == name) return &h;
    return nullptr;
}

// Empty when the variable is absent or empty. With folder "/etc/x", "pw" becomes "/etc/x/pw"; a
// path that starts with '/' is returned as it is.
std::string Inventory::fileOf(const Host& host, const std::string& var) const {
    auto it = host.vars.find(var);
    if (it == host.vars.end() || it->second.empty()) return std::string();
    if (it->second[0] == '/') return it->second;
    return folder + "/" + it->second;
}

bool parse(const std::string& text, const std::string& path, Inventory& out, std::string& error,
           const LoadOptions& options) {
    out = Inventory{};
    out.path = path;
    // Set before the Reader runs, because its password check resolves relative names through
    // fileOf.
    out.folder = folderOf(path);
    try {
        yamltree::Document doc;
        int line = 0;
        std::string problem;
        if (!yamltree::parse(text, doc, line, problem)) throw Fault{line, problem};
        Reader(out, options).root(doc.root);
        return true;
    } catch (const Fault& f) {
        error = path + (f.line > 0 ? ":" + std::to_string(f.line) : std::string()) + ": " + f.message;
    }
    // Hosts appended before the fault are dropped, so a failed parse never leaves a partial list;
    // path and folder stay set.
    out.hosts.clear();
    return false;
}

bool load(const std::string& path, Inventory& out, std::string& error, const LoadOptions& options) {
    // Opened without blocking, so that a FIFO or a device cannot hang the
    // reader; only a regular file of sane size is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    // fstat asks about the file already open, so what is checked here is what is read below, even
    // if the path is replaced meanwhile.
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
        // A signal interrupted the read before any data came; try again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // If the file shrank after fstat, fewer bytes came than were reserved; the unread zeros are
    // cut off.
    text.resize(got);
    return parse(text, path, out, error, options);
}

bool password(const Inventory& inv, const Host& host, std::string& password, std::string& error) {
    auto env = host.vars.find("password_env");
    auto file = host.vars.find("password_file");
    if (file != host.vars.end()) {
        const std::string path = inv.fileOf(host, "password_file");
        std::string text, why;
        // Checked again at use: the inventory may have been loaded without the passwords option,
        // and the file can change after loading.
        if (!usablePasswordFile(path, file->second, error)) return false;
        if (!files::readRegular(path, 4096, text, why, true)) {
            error = "cannot read password_file " + file->second + ": " + why.substr(why.find(": ") + 2);
            return false;
        }
        // Only the first line counts, and a trailing '\r' from a CRLF file is dropped:
        // "abc\r\nnote" gives "abc". Without a newline the whole text is taken.
        password = text.substr(0, text.find('\n'));
        if (!password.empty() && password.back() == '\r') password.pop_back();
        if (password.empty()) {
            error = "password_file " + file->second + " is empty";
            return false;
        }
        return true;
    }
    // A host that names no source at all uses TALON_PASSWORD.
    const std::string name = env != host.vars.end() ? env->second : std::string("TALON_PASSWORD");
    const char* value = std::getenv(name.c_str());
    // A variable that is set but empty counts as not set.
    if (value == nullptr || *value == '\0') {
        error = "the environment variable " + name + " (the password of " + host.name + ") is not set";
        return false;
    }
    password = value;
    return true;
}

std::vector<const Host*> select(const Inventory& inv, const std::string& pattern, std::vector<std::string>* unknown) {
    std::vector<std::string> include, exclude;
    std::string item;
    std::istringstream items(pattern);
    while (std::getline(items, item, ',')) {
        // Ansible separates with ':' too.
        std::istringstream parts(item);
        // "rx-1,london:!rx-2" gives the includes rx-1 and london and the exclude rx-2; empty
        // pieces, as in "a,,b", are skipped.
        for (std::string p; std::getline(parts, p, ':');) {
            if (p.empty()) continue;
            if (p[0] == '!')
                exclude.push_back(p.substr(1));
            else
                include.push_back(p);
        }
    }
    // A pattern must match a whole host or group name. Host::groups holds the ancestors too, so a
    // parent group selects the hosts of its children, and "all" selects everyone.
    auto matches = [](const Host& h, const std::string& p) {
        if (fnmatch(p.c_str(), h.name.c_str(), 0) == 0) return true;
        for (const std::string& g : h.groups)
            if (fnmatch(p.c_str(), g.c_str(), 0) == 0) return true;
        return false;
    };
    std::vector<const Host*> chosen;
    std::vector<bool> used(include.size(), false);
    for (const Host& h : inv.hosts) {
        // With nothing to include, every host starts as chosen, so "!london" alone means all hosts
        // outside london.
        bool in = include.empty();
        // Runs through all includes even after a match, so that each one that fits some host is
        // marked used. Excludes come later and do not unmark it.
        for (size_t i = 0; i < include.size(); ++i)
            if (matches(h, include[i])) in = used[i] = true;
        for (const std::string& p : exclude)
            if (matches(h, p)) in = false;
        // Points into inv.hosts, so the result is good only while that inventory lives unchanged.
        if (in) chosen.push_back(&h);
    }
    // Only includes are reported; an exclude that matches nothing passes silently.
    if (unknown != nullptr)
        for (size_t i = 0; i < include.size(); ++i)
            if (!used[i]) unknown->push_back(include[i]);
    return chosen;
}

// Host::groups is already sorted, so the order carries over: all, london, uk gives "london,uk".
std::string groupsText(const Host& host) {
    std::string out;
    for (const std::string& g : host.groups)
        if (g != "all") out += (out.empty() ? "" : ",") + g;
    return out;
}

std::string normalMac(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == '-' || c == ':') continue;
        // Any other separator ends here: "027a.1000.000b" gives "".
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (digits.size() != 12) return std::string();
    // Separators, when present, must sit between every pair.
    if (text.size() != 12 && text.size() != 17) return std::string();
    // Twelve digits in 17 characters leave exactly five separators, which must stand at positions
    // 2, 5, 8, 11 and 14. "027a-10-00-00-00-b-" has the wrong length, and "0-27a-10-00-00-0b"
    // fails at position 2.
    if (text.size() == 17)
        for (size_t i = 2; i < 17; i += 3)
            if (text[i] != '-' && text[i] != ':') return std::string();
    std::string out;
    for (size_t i = 0; i < 12; i += 2) out += (out.empty() ? "" : "-") + digits.substr(i, 2);
    return out;
}

}  // namespace inventory
