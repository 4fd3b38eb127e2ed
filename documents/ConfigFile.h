// The configuration file: a receiver's settings and tables as an XML
// document (root ORIN_CONFIG), saved from the current values and loaded into
// the pending values.
#pragma once

#include <string>

#include "receiver/Receiver.h"

// Load errors beyond those of the document's structure (2 to 13).
enum ConfigLoadError {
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
// Returns 0, or the error code (2 to 16) with `detail` describing it. After
// an error the pending values are as they were before the call.
int loadConfigFromXML(Receiver& r, const std::string& fileName, bool loadNetwork, std::string* detail = nullptr);
