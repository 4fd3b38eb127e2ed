/*
 * Turns receiver codes into display texts and texts back into codes, using constant tables. The
 * parameter decides the route in both directions: the two-valued table, the CA system classes or a
 * table of listed codes, with ALL_PARAMETERS handled on its own. Several reverse searches work by
 * calling text() on candidate codes and comparing, so editing a text or a fallback also changes
 * what code() accepts. A failed lookup gives a fallback or empty text one way and -1 the other.
 */
#include "receiver/DisplayTexts.h"

#include "receiver/Catalogue.h"

#include <cstdio>
#include <cstring>

namespace display {
namespace {

// Code 0 picks `zero` and every other code picks `other`, so for SIGNAL_LOCK both 1 and 5 give
// "Locked".
struct TwoValued {
    ReceiverParameter enumeration;
    const char* zero;
    const char* other;
};

// Tables whose text depends only on whether the code is 0.
const TwoValued kTwoValued[] = {
    {DVB_SIGNAL_TYPE, "DVBS", "DVBS2"},
    {SIGNAL_LOCK, "No Lock", "Locked"},
    {DATA_LOCK, "No Lock", "Locked"},
    {LNB_FAULT, "No Fault", "Fault"},
    {SPECTRAL_INVERSION_FLAG, "Inverted", "Normal"},
    {PILOT_SYMBOL_FLAG, "Off", "On"},
    {FRAME_LENGTH, "Long", "Short"},
    {CA_PROGRAM_SCRAMBLED_FLAG, "Clear", "Scrambled"},
    {IGMP_ENABLE, "Disabled", "Enabled"},
    {ISI_ENABLE, "Disabled", "Enabled"},
    {LNB_POWER, "Off", "On"},
    {BAND, "Low", "High"},
    {POLARITY, "Vertical/Right", "Horizontal/Left"},
    {HI_VOLTAGE_SWITCH, "Off", "On"},
    {LONG_LINE_COMPENSATION_SWITCH, "Off", "On"},
    {POLARITY_SWITCHING_VOLTAGE, "13-18V", "11-15V"},
    {BAND_SWITCHING_TONE_FREQUENCY, "22 kHz", "44 kHz"},
    {RAW_FORWARD_FLAG, "MPE", "RAW"},
    {FORWARD_ALL_FLAG, "Filtering", "Filters Off"},
    {FORWARD_NULLS_FLAG, "No NULLS", "NULLS On"},
    {IP_REMAP_ENABLE, "Disabled", "Enabled"},
    {FIXED_KEY_SIGN, "Even", "Odd"},
};

struct Entry {
    int code;
    const char* text;
};

// A table of listed codes; codes not listed give `fallback`. `reverseFirst`
// and `reverseLast` bound the codes the reverse rule walks in order (a
// reverse range of -1..-1 means "compare with the listed texts only").
struct CodeTable {
    ReceiverParameter enumeration;
    const Entry* entries;
    size_t count;
    const char* fallback;
    int reverseFirst;
    int reverseLast;
};

// Codes 0 to 2, then one per catalogued model.
#define TALON_DEVICE_TYPE(Name, type, line, device, display, ...) {device, display},
// The Kalvo row, for example, becomes {27, "Kalvo"}. Rows follow the catalogue's order, not the
// order of the codes, and the array is constexpr so that highestCode can walk it at compile time.
constexpr Entry kDeviceTypes[] = {
    {0, "Any"}, {1, "Unknown"}, {2, "Tovik r1"}, TALON_MODELS(TALON_DEVICE_TYPE)
};
#undef TALON_DEVICE_TYPE

// The highest device type code: the catalogue's, not a number kept by hand.
constexpr int highestCode(const Entry* entries, size_t n) {
    int high = 0;
    for (size_t i = 0; i < n; ++i) high = entries[i].code > high ? entries[i].code : high;
    return high;
}
// Comes to 27 with the present catalogue. A model added with a higher code widens the reverse
// search by itself.
constexpr int kLastDeviceType = highestCode(kDeviceTypes, sizeof kDeviceTypes / sizeof kDeviceTypes[0]);

const Entry kViterbiRates[] = {
    {1, "1/2 QPSK"}, {2, "2/3 QPSK"}, {3, "3/4 QPSK"}, {4, "4/5 QPSK"},
    {5, "5/6 QPSK"}, {6, "6/7 QPSK"}, {7, "7/8 QPSK"}, {8, "8/9 QPSK"},
};

const Entry kModcods[] = {
    {1, "1/4 QPSK"}, {2, "1/3 QPSK"}, {3, "2/5 QPSK"}, {4, "1/2 QPSK"},
    {5, "3/5 QPSK"}, {6, "2/3 QPSK"}, {7, "3/4 QPSK"}, {8, "4/5 QPSK"},
    {9, "5/6 QPSK"}, {10, "8/9 QPSK"}, {11, "9/10 QPSK"}, {12, "3/5 8PSK"},
    {13, "2/3 8PSK"}, {14, "3/4 8PSK"}, {15, "5/6 8PSK"}, {16, "8/9 8PSK"},
    {17, "9/10 8PSK"}, {18, "2/3 16PSK"}, {19, "3/4 16PSK"}, {20, "4/5 16PSK"},
    {21, "5/6 16PSK"}, {22, "8/9 16PSK"}, {23, "9/10 16PSK"}, {24, "3/4 32PSK"},
    {25, "4/5 32PSK"}, {26, "5/6 32PSK"}, {27, "8/9 32PSK"}, {28, "9/10 32PSK"},
    {29, "1/3 BPSK"}, {30, "1/4 BPSK"},
};

const Entry kStreamTypes[] = {
    {1, "MPEG-1 Video"}, {2, "MPEG-2 Video"}, {3, "MPEG-1 Audio"}, {4, "MPEG-2 Audio"},
    {6, "MPEG-2 A/V"}, {10, "ISO/IEC 13818-6 type A, MPE"},
    {13, "ISO/IEC 13818-6 type D, DSM-CC Sections"}, {27, "H.264 Video"},
};

const Entry kCamStates[] = {
    {0, "Not Inserted"}, {1, "Initializing"}, {3, "Initialized"}, {7, "Ready"},
};

const Entry kCaProgramStates[] = {
    {0, "No Program"}, {1, "No Program"}, {2, "Searching"}, {3, "Decoding"}, {4, "Decoding"},
};

// "Auto" takes code 0 here, so "DVBS" is 1 for DVB_SIGNAL_TYPE_CONTROL but 0 for the two-valued
// DVB_SIGNAL_TYPE. Codes of the two parameters must not be mixed.
const Entry kSearchTypes[] = {{0, "Auto"}, {1, "DVBS"}, {2, "DVBS2"}};

const Entry kRemapActions[] = {{0, "No Rule"}, {1, "Normal"}, {2, "Forward"}, {3, "Discard"}};

// The count comes from sizeof, so `entries` has to be the array itself, not a pointer to it.
#define TALON_TABLE(e, entries, fallback, first, last) \
    {e, entries, sizeof(entries) / sizeof(entries[0]), fallback, first, last}

// Where a reverse range covers an unlisted code, the fallback reads back as well: "Unknown" gives
// 0 for VITERBI_RATE and MODCOD. The range of CA_PROGRAM_STATUS starts at 1, so "No Program", the
// text of both 0 and 1, reads back as 1.
const CodeTable kCodeTables[] = {
    TALON_TABLE(DEVICE_TYPE, kDeviceTypes, "Unknown", 0, kLastDeviceType),
    TALON_TABLE(VITERBI_RATE, kViterbiRates, "Unknown", 0, 8),
    TALON_TABLE(MODCOD, kModcods, "Unknown", 0, 30),
    TALON_TABLE(TARGET_MODCOD, kModcods, "Unknown", 0, 30),
    TALON_TABLE(PROGRAM_STREAM_TYPE, kStreamTypes, "Unknown Stream Type", -1, -1),
    TALON_TABLE(CAM_STATUS, kCamStates, "Unknown", -1, -1),
    TALON_TABLE(CA_PROGRAM_STATUS, kCaProgramStates, "Unknown", 1, 4),
    TALON_TABLE(DVB_SIGNAL_TYPE_CONTROL, kSearchTypes, "None", 0, 2),
    TALON_TABLE(IP_REMAP_ACTION, kRemapActions, "", -1, -1),
};
#undef TALON_TABLE

// Conditional-access systems, classified by the high byte of their code.
const Entry kCaSystems[] = {
    {0x0000, "Standardized"}, {0x0100, "Canal Plus"}, {0x0500, "France Telecom"},
    {0x0600, "Irdeto"}, {0x0B00, "Conax"}, {0x0D00, "Philips"}, {0x1700, "Beta Technik"},
};

const TwoValued* findTwoValued(int e) {
    for (const TwoValued& t : kTwoValued)
        if (t.enumeration == e) return &t;
    return nullptr;
}

const CodeTable* findCodeTable(int e) {
    for (const CodeTable& t : kCodeTables)
        if (t.enumeration == e) return &t;
    return nullptr;
}

std::string caSystemText(int code) {
    // Tested before masking, because 0x0001 to 0x00FF also mask to 0 and have to come out as
    // "Standardized".
    if (code == 0) return "No CA System";
    // Only the high byte selects the class: 0x0624 masks to 0x0600 and gives "Irdeto", while
    // 0x0E01 matches no entry and is printed as "0x0e01".
    int high = code & 0xFF00;
    for (const Entry& entry : kCaSystems)
        if (entry.code == high) return entry.text;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04x", static_cast<unsigned>(code));
    return buffer;
}

}  // namespace

std::string text(int e, int code, bool highVoltage) {
    // Here the code is itself a parameter number, printed as that parameter's name or, if it has
    // none, in decimal. Standing ahead of the range check, this works whatever number
    // ALL_PARAMETERS has.
    if (e == ALL_PARAMETERS) {
        if (const char* name = parameterName(code)) return name;
        return std::to_string(code);
    }
    if (e < 0 || e >= MAX_RECEIVER_PARAM) return std::string();
    if (const TwoValued* t = findTwoValued(e)) {
        if (code != 0) return t->other;
        if (e == POLARITY_SWITCHING_VOLTAGE && highVoltage) return "12-20V";
        return t->zero;
    }
    if (e == CA_SYSTEM_ID) return caSystemText(code);
    if (const CodeTable* t = findCodeTable(e)) {
        for (size_t i = 0; i < t->count; ++i)
            if (t->entries[i].code == code) return t->entries[i].text;
        return t->fallback;
    }
    return std::string();
}

int code(int e, const std::string& input, bool highVoltage) {
    if (e == ALL_PARAMETERS) {
        for (int n = 0; n < MAX_RECEIVER_PARAM; ++n)
            if (input == parameterName(n)) return n;
        return -1;
    }
    // Must precede the general two-valued branch: both texts of code 0 are accepted here whatever
    // `highVoltage` says, while that branch would accept only the one text() returns for the flag.
    if (e == POLARITY_SWITCHING_VOLTAGE) {
        if (input == "11-15V") return 1;
        if (input == "12-20V" || input == "13-18V") return 0;
        return -1;
    }
    if (findTwoValued(e)) {
        if (input == text(e, 0, highVoltage)) return 0;
        // All nonzero codes print alike, so the reverse settles on 1.
        if (input == text(e, 1, highVoltage)) return 1;
        return -1;
    }
    if (e == CA_SYSTEM_ID) {
        // A class name gives its base code with a zero low byte: "Irdeto" becomes 0x0600 even if
        // it was printed from 0x0624. Hex texts and "No CA System" match no entry and give -1.
        for (const Entry& entry : kCaSystems)
            if (input == entry.text) return entry.code;
        return -1;
    }
    if (const CodeTable* t = findCodeTable(e)) {
        // Only listed texts count for these tables, so a fallback such as "Unknown Stream Type"
        // gives -1 and not an arbitrary code.
        if (t->reverseFirst < 0) {
            for (size_t i = 0; i < t->count; ++i)
                if (input == t->entries[i].text) return t->entries[i].code;
            return -1;
        }
        // Walks upwards, so the lowest code wins when several share a text: "Decoding" gives 3,
        // not 4.
        for (int c = t->reverseFirst; c <= t->reverseLast; ++c)
            if (input == text(e, c, highVoltage)) return c;
        return -1;
    }
    return -1;
}

}  // namespace display
