/*
 * Turns an argument vector into one static record of switches, decides between the shell and batch
 * mode, and prints the help. The header's switch table is expanded here into rows that hold the
 * addresses of the record's fields, so the parser and the help both work from the same rows. A
 * parse resets the record, matches arguments by exact name and lets the reader for the value kind
 * consume what follows. Errors go to standard error and end through a replaceable exit hook.
 * Secrets have to be moved out of the arguments before parsing, because the record keeps pointers
 * to the strings, not copies.
 */
#include "batch/Cmdline.h"

#include <algorithm>
#include <vector>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include <unistd.h>

#include "link/Version.h"

// Null until parseCmdline() stores argv[0]; program() supplies a name for messages until then.
char* Program = nullptr;
// When a replacement throws, the half-finished parse stays in the record, including any list built
// so far, and the next resetRecord() frees it.
void (*cmdlineExit)(int status) = std::exit;

namespace {

using Kind = SwitchKind;

// One table row, tying a switch's limits and help text to the record fields it fills. The flag
// pointer is set for every kind, while value and count are null for FLAG.
struct Switch {
    const char* name;
    Kind kind;
    int min;
    int max;
    bool ranged;
    int low;
    int high;
    bool pause;
    const char* help;
    const char* extraLine;
    bool* flag;
    // The kind alone decides the cast, so the TALON_VALUE_ macro of a kind and its case in
    // parseCmdline() have to change together; a mismatch would compile and write through the wrong
    // type.
    void* value;  // char**, int*, float*, char*** or int** by kind
    int* count;
    const char* after;  // the switch the help lists it after ("" for the first)
};

// The single parse result. kSwitches holds pointers into it, so it is reset by assignment in place
// and never replaced by another object.
s_Cmdline record;

// One macro per value kind gives a row its value and count addresses. A new kind needs one here, a
// TALON_FIELDS_ macro in the header and a case in the parser and in printValueLine().
#define TALON_VALUE_FLAG(f) nullptr, nullptr
#define TALON_VALUE_STR(f) &record.f##Value, &record.f##Count
#define TALON_VALUE_INT(f) &record.f##Value, &record.f##Count
#define TALON_VALUE_FLOAT(f) &record.f##Value, &record.f##Count
// For lists this is the address of the array pointer itself, so that a reader can free the old
// array and store a new one as it grows.
#define TALON_VALUE_STRLIST(f) &record.f##Values, &record.f##Count
#define TALON_VALUE_INTLIST(f) &record.f##Values, &record.f##Count
// The kind is pasted to pick the address macro: the row of -gway, kind STR, gets &record.gway,
// &record.gwayValue and &record.gwayCount. The action column is dropped, so the batch functions it
// names need no declaration here.
#define TALON_ROW(kind, f, name, min, max, ranged, low, high, pause, help, extra, after, action) \
    {name, Kind::kind, min, max, ranged, low, high, pause, help, extra, &record.f, TALON_VALUE_##kind(f), after},

// The initialisers are constants and addresses of static objects, so the array is ready before any
// dynamic initialisation. talon-docgen depends on that: it calls helpOrder() while its own
// namespace-scope objects are being built.
const Switch kSwitches[] = {TALON_SWITCHES(TALON_ROW)};

#undef TALON_ROW

// Frees the arrays only; the strings in a STRLIST belong to the argument vector. Setting the
// pointers to null makes a repeated call harmless, since free() ignores null.
void freeLists() {
    for (const Switch& s : kSwitches) {
        if (s.kind == Kind::STRLIST) {
            char*** values = static_cast<char***>(s.value);
            std::free(*values);
            *values = nullptr;
        } else if (s.kind == Kind::INTLIST) {
            int** values = static_cast<int**>(s.value);
            std::free(*values);
            *values = nullptr;
        }
    }
}

// The lists go first, because the assignment overwrites the only pointers to them.
void resetRecord() {
    freeLists();
    record = s_Cmdline{};
    // The login is passed timeoutValue without a test of the flag, so the field must hold a usable
    // value even when -timeout is not given.
    record.timeout = true;
    record.timeoutValue = 5000;
    record.timeoutCount = 1;
}

// Callers print their message first and have no error path of their own; the code after a failed
// check relies on this not returning.
[[noreturn]] void fail() {
    std::fflush(stderr);
    cmdlineExit(1);
    std::abort();  // a replacement that returns
}

const char* program() { return Program ? Program : "talon"; }

// Converts one argument with base-0 rules. Returns 0 for a complete integer,
// 1 for no digits or trailing characters other than white space, 2 for a
// value that does not fit a 32-bit int.
int convertInt(const char* text, int* out) {
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would be
    // taken for this argument's.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10.
    long v = std::strtol(text, &end, 0);
    if (end == text) return 1;
    bool overflow = errno == ERANGE;
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
    // Tested before the size, so an oversized number with trailing letters counts as malformed
    // (1), not as too large (2).
    if (*end != '\0') return 1;
    // Where long has 64 bits, 3000000000 is read without ERANGE, and only the comparison with
    // INT_MAX catches it.
    if (overflow || v > INT_MAX || v < INT_MIN) return 2;
    *out = static_cast<int>(v);
    return 0;
}

// Appends to a growing array: room for min + 4 first, then 8 more at a time.
template <typename T>
bool append(T** values, int* count, int* capacity, int min, T value) {
    // With min 1 the room goes 5, 13, 21. The count and capacity belong to the caller and must
    // start at 0 together with a null array.
    if (*count == *capacity) {
        int room = *capacity == 0 ? min + 4 : *capacity + 8;
        void* grown = std::realloc(*values, sizeof(T) * static_cast<size_t>(room));
        // A failed realloc leaves the old block valid and still held by *values, so nothing is
        // lost.
        if (grown == nullptr) return false;
        *values = static_cast<T*>(grown);
        *capacity = room;
    }
    (*values)[(*count)++] = value;
    return true;
}

}  // namespace

[[noreturn]] void usage() {
    std::fprintf(stderr, "Invalid switch.  Type talon -help for a list of valid switches.\n\n ");
    fail();
}

// Takes the next argument whatever it looks like: in "-gway -shlan" the gateway becomes "-shlan"
// and that switch is not acted on. The pointer is stored, not the text, and a repeated switch
// keeps its last value.
int getStringOpt(int argc, char** argv, int i, char** value, int* count) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: missing string after option `%s'\n", program(), argv[i]);
        fail();
    }
    *value = argv[i + 1];
    *count = 1;
    return i + 1;
}

// The start of a list option: at least `min` values must follow; an earlier
// list of the same switch is freed.
template <typename T>
static void startList(int argc, char** argv, int i, int min, T** values) {
    // The switch sits at i, so argc - i - 1 arguments follow it. Checking this first lets the
    // readers index their first `min` values without a bounds test.
    if (argc - i - 1 < min) {
        std::fprintf(stderr, "%s: option `%s' wants at least %d parameters\n", program(), argv[i], min);
        fail();
    }
    // Lists do not accumulate: "-del 5 -del 7" leaves only 7.
    std::free(*values);
    *values = nullptr;
}

int getStringOpts(int argc, char** argv, int i, char*** values, int* count, int min, int max) {
    startList(argc, argv, i, min, values);
    int n = 0;
    int capacity = 0;
    int j = i + 1;
    for (; j < argc && n < max; ++j) {
        // Only values past the minimum can end the list, so a required string may itself begin
        // with '-'.
        if (n >= min && argv[j][0] == '-') break;
        if (!append(values, &n, &capacity, min, argv[j])) {
            std::fprintf(stderr, "%s: out of memory during parsing of option `%s'\n", program(), argv[i]);
            fail();
        }
    }
    *count = n;
    // j is the first argument not taken; the parser's own ++i steps onto it.
    return j - 1;
}

int getIntOpt(int argc, char** argv, int i, int* value, int* count) {
    // An absent argument is folded into result 1, so both cases share one message. Result 2
    // implies that argv[i + 1] exists, which the later message relies on.
    int result = i + 1 < argc ? convertInt(argv[i + 1], value) : 1;
    if (result == 1) {
        std::fprintf(stderr, "%s: missing or malformed integer value after option `%s'\n", program(), argv[i]);
        fail();
    }
    if (result == 2) {
        std::fprintf(stderr, "%s: parameter `%s' of option `%s' to large to represent\n", program(), argv[i + 1],
                     argv[i]);
        fail();
    }
    *count = 1;
    return i + 1;
}

int getIntOpts(int argc, char** argv, int i, int** values, int* count, int min, int max) {
    startList(argc, argv, i, min, values);
    int n = 0;
    int capacity = 0;
    int j = i + 1;
    for (; j < argc && n < max; ++j) {
        int v = 0;
        int result = convertInt(argv[j], &v);
        // No test for '-' is needed: a switch name is not an integer and ends the list, while a
        // negative number is taken as a value.
        if (result == 1) break;
        if (result == 2) {
            std::fprintf(stderr, "%s: parameter `%s' of option `%s' to large to represent\n", program(), argv[j],
                         argv[i]);
            fail();
        }
        if (!append(values, &n, &capacity, min, v)) {
            std::fprintf(stderr, "%s: out of memory while parsing option `%s'\n", program(), argv[i]);
            fail();
        }
    }
    // Reading argv[j] is within bounds: startList() saw at least `min` arguments, and with n < min
    // the loop stopped at i + 1 + n, before their end.
    if (n < min) {
        std::fprintf(stderr, "%s: parameter `%s' of `%s' should be an integer value\n", program(), argv[j], argv[i]);
        fail();
    }
    *count = n;
    return j - 1;
}

int getFloatOpt(int argc, char** argv, int i, float* value, int* count) {
    bool malformed = i + 1 >= argc;
    double v = 0.0;
    bool rangeError = false;
    if (!malformed) {
        const char* text = argv[i + 1];
        errno = 0;
        char* end = nullptr;
        v = std::strtod(text, &end);
        // Saved at once, before another library call can change errno. ERANGE covers both overflow
        // and underflow; the magnitude tells them apart below.
        rangeError = errno == ERANGE;
        if (end == text) {
            malformed = true;
        } else {
            while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
            malformed = *end != '\0';
        }
    }
    if (malformed) {
        std::fprintf(stderr, "%s: missing or malformed float value after option `%s'\n", program(), argv[i]);
        fail();
    }
    // The value is judged as a double before it is narrowed, since converting a double beyond
    // float's range is undefined.
    double magnitude = std::fabs(v);
    const char* word = nullptr;
    // 1e400 overflows even a double and sets ERANGE; 1e39 fits a double but exceeds the largest
    // float. On the other side 1e-40 is below the smallest normal float, while a plain 0 meets
    // neither test and is accepted.
    if ((rangeError && magnitude > 1.0) || magnitude > 3.4028234663852886e38)
        word = "large";
    else if ((rangeError && v == 0.0) || (v != 0.0 && magnitude < 1.1754943508222875e-38))
        word = "small";
    if (word != nullptr) {
        std::fprintf(stderr, "%s: parameter `%s' of option `%s' to %s to represent\n", program(), argv[i + 1],
                     argv[i], word);
        fail();
    }
    *value = static_cast<float>(v);
    *count = 1;
    return i + 1;
}

// Enforces the upper bound, despite the sound of its name; a value equal to max passes.
void checkIntLower(const char* option, const int* values, int count, int max) {
    for (int k = 0; k < count; ++k) {
        if (values[k] > max) {
            std::fprintf(stderr, "%s: parameter %d of option `%s' greater than max=%d\n", program(), k + 1, option,
                         max);
            fail();
        }
    }
}

void checkIntHigher(const char* option, const int* values, int count, int min) {
    for (int k = 0; k < count; ++k) {
        if (values[k] < min) {
            std::fprintf(stderr, "%s: parameter %d of option `%s' smaller than min=%d\n", program(), k + 1, option,
                         min);
            fail();
        }
    }
}

// Must run before parseCmdline(), which stores the pointers it finds in argv: the record then
// refers to the copies. Run afterwards, it would leave the record pointing at zeroed strings.
void hideSecretArguments(int argc, char** argv) {
    // The bound i + 1 < argc skips a secret switch that comes last, as it has no value to hide;
    // the parser reports it.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-pw") != 0 && std::strcmp(argv[i], "-setpassword") != 0) continue;
        // The copies live until exit, like the rest of the parsed values; a
        // deque never moves the strings it holds.
        static std::deque<std::string> copies;
        char* original = argv[i + 1];
        // The copy has to be made before the memset, and the length is taken from the original
        // while its text is still there.
        copies.emplace_back(original);
        std::memset(original, 0, std::strlen(original));
        argv[i + 1] = &copies.back()[0];
        // Steps over the value, so that a password spelled like a switch is not taken for one.
        ++i;
    }
}

// Picks the shell when the connection arguments account for the whole command line. "-ip A -pw B"
// is 4 arguments and counts 4, so the shell starts; with -shlan added it is 5 against 4, which
// means batch mode. No arguments at all give 0 and 0, again the shell.
bool cliMode(int argc, char** argv) {
    int arguments = argc - 1;
    if (arguments == 1 && strncasecmp(argv[1], "-list", 5) == 0) return false;
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        // Each of these stands for itself and its value. Names are compared by prefix and without
        // case here, while parseCmdline() wants them exact.
        if (strncasecmp(argv[i], "-ip", 3) == 0 || strncasecmp(argv[i], "-pw", 3) == 0 ||
            strncasecmp(argv[i], "-timeout", 8) == 0)
            count += 2;
    }
    // A lone dotted address also selects the shell. Only the shape is tested, four integers with
    // dots between them, not their range.
    if (count == 0 && arguments == 1) {
        int a, b, c, d;
        if (std::sscanf(argv[1], "%d.%d.%d.%d", &a, &b, &c, &d) == 4) count = 1;
    }
    return arguments == count;
}

// The result points at the static record, so a second call overwrites it and frees its lists. The
// switches may come in any order, and problems are reported as they are met, except leftovers,
// which are counted to the end.
s_Cmdline* parseCmdline(int argc, char** argv) {
    resetRecord();
    Program = argc > 0 ? argv[0] : nullptr;
    record.argv = argc > 0 ? argv + 1 : argv;
    int leftovers = 0;
    for (int i = 1; i < argc; ++i) {
        const Switch* match = nullptr;
        for (const Switch& s : kSwitches) {
            if (std::strcmp(argv[i], s.name) == 0) {
                match = &s;
                break;
            }
        }
        // A stray negative number lands here too, and is reported as an unknown option rather than
        // counted as a leftover.
        if (match == nullptr) {
            if (argv[i][0] == '-') {
                std::fprintf(stderr, "\n%s: unknown option `%s'\n\n", program(), argv[i]);
                usage();
            }
            ++leftovers;
            continue;
        }
        const Switch& s = *match;
        *s.flag = true;
        // Each reader returns the last index it consumed, and the loop's ++i moves on from there;
        // returning the next free index instead would skip an argument.
        switch (s.kind) {
        case Kind::FLAG:
            break;
        case Kind::STR:
            i = getStringOpt(argc, argv, i, static_cast<char**>(s.value), s.count);
            break;
        case Kind::FLOAT:
            i = getFloatOpt(argc, argv, i, static_cast<float*>(s.value), s.count);
            break;
        case Kind::STRLIST:
            i = getStringOpts(argc, argv, i, static_cast<char***>(s.value), s.count, s.min, s.max);
            break;
        case Kind::INT: {
            int* value = static_cast<int*>(s.value);
            i = getIntOpt(argc, argv, i, value, s.count);
            // The value is already in the record when it is checked, which does no harm because a
            // failed check does not return. Both bounds are inclusive: -goldcode accepts 262141
            // and refuses 262142.
            if (s.ranged) {
                checkIntLower(s.name, value, 1, s.high);
                checkIntHigher(s.name, value, 1, s.low);
            }
            break;
        }
        case Kind::INTLIST: {
            int** values = static_cast<int**>(s.value);
            i = getIntOpts(argc, argv, i, values, s.count, s.min, s.max);
            if (s.ranged) {
                checkIntLower(s.name, *values, *s.count, s.high);
                checkIntHigher(s.name, *values, *s.count, s.low);
            }
            break;
        }
        }
    }
    // "-shlan foo bar" ends here with a count of 2. It also catches values beyond a list's
    // maximum.
    if (leftovers > 0) {
        std::fprintf(stderr, "%s: There are %d arguments not associated with any option\n", program(), leftovers);
        fail();
    }
    // Zero whenever this line is reached, as any leftover has ended the program above.
    record.argc = leftovers;
    return &record;
}

namespace {

// The value line of a switch: how many values of which kind, and the range.
void printValueLine(std::FILE* to, const Switch& s) {
    // FLAG returns before the noun is used, so it is not null when printed.
    const char* noun = nullptr;
    switch (s.kind) {
    case Kind::FLAG:
        return;
    case Kind::STR:
    case Kind::STRLIST:
        noun = "char*";
        break;
    case Kind::INT:
    case Kind::INTLIST:
        noun = "int";
        break;
    case Kind::FLOAT:
        noun = "float";
        break;
    }
    // Prints 21 blanks, which puts the text under the help column. For -del the line reads "1...16
    // int values between 0 and 8191".
    std::fprintf(to, "%21s", "");
    if (s.min == s.max)
        std::fprintf(to, "%d", s.min);
    else
        std::fprintf(to, "%d...%d", s.min, s.max);
    std::fprintf(to, " %s %s", noun, s.min == 1 && s.max == 1 ? "value" : "values");
    if (s.ranged) std::fprintf(to, " between %d and %d", s.low, s.high);
    std::fprintf(to, "\n");
    if (s.extraLine != nullptr) std::fprintf(to, "%21s%s\n", "", s.extraLine);
}

void pauseForKey() {
    std::fprintf(stderr, "-- More --\n");
    std::fflush(stderr);
    // Reads one character. On a line-buffered terminal that takes Enter, and characters typed
    // beyond the first answer the next pauses. End of file returns as well, so it cannot hang
    // there.
    std::getc(stdin);
}

}  // namespace

// The two vectors run parallel to kSwitches, so the indices in the result are table positions.
// talon-docgen applies them to its own expansion of the same table, which works only while both
// keep every row in order.
anchored::Order helpOrder() {
    std::vector<std::string> names, after;
    for (const Switch& s : kSwitches) {
        names.push_back(s.name);
        after.push_back(s.after);
    }
    return anchored::order(names, after);
}

// The prompt goes to standard error whatever `to` is, so pauses make sense only when the text is
// read at a terminal.
void printUsage(std::FILE* to, bool pauses) {
    std::fprintf(to, "      talon -ip <ip-address> -pw <password> [ optional switches ]\n");
    // The table is in the order of execution; the help lists them in its own.
    for (size_t index : helpOrder().rows) {
        const Switch& s = kSwitches[index];
        std::fprintf(to, "%19s: %s\n", s.name, s.help);
        // The pause falls between a switch's help line and its value line, so the value line opens
        // the next screen.
        if (pauses && s.pause) pauseForKey();
        printValueLine(to, s);
    }
    std::fprintf(to, "  version: " TALON_VERSION "\n  ");
    std::fflush(to);
}

void verboseUsage() {
    // The pauses wait for a key only where someone can press one: piped or
    // redirected, the text runs through.
    printUsage(stderr, isatty(STDIN_FILENO) && isatty(STDERR_FILENO));
}

namespace {
// Static, so the pointer given out by environmentPassword() stays good after the environment's own
// bytes are zeroed.
std::string environmentSecret;
// Tells a variable that is set but empty from one that is not set, which the string alone cannot
// do.
bool environmentSecretSet = false;
}  // namespace

// Call it once. The variable remains in the environment with its text zeroed, so a second call
// would find it set and replace the saved password with an empty one.
void takeEnvironmentPassword() {
    char* value = std::getenv("TALON_PASSWORD");
    if (value == nullptr) return;
    environmentSecret = value;
    environmentSecretSet = true;
    // Zeroed where it lies, so the process's environment no longer shows it.
    std::memset(value, 0, std::strlen(value));
}

const char* environmentPassword() { return environmentSecretSet ? environmentSecret.c_str() : nullptr; }
