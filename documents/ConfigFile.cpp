/*
 * Converts a receiver's settings to an XML document and back, and compares or merges such
 * documents without a receiver. Saver reads current values into elements; Loader checks an
 * element's texts and stores them as pending values. Both follow the same attribute and row
 * tables, with code of their own for settings that do not map one to one. loadDocument clears the
 * receiver before the Loader runs and cancels everything when it throws. For comparing, walk
 * reduces a document to normalised values and row sets, which configDifferences then matches;
 * overlayConfig lays a partial document over a whole one.
 */
#include "documents/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <set>
#include <map>
#include <tinyxml.h>

#include "documents/XmlFile.h"
#include "link/Files.h"
#include "receiver/ValueRules.h"

namespace {

// A row of the PID table holding this number is free, and the saver leaves it out. It lies just
// above the range 0 to 8190 that the PMTPID column accepts.
constexpr int kFreePid = 8191;

// --- The document's attributes ---------------------------------------------

// The two texts of a two-state attribute: the first for 1, the second for 0.
struct WordPair {
    const char* on;
    const char* off;
};
// Saving and loading use the same pair, so a word that was written is accepted again. The
// comparison is exact, case included: "on" is refused where "ON" is meant.
const WordPair kOnOff{"ON", "OFF"}, kHighLow{"High", "Low"}, kPolarization{"Horizontal/Left", "Vertical/Right"},
    kTone{"44", "22"}, kTrueFalse{"true", "false"}, kRawMpe{"RAW", "MPE"};

// How an attribute's text maps to its parameter's value, and what it must be.
struct Codec {
    // The kind decides which other members count: `integer` for Integer, `real` for Real, `words`
    // for Words. The others are nullptr and must not be called or followed for that kind.
    enum Kind { Address, Integer, Real, Words, Named } kind;
    bool (*integer)(long);
    bool (*real)(double);
    const char* rule;  // what the value must be, for the error text
    const WordPair* words;
};
Codec address() { return {Codec::Address, nullptr, nullptr, "four numbers 0 to 255", nullptr}; }
Codec integer(bool (*ok)(long), const char* rule) { return {Codec::Integer, ok, nullptr, rule, nullptr}; }
Codec real(bool (*ok)(double), const char* rule) { return {Codec::Real, nullptr, ok, rule, nullptr}; }
// Keeps the address of its argument, so the pair must outlive the table: pass one of the constants
// above, not a temporary. There is no rule text because the refusal is worded from the pair
// itself.
Codec words(const WordPair& w) { return {Codec::Words, nullptr, nullptr, nullptr, &w}; }
Codec named() { return {Codec::Named, nullptr, nullptr, "not a known name", nullptr}; }
Codec port() { return integer(rules::port, "0 to 65535"); }
Codec programNumber() { return integer(rules::programNumber, "1 to 65535"); }

// The loader treats ModelHas and Written alike, and the saver treats Always and Written alike.
// LongLineCompensation, for example, is saved for a model without it but ignored when such a model
// loads the file.
enum class When {
    Always,    // written even where the model lacks the parameter; required when loading
    ModelHas,  // written, and looked at when loading, only where the model has the parameter
    Written,   // written always, looked at when loading only where the model has the parameter
};

// One attribute of an element, for saving and loading alike. Loading an
// absent attribute stores `absent`; without one, the attribute is required.
struct Attribute {
    const char* element;
    const char* name;
    ReceiverParameter p;
    Codec codec;
    When when;
    // Stored as it stands, without passing through the codec. It is therefore a parameter value
    // and not a file text: "0" for AutoSR, not "OFF".
    const char* absent = nullptr;
};

// The attributes that are one parameter each, in the order they are written.
// (SymbolRate, SearchType, ISI and the LNB voltages have rules of their own.)
const std::vector<Attribute>& attributeTable() {
    // The order within an element matters beyond the look of the file: the saver names attributes
    // as the start and end of a range, as in "RF" up to "AutoSR". A row moved or inserted there
    // changes what is written before and after the hand-made attributes.
    static const std::vector<Attribute> table = {
        {"NETWORK", "ReceiverIP", RECEIVER_IP, address(), When::Always},
        {"NETWORK", "SubnetMask", SUBNET_MASK, address(), When::Always},
        {"NETWORK", "DefaultGateway", DEFAULT_GATEWAY_IP, address(), When::Always},
        {"NETWORK", "StatusDestinationIP", UNICAST_STATUS_IP, address(), When::Always},
        {"NETWORK", "StatusDestinationPort", UNICAST_STATUS_PORT, port(), When::Always},
        {"NETWORK", "IGMPFilter", IGMP_ENABLE, words(kOnOff), When::Always},
        {"SIGNAL", "RF", LBAND_FREQUENCY, real(rules::frequencyMHz, "950 to 2150 MHz"), When::Always},
        {"SIGNAL", "AutoSR", AUTO_SYMBOL_RATE, words(kOnOff), When::ModelHas, "0"},
        {"SIGNAL", "GoldCode", GOLD_CODE, integer(rules::goldCode, "0 to 262141"), When::ModelHas, ""},
        {"SIGNAL", "MODCOD", TARGET_MODCOD, named(), When::ModelHas, "0"},
        {"LNBSpec", "LOFrequency", LO_FREQUENCY, real(rules::loFrequencyMHz, "0 to 65535 MHz"), When::ModelHas, ""},
        {"LNBSpec", "HiLowBandTone", BAND_SWITCHING_TONE_FREQUENCY, words(kTone), When::ModelHas, "0"},
        {"LNBControl", "Power", LNB_POWER, words(kOnOff), When::Always},
        {"LNBControl", "Polarization", POLARITY, words(kPolarization), When::Always},
        {"LNBControl", "Band", BAND, words(kHighLow), When::Always},
        {"LNBControl", "LongLineCompensation", LONG_LINE_COMPENSATION_SWITCH, words(kOnOff), When::Written, "0"},
        {"CAM", "WatchdogTimeout", CAM_WATCHDOG_INTERVAL, integer(rules::camWatchdogSeconds, "0 to 254 seconds"),
         When::Always},
        {"IP_REMAP_TABLE", "Enabled", IP_REMAP_ENABLE, words(kTrueFalse), When::Always},
        {"CIPHER_SABER", "Iterations", CIPHER_SABER_ITERATIONS, integer(rules::cipherIterations, "1 to 5"),
         When::Always},
    };
    return table;
}

// A table written as one child element per used row.
struct RowElement {
    const char* parent;
    const char* element;
    ReceiverParameter size;           // the table's row count
    ReceiverParameter key;            // a row is used when this column is not 0 (`unused`
    const char* unused;               // nullptr), or is set and not the `unused` text
    std::vector<Attribute> columns;  // the row's attributes (all required), in order
};

const std::vector<RowElement>& rowTable() {
    static const std::vector<RowElement> table = {
        {"PATS", "PAT", SIZE_MINI_PAT_LIST, PROGRAM_NUMBER, nullptr,
         {{"PAT", "ProgramNumber", PROGRAM_NUMBER, programNumber(), When::Always},
          {"PAT", "PMTPID", PMT_PID, integer(rules::usedPid, "0 to 8190"), When::Always}}},
        {"CAM", "Program", SIZE_CA_PROGRAM_LIST, CA_PROGRAM_NUMBER, nullptr,
         {{"Program", "Number", CA_PROGRAM_NUMBER, programNumber(), When::Always}}},
        {"IP_REMAP_TABLE", "IP_Remap_Rule", SIZE_IP_REMAP_LIST, ORIGINAL_IP, "0.0.0.0",
         {{"IP_Remap_Rule", "Original_IP", ORIGINAL_IP, address(), When::Always},
          {"IP_Remap_Rule", "New_IP", NEW_IP, address(), When::Always},
          {"IP_Remap_Rule", "Mask", IP_REMAP_MASK, address(), When::Always},
          {"IP_Remap_Rule", "TTL", IP_REMAP_TTL, integer(rules::ttl, "0 to 255"), When::Always},
          {"IP_Remap_Rule", "Action", IP_REMAP_ACTION, named(), When::Always}}},
    };
    return table;
}

const RowElement& rowElement(const char* element) {
    for (const RowElement& t : rowTable())
        if (std::strcmp(t.element, element) == 0) return t;
    std::abort();  // only called with the names above
}

// The optional sections of CONTENT: written and read where the model has
// `when`; their attributes, then their rows.
struct Section {
    const char* element;
    ReceiverParameter when;
    const char* rows;  // nullptr: none
};
// The saver writes the sections in this order, after TRANSPORT_STREAM. The loader asks for each by
// name, so a new entry also needs its call in loadDocument. `rows` must name an element of
// rowTable, or the lookup aborts.
const Section kSections[] = {{"PATS", SIZE_MINI_PAT_LIST, "PAT"},
                             {"CAM", SIZE_CA_PROGRAM_LIST, "Program"},
                             {"IP_REMAP_TABLE", SIZE_IP_REMAP_LIST, "IP_Remap_Rule"},
                             {"CIPHER_SABER", CIPHER_SABER_ITERATIONS, nullptr}};

const Section& section(const char* element) {
    for (const Section& s : kSections)
        if (std::strcmp(s.element, element) == 0) return s;
    std::abort();  // only called with the names above
}

// LNB voltage pairs and what they set.
struct VoltagePair {
    const char* text;
    bool highVoltage;
    bool switching;
};
// The two flags together choose the text when saving, and the text sets both flags when loading.
const VoltagePair kVoltagePairs[] = {{"11 & 15", false, true}, {"13 & 18", false, false}, {"12 & 20", true, false}};

// Search types and their DVB_SIGNAL_TYPE_CONTROL codes; "AUTO" is written for any other code.
const std::pair<const char*, int> kSearchTypes[] = {{"DVBS2", 2}, {"DVBS", 1}, {"AUTO", 0}};

// --- Saving --------------------------------------------------------------

struct Saver {
    // Everything is read from the current set, so pending changes that were not applied do not
    // reach the document.
    Receiver& r;

    // Attributes marked Always are read without asking has() first, so getParameter must give an
    // object for them on every model.
    std::string text(ReceiverParameter p) { return r.getParameter(p, CURRENT_SET)->asString(); }
    bool flag(ReceiverParameter p) { return r.getParameter(p, CURRENT_SET)->asFlag(); }
    bool has(ReceiverParameter p) { return r.hasParameter(p); }
    const ParameterValue* cell(ReceiverParameter p, int row) { return r.getIndexedParameter(p, row, CURRENT_SET); }
    std::string cellText(ReceiverParameter p, int row) { return cell(p, row)->asString(); }
    long cellNumber(ReceiverParameter p, int row) { return cell(p, row)->asLong(); }
    // A negative count is taken as an empty table, so the loops over rows need no check of their
    // own.
    int rows(ReceiverParameter size) {
        int n = r.getParameter(size, CURRENT_SET)->asShort();
        return n > 0 ? n : 0;
    }

    // The text of a value as the attribute carries it.
    static std::string encode(const Attribute& a, const ParameterValue& v) {
        // A flag becomes its word, such as "Horizontal/Left" for a set POLARITY; any other kind is
        // written as the value's own text.
        if (a.codec.kind == Codec::Words) return v.asFlag() ? a.codec.words->on : a.codec.words->off;
        return v.asString();
    }

    // The element's one-parameter attributes, from `from` up to (without) `to`.
    void attributes(TiXmlElement& e, const char* from = nullptr, const char* to = nullptr) {
        // `on` is the switch of the range. For "RF" up to "AutoSR" it turns on at RF, which is
        // written, and off at AutoSR, which is not; the next call starts at AutoSR and writes it.
        bool on = from == nullptr;
        for (const Attribute& a : attributeTable()) {
            if (std::strcmp(a.element, e.Value()) != 0) continue;
            if (from != nullptr && std::strcmp(a.name, from) == 0) on = true;
            if (to != nullptr && std::strcmp(a.name, to) == 0) on = false;
            // This test comes after both range markers, so a range still starts or ends at an
            // attribute the model lacks, such as AutoSR.
            if (!on || (a.when == When::ModelHas && !has(a.p))) continue;
            e.SetAttribute(a.name, encode(a, *r.getParameter(a.p, CURRENT_SET)));
        }
    }

    // The used rows of a table as child elements of `parent`.
    void rowsOf(TiXmlElement& parent, const char* element) {
        const RowElement& t = rowElement(element);
        for (int i = 0; i < rows(t.size); ++i) {
            // A text key must also be set, or a cell that was never read would pass for a rule
            // because its text differs from the unused one.
            const bool used = t.unused == nullptr ? cellNumber(t.key, i) != 0
                                                  : cell(t.key, i)->isSet() && cellText(t.key, i) != t.unused;
            if (!used) continue;
            TiXmlElement row(t.element);
            for (const Attribute& a : t.columns) row.SetAttribute(a.name, encode(a, *cell(a.p, i)));
            // TinyXML inserts a copy, so the local element may go out of scope. Row numbers are
            // not written: used rows 0 and 3 become the first and second child and load into rows
            // 0 and 1.
            parent.InsertEndChild(row);
        }
    }

    // The attributes from the table are written in three ranges, so that SymbolRate and SearchType
    // keep their places between them.
    void signal(TiXmlElement& e) {
        attributes(e, "RF", "AutoSR");
        e.SetAttribute("SymbolRate", text(SYMBOL_RATE));
        attributes(e, "AutoSR", "MODCOD");
        const int search = r.getParameter(DVB_SIGNAL_TYPE_CONTROL, CURRENT_SET)->asShort();
        const char* type = "AUTO";
        for (const auto& s : kSearchTypes)
            if (s.second == search) type = s.first;
        e.SetAttribute("SearchType", type);
        attributes(e, "MODCOD");
        // The presence of ISI is itself the switch: the loader enables the identifier when the
        // attribute exists and disables it when it does not. It must therefore stay out when the
        // setting is off.
        if (has(ISI_ENABLE) && flag(ISI_ENABLE)) e.SetAttribute("ISI", text(INPUT_STREAM_IDENTIFIER));
    }

    void lnbSpec(TiXmlElement& e) {
        attributes(e, nullptr, "HiLowBandTone");
        // The pair needs both switches. A model with the high voltage switch alone gets
        // HiVoltageMode in lnbControl instead, so a saved document carries at most one of the two.
        if (has(HI_VOLTAGE_SWITCH) && has(POLARITY_SWITCHING_VOLTAGE)) {
            const bool high = flag(HI_VOLTAGE_SWITCH), switching = flag(POLARITY_SWITCHING_VOLTAGE);
            for (const VoltagePair& v : kVoltagePairs)
                if (v.highVoltage == high && v.switching == switching) e.SetAttribute("PolaritySwitchingVoltages", v.text);
        }
        attributes(e, "HiLowBandTone");
    }

    void lnbControl(TiXmlElement& e) {
        if (has(HI_VOLTAGE_SWITCH) && !has(POLARITY_SWITCHING_VOLTAGE))
            e.SetAttribute("HiVoltageMode", flag(HI_VOLTAGE_SWITCH) ? kOnOff.on : kOnOff.off);
        attributes(e);
    }

    TiXmlElement destination(int j) {
        TiXmlElement d("DESTINATION");
        d.SetAttribute("IPAddress", cellText(PID_DESTINATION_IP, j));
        d.SetAttribute("Port", cellText(PID_DESTINATION_PORT, j));
        return d;
    }

    void transportStream(TiXmlElement& ts) {
        const bool all = has(FORWARD_ALL_FLAG) && flag(FORWARD_ALL_FLAG);
        if (all) {
            // The loader recognises both texts by their first three letters and clears the null
            // flag only for the exact text "ALL Minus NULL".
            ts.SetAttribute("PIDS", has(FORWARD_NULLS_FLAG) && flag(FORWARD_NULLS_FLAG) ? "ALL" : "ALL Minus NULL");
            TiXmlElement d("DESTINATION");
            d.SetAttribute("IPAddress", text(STREAM_DESTINATION_IP));
            d.SetAttribute("Port", text(STREAM_DESTINATION_PORT));
            ts.InsertEndChild(d);
        } else {
            ts.SetAttribute("PIDS", has(SIZE_PID_LIST) ? "Selected" : "By Program");
        }
        if (has(SIZE_PID_LIST)) {
            // A destination mask has 16 bits, one for each entry, so entries beyond the sixteenth
            // could not be named by any PID.
            const int destinations = std::min(rows(SIZE_DESTINATION_LIST), 16);
            unsigned used = 0;
            for (int i = 0; i < rows(SIZE_PID_LIST); ++i) {
                // Free rows, and rows never read, are not part of the configuration.
                if (!r.getIndexedParameter(PID, i, CURRENT_SET)->isSet() || cellNumber(PID, i) == kFreePid) continue;
                const bool raw = has(RAW_FORWARD_FLAG) && r.getIndexedParameter(RAW_FORWARD_FLAG, i, CURRENT_SET)->asFlag();
                TiXmlElement pid("PID");
                pid.SetAttribute("Number", cellText(PID, i));
                pid.SetAttribute("Processing", raw ? kRawMpe.on : kRawMpe.off);
                if (raw) {
                    // The cast drops the sign extension of a stored 16-bit value: -32768 becomes
                    // 0x8000. The highest bit is entry 0, so the mask 0xA000 selects entries 0 and
                    // 2.
                    const unsigned mask = static_cast<uint16_t>(cellNumber(DESTINATION_MASK, i));
                    // Collects the entries named by any raw PID, for the leftover destinations
                    // below.
                    used |= mask;
                    for (int j = 0; j < destinations; ++j)
                        if (mask & (0x8000u >> j)) pid.InsertEndChild(destination(j));
                }
                ts.InsertEndChild(pid);
            }
            // The destinations no PID uses, kept by a "NULL" PID.
            if ((used & 0xFFFF) != 0xFFFF) {
                // With `used` at 0x8000, an entry 1 whose port is not 0 is written here, so that
                // loading the file gives it an entry again. Entries with port 0 are empty and left
                // out. The element is written even when it ends up without destinations.
                TiXmlElement null("PID");
                null.SetAttribute("Number", "NULL");
                null.SetAttribute("Processing", kRawMpe.on);
                for (int j = 0; j < destinations; ++j)
                    if (!(used & (0x8000u >> j)) && r.getIndexedParameter(PID_DESTINATION_PORT, j, CURRENT_SET)->asShort() != 0)
                        null.InsertEndChild(destination(j));
                ts.InsertEndChild(null);
            }
        }
        if (has(SIZE_VPROGRAM_LIST)) {
            for (int i = 0; i < rows(SIZE_VPROGRAM_LIST); ++i) {
                // Program number 0 marks a free row. The loader numbers rows by the order of the
                // elements, so the used rows close up when they are loaded.
                if (cellNumber(VPROGRAM_NUMBER, i) == 0) continue;
                TiXmlElement program("PROGRAM");
                program.SetAttribute("Number", cellText(VPROGRAM_NUMBER, i));
                if (cellNumber(VPROGRAM_DESTINATION_PORT, i) != 0) {
                    program.SetAttribute("IPAddress", cellText(VPROGRAM_DESTINATION_IP, i));
                    program.SetAttribute("Port", cellText(VPROGRAM_DESTINATION_PORT, i));
                }
                ts.InsertEndChild(program);
            }
        }
    }

    void content(TiXmlElement& c) {
        TiXmlElement ts("TRANSPORT_STREAM");
        transportStream(ts);
        c.InsertEndChild(ts);
        // A section the model has is written even without used rows. A comparison depends on that:
        // the empty element says that the table is wanted empty.
        for (const Section& s : kSections) {
            if (!has(s.when)) continue;
            TiXmlElement e(s.element);
            attributes(e);
            if (s.rows != nullptr) rowsOf(e, s.rows);
            c.InsertEndChild(e);
        }
    }
};

// --- Loading -------------------------------------------------------------

struct LoadFailure {
    // Carries the result code and its message from any depth of the Loader to the one handler in
    // loadDocument, which turns them into the return value.
    ConfigLoadError code;
    std::string detail;
};

// Works on the pending set, which loadDocument must have cleared first, since placeDestination
// looks there for free entries. The static helpers only check texts and throw LoadFailure; set and
// setCell do the storing.
struct Loader {
    Receiver& r;

    bool has(ReceiverParameter p) { return r.hasParameter(p); }
    void set(ReceiverParameter p, const std::string& text) { r.setParameter(p, text); }
    void setCell(ReceiverParameter p, int row, const std::string& text) { r.setIndexedParameter(p, row, text); }
    // The size comes from the current set, as it describes the receiver's table and not the
    // document being loaded.
    int rows(ReceiverParameter size) {
        int n = r.getParameter(size, CURRENT_SET)->asShort();
        return n > 0 ? n : 0;
    }

    // The caller's code tells which element was absent, so the result distinguishes a document
    // without LNB from one without SIGNAL.
    static const TiXmlElement* child(const TiXmlNode* parent, const char* name, ConfigLoadError code) {
        const TiXmlElement* e = parent->FirstChildElement(name);
        if (e == nullptr) throw LoadFailure{code, std::string("no ") + name + " element"};
        return e;
    }
    // An attribute the file must carry.
    static std::string required(const TiXmlElement* e, const char* name) {
        const char* v = e->Attribute(name);
        if (v == nullptr)
            throw LoadFailure{CONFIG_MISSING_ATTRIBUTE,
                              std::string("element ") + e->Value() + " has no attribute " + name};
        return v;
    }
    static const char* optional(const TiXmlElement* e, const char* name) { return e->Attribute(name); }

    // A value outside what the receiver takes ends the load, as the switch
    // for it would refuse it: the element, the attribute, the value and the
    // rule are named (the value cut and with control bytes shown as "?").
    [[noreturn]] static void refuse(const TiXmlElement* e, const char* name, const std::string& value,
                                    const std::string& rule) {
        std::string shown = value.size() > 40 ? value.substr(0, 40) + "..." : value;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        throw LoadFailure{CONFIG_INVALID_VALUE, std::string("element ") + e->Value() + " attribute " + name +
                                                    " has the invalid value \"" + shown + "\" (" + rule + ")"};
    }
    // The text of an attribute checked as a whole decimal number with `ok`.
    static std::string integer(const TiXmlElement* e, const char* name, const std::string& text, bool (*ok)(long),
                               const char* rule) {
        // The text is returned as the file has it, not printed anew from the number, so leading
        // zeros or the like stay in the pending value.
        long v = 0;
        if (!rules::parseInteger(text, v) || !ok(v)) refuse(e, name, text, rule);
        return text;
    }
    // The text of an attribute checked as a real number with `ok`.
    template <typename Rule>
    static std::string real(const TiXmlElement* e, const char* name, const std::string& text, Rule ok,
                            const char* rule) {
        // Rule is a template parameter because signal passes a lambda with a capture, which cannot
        // become a plain function pointer as the table's rules are.
        double v = 0;
        if (!rules::parseReal(text, v) || !ok(v)) refuse(e, name, text, rule);
        return text;
    }
    static std::string address(const TiXmlElement* e, const char* name, const std::string& text) {
        if (!rules::dottedQuad(text)) refuse(e, name, text, "four numbers 0 to 255");
        return text;
    }
    // Whether the attribute is the first of the two words the file uses; any
    // other text is refused.
    static bool word(const TiXmlElement* e, const char* name, const std::string& text, const char* yes,
                     const char* no) {
        // The first word gives true and the second false, so the pair must be passed in the order
        // of its 1 and 0 meanings.
        if (text == yes) return true;
        if (text != no) refuse(e, name, text, std::string(yes) + " or " + no);
        return false;
    }
    static const char* flag(const TiXmlElement* e, const char* name, const std::string& text) {
        return word(e, name, text, kOnOff.on, kOnOff.off) ? "1" : "0";
    }
    static std::string port(const TiXmlElement* e, const char* name, const std::string& text) {
        return integer(e, name, text, rules::port, "0 to 65535");
    }
    static std::string destinationPort(const TiXmlElement* e, const char* name, const std::string& text) {
        // Unlike port, this excludes 0, because an entry with port 0 counts as free when
        // destinations are placed and is left out when they are saved.
        return integer(e, name, text, rules::destinationPort, "1 to 65535");
    }
    static std::string programNumber(const TiXmlElement* e, const char* name, const std::string& text) {
        // Zero is excluded because a row with program number 0 counts as unused.
        return integer(e, name, text, rules::programNumber, "1 to 65535");
    }
    // A display text of `p` (a MODCOD, a remap action) as its code.
    std::string named(const TiXmlElement* e, const char* name, ReceiverParameter p, const std::string& text) {
        // A negative code is the sign of an unknown text. The code and not the text is stored, and
        // the receiver's own names decide, so a name one model knows may be refused by another.
        const int code = r.stringToEnum(p, text);
        if (code < 0) refuse(e, name, text, "not a known name");
        return std::to_string(code);
    }

    // The value an attribute's text stands for, checked as the switch for
    // its parameter would check it.
    std::string decode(const TiXmlElement* e, const Attribute& a, const std::string& text) {
        // Each case either returns a checked value or throws, so callers can store the result
        // without another test.
        switch (a.codec.kind) {
        case Codec::Address: return address(e, a.name, text);
        case Codec::Integer: return integer(e, a.name, text, a.codec.integer, a.codec.rule);
        case Codec::Real: return real(e, a.name, text, a.codec.real, a.codec.rule);
        case Codec::Words: return word(e, a.name, text, a.codec.words->on, a.codec.words->off) ? "1" : "0";
        case Codec::Named: return named(e, a.name, a.p, text);
        }
        return text;
    }

    // The element's one-parameter attributes: all checked, then stored.
    void attributes(const TiXmlElement* e) {
        // Nothing of this element is stored until all of it has been checked, so a refusal at its
        // last attribute leaves none of its values set.
        std::vector<std::pair<ReceiverParameter, std::string>> values;
        for (const Attribute& a : attributeTable()) {
            if (std::strcmp(a.element, e->Value()) != 0 || (a.when != When::Always && !has(a.p))) continue;
            const char* v = optional(e, a.name);
            // Three cases in order: a text that is there is decoded; an absent one takes its
            // default; without a default, required() finds the attribute absent again and throws
            // the error that names it.
            values.emplace_back(a.p, v != nullptr ? decode(e, a, v) : a.absent != nullptr ? a.absent : required(e, a.name));
        }
        for (const auto& v : values) set(v.first, v.second);
    }

    // Row k of a table from the k-th child element, for the table's rows.
    void rowsOf(const TiXmlElement* parent, const char* element) {
        const RowElement& t = rowElement(element);
        int k = 0;
        // Children beyond the table's size are neither checked nor stored: of three PAT elements
        // for a table of two rows, the third is ignored. Rows without a child keep what clearing
        // gave them.
        for (const TiXmlElement* e = parent->FirstChildElement(element); e != nullptr && k < rows(t.size);
             e = e->NextSiblingElement(element), ++k) {
            // All columns of the row are decoded before the first cell is set, so a refused column
            // leaves no half-filled row.
            std::vector<std::string> values;
            for (const Attribute& a : t.columns) values.push_back(decode(e, a, required(e, a.name)));
            for (size_t c = 0; c < values.size(); ++c) setCell(t.columns[c].p, k, values[c]);
        }
    }

    // An optional section of CONTENT, where the model has it.
    void sectionOf(const TiXmlElement* content, const char* element) {
        const Section& s = section(element);
        // A section the model lacks is skipped unread, so even bad values in it do not stop the
        // load. A section absent from the file is no error either.
        if (!has(s.when)) return;
        const TiXmlElement* e = content->FirstChildElement(element);
        if (e == nullptr) return;
        attributes(e);
        if (s.rows != nullptr) rowsOf(e, s.rows);
    }

    void signal(const TiXmlElement* s) {
        attributes(s);
        // The attribute must be present even for a model whose symbol rate cannot be written; its
        // value is checked only where it is going to be stored.
        const std::string symbolRate = required(s, "SymbolRate");
        if (r.parameterWriteable(SYMBOL_RATE)) {
            // Kilo-symbols per second in the file, checked as the switch checks Msps.
            const bool automatic = has(AUTO_SYMBOL_RATE);
            set(SYMBOL_RATE, real(s, "SymbolRate", symbolRate,
                                  [automatic](double ksps) { return rules::symbolRateMsps(ksps / 1000.0, automatic); },
                                  automatic ? "128 to 45000 ksps, or 0" : "128 to 45000 ksps"));
        }
        if (has(ISI_ENABLE)) {
            // Switch, identifier and mask are set together: "7" gives 1, 7 and 255, and an absent
            // attribute gives 0 for all three, so no old identifier stays behind.
            const char* v = optional(s, "ISI");
            set(ISI_ENABLE, v != nullptr ? "1" : "0");
            set(INPUT_STREAM_IDENTIFIER, v != nullptr ? integer(s, "ISI", v, rules::inputStreamId, "0 to 255") : "0");
            set(INPUT_STREAM_IDENTIFIER_MASK, v != nullptr ? "255" : "0");
        }
        if (has(DVB_SIGNAL_TYPE_CONTROL)) {
            // Absent is AUTO; a text not in the list sets nothing.
            const char* v = optional(s, "SearchType");
            // At most one entry matches: the one with code 0 when the attribute is absent,
            // otherwise the one with exactly this text.
            for (const auto& type : kSearchTypes)
                if (v == nullptr ? type.second == 0 : type.first == std::string(v))
                    set(DVB_SIGNAL_TYPE_CONTROL, std::to_string(type.second));
        }
    }

    void lnb(const TiXmlElement* lnbSpecElement, const TiXmlElement* control) {
        // Both elements' plain attributes come first because the voltage rule below leaves the
        // method early in several places.
        attributes(control);
        attributes(lnbSpecElement);
        // The voltage rule: a non-empty HiVoltageMode decides, else the pair.
        const char* mode = optional(control, "HiVoltageMode");
        if (mode != nullptr && *mode != '\0') {
            // The word is checked before the model is asked, so a bad text is refused even where
            // there is no switch to set. Once HiVoltageMode has decided, the pair is not looked
            // at.
            const char* on = flag(control, "HiVoltageMode", mode);
            if (has(HI_VOLTAGE_SWITCH)) set(HI_VOLTAGE_SWITCH, on);
            return;
        }
        const char* pair = optional(lnbSpecElement, "PolaritySwitchingVoltages");
        if (pair == nullptr) return;
        for (const VoltagePair& v : kVoltagePairs) {
            // Only a matching text gets past this line, and it returns after setting the flags the
            // model has. Running out of pairs therefore means an unknown text, refused below.
            if (pair != std::string(v.text)) continue;
            if (has(HI_VOLTAGE_SWITCH)) set(HI_VOLTAGE_SWITCH, v.highVoltage ? "1" : "0");
            if (has(POLARITY_SWITCHING_VOLTAGE)) set(POLARITY_SWITCHING_VOLTAGE, v.switching ? "1" : "0");
            return;
        }
        refuse(lnbSpecElement, "PolaritySwitchingVoltages", pair, "11 & 15, 13 & 18 or 12 & 20");
    }

    // The destination entry of ip:port, found or allocated in document order.
    int placeDestination(const TiXmlElement* d) {
        const std::string ip = address(d, "IPAddress", required(d, "IPAddress")),
                          portText = destinationPort(d, "Port", required(d, "Port"));
        // The port is brought into the signed form that asShort returns: 40000 becomes -25536.
        // Compared as 40000, a port above 32767 could not match its own entry.
        const int16_t port = static_cast<int16_t>(std::atoi(portText.c_str()));
        const int entries = std::min(rows(SIZE_DESTINATION_LIST), 16);
        // An entry that already holds the pair is used again, so several PIDs sent to one
        // destination share an entry and differ only in their masks. The pending set is searched
        // because it holds the entries this load has placed so far.
        for (int j = 0; j < entries; ++j)
            if (r.getIndexedParameter(PID_DESTINATION_IP, j, PENDING_SET)->getM_value() == ip &&
                r.getIndexedParameter(PID_DESTINATION_PORT, j, PENDING_SET)->asShort() == port)
                return j;
        // This pass must follow the whole first one: taking a free entry earlier could store a
        // destination twice that a later entry already holds. Address and port must both be zero
        // for an entry to be free.
        for (int j = 0; j < entries; ++j) {
            if (r.getIndexedParameter(PID_DESTINATION_IP, j, PENDING_SET)->getM_value() == "0.0.0.0" &&
                r.getIndexedParameter(PID_DESTINATION_PORT, j, PENDING_SET)->asShort() == 0) {
                setCell(PID_DESTINATION_IP, j, ip);
                setCell(PID_DESTINATION_PORT, j, portText);
                return j;
            }
        }
        throw LoadFailure{CONFIG_TOO_MANY_DESTINATIONS,
                          "destination " + ip + ":" + portText + " does not fit: all " + std::to_string(entries) +
                              " destination entries are taken"};
    }

    void transportStream(const TiXmlElement* ts) {
        const char* pids = optional(ts, "PIDS");
        // A text starting with "ALL" turns on forwarding of everything. "Selected", "By Program"
        // or an absent attribute turns it off, and null forwarding with it.
        if (pids != nullptr && std::string(pids).compare(0, 3, "ALL") == 0) {
            if (has(FORWARD_ALL_FLAG)) set(FORWARD_ALL_FLAG, "1");
            if (has(FORWARD_NULLS_FLAG)) set(FORWARD_NULLS_FLAG, std::string(pids) == "ALL Minus NULL" ? "0" : "1");
            if (const TiXmlElement* d = ts->FirstChildElement("DESTINATION")) {
                set(STREAM_DESTINATION_IP, address(d, "IPAddress", required(d, "IPAddress")));
                set(STREAM_DESTINATION_PORT, destinationPort(d, "Port", required(d, "Port")));
            }
        } else {
            if (has(FORWARD_ALL_FLAG)) set(FORWARD_ALL_FLAG, "0");
            if (has(FORWARD_NULLS_FLAG)) set(FORWARD_NULLS_FLAG, "0");
        }
        if (has(SIZE_PID_LIST)) {
            // The row number advances with each PID element, whatever its kind. The saver puts the
            // "NULL" element last, so its step leaves no gap between the rows.
            int k = 0;
            for (const TiXmlElement* p = ts->FirstChildElement("PID"); p != nullptr; p = p->NextSiblingElement("PID"), ++k) {
                const std::string number = required(p, "Number");
                const bool raw = word(p, "Processing", required(p, "Processing"), kRawMpe.on, kRawMpe.off);
                // "NULL" only names the raw element that keeps unused destinations.
                if (!(raw && number == "NULL")) integer(p, "Number", number, rules::pid, "0 to 8191");
                if (!raw) {
                    setCell(PID, k, number);
                    setCell(RAW_FORWARD_FLAG, k, "0");
                    continue;
                }
                // A raw PID is passed over on a model without raw forwarding, but only after its
                // number and its processing word have been checked.
                if (!has(RAW_FORWARD_FLAG)) continue;
                const bool null = number == "NULL";
                if (!null) {
                    setCell(PID, k, number);
                    setCell(RAW_FORWARD_FLAG, k, "1");
                }
                for (const TiXmlElement* d = p->FirstChildElement("DESTINATION"); d != nullptr;
                     d = d->NextSiblingElement("DESTINATION")) {
                    if (!has(SIZE_MINI_PAT_LIST)) break;
                    const int j = placeDestination(d);
                    // The "NULL" element has its destination placed in an entry but sets no mask
                    // bit: the entry is kept while no PID sends to it.
                    if (null) continue;
                    // The mask grows by one bit for each destination: entry 0 gives 0x8000, and
                    // entry 2 after it gives 0xA000, stored as "40960". Reading the pending cell
                    // back each time keeps the bits set before.
                    const unsigned mask = static_cast<uint16_t>(r.getIndexedParameter(DESTINATION_MASK, k, PENDING_SET)->asShort());
                    setCell(DESTINATION_MASK, k, std::to_string((mask | (0x8000u >> j)) & 0xFFFF));
                }
            }
        }
        if (has(SIZE_VPROGRAM_LIST)) {
            int k = 0;
            for (const TiXmlElement* p = ts->FirstChildElement("PROGRAM"); p != nullptr && k < rows(SIZE_VPROGRAM_LIST);
                 p = p->NextSiblingElement("PROGRAM"), ++k) {
                const char* ip = optional(p, "IPAddress");
                const char* portText = optional(p, "Port");
                // The number is required, while address and port may be absent or empty and then
                // become zeros. A port of 0 is accepted here, where it stands for no destination
                // of its own.
                setCell(VPROGRAM_NUMBER, k, programNumber(p, "Number", required(p, "Number")));
                setCell(VPROGRAM_DESTINATION_IP, k, ip != nullptr && *ip != '\0' ? address(p, "IPAddress", ip) : "0.0.0.0");
                setCell(VPROGRAM_DESTINATION_PORT, k, portText != nullptr && *portText != '\0' ? port(p, "Port", portText) : "0");
            }
        }
    }

};

}  // namespace

namespace {

}  // namespace

int saveConfigToText(Receiver& r, std::string& text, std::string* detail) {
    Saver s{r};
    TiXmlDocument doc;
    TiXmlElement root("ORIN_CONFIG"), network("NETWORK"), satellite("SATELLITE"), signal("SIGNAL"), lnb("LNB"),
        lnbSpecElement("LNBSpec"), control("LNBControl"), content("CONTENT");
    s.attributes(network);
    s.signal(signal);
    s.lnbSpec(lnbSpecElement);
    s.lnbControl(control);
    s.content(content);
    // Each element is filled before it is inserted, because TinyXML inserts a copy: anything added
    // to `lnb` after its insertion into `satellite` would be lost. Hence the order from the
    // innermost element outwards.
    lnb.InsertEndChild(lnbSpecElement);
    lnb.InsertEndChild(control);
    satellite.InsertEndChild(signal);
    satellite.InsertEndChild(lnb);
    root.InsertEndChild(network);
    root.InsertEndChild(satellite);
    root.InsertEndChild(content);
    doc.InsertEndChild(root);
    if (printXml(doc, text)) return 0;
    if (detail) *detail = "the document could not be printed";
    return -1;
}

// The text is complete before the file is touched, so a document that cannot be printed leaves an
// existing file as it is. `detail` may be nullptr; the result is then the only sign of failure.
int saveConfigToXML(Receiver& r, const std::string& fileName, std::string* detail) {
    std::string text, error;
    if (saveConfigToText(r, text, detail) != 0) return -1;
    if (files::writeAtomically(fileName, text, error)) return 0;
    if (detail) *detail = error;
    return -1;
}

namespace {

int loadDocument(Receiver& r, const TiXmlDocument& doc, bool loadNetwork, std::string* detail) {
    // Taken before clear() and put back after NETWORK is loaded, since that element has no
    // attribute for this port and the document cannot supply it.
    const std::string broadcastPort = r.getParameter(BROADCAST_STATUS_PORT, CURRENT_SET)->getM_value();
    r.clear();
    // The file never carries the key file or the fixed keys: clearing must
    // not leave them marked, or applying would send a stray key file name
    // and erase the receiver's keys.
    r.cancelParameter(CIPHER_SABER_KEY_FILE);
    // These are table columns, so the mark is removed from the whole column and not from a single
    // parameter.
    for (ReceiverParameter p : {FIXED_KEY_PID, FIXED_KEY, FIXED_KEY_SIGN}) r.cancelColumn(p);
    Loader l{r};
    try {
        // The elements needed for the satellite settings are all looked up before the first value
        // is set. NETWORK is looked for only when it is to be loaded, so without that a document
        // may lack it.
        const TiXmlElement* root = doc.RootElement();
        if (root == nullptr || std::string(root->Value()) != "ORIN_CONFIG")
            throw LoadFailure{CONFIG_NO_ROOT, "no ORIN_CONFIG root element"};
        const TiXmlElement* content = Loader::child(root, "CONTENT", CONFIG_NO_CONTENT);
        const TiXmlElement* satellite = Loader::child(root, "SATELLITE", CONFIG_NO_SATELLITE);
        const TiXmlElement* lnb = Loader::child(satellite, "LNB", CONFIG_NO_LNB);
        const TiXmlElement* lnbSpecElement = Loader::child(lnb, "LNBSpec", CONFIG_NO_LNB_SPEC);
        const TiXmlElement* control = Loader::child(lnb, "LNBControl", CONFIG_NO_LNB_CONTROL);
        const TiXmlElement* signal = Loader::child(satellite, "SIGNAL", CONFIG_NO_SIGNAL);
        if (loadNetwork) {
            l.attributes(Loader::child(root, "NETWORK", CONFIG_NO_NETWORK));
            r.setParameter(BROADCAST_STATUS_PORT, broadcastPort);
        }
        l.signal(signal);
        l.lnb(lnbSpecElement, control);
        l.sectionOf(content, "CAM");
        l.sectionOf(content, "PATS");
        l.transportStream(Loader::child(content, "TRANSPORT_STREAM", CONFIG_NO_TRANSPORT_STREAM));
        l.sectionOf(content, "IP_REMAP_TABLE");
        l.sectionOf(content, "CIPHER_SABER");
    } catch (const LoadFailure& failure) {
        // Nothing of a failed load stays pending.
        r.cancel();
        if (detail) *detail = failure.detail;
        // The cancel above reaches further than this document: pending values set before the load
        // are gone as well, because loading began with clear().
        return failure.code;
    }
    return CONFIG_LOADED;
}

}  // namespace

int loadConfigFromXML(Receiver& r, const std::string& fileName, bool loadNetwork, std::string* detail) {
    TiXmlDocument doc;
    std::string reason;
    // A file that cannot be read or parsed is reported before loadDocument runs, so the receiver's
    // pending values are then untouched.
    if (!loadXmlFile(doc, fileName, reason)) {
        if (detail) *detail = fileName + ": " + reason;
        return CONFIG_UNREADABLE;
    }
    return loadDocument(r, doc, loadNetwork, detail);
}

int loadConfigFromText(Receiver& r, const std::string& text, bool loadNetwork, std::string* detail) {
    TiXmlDocument doc;
    std::string reason;
    if (!parseXmlText(doc, text, reason)) {
        if (detail) *detail = reason;
        return CONFIG_UNREADABLE;
    }
    return loadDocument(r, doc, loadNetwork, detail);
}

// --- Meaning -------------------------------------------------------------

const std::vector<std::string>& configRowElements() {
    // These are the row elements of the table above plus PID and PROGRAM, which have code of their
    // own. DESTINATION is not among them: below a PID it is part of that row, and directly below
    // TRANSPORT_STREAM it is compared attribute by attribute.
    static const std::vector<std::string> names = {"PID", "PAT", "Program", "IP_Remap_Rule", "PROGRAM"};
    return names;
}

namespace {

bool isRowElement(const char* name) {
    // Case matters: "Program" is a row of CAM and "PROGRAM" one of TRANSPORT_STREAM.
    for (const std::string& r : configRowElements())
        if (r == name) return true;
    return false;
}

// A real number, whole text (no junk), or none.
bool wholeReal(const std::string& text, double& v) {
    return rules::parseReal(text, v);
}

// The four numbers of an address text, normalised; "" when it is none.
std::string normalAddress(const std::string& text) {
    unsigned n[4];
    char tail;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &n[0], &n[1], &n[2], &n[3], &tail) != 4) return std::string();
    for (unsigned x : n)
        if (x > 255) return std::string();
    return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." + std::to_string(n[3]);
}

std::string numberText(double v) {
    char text[48];
    // Ten significant digits without trailing zeros, so 1.50 and 1.5 print alike.
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// The value an attribute's text stands for, as the loader would send it.
std::string valueAsSent(const char* element, const char* name, const std::string& text) {
    // Two texts that would set the same value must come out equal here. A text that does not fit
    // its kind is returned unchanged, so a document with a bad value can still be compared, and
    // the bad value shows as a difference.
    for (const Attribute& a : attributeTable()) {
        if (std::strcmp(a.element, element) != 0 || std::strcmp(a.name, name) != 0) continue;
        double v = 0;
        long l = 0;
        switch (a.codec.kind) {
        case Codec::Address: {
            const std::string normal = normalAddress(text);
            return normal.empty() ? text : normal;
        }
        case Codec::Integer: return rules::parseInteger(text, l) ? std::to_string(l) : text;
        case Codec::Real:
            // The receive frequency goes out in tenths of a MHz, the LO in whole MHz.
            if (!wholeReal(text, v)) return text;
            // An RF of "1150.04" gives 11500.4, rounded to "11500", the same as "1150". The LO
            // frequency is cut and not rounded: "10750.9" gives "10750".
            return a.p == LBAND_FREQUENCY ? std::to_string(std::lround(v * 10)) : std::to_string(static_cast<long>(v));
        case Codec::Words:
            if (text == a.codec.words->on) return "1";
            if (text == a.codec.words->off) return "0";
            return text;
        case Codec::Named: return text;
        }
    }
    // The attributes with rules of their own, and the rows' columns.
    if (std::strcmp(name, "HiVoltageMode") == 0) return text == kOnOff.on ? "1" : text == kOnOff.off ? "0" : text;
    double v = 0;
    // The number is tried before the address: a dotted quad is no whole real number and so passes
    // on to the next step. Words and names fail both and are compared as text.
    if (wholeReal(text, v)) return numberText(v);
    const std::string normal = normalAddress(text);
    return normal.empty() ? text : normal;
}

// The attributes of `e` as "name=value" pairs (as sent, or as written), sorted.
std::string rowText(const TiXmlElement* e, bool asSent) {
    // The sorted parts make one text that serves as the row's identity, whatever the order of its
    // attributes. A PAT row becomes "PMTPID=256 ProgramNumber=1".
    std::vector<std::string> parts;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next())
        parts.push_back(std::string(a->Name()) + "=" + (asSent ? valueAsSent(e->Value(), a->Name(), a->ValueStr()) : a->ValueStr()));
    std::sort(parts.begin(), parts.end());
    // A row's own rows (a PID's destinations), as a set as well.
    std::vector<std::string> children;
    for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement())
        children.push_back(std::string(c->Value()) + "(" + rowText(c, asSent) + ")");
    std::sort(children.begin(), children.end());
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
    for (const std::string& c : children) out += (out.empty() ? "" : " ") + c;
    return out;
}

// The attributes and rows of `e` and its children; `parent` is the path of
// the element above (the root's children are walked with the path "").
void walk(const TiXmlElement* e, const std::string& parent, ConfigMeaning& out) {
    // Paths leave out the root's name, so a value is found under a key such as
    // "SATELLITE/LNB/LNBSpec@LOFrequency".
    const std::string path = parent.empty() ? std::string(e->Value()) : parent + "/" + e->Value();
    out.elements.insert(path);
    for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
        const std::string key = path + "@" + a->Name();
        out.values[key] = valueAsSent(e->Value(), a->Name(), a->ValueStr());
        // `values` decides whether two documents differ, `shown` is what a message quotes. Both
        // are filled under the same key, which configDifferences relies on.
        out.shown[key] = a->ValueStr();
    }
    for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
        const std::string childPath = path + "/" + c->Value();
        if (isRowElement(c->Value())) {
            out.elements.insert(childPath);
            // The key is the row as sent and the value the row as written. Equal rows fall
            // together into one, and neither the position nor the order of rows counts.
            out.rows[childPath][rowText(c, true)] = rowText(c, false);
        } else {
            walk(c, path, out);
        }
    }
}

bool meaningOf(TiXmlDocument& doc, ConfigMeaning& out, std::string& error) {
    out = ConfigMeaning{};
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr || std::string(root->Value()) != "ORIN_CONFIG") {
        error = "no ORIN_CONFIG root element";
        return false;
    }
    // The walk starts with the root's children and the empty path; attributes of the root itself
    // are not taken.
    for (const TiXmlElement* c = root->FirstChildElement(); c != nullptr; c = c->NextSiblingElement())
        walk(c, std::string(), out);
    return true;
}

}  // namespace

bool readConfigMeaning(const std::string& path, ConfigMeaning& out, std::string& error) {
    TiXmlDocument doc;
    std::string reason;
    if (!loadXmlFile(doc, path, reason)) {
        error = path + ": " + reason;
        return false;
    }
    return meaningOf(doc, out, error);
}

namespace {

// Parses `text` with the same checks as a file.
bool documentOfText(const std::string& text, TiXmlDocument& doc, std::string& error) {
    return parseXmlText(doc, text, error);
}

// Puts into `base` what `part` names: each attribute it gives, and for each
// table it gives rows of, its rows in place of those of `base`.
void overlay(TiXmlElement* base, const TiXmlElement* part) {
    for (const TiXmlAttribute* a = part->FirstAttribute(); a != nullptr; a = a->Next())
        base->SetAttribute(a->Name(), a->Value());
    // Holds the row elements whose old rows are already gone from `base`. When `part` has two PAT
    // rows and `base` five, the first removes the five before it is added and the second is just
    // added, which leaves two.
    std::set<std::string> tables;
    std::map<std::string, int> seen;  // occurrences of each element name so far
    for (const TiXmlElement* c = part->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
        const std::string name = c->Value();
        if (isRowElement(c->Value())) {
            if (tables.insert(name).second) {
                for (TiXmlElement* b = base->FirstChildElement(name.c_str()); b != nullptr;) {
                    // The next row must be fetched before RemoveChild, which deletes the element
                    // it is given.
                    TiXmlElement* next = b->NextSiblingElement(name.c_str());
                    base->RemoveChild(b);
                    b = next;
                }
            }
            base->InsertEndChild(*c);
            continue;
        }
        TiXmlElement* b = base->FirstChildElement(name.c_str());
        // Elements of the same name are paired by position: the second one in `part` goes with the
        // second in `base`. Where `base` has no such element, the whole one from `part` is copied
        // in.
        for (int k = seen[name]++; b != nullptr && k > 0; --k) b = b->NextSiblingElement(name.c_str());
        if (b == nullptr)
            base->InsertEndChild(*c);
        else
            overlay(b, c);
    }
}

}  // namespace

bool configMeaningOfText(const std::string& text, ConfigMeaning& out, std::string& error) {
    TiXmlDocument doc;
    return documentOfText(text, doc, error) && meaningOf(doc, out, error);
}

bool overlayConfig(const std::string& base, const std::string& part, std::string& out, std::string& error) {
    TiXmlDocument whole, wanted;
    // Both documents are parsed and their roots checked before anything is merged, and `out` is
    // written only at the end, so it is unchanged on failure.
    if (!documentOfText(base, whole, error) || !documentOfText(part, wanted, error)) return false;
    TiXmlElement* root = whole.RootElement();
    const TiXmlElement* partRoot = wanted.RootElement();
    if (root == nullptr || partRoot == nullptr || std::string(root->Value()) != "ORIN_CONFIG" ||
        std::string(partRoot->Value()) != "ORIN_CONFIG") {
        error = "no ORIN_CONFIG root element";
        return false;
    }
    overlay(root, partRoot);
    TiXmlPrinter printer;
    whole.Accept(&printer);
    out = printer.CStr();
    return true;
}

std::vector<ConfigDifference> configDifferences(const ConfigMeaning& running, const ConfigMeaning& wanted, bool network,
                                                std::vector<std::string>& missing) {
    std::vector<ConfigDifference> out;
    // All paths of the network settings begin with these seven letters, so without `network`
    // neither their values nor their rows are looked at.
    auto counted = [network](const std::string& path) { return network || path.compare(0, 7, "NETWORK") != 0; };
    // Only what `wanted` names is compared, so a partial document raises no difference for
    // settings it leaves out. A path the running side lacks goes to `missing`, apart from the real
    // differences.
    for (const auto& [path, value] : wanted.values) {
        if (!counted(path)) continue;
        auto have = running.values.find(path);
        if (have == running.values.end()) {
            missing.push_back(path);
            continue;
        }
        if (have->second != value) out.push_back({path, running.shown.at(path), wanted.shown.at(path)});
    }
    // Tables: where `wanted` names the table's element, its rows are the rows wanted.
    std::set<std::string> tables;
    for (const auto& [path, rows] : wanted.rows) tables.insert(path);
    for (const auto& [path, rows] : running.rows) {
        // A row's path ends in its element, so the part before the last slash is the table's
        // parent: "CONTENT/PATS" for "CONTENT/PATS/PAT". If `wanted` has that parent but no rows,
        // the running rows all count as too many.
        const std::string parent = path.substr(0, path.rfind('/'));
        if (wanted.elements.count(parent)) tables.insert(path);
    }
    for (const std::string& path : tables) {
        if (!counted(path)) continue;
        const std::string parent = path.substr(0, path.rfind('/'));
        // Without the parent element on the running side there is no table to compare with, so the
        // element is reported missing instead of each row as a difference.
        if (!running.elements.count(parent)) {
            missing.push_back(parent);
            continue;
        }
        // Stands in for the side that has no rows at this path. It is static and const so that the
        // references below can bind to it or to the real map without a copy.
        static const std::map<std::string, std::string> none;
        auto w = wanted.rows.find(path), r = running.rows.find(path);
        const auto& want = w == wanted.rows.end() ? none : w->second;
        const auto& have = r == running.rows.end() ? none : r->second;
        // Rows have no identity beyond their text, so a changed row appears twice: once as a
        // wanted row with an empty running side, and once as a running row with an empty wanted
        // side.
        for (const auto& [row, shown] : want)
            if (!have.count(row)) out.push_back({path, "", shown});
        for (const auto& [row, shown] : have)
            if (!want.count(row)) out.push_back({path, shown, ""});
    }
    return out;
}
