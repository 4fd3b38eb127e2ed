// The fleet's inventory: a YAML file in the shape of an Ansible inventory
// (groups with children, hosts and variables), read by talon-monitor and
// talon-fleet alike.
//
//   all:
//     vars: {golden: golden.xml, password_env: TALON_SITE_PW}
//     children:
//       london:
//         vars: {lo: 9750}
//         hosts:
//           rx-lon-01: {address: 10.1.0.11, mac: 02-7a-10-00-00-0b, model: VelmarQX}
//
// The file is read as Ansible reads a YAML inventory: a host may be listed
// in any number of groups (one host, its variables merged); groups at the
// top are children of all; hosts in no group but all are in ungrouped.
// Variables follow Ansible's precedence: all, then the host's groups by
// depth (deeper wins), groups of one depth by ansible_group_priority, then
// by name (later wins), then the host's own (a later listing's winning).
// A host is a receiver: `address` (dotted IPv4; `ansible_host` serves when
// it is absent) is required, `mac` and `model` (a catalogue class name) are
// optional. The password is never in the file: `password_env` names an
// environment variable, `password_file` a file of mode 0600 or 0640
// (relative names are relative to the inventory's folder).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace inventory {

struct Host {
    std::string name;
    std::string address;          // dotted IPv4
    uint32_t addressValue = 0;    // the same, as a number (host order)
    std::string mac;              // "xx-xx-xx-xx-xx-xx" in lower case, or "" when not given
    std::string model;            // catalogue class name, or "" when not given
    std::string group;            // the first group that lists it, in the file's order ("all" at the top)
    std::vector<std::string> groups;  // every group it is in, with their ancestors and all, sorted
    std::map<std::string, std::string> vars;  // merged as Ansible merges them; scalars only, without address, mac and model
    std::map<std::string, std::string> allVars;  // the same with address, mac and model as written (what Ansible shows)
    int line = 0;                 // where the host is listed (1-based)
    // Where each variable was defined (for errors that name a line).
    std::map<std::string, int> varLines;
};

struct Inventory {
    std::string path;    // as given
    std::string folder;  // the folder relative names are read from
    std::vector<Host> hosts;  // in the order of the file

    const Host* find(const std::string& name) const;
    // A variable of `host` that names a file, made relative to the folder.
    std::string fileOf(const Host& host, const std::string& var) const;
};

struct LoadOptions {
    // Check each host's password source now (talon-fleet): the file exists,
    // is a regular file and is readable by its owner only (0600) or also by
    // its group (0640). talon-monitor needs no passwords.
    bool passwords = false;
};

// Reads and checks the inventory at `path`. False with one error line that
// names the file and the line ("inventory.yaml:7: host rx-2 has no address").
bool load(const std::string& path, Inventory& out, std::string& error, const LoadOptions& options = {});
// The same from text already read (`path` names it in errors).
bool parse(const std::string& text, const std::string& path, Inventory& out, std::string& error,
           const LoadOptions& options = {});

// The password of `host`, from its environment variable or its file. False
// with the reason (never the password).
bool password(const Inventory& inv, const Host& host, std::string& password, std::string& error);

// The hosts a --limit pattern selects, in inventory order: comma-separated
// host names, group names or globs over either ("rx-lon-*", "london");
// a leading "!" excludes. An empty pattern selects every host. Names that
// select nothing are returned in `unknown`.
std::vector<const Host*> select(const Inventory& inv, const std::string& pattern, std::vector<std::string>* unknown = nullptr);

// The groups a host is shown with: every group it is in (with their
// ancestors; "ungrouped" for a host in no other), sorted, comma-separated,
// without "all".
std::string groupsText(const Host& host);

// A MAC text in any of the usual forms (separated by '-', ':' or nothing)
// as "xx-xx-xx-xx-xx-xx"; "" when it is none.
std::string normalMac(const std::string& text);

}  // namespace inventory
