// Constants shared with the receivers. Defaults live here; the file named by
// the environment variable TALON_SETTINGS overrides them (lines
// "name = value", "#" starts a comment, blank lines ignored).
#pragma once

#include <cstdint>
#include <string>

namespace settings {

struct Values {
    std::string macPrefix;          // "xx-xx-xx", lower-case hex
    uint8_t sharedKey[16];          // password change and fixed-key key schedule
    uint32_t fixedKeyAddend;        // fixed-key key schedule
    uint8_t resetCode[4];           // reboot command code
    uint8_t factoryResetCode[4];    // factory reset command code
    std::string loaderToken;        // 9 characters, firmware loader connect message
};

// The settings in force: the defaults, overridden by the settings file the
// first time they are asked for. A file that cannot be used ends the program
// (see loadOrExit); call loadOrExit at start-up so that happens early.
const Values& get();

// Loads the settings: the defaults, then the file named by TALON_SETTINGS if
// set. On failure returns false and a message that names the file, the line
// and the setting, never the value.
bool load(std::string& error);

// Loads the settings or prints the message to standard error and exits 1.
void loadOrExit(const char* program);

// For programs that hold a password: no core dump of this process (it would
// hold the password), and no other user's process may read its memory.
// Builds with AddressSanitizer keep it dumpable: their leak check attaches
// to the process.
void keepSecretsInProcess();

// Parses settings text into `values` (starting from what it holds). `origin`
// names the source in messages.
bool parse(const std::string& text, const std::string& origin, Values& values, std::string& error);

// The built-in defaults.
Values defaults();

}  // namespace settings
