#include "documents/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <tinyxml.h>

#include "documents/XmlFile.h"
#include "receiver/ValueRules.h"

namespace {

constexpr int kFreePid = 8191;

// --- Saving --------------------------------------------------------------

struct Saver {
    Receiver& r;

    std::string text(ReceiverParameter p) { return r.getParameter(p, CURRENT_SET)->asString(); }
    bool flag(ReceiverParameter p) { return r.getParameter(p, CURRENT_SET)->asFlag(); }
    bool has(ReceiverParameter p) { return r.hasParameter(p); }
    std::string cellText(ReceiverParameter p, int row) { return r.getIndexedParameter(p, row, CURRENT_SET)->asString(); }
    long cellNumber(ReceiverParameter p, int row) { return r.getIndexedParameter(p, row, CURRENT_SET)->asLong(); }
    int rows(ReceiverParameter size) {
        int n = r.getParameter(size, CURRENT_SET)->asShort();
        return n > 0 ? n : 0;
    }
    static const char* onOff(bool on) { return on ? "ON" : "OFF"; }

    void network(TiXmlElement& e) {
        e.SetAttribute("ReceiverIP", text(RECEIVER_IP));
        e.SetAttribute("SubnetMask", text(SUBNET_MASK));
        e.SetAttribute("DefaultGateway", text(DEFAULT_GATEWAY_IP));
        e.SetAttribute("StatusDestinationIP", text(UNICAST_STATUS_IP));
        e.SetAttribute("StatusDestinationPort", text(UNICAST_STATUS_PORT));
        e.SetAttribute("IGMPFilter", onOff(flag(IGMP_ENABLE)));
    }

    void signal(TiXmlElement& e) {
        e.SetAttribute("RF", text(LBAND_FREQUENCY));
        e.SetAttribute("SymbolRate", text(SYMBOL_RATE));
        if (has(AUTO_SYMBOL_RATE)) e.SetAttribute("AutoSR", onOff(flag(AUTO_SYMBOL_RATE)));
        if (has(GOLD_CODE)) e.SetAttribute("GoldCode", text(GOLD_CODE));
        const int search = r.getParameter(DVB_SIGNAL_TYPE_CONTROL, CURRENT_SET)->asShort();
        e.SetAttribute("SearchType", search == 1 ? "DVBS" : search == 2 ? "DVBS2" : "AUTO");
        if (has(TARGET_MODCOD)) e.SetAttribute("MODCOD", text(TARGET_MODCOD));
        if (has(ISI_ENABLE) && flag(ISI_ENABLE)) e.SetAttribute("ISI", text(INPUT_STREAM_IDENTIFIER));
    }

    void lnbSpec(TiXmlElement& e) {
        if (has(LO_FREQUENCY)) e.SetAttribute("LOFrequency", text(LO_FREQUENCY));
        if (has(HI_VOLTAGE_SWITCH) && has(POLARITY_SWITCHING_VOLTAGE)) {
            const bool high = flag(HI_VOLTAGE_SWITCH), switching = flag(POLARITY_SWITCHING_VOLTAGE);
            if (high && !switching) e.SetAttribute("PolaritySwitchingVoltages", "12 & 20");
            if (!high && switching) e.SetAttribute("PolaritySwitchingVoltages", "11 & 15");
            if (!high && !switching) e.SetAttribute("PolaritySwitchingVoltages", "13 & 18");
        }
        if (has(BAND_SWITCHING_TONE_FREQUENCY))
            e.SetAttribute("HiLowBandTone", flag(BAND_SWITCHING_TONE_FREQUENCY) ? "44" : "22");
    }

    void lnbControl(TiXmlElement& e) {
        if (has(HI_VOLTAGE_SWITCH) && !has(POLARITY_SWITCHING_VOLTAGE))
            e.SetAttribute("HiVoltageMode", onOff(flag(HI_VOLTAGE_SWITCH)));
        e.SetAttribute("Power", onOff(flag(LNB_POWER)));
        e.SetAttribute("Polarization", flag(POLARITY) ? "Horizontal/Left" : "Vertical/Right");
        e.SetAttribute("Band", flag(BAND) ? "High" : "Low");
        e.SetAttribute("LongLineCompensation", onOff(flag(LONG_LINE_COMPENSATION_SWITCH)));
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
            ts.SetAttribute("PIDS", has(FORWARD_NULLS_FLAG) && flag(FORWARD_NULLS_FLAG) ? "ALL" : "ALL Minus NULL");
            TiXmlElement d("DESTINATION");
            d.SetAttribute("IPAddress", text(STREAM_DESTINATION_IP));
            d.SetAttribute("Port", text(STREAM_DESTINATION_PORT));
            ts.InsertEndChild(d);
        } else {
            ts.SetAttribute("PIDS", has(SIZE_PID_LIST) ? "Selected" : "By Program");
        }
        if (has(SIZE_PID_LIST)) {
            const int destinations = std::min(rows(SIZE_DESTINATION_LIST), 16);
            unsigned used = 0;
            for (int i = 0; i < rows(SIZE_PID_LIST); ++i) {
                // Free rows, and rows never read, are not part of the configuration.
                if (!r.getIndexedParameter(PID, i, CURRENT_SET)->isSet() || cellNumber(PID, i) == kFreePid) continue;
                const bool raw = has(RAW_FORWARD_FLAG) && r.getIndexedParameter(RAW_FORWARD_FLAG, i, CURRENT_SET)->asFlag();
                TiXmlElement pid("PID");
                pid.SetAttribute("Number", cellText(PID, i));
                pid.SetAttribute("Processing", raw ? "RAW" : "MPE");
                if (raw) {
                    const unsigned mask = static_cast<uint16_t>(cellNumber(DESTINATION_MASK, i));
                    used |= mask;
                    for (int j = 0; j < destinations; ++j)
                        if (mask & (0x8000u >> j)) pid.InsertEndChild(destination(j));
                }
                ts.InsertEndChild(pid);
            }
            // The destinations no PID uses, kept by a "NULL" PID.
            if ((used & 0xFFFF) != 0xFFFF) {
                TiXmlElement null("PID");
                null.SetAttribute("Number", "NULL");
                null.SetAttribute("Processing", "RAW");
                for (int j = 0; j < destinations; ++j)
                    if (!(used & (0x8000u >> j)) && r.getIndexedParameter(PID_DESTINATION_PORT, j, CURRENT_SET)->asShort() != 0)
                        null.InsertEndChild(destination(j));
                ts.InsertEndChild(null);
            }
        }
        if (has(SIZE_VPROGRAM_LIST)) {
            for (int i = 0; i < rows(SIZE_VPROGRAM_LIST); ++i) {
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
        if (has(SIZE_MINI_PAT_LIST)) {
            TiXmlElement pats("PATS");
            for (int i = 0; i < rows(SIZE_MINI_PAT_LIST); ++i) {
                if (cellNumber(PROGRAM_NUMBER, i) == 0) continue;
                TiXmlElement pat("PAT");
                pat.SetAttribute("ProgramNumber", cellText(PROGRAM_NUMBER, i));
                pat.SetAttribute("PMTPID", cellText(PMT_PID, i));
                pats.InsertEndChild(pat);
            }
            c.InsertEndChild(pats);
        }
        if (has(SIZE_CA_PROGRAM_LIST)) {
            TiXmlElement cam("CAM");
            if (has(CAM_WATCHDOG_INTERVAL)) cam.SetAttribute("WatchdogTimeout", text(CAM_WATCHDOG_INTERVAL));
            for (int i = 0; i < rows(SIZE_CA_PROGRAM_LIST); ++i) {
                if (cellNumber(CA_PROGRAM_NUMBER, i) == 0) continue;
                TiXmlElement program("Program");
                program.SetAttribute("Number", cellText(CA_PROGRAM_NUMBER, i));
                cam.InsertEndChild(program);
            }
            c.InsertEndChild(cam);
        }
        if (has(SIZE_IP_REMAP_LIST)) {
            TiXmlElement table("IP_REMAP_TABLE");
            table.SetAttribute("Enabled", flag(IP_REMAP_ENABLE) ? "true" : "false");
            for (int i = 0; i < rows(SIZE_IP_REMAP_LIST); ++i) {
                if (!r.getIndexedParameter(ORIGINAL_IP, i, CURRENT_SET)->isSet() || cellText(ORIGINAL_IP, i) == "0.0.0.0")
                    continue;
                TiXmlElement rule("IP_Remap_Rule");
                rule.SetAttribute("Original_IP", cellText(ORIGINAL_IP, i));
                rule.SetAttribute("New_IP", cellText(NEW_IP, i));
                rule.SetAttribute("Mask", cellText(IP_REMAP_MASK, i));
                rule.SetAttribute("TTL", cellText(IP_REMAP_TTL, i));
                rule.SetAttribute("Action", cellText(IP_REMAP_ACTION, i));
                table.InsertEndChild(rule);
            }
            c.InsertEndChild(table);
        }
        if (has(CIPHER_SABER_ITERATIONS)) {
            TiXmlElement cipher("CIPHER_SABER");
            cipher.SetAttribute("Iterations", text(CIPHER_SABER_ITERATIONS));
            c.InsertEndChild(cipher);
        }
    }
};

// --- Loading -------------------------------------------------------------

struct LoadFailure {
    int code;
    std::string detail;
};

struct Loader {
    Receiver& r;

    bool has(ReceiverParameter p) { return r.hasParameter(p); }
    void set(ReceiverParameter p, const std::string& text) { r.setParameter(p, text); }
    void setCell(ReceiverParameter p, int row, const std::string& text) { r.setIndexedParameter(p, row, text); }
    int rows(ReceiverParameter size) {
        int n = r.getParameter(size, CURRENT_SET)->asShort();
        return n > 0 ? n : 0;
    }

    static const TiXmlElement* child(const TiXmlNode* parent, const char* name, int code) {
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
        long v = 0;
        if (!rules::parseInteger(text, v) || !ok(v)) refuse(e, name, text, rule);
        return text;
    }
    // The text of an attribute checked as a real number with `ok`.
    template <typename Rule>
    static std::string real(const TiXmlElement* e, const char* name, const std::string& text, Rule ok,
                            const char* rule) {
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
        if (text == yes) return true;
        if (text != no) refuse(e, name, text, std::string(yes) + " or " + no);
        return false;
    }
    static const char* flag(const TiXmlElement* e, const char* name, const std::string& text) {
        return word(e, name, text, "ON", "OFF") ? "1" : "0";
    }
    static std::string port(const TiXmlElement* e, const char* name, const std::string& text) {
        return integer(e, name, text, rules::port, "0 to 65535");
    }
    static std::string destinationPort(const TiXmlElement* e, const char* name, const std::string& text) {
        return integer(e, name, text, rules::destinationPort, "1 to 65535");
    }
    static std::string programNumber(const TiXmlElement* e, const char* name, const std::string& text) {
        return integer(e, name, text, rules::programNumber, "1 to 65535");
    }
    // A display text of `p` (a MODCOD, a remap action) as its code.
    std::string named(const TiXmlElement* e, const char* name, ReceiverParameter p, const std::string& text) {
        const int code = r.stringToEnum(p, text);
        if (code < 0) refuse(e, name, text, "not a known name");
        return std::to_string(code);
    }

    void network(const TiXmlElement* n) {
        const struct {
            const char* attribute;
            ReceiverParameter p;
        } plain[] = {{"ReceiverIP", RECEIVER_IP},
                     {"SubnetMask", SUBNET_MASK},
                     {"DefaultGateway", DEFAULT_GATEWAY_IP},
                     {"StatusDestinationIP", UNICAST_STATUS_IP},
                     {"StatusDestinationPort", UNICAST_STATUS_PORT}};
        for (const auto& a : plain) required(n, a.attribute);
        const char* igmp = flag(n, "IGMPFilter", required(n, "IGMPFilter"));
        for (const auto& a : plain) {
            const std::string v = required(n, a.attribute);
            set(a.p, a.p == UNICAST_STATUS_PORT ? port(n, a.attribute, v) : address(n, a.attribute, v));
        }
        set(IGMP_ENABLE, igmp);
    }

    void signal(const TiXmlElement* s) {
        set(LBAND_FREQUENCY, real(s, "RF", required(s, "RF"), rules::frequencyMHz, "950 to 2150 MHz"));
        const std::string symbolRate = required(s, "SymbolRate");
        if (r.parameterWriteable(SYMBOL_RATE)) {
            // Kilo-symbols per second in the file, checked as the switch checks Msps.
            const bool automatic = has(AUTO_SYMBOL_RATE);
            set(SYMBOL_RATE, real(s, "SymbolRate", symbolRate,
                                  [automatic](double ksps) { return rules::symbolRateMsps(ksps / 1000.0, automatic); },
                                  automatic ? "128 to 45000 ksps, or 0" : "128 to 45000 ksps"));
        }
        if (has(AUTO_SYMBOL_RATE)) {
            const char* v = optional(s, "AutoSR");
            set(AUTO_SYMBOL_RATE, v != nullptr ? flag(s, "AutoSR", v) : "0");
        }
        if (has(GOLD_CODE)) {
            const char* v = optional(s, "GoldCode");
            set(GOLD_CODE, v != nullptr ? integer(s, "GoldCode", v, rules::goldCode, "0 to 262141") : "");
        }
        if (has(TARGET_MODCOD)) {
            const char* v = optional(s, "MODCOD");
            set(TARGET_MODCOD, v != nullptr ? named(s, "MODCOD", TARGET_MODCOD, v) : "0");
        }
        if (has(ISI_ENABLE)) {
            const char* v = optional(s, "ISI");
            set(ISI_ENABLE, v != nullptr ? "1" : "0");
            set(INPUT_STREAM_IDENTIFIER, v != nullptr ? integer(s, "ISI", v, rules::inputStreamId, "0 to 255") : "0");
            set(INPUT_STREAM_IDENTIFIER_MASK, v != nullptr ? "255" : "0");
        }
        if (has(DVB_SIGNAL_TYPE_CONTROL)) {
            const char* v = optional(s, "SearchType");
            if (v == nullptr) {
                set(DVB_SIGNAL_TYPE_CONTROL, "0");
            } else {
                const std::string t = v;
                if (t == "DVBS2") set(DVB_SIGNAL_TYPE_CONTROL, "2");
                if (t == "DVBS") set(DVB_SIGNAL_TYPE_CONTROL, "1");
                if (t == "AUTO") set(DVB_SIGNAL_TYPE_CONTROL, "0");
            }
        }
    }

    void lnb(const TiXmlElement* lnbSpecElement, const TiXmlElement* control) {
        const char* power = flag(control, "Power", required(control, "Power"));
        const bool high = word(control, "Band", required(control, "Band"), "High", "Low");
        const bool horizontal =
            word(control, "Polarization", required(control, "Polarization"), "Horizontal/Left", "Vertical/Right");
        if (has(LO_FREQUENCY)) {
            const char* v = optional(lnbSpecElement, "LOFrequency");
            set(LO_FREQUENCY, v != nullptr ? real(lnbSpecElement, "LOFrequency", v, rules::loFrequencyMHz,
                                                  "0 to 65535 MHz")
                                           : "");
        }
        set(LNB_POWER, power);
        set(BAND, high ? "1" : "0");
        set(POLARITY, horizontal ? "1" : "0");
        if (has(LONG_LINE_COMPENSATION_SWITCH)) {
            const char* v = optional(control, "LongLineCompensation");
            set(LONG_LINE_COMPENSATION_SWITCH, v != nullptr ? flag(control, "LongLineCompensation", v) : "0");
        }
        if (has(BAND_SWITCHING_TONE_FREQUENCY)) {
            const char* v = optional(lnbSpecElement, "HiLowBandTone");
            const bool tone44 = v != nullptr && word(lnbSpecElement, "HiLowBandTone", v, "44", "22");
            set(BAND_SWITCHING_TONE_FREQUENCY, tone44 ? "1" : "0");
        }
        // The voltage rule.
        const char* mode = optional(control, "HiVoltageMode");
        if (mode != nullptr && *mode != '\0') {
            const char* on = flag(control, "HiVoltageMode", mode);
            if (has(HI_VOLTAGE_SWITCH)) set(HI_VOLTAGE_SWITCH, on);
            return;
        }
        const char* pair = optional(lnbSpecElement, "PolaritySwitchingVoltages");
        if (pair == nullptr) return;
        const std::string t = pair;
        const char* highVoltage = t == "11 & 15" || t == "13 & 18" ? "0" : t == "12 & 20" ? "1" : nullptr;
        const char* switching = t == "11 & 15" ? "1" : t == "13 & 18" || t == "12 & 20" ? "0" : nullptr;
        if (highVoltage == nullptr) refuse(lnbSpecElement, "PolaritySwitchingVoltages", t, "11 & 15, 13 & 18 or 12 & 20");
        if (has(HI_VOLTAGE_SWITCH)) set(HI_VOLTAGE_SWITCH, highVoltage);
        if (has(POLARITY_SWITCHING_VOLTAGE)) set(POLARITY_SWITCHING_VOLTAGE, switching);
    }

    void cam(const TiXmlElement* content) {
        if (!has(SIZE_CA_PROGRAM_LIST)) return;
        const TiXmlElement* cam = content->FirstChildElement("CAM");
        if (cam == nullptr) return;
        set(CAM_WATCHDOG_INTERVAL, integer(cam, "WatchdogTimeout", required(cam, "WatchdogTimeout"),
                                           rules::camWatchdogSeconds, "0 to 254 seconds"));
        int k = 0;
        for (const TiXmlElement* p = cam->FirstChildElement("Program"); p != nullptr && k < rows(SIZE_CA_PROGRAM_LIST);
             p = p->NextSiblingElement("Program"))
            setCell(CA_PROGRAM_NUMBER, k++, programNumber(p, "Number", required(p, "Number")));
    }

    void pats(const TiXmlElement* content) {
        if (!has(SIZE_MINI_PAT_LIST)) return;
        const TiXmlElement* pats = content->FirstChildElement("PATS");
        if (pats == nullptr) return;
        int k = 0;
        for (const TiXmlElement* p = pats->FirstChildElement("PAT"); p != nullptr && k < rows(SIZE_MINI_PAT_LIST);
             p = p->NextSiblingElement("PAT")) {
            const std::string program = programNumber(p, "ProgramNumber", required(p, "ProgramNumber")),
                              pmt = integer(p, "PMTPID", required(p, "PMTPID"), rules::usedPid, "0 to 8190");
            setCell(PROGRAM_NUMBER, k, program);
            setCell(PMT_PID, k++, pmt);
        }
    }

    // The destination entry of ip:port, found or allocated in document order.
    int placeDestination(const TiXmlElement* d) {
        const std::string ip = address(d, "IPAddress", required(d, "IPAddress")),
                          portText = destinationPort(d, "Port", required(d, "Port"));
        const int16_t port = static_cast<int16_t>(std::atoi(portText.c_str()));
        const int entries = std::min(rows(SIZE_DESTINATION_LIST), 16);
        for (int j = 0; j < entries; ++j)
            if (r.getIndexedParameter(PID_DESTINATION_IP, j, PENDING_SET)->getM_value() == ip &&
                r.getIndexedParameter(PID_DESTINATION_PORT, j, PENDING_SET)->asShort() == port)
                return j;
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
            int k = 0;
            for (const TiXmlElement* p = ts->FirstChildElement("PID"); p != nullptr; p = p->NextSiblingElement("PID"), ++k) {
                const std::string number = required(p, "Number");
                const bool raw = word(p, "Processing", required(p, "Processing"), "RAW", "MPE");
                // "NULL" only names the raw element that keeps unused destinations.
                if (!(raw && number == "NULL")) integer(p, "Number", number, rules::pid, "0 to 8191");
                if (!raw) {
                    setCell(PID, k, number);
                    setCell(RAW_FORWARD_FLAG, k, "0");
                    continue;
                }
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
                    if (null) continue;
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
                setCell(VPROGRAM_NUMBER, k, programNumber(p, "Number", required(p, "Number")));
                setCell(VPROGRAM_DESTINATION_IP, k, ip != nullptr && *ip != '\0' ? address(p, "IPAddress", ip) : "0.0.0.0");
                setCell(VPROGRAM_DESTINATION_PORT, k, portText != nullptr && *portText != '\0' ? port(p, "Port", portText) : "0");
            }
        }
    }

    void ipRemap(const TiXmlElement* content) {
        if (!has(SIZE_IP_REMAP_LIST)) return;
        const TiXmlElement* table = content->FirstChildElement("IP_REMAP_TABLE");
        if (table == nullptr) return;
        set(IP_REMAP_ENABLE, word(table, "Enabled", required(table, "Enabled"), "true", "false") ? "1" : "0");
        int k = 0;
        for (const TiXmlElement* rule = table->FirstChildElement("IP_Remap_Rule");
             rule != nullptr && k < rows(SIZE_IP_REMAP_LIST); rule = rule->NextSiblingElement("IP_Remap_Rule"), ++k) {
            const std::string original = address(rule, "Original_IP", required(rule, "Original_IP")),
                              fresh = address(rule, "New_IP", required(rule, "New_IP")),
                              mask = address(rule, "Mask", required(rule, "Mask")),
                              ttl = integer(rule, "TTL", required(rule, "TTL"), rules::ttl, "0 to 255"),
                              action = named(rule, "Action", IP_REMAP_ACTION, required(rule, "Action"));
            setCell(ORIGINAL_IP, k, original);
            setCell(NEW_IP, k, fresh);
            setCell(IP_REMAP_MASK, k, mask);
            setCell(IP_REMAP_TTL, k, ttl);
            setCell(IP_REMAP_ACTION, k, action);
        }
    }

    void cipher(const TiXmlElement* content) {
        if (!has(CIPHER_SABER_ITERATIONS)) return;
        const TiXmlElement* cipher = content->FirstChildElement("CIPHER_SABER");
        if (cipher == nullptr) return;
        set(CIPHER_SABER_ITERATIONS,
            integer(cipher, "Iterations", required(cipher, "Iterations"), rules::cipherIterations, "1 to 5"));
    }
};

}  // namespace

namespace {

// Flushes a directory's entries to disk (after a file in it was renamed).
void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes `doc` to `fileName` through a new file beside it, renamed over it:
// a failed write never replaces a good file with a truncated one. Only a
// regular file is replaced (never a device, FIFO, symbolic link or
// folder), and the replacement keeps its mode and, where permitted, its
// owner. The new file is created exclusively under an unpredictable name,
// so nothing planted beside the target can redirect the write.
int writeDocument(TiXmlDocument& doc, const std::string& fileName, std::string* detail) {
    auto fail = [&](const std::string& why) {
        if (detail) *detail = fileName + ": " + why;
        return -1;
    };
    struct stat target;
    const bool exists = ::lstat(fileName.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode)) return fail("exists and is not a regular file");
    const size_t slash = fileName.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    std::string temporary = directory + "/." + base + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) return fail(std::strerror(errno));
    if (exists) {
        ::fchmod(fd, target.st_mode & 07777);
        if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
            // Not permitted: the file stays ours, with the old mode.
        }
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    std::FILE* out = ::fdopen(fd, "w");
    if (out == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(std::strerror(errno));
    }
    bool ok = doc.SaveFile(out);
    ok = std::fflush(out) == 0 && ok;
    ok = ::fsync(fd) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return fail(why);
    }
    syncDirectory(directory);
    return 0;
}

}  // namespace

int saveConfigToXML(Receiver& r, const std::string& fileName, std::string* detail) {
    Saver s{r};
    TiXmlDocument doc;
    TiXmlElement root("ORIN_CONFIG"), network("NETWORK"), satellite("SATELLITE"), signal("SIGNAL"), lnb("LNB"),
        lnbSpecElement("LNBSpec"), control("LNBControl"), content("CONTENT");
    s.network(network);
    s.signal(signal);
    s.lnbSpec(lnbSpecElement);
    s.lnbControl(control);
    s.content(content);
    lnb.InsertEndChild(lnbSpecElement);
    lnb.InsertEndChild(control);
    satellite.InsertEndChild(signal);
    satellite.InsertEndChild(lnb);
    root.InsertEndChild(network);
    root.InsertEndChild(satellite);
    root.InsertEndChild(content);
    doc.InsertEndChild(root);

    return writeDocument(doc, fileName, detail);
}

int loadConfigFromXML(Receiver& r, const std::string& fileName, bool loadNetwork, std::string* detail) {
    TiXmlDocument doc;
    std::string reason;
    if (!loadXmlFile(doc, fileName, reason)) {
        if (detail) *detail = fileName + ": " + reason;
        return 2;
    }
    const std::string broadcastPort = r.getParameter(BROADCAST_STATUS_PORT, CURRENT_SET)->getM_value();
    r.clear();
    // The file never carries the key file or the fixed keys: clearing must
    // not leave them marked, or applying would send a stray key file name
    // and erase the receiver's keys.
    r.cancelParameter(CIPHER_SABER_KEY_FILE);
    for (ReceiverParameter p : {FIXED_KEY_PID, FIXED_KEY, FIXED_KEY_SIGN}) r.cancelColumn(p);
    Loader l{r};
    try {
        const TiXmlElement* root = doc.RootElement();
        if (root == nullptr || std::string(root->Value()) != "ORIN_CONFIG")
            throw LoadFailure{3, "no ORIN_CONFIG root element"};
        const TiXmlElement* content = Loader::child(root, "CONTENT", 4);
        const TiXmlElement* satellite = Loader::child(root, "SATELLITE", 5);
        const TiXmlElement* lnb = Loader::child(satellite, "LNB", 6);
        const TiXmlElement* lnbSpecElement = Loader::child(lnb, "LNBSpec", 7);
        const TiXmlElement* control = Loader::child(lnb, "LNBControl", 8);
        const TiXmlElement* signal = Loader::child(satellite, "SIGNAL", 9);
        if (loadNetwork) {
            l.network(Loader::child(root, "NETWORK", 13));
            r.setParameter(BROADCAST_STATUS_PORT, broadcastPort);
        }
        l.signal(signal);
        l.lnb(lnbSpecElement, control);
        l.cam(content);
        l.pats(content);
        l.transportStream(Loader::child(content, "TRANSPORT_STREAM", 12));
        l.ipRemap(content);
        l.cipher(content);
    } catch (const LoadFailure& failure) {
        // Nothing of a failed load stays pending.
        r.cancel();
        if (detail) *detail = failure.detail;
        return failure.code;
    }
    return 0;
}
