// The configuration file: a receiver's settings and tables as an XML
// document (root ORIN_CONFIG), saved from the current values and loaded into
// the pending values.
#pragma once

#include <string>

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

// Reads `fileName` into the pending values and marks them; sends nothing.
// Returns CONFIG_LOADED, or the error with `detail` describing it. After
// an error the pending values are as they were before the call.
int loadConfigFromXML(Receiver& r, const std::string& fileName, bool loadNetwork, std::string* detail = nullptr);
