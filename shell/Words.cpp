// Reading the words of a shell command: integers, reals and lists by the
// switch parser's rules.
#include "shell/Shell.h"
#include "shell/ShellParts.h"

#include <algorithm>

#include <dlfcn.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libcli.h>
}

#include "batch/Batch.h"
#include "batch/Cmdline.h"
#include "link/Version.h"
#include "commands/Maintenance.h"
#include "commands/PidTables.h"
#include "commands/ProgramTables.h"
#include "commands/ReceiverSettings.h"
#include "commands/Reports.h"
#include "commands/Session.h"
#include "discovery/ReceiverSearch.h"


namespace shell {


// An integer argument (0 when missing or malformed) and whether it was one.
int intWord(const Words& w, int i, bool* valid) {
    int value = 0;
    const int r = mygetIntOpt(w.argc, w.argv, i, &value, false);
    if (valid) *valid = r == i;
    return r == i ? value : 0;
}

// The text of words 1 and 2 joined (at most 63 characters), or word 1 alone.
std::string joinedModcod(const Words& w) {
    std::string text = w.argc >= 2 ? std::string(w.argv[0]) + w.argv[1] : std::string(w.argv[0]);
    return text;
}

// Whether a command's operation failed since the shell started (a failed
// firmware download ends the shell with CLI_QUIT and is counted too).
bool commandFailed = false;

}  // namespace shell

int mygetIntOpt(int count, char** words, int index, int* out, bool required) {
    if (index >= 0 && index < count) {
        const char* text = words[index];
        errno = 0;
        char* end = nullptr;
        long v = std::strtol(text, &end, 0);
        const bool digits = end != text;
        while (digits && *end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
        if (digits && *end == '\0') {
            if (errno == ERANGE || v > INT_MAX || v < INT_MIN) {
                std::fprintf(stderr, "Parameter too large to represent\n");
                return -1;
            }
            *out = static_cast<int>(v);
            return index;
        }
    }
    if (required) {
        std::fprintf(stderr, "Missing or malformed integer value\n");
        return -1;
    }
    return index - 1;
}

int mygetFloatOpt(int count, char** words, int index, float* out, bool required) {
    if (index >= 0 && index < count) {
        const char* text = words[index];
        char* end = nullptr;
        double v = std::strtod(text, &end);
        const bool digits = end != text;
        while (digits && *end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
        if (digits && *end == '\0') {
            *out = static_cast<float>(v);
            return index;
        }
    }
    if (required) {
        std::fprintf(stderr, "Missing or malformed float value after option \n");
        return -1;
    }
    return index - 1;
}

int mygetIntOpts(int count, char** words, int index, int** list, int min, int max) {
    *list = nullptr;
    if (count - index < min) {
        std::fprintf(stderr, "Option wants at least %d parameters\n", min);
        return 0;
    }
    std::vector<int> values;
    for (int i = index; i < count && (max < 0 || static_cast<int>(values.size()) < max); ++i) {
        int v = 0;
        const int r = mygetIntOpt(count, words, i, &v, false);
        if (r == -1 && i != 0) return -1;  // too large, reported by the reader
        if (r != i) break;                 // the list ends at the first word that is no integer
        values.push_back(v);
    }
    if (static_cast<int>(values.size()) < min) {
        std::fprintf(stderr, "Parameter should be an integer value\n");
        return -1;
    }
    *list = static_cast<int*>(std::malloc(sizeof(int) * values.size()));
    if (*list == nullptr) {
        std::fprintf(stderr, "Out of memory while parsing option\n");
        std::exit(1);
    }
    std::memcpy(*list, values.data(), sizeof(int) * values.size());
    return static_cast<int>(values.size());
}

