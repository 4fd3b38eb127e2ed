// The inventory reader: groups, variables by nearness, and one error line
// naming the file and the line for everything it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "inventory/Inventory.h"

namespace {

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
    ASSERT_TRUE(inventory::parse(kInventory, "site/inventory.yaml", inv, error)) << error;
    ASSERT_EQ(inv.hosts.size(), 4u);
    const inventory::Host& one = *inv.find("rx-lon-01");
    EXPECT_EQ(one.address, "10.1.0.11");
    EXPECT_EQ(one.addressValue, 0x0A01000Bu);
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
    for (const Case& c : cases) EXPECT_EQ(inv.find(c.host)->vars.at(c.var), c.value) << c.host << " " << c.var;
    EXPECT_EQ(inv.find("rx-lon-03")->group, "london-roof");
    EXPECT_EQ(inv.find("rx-lon-03")->groups, (std::vector<std::string>{"all", "london", "london-roof"}));
    EXPECT_EQ(inv.fileOf(one, "golden"), "site/golden.xml");
    EXPECT_EQ(inv.find("rx-lon-01")->vars.count("address"), 0u);

    // --limit patterns: names, groups (children included), globs, exclusions.
    auto names = [&inv](const std::string& pattern) {
        std::string out;
        for (const inventory::Host* h : inventory::select(inv, pattern)) out += (out.empty() ? "" : " ") + h->name;
        return out;
    };
    EXPECT_EQ(names(""), "rx-lon-01 rx-lon-02 rx-lon-03 rx-par-01");
    EXPECT_EQ(names("london"), "rx-lon-01 rx-lon-02 rx-lon-03");
    EXPECT_EQ(names("rx-*-01"), "rx-lon-01 rx-par-01");
    EXPECT_EQ(names("london,!london-roof"), "rx-lon-01 rx-lon-02");
    EXPECT_EQ(names("rx-par-01:rx-lon-02"), "rx-lon-02 rx-par-01");
    std::vector<std::string> unknown;
    EXPECT_TRUE(inventory::select(inv, "nobody", &unknown).empty());
    EXPECT_EQ(unknown, std::vector<std::string>{"nobody"});
}

TEST(Inventory, RefusalsNameTheFileAndTheLine) {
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
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_TRUE(inv.hosts.empty());
    }
}

TEST(Inventory, PasswordsComeFromTheEnvironmentOrAPrivateFile) {
    const std::string folder = ::testing::TempDir() + "talon-inventory-" + std::to_string(getpid());
    ::mkdir(folder.c_str(), 0700);
    const std::string file = folder + "/site.pw";
    std::ofstream(file) << "s3cret\n";
    const std::string path = folder + "/inventory.yaml";
    std::ofstream(path) << "all:\n  vars:\n    password_file: site.pw\n  hosts:\n    rx-1: {address: 10.0.0.1}\n"
                           "    rx-2: {address: 10.0.0.2, password_env: RX2_PW}\n";
    inventory::LoadOptions check;
    check.passwords = true;
    std::string error, password;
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
    ASSERT_TRUE(inventory::password(inv, *inv.find("rx-2"), password, error));
    EXPECT_EQ(password, "other");
    // Not a regular file: refused at once, nothing read.
    inventory::Inventory none;
    EXPECT_FALSE(inventory::load(folder, none, error));
    EXPECT_EQ(error, folder + ": not a regular file");
    std::remove(file.c_str());
    std::remove(path.c_str());
    ::rmdir(folder.c_str());
}

}  // namespace
