// The configuration file: a receiver's settings and tables as an XML
// document (root ORIN_CONFIG), saved from the current values and loaded into
// the pending values.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "receiver/Receiver.h"

// What ends a load; the numbers are those the load command reports.
enum ConfigLoadError {
    CONFIG_LOADED = 0,
    CONFIG_UNREADABLE = 2,          // the file cannot be opened or is not well-formed XML
    CONFIG_NO_ROOT = 3,             // no root element ORIN_CONFIG
    CONFIG_NO_CONTENT = 4,          // no CONTENT under the root
    CONFIG_NO_SATELLITE = 5,        // no SATELLITE under the root
    CONFIG_NO_LNB = 6,              // no LNB under SATELLITE
    CONFIG_NO_LNB_SPEC = 7,         // no LNBSpec under LNB
    CONFIG_NO_LNB_CONTROL = 8,      // no LNBControl under LNB
    CONFIG_NO_SIGNAL = 9,           // no SIGNAL under SATELLITE
    CONFIG_NO_TRANSPORT_STREAM = 12,  // no TRANSPORT_STREAM under CONTENT
    CONFIG_NO_NETWORK = 13,         // the network is loaded and there is no NETWORK under the root
    CONFIG_MISSING_ATTRIBUTE = 14,  // a required attribute is missing
    CONFIG_TOO_MANY_DESTINATIONS = 15,  // a distinct destination beyond the list's entries
    CONFIG_INVALID_VALUE = 16,  // a value outside what the receiver takes (as a switch would refuse it)
};

// Writes the receiver's current values to `fileName` (through a new file
// beside it, renamed into place; only a regular file is ever replaced, and it
// keeps its mode and owner). Returns 0, or -1 with `detail` saying why when
// the file could not be written (the old file, if any, is then as it was).
int saveConfigToXML(Receiver& r, const std::string& fileName, std::string* detail = nullptr);
// The same document as text, byte for byte what the file would hold.
int saveConfigToText(Receiver& r, std::string& text, std::string* detail = nullptr);

// Reads `fileName` into the pending values and marks them; sends nothing.
// Returns CONFIG_LOADED, or the error with `detail` describing it. After
// an error the pending values are as they were before the call.
int loadConfigFromXML(Receiver& r, const std::string& fileName, bool loadNetwork, std::string* detail = nullptr);
// The same from a document in memory.
int loadConfigFromText(Receiver& r, const std::string& text, bool loadNetwork, std::string* detail = nullptr);

// The elements whose occurrences are the rows of a table (the Ansible
// collection's list of them is held equal to this one by a test).
const std::vector<std::string>& configRowElements();

// The meaning of a configuration document, for comparing two by it: every
// attribute as the value the loader would send ("1200", "1200.0" and
// "1200.00" MHz are one value), keyed by its path ("SATELLITE/SIGNAL@RF");
// the rows of a table (PIDs, PAT entries, CAM programs, remap rules, video
// programs) as a set, their order carrying no meaning.
struct ConfigMeaning {
    std::map<std::string, std::string> values;  // path -> value as sent
    std::map<std::string, std::string> shown;   // path -> value as written
    // table path ("CONTENT/TRANSPORT_STREAM/PID") -> row as sent -> row as written
    std::map<std::string, std::map<std::string, std::string>> rows;
    std::set<std::string> elements;  // the path of every element present
};

// Reads the meaning of the document at `path` (or of `text`). False with the reason.
bool readConfigMeaning(const std::string& path, ConfigMeaning& out, std::string& error);
bool configMeaningOfText(const std::string& text, ConfigMeaning& out, std::string& error);

// `base` (a whole configuration) with what `part` names put in: each
// attribute it gives, and each table it gives rows of with its rows in place
// of those of `base`. The result is a whole document for the loader; a
// partial `part` changes only what it names. False with the reason.
bool overlayConfig(const std::string& base, const std::string& part, std::string& out, std::string& error);

struct ConfigDifference {
    std::string path;    // "SATELLITE/SIGNAL@RF", or a row's table path and the row
    std::string before;  // as `running` has it ("" for a row `wanted` adds)
    std::string after;   // as `wanted` has it ("" for a row it removes)
};

// What `wanted` sets differently from `running`. Only what `wanted` names is
// compared (a partial document compares its part); NETWORK only with
// `network`. The paths `wanted` names that `running` does not have at all
// (another model's elements, attributes or tables) go to `missing`.
std::vector<ConfigDifference> configDifferences(const ConfigMeaning& running, const ConfigMeaning& wanted, bool network,
                                                std::vector<std::string>& missing);
