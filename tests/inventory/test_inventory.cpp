// The inventory reader: groups, variables by nearness, and one error line
// naming the file and the line for everything it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "inventory/Inventory.h"
#include "support/Process.h"

#include <nlohmann/json.hpp>

namespace {

// Feeds inventory text or files to the reader and checks the hosts, the merged variables, the host
// selection and the refusals that come back. Small YAML texts held in the tests go through parse,
// while cases that depend on a path, file modes or another program write real files below the
// test's temporary folder and go through load. Both fill an Inventory, whose hosts are then found
// by name or by pattern. Where ansible-inventory is installed, its JSON and YAML output is the
// yardstick for the same fixtures, followed by a table of expected values written out by hand.
const char* const kInventory = R"(all:
  vars:
    golden: golden.xml
    password_env: TALON_SITE_PW
    lo: 9750
  children:
    london:
      vars: {lo: 10600, band: high}
      hosts:
        rx-lon-01: {address: 10.1.0.11, mac: 02:7A:10:00:00:0B, model: VelmarQX}
        rx-lon-02: {address: 10.1.0.12, lo: 11300}
      children:
        london-roof:
          hosts:
            rx-lon-03:
              address: 10.1.0.13
    paris:
      hosts:
        rx-par-01: {address: 10.2.0.11}
)";

TEST(Inventory, GroupsHostsAndTheNearestVariable) {
    inventory::Inventory inv;
    std::string error;
    // The second argument is the name the text goes by. It stands at the front of error lines, and
    // its folder is the base for fileOf further down.
    ASSERT_TRUE(inventory::parse(kInventory, "site/inventory.yaml", inv, error)) << error;
    ASSERT_EQ(inv.hosts.size(), 4u);
    const inventory::Host& one = *inv.find("rx-lon-01");
    EXPECT_EQ(one.address, "10.1.0.11");
    EXPECT_EQ(one.addressValue, 0x0A01000Bu);
    // The text gives 02:7A:10:00:00:0B. The reader keeps one spelling, lower case with dashes, so
    // code that compares a MAC with this field must use that spelling too.
    EXPECT_EQ(one.mac, "02-7a-10-00-00-0b");
    EXPECT_EQ(one.model, "VelmarQX");
    EXPECT_EQ(one.group, "london");
    EXPECT_EQ(one.line, 10);
    struct Case {
        const char* host;
        const char* var;
        const char* value;
    } cases[] = {
        {"rx-lon-01", "lo", "10600"},   // the group's beats all's
        {"rx-lon-02", "lo", "11300"},   // the host's beats the group's
        {"rx-lon-03", "lo", "10600"},   // a child group inherits its parent's
        {"rx-lon-03", "band", "high"},
        {"rx-par-01", "lo", "9750"},
        {"rx-par-01", "golden", "golden.xml"},
    };
    // Values are compared as text, so the YAML number 10600 must come back as "10600". The at()
    // call throws when the variable is absent, which fails the test as surely as a wrong value
    // does.
    for (const Case& c : cases) EXPECT_EQ(inv.find(c.host)->vars.at(c.var), c.value) << c.host << " " << c.var;
    EXPECT_EQ(inv.find("rx-lon-03")->group, "london-roof");
    EXPECT_EQ(inv.find("rx-lon-03")->groups, (std::vector<std::string>{"all", "london", "london-roof"}));
    // A relative file name in a variable is taken from the inventory's own folder: golden.xml
    // named in site/inventory.yaml becomes site/golden.xml.
    EXPECT_EQ(inv.fileOf(one, "golden"), "site/golden.xml");
    // The address has its own field and is kept out of vars. It does stay in allVars, which the
    // comparison with Ansible below relies on.
    EXPECT_EQ(inv.find("rx-lon-01")->vars.count("address"), 0u);

    // --limit patterns: names, groups (children included), globs, exclusions.
    auto names = [&inv](const std::string& pattern) {
        // Joins the selected names with single spaces in the order select returns them, so each
        // expectation checks the order and any repeats as well as the membership.
        std::string out;
        for (const inventory::Host* h : inventory::select(inv, pattern)) out += (out.empty() ? "" : " ") + h->name;
        return out;
    };
    // An empty pattern means no limit and selects every host.
    EXPECT_EQ(names(""), "rx-lon-01 rx-lon-02 rx-lon-03 rx-par-01");
    EXPECT_EQ(names("london"), "rx-lon-01 rx-lon-02 rx-lon-03");
    EXPECT_EQ(names("rx-*-01"), "rx-lon-01 rx-par-01");
    // Patterns parted by commas add hosts, and one that begins with '!' takes them away: london
    // gives three, and london-roof then removes rx-lon-03.
    EXPECT_EQ(names("london,!london-roof"), "rx-lon-01 rx-lon-02");
    // A colon parts patterns just as a comma does. The result follows the inventory's order, not
    // the pattern's, so rx-lon-02 comes first although it is named last.
    EXPECT_EQ(names("rx-par-01:rx-lon-02"), "rx-lon-02 rx-par-01");
    std::vector<std::string> unknown;
    // A name that matches neither host nor group selects nothing and is handed back through the
    // optional third argument, so a caller can tell a typing mistake from an empty group.
    EXPECT_TRUE(inventory::select(inv, "nobody", &unknown).empty());
    EXPECT_EQ(unknown, std::vector<std::string>{"nobody"});
}

TEST(Inventory, RefusalsNameTheFileAndTheLine) {
    // Each row pairs a text with the beginning of its error line. The first row stops after the
    // line number, which leaves the YAML library's own wording open; its number is 4 because the
    // unclosed mapping is noticed only after the third line has ended.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"all:\n  hosts:\n    rx-1: {address: 10.0.0.1\n", "inv.yaml:4: "},  // unclosed mapping
        {"all:\n  hosts:\n    rx-1: {address: 10.0.0.1}\n    rx-1: {address: 10.0.0.2}\n",
         "inv.yaml:4: 'rx-1' is given twice in one mapping (first at line 3)"},
        {"all:\n  vars: {lo: 1}\n  hosts: {}\n  vars: {lo: 2}\n", "inv.yaml:4: 'vars' is given twice in one mapping (first at line 2)"},
        {"all:\n  hosts:\n    rx-1: {address: 10.0.0.1, ansible_host: 10.0.0.2}\n",
         "inv.yaml:3: host rx-1: address 10.0.0.1 and ansible_host 10.0.0.2 differ"},
        {"all:\n  hosts:\n    ../x: {address: 10.0.0.1}\n", "inv.yaml:3: host ../x: must not begin with '.' or '-'"},
        {"all:\n  hosts:\n    a/b: {address: 10.0.0.1}\n", "inv.yaml:3: host a/b: must not hold '/'"},
        {"all:\n  hosts:\n    rx-\xff: {address: 10.0.0.1}\n", "inv.yaml:3: host rx-?: is not UTF-8 text"},
        {"a:\n  children:\n    b:\n      children:\n        a:\n", "inv.yaml:1: group a is its own ancestor"},
        {"all:\n  hosts:\n    rx-1: {address: 10.0.0.256}\n", "inv.yaml:3: host rx-1: '10.0.0.256' is not an IPv4 address"},
        {"all:\n  hosts:\n    rx-1: {address: rx.example}\n", "inv.yaml:3: host rx-1: 'rx.example' is not an IPv4 address"},
        {"all:\n  hosts:\n    rx-1: {mac: 02-7a-10-00-00-01}\n", "inv.yaml:3: host rx-1 has no address"},
        {"all:\n  hosts:\n    rx-1:\n", "inv.yaml:3: host rx-1 has no address"},
        {"all:\n  hosts:\n    rx-1: {address: 10.0.0.1, mac: 02-7a-10}\n", "inv.yaml:3: host rx-1: '02-7a-10' is not a MAC address"},
        {"all:\n  hosts:\n    rx-1: {address: 10.0.0.1, model: Velmar9}\n", "inv.yaml:3: host rx-1: unknown model 'Velmar9'"},
        {"all:\n  vars:\n    password: secret\n", "inv.yaml:3: passwords never appear in the inventory"},
        {"all:\n  vars:\n    password_vault: x\n", "inv.yaml:3: unknown password source 'password_vault'"},
        {"all:\n  vars:\n    password_env: 'not a name'\n", "inv.yaml:3: password_env must name an environment variable"},
        {"all:\n  host:\n    rx-1: {address: 10.0.0.1}\n", "inv.yaml:2: group all: unknown key 'host'"},
        {"- rx-1\n- rx-2\n", "inv.yaml:1: the inventory must be a mapping of groups"},
    };
    for (const auto& c : cases) {
        inventory::Inventory inv;
        std::string error;
        EXPECT_FALSE(inventory::parse(c.text, "inv.yaml", inv, error)) << c.text;
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the error begins with the expected text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // A refused text must yield no hosts at all, not even those read before the faulty line,
        // as in the row where rx-1 is given twice.
        EXPECT_TRUE(inv.hosts.empty());
    }
}

TEST(Inventory, PasswordsComeFromTheEnvironmentOrAPrivateFile) {
    // The process id keeps test processes that run side by side out of each other's folder.
    const std::string folder = ::testing::TempDir() + "talon-inventory-" + std::to_string(getpid());
    ::mkdir(folder.c_str(), 0700);
    const std::string file = folder + "/site.pw";
    // The stream is a temporary, so the file is written out and closed by the end of the
    // statement, before load looks at it. The line break after the password must not become part
    // of it, as the comparison below shows.
    std::ofstream(file) << "s3cret\n";
    const std::string path = folder + "/inventory.yaml";
    std::ofstream(path) << "all:\n  vars:\n    password_file: site.pw\n  hosts:\n    rx-1: {address: 10.0.0.1}\n"
                           "    rx-2: {address: 10.0.0.2, password_env: RX2_PW}\n";
    inventory::LoadOptions check;
    check.passwords = true;
    std::string error, password;
    // 0644 and 0604 let others read the file and 0660 lets its group write it, and each is
    // refused. The 0640 set after the loop is accepted, so reading by the group is allowed. chmod
    // sets the exact bits, which the umask would otherwise alter at creation.
    for (mode_t mode : {0644, 0604, 0660}) {
        ::chmod(file.c_str(), mode);
        inventory::Inventory inv;
        EXPECT_FALSE(inventory::load(path, inv, error, check)) << std::oct << mode;
        EXPECT_EQ(error.rfind(path + ":3: password_file site.pw has mode 0", 0), 0u) << error;
    }
    ::chmod(file.c_str(), 0640);
    inventory::Inventory inv;
    ASSERT_TRUE(inventory::load(path, inv, error, check)) << error;
    ASSERT_TRUE(inventory::password(inv, *inv.find("rx-1"), password, error)) << error;
    EXPECT_EQ(password, "s3cret");
    // The host's own source replaces the inherited one.
    ::unsetenv("RX2_PW");
    EXPECT_FALSE(inventory::password(inv, *inv.find("rx-2"), password, error));
    EXPECT_EQ(error, "the environment variable RX2_PW (the password of rx-2) is not set");
    ::setenv("RX2_PW", "other", 1);
    // The same loaded inventory now gives the password, so the variable is read at the time of
    // this call and not kept from load.
    ASSERT_TRUE(inventory::password(inv, *inv.find("rx-2"), password, error));
    EXPECT_EQ(password, "other");
    // Not a regular file: refused at once, nothing read.
    inventory::Inventory none;
    EXPECT_FALSE(inventory::load(folder, none, error));
    EXPECT_EQ(error, folder + ": not a regular file");
    // Both files go first because rmdir removes only an empty folder.
    std::remove(file.c_str());
    std::remove(path.c_str());
    ::rmdir(folder.c_str());
}

// Ansible's own reading of the same files is the reference: for a table of
// fixtures, every host's merged variables as ansible-inventory gives them
// (--list, and --host for one), and the file ansible-inventory --list -y
// writes read back with the same result.
struct Ansible {
    std::string home = ::testing::TempDir() + "talon-ansible-" + std::to_string(getpid());
    // Points Ansible's home, its temporary files and HOME at the test's folder, so that settings
    // in the user's own home do not change the result. Colour is off to keep escape codes out of
    // the output that is parsed, and only the YAML inventory plugin is enabled.
    std::vector<std::string> env() const {
        return {"ANSIBLE_HOME=" + home, "ANSIBLE_LOCAL_TEMP=" + home + "/tmp", "HOME=" + home, "ANSIBLE_NOCOLOR=1",
                "ANSIBLE_INVENTORY_ENABLED=yaml"};
    }
    ProcessResult run(const std::vector<std::string>& args) const {
        return runProcess("/usr/bin/ansible-inventory", args, "", 120000, env());
    }
};

// A variable's value as text, as the inventory file wrote it.
std::string textOf(const nlohmann::json& v) {
    // Strings are taken as they are, because dump() would put quotes round them. Other kinds fall
    // through to dump(), which writes a boolean as true or false.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return v.dump();
}

TEST(Inventory, ReadExactlyAsAnsibleReadsIt) {
    // A skip leaves the whole test, so the table of facts at its end is not checked on such a
    // machine either.
    if (::access("/usr/bin/ansible-inventory", X_OK) != 0)
        GTEST_SKIP() << "ansible-inventory not installed (Debian's ansible-core; scripts/test installs it)";
    // The facts below refer to these rows by index, and row 2 is also parsed by itself at the end,
    // so a new fixture belongs after the last one.
    const struct {
        const char* what;
        const char* text;
    } fixtures[] = {
        {"hosts in several groups at several depths",
         "all:\n  vars: {lo: 9750, band: low, golden: golden.xml}\n  children:\n    london:\n"
         "      vars: {lo: 10600, site: lon}\n      hosts:\n        rx-1: {address: 10.0.0.1}\n"
         "        rx-2: {address: 10.0.0.2, mac: 02-7a-10-00-00-02}\n      children:\n        roof:\n"
         "          vars: {lo: 11300}\n          hosts:\n            rx-2:\n    dvbs2:\n"
         "      vars: {band: high, lo: 9000}\n      hosts:\n        rx-1:\n        rx-3: {address: 10.0.0.3, band: mid}\n"},
        {"siblings ordered by ansible_group_priority, then by name",
         "all:\n  children:\n    zeta:\n      vars: {x: zeta, y: zeta}\n      hosts: {rx-a: {address: 10.0.1.1}}\n"
         "    alpha:\n      vars: {x: alpha, y: alpha, ansible_group_priority: 10}\n      hosts: {rx-a: {}}\n"
         "    beta:\n      vars: {y: beta}\n      hosts: {rx-a: {}}\n"},
        {"ansible_host, ungrouped and hosts under all",
         "all:\n  hosts:\n    rx-ah: {ansible_host: 10.0.2.1, role: edge}\n    rx-top: {address: 10.0.2.4}\n"
         "  children:\n    ungrouped:\n      vars: {u: yes-it-is}\n      hosts:\n        rx-u: {address: 10.0.2.2}\n"
         "    site:\n      vars: {role: core}\n      hosts:\n        rx-s: {address: 10.0.2.3}\n        rx-ah:\n"},
        {"a group under two parents takes the deeper depth",
         "all:\n  children:\n    eu:\n      vars: {x: eu}\n      children:\n        lon:\n          vars: {x: lon}\n"
         "    roles:\n      vars: {x: roles}\n      children:\n        edge:\n          vars: {x: edge, z: edge}\n"
         "          children:\n            lon:\n              hosts: {rx-9: {address: 10.0.3.1, model: Kalvo}}\n"},
    };
    Ansible ansible;
    ::mkdir(ansible.home.c_str(), 0700);
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.what);
        const std::string path = ansible.home + "/inventory.yaml";
        std::ofstream(path) << f.text;
        inventory::Inventory ours;
        std::string error;
        ASSERT_TRUE(inventory::load(path, ours, error)) << error;
        const ProcessResult listed = ansible.run({"-i", path, "--list"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        // With exceptions turned off, bad JSON gives a discarded value that is not an object, so
        // the next line fails and prints what the program wrote.
        const nlohmann::json theirs = nlohmann::json::parse(listed.out, nullptr, false);
        ASSERT_TRUE(theirs.is_object()) << listed.out;
        const nlohmann::json hostvars = theirs["_meta"]["hostvars"];
        // Equal counts here, together with the lookup of each of our names below, show that both
        // sides hold the same hosts and neither has an extra one.
        ASSERT_EQ(hostvars.size(), ours.hosts.size()) << hostvars;
        for (const inventory::Host& h : ours.hosts) {
            SCOPED_TRACE(h.name);
            ASSERT_TRUE(hostvars.contains(h.name));
            std::map<std::string, std::string> expected;
            for (const auto& [k, v] : hostvars[h.name].items())
                if (!v.is_null()) expected[k] = textOf(v);
            // Whole maps are compared, so a missing or surplus variable fails as well as a wrong
            // value. In the first fixture rx-2 must hold address, mac, golden, band low from all,
            // site lon from london and lo 11300 from roof.
            EXPECT_EQ(h.allVars, expected);
        }
        // --host of the first host says the same.
        const ProcessResult one = ansible.run({"-i", path, "--host", ours.hosts.front().name});
        ASSERT_EQ(one.status, 0) << one.err;
        std::map<std::string, std::string> host;
        const nlohmann::json shown = nlohmann::json::parse(one.out, nullptr, false);
        for (const auto& [k, v] : shown.items())
            if (!v.is_null()) host[k] = textOf(v);
        EXPECT_EQ(ours.hosts.front().allVars, host);
        // What ansible-inventory --list -y writes reads back the same.
        const ProcessResult yaml = ansible.run({"-i", path, "--list", "-y"});
        ASSERT_EQ(yaml.status, 0) << yaml.err;
        inventory::Inventory again;
        // The listing is parsed straight from memory. It is laid out by Ansible and not by the
        // fixture, so this also tries the reader on a form nobody wrote by hand.
        ASSERT_TRUE(inventory::parse(yaml.out, "listed.yaml", again, error)) << error << "\n" << yaml.out;
        ASSERT_EQ(again.hosts.size(), ours.hosts.size());
        for (const inventory::Host& h : ours.hosts) {
            SCOPED_TRACE(h.name);
            // Stops before the two lines below, which would otherwise follow a null pointer if the
            // host got lost on the way.
            ASSERT_NE(again.find(h.name), nullptr);
            EXPECT_EQ(again.find(h.name)->allVars, h.allVars);
            EXPECT_EQ(again.find(h.name)->address, h.address);
        }
    }
    // Ansible may leave files of its own in this folder, so the whole tree is removed.
    runProcess("/bin/rm", {"-rf", ansible.home});
    // What the precedence gives in those fixtures, spelled out.
    const struct {
        // Index into fixtures. In row 1, name order alone would merge alpha, beta, zeta and let
        // zeta win; the priority of 10 moves alpha to the end, so both x and y are alpha.
        size_t fixture;
        const char* host;
        const char* var;
        const char* value;
    } facts[] = {
        {0, "rx-1", "lo", "10600"},   // london after dvbs2 (one depth: by name)
        {0, "rx-1", "band", "high"},  // only dvbs2 sets it
        {0, "rx-2", "lo", "11300"},   // roof is deeper than london
        {0, "rx-3", "band", "mid"},   // the host's own last
        {1, "rx-a", "x", "alpha"},    // priority 10 after 1
        {1, "rx-a", "y", "alpha"},
        {2, "rx-ah", "role", "edge"},  // the host's own beats its group's
        {2, "rx-u", "u", "yes-it-is"},
        {3, "rx-9", "x", "lon"},      // lon is under edge too: depth 3
        {3, "rx-9", "z", "edge"},
    };
    for (const auto& f : facts) {
        inventory::Inventory inv;
        std::string error;
        ASSERT_TRUE(inventory::parse(fixtures[f.fixture].text, "inv.yaml", inv, error)) << error;
        EXPECT_EQ(inv.find(f.host)->allVars.at(f.var), f.value) << f.host << " " << f.var;
    }
    inventory::Inventory ah;
    std::string error;
    ASSERT_TRUE(inventory::parse(fixtures[2].text, "inv.yaml", ah, error));
    // This host gives only ansible_host, which fills the address field.
    EXPECT_EQ(ah.find("rx-ah")->address, "10.0.2.1");
    // A host listed directly under all and in no other group is also put into ungrouped, as
    // Ansible does.
    EXPECT_EQ(ah.find("rx-top")->groups, (std::vector<std::string>{"all", "ungrouped"}));
}

// What talon makes of a host in several groups: one host, its first group,
// every group (with ancestors) for --limit, ansible_host as its address.
TEST(Inventory, OneHostInSeveralGroups) {
    inventory::Inventory inv;
    std::string error;
    ASSERT_TRUE(inventory::parse("all:\n  children:\n    lon:\n      hosts:\n        rx-1: {address: 10.0.0.1}\n"
                                 "        rx-2: {ansible_host: 10.0.0.2}\n    edge:\n      children:\n        dvbs2:\n"
                                 "          hosts:\n            rx-1:\n            rx-3: {address: 10.0.0.3}\n",
                                 "inv.yaml", inv, error))
        << error;
    // rx-1 is listed under both lon and dvbs2 but becomes one host; its second, empty entry adds a
    // group and does not wipe the address given in the first.
    ASSERT_EQ(inv.hosts.size(), 3u);
    const inventory::Host& one = *inv.find("rx-1");
    // The group field holds the first group that lists the host, even though dvbs2 lies deeper.
    EXPECT_EQ(one.group, "lon");
    // The list is not in order of depth: dvbs2 stands before edge, its parent. Code that wants the
    // nearest group must not take the last entry.
    EXPECT_EQ(one.groups, (std::vector<std::string>{"all", "dvbs2", "edge", "lon"}));
    EXPECT_EQ(inv.find("rx-2")->address, "10.0.0.2");
    auto names = [&inv](const std::string& pattern) {
        std::string out;
        for (const inventory::Host* h : inventory::select(inv, pattern)) out += (out.empty() ? "" : " ") + h->name;
        return out;
    };
    EXPECT_EQ(names("edge"), "rx-1 rx-3");     // through its second group, and its ancestor
    EXPECT_EQ(names("lon,dvbs2"), "rx-1 rx-2 rx-3");  // selected twice, worked on once
}

}  // namespace
