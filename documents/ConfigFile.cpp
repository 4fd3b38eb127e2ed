#include "documents/ConfigFile.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <tinyxml.h>

#include "documents/XmlFile.h"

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
                if (cellNumber(PID, i) == kFreePid) continue;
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
                if (cellText(ORIGINAL_IP, i) == "0.0.0.0") continue;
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
        required(n, "IGMPFilter");
        for (const auto& a : plain) set(a.p, required(n, a.attribute));
        set(IGMP_ENABLE, required(n, "IGMPFilter") == "ON" ? "1" : "0");
    }

    void signal(const TiXmlElement* s) {
        set(LBAND_FREQUENCY, required(s, "RF"));
        const std::string symbolRate = required(s, "SymbolRate");
        if (r.parameterWriteable(SYMBOL_RATE)) set(SYMBOL_RATE, symbolRate);
        if (has(AUTO_SYMBOL_RATE)) {
            const char* v = optional(s, "AutoSR");
            set(AUTO_SYMBOL_RATE, v != nullptr && std::string(v) == "ON" ? "1" : "0");
        }
        if (has(GOLD_CODE)) {
            const char* v = optional(s, "GoldCode");
            set(GOLD_CODE, v != nullptr ? v : "");
        }
        if (has(TARGET_MODCOD)) {
            const char* v = optional(s, "MODCOD");
            set(TARGET_MODCOD, v != nullptr ? std::to_string(r.stringToEnum(TARGET_MODCOD, v)) : "0");
        }
        if (has(ISI_ENABLE)) {
            const char* v = optional(s, "ISI");
            set(ISI_ENABLE, v != nullptr ? "1" : "0");
            set(INPUT_STREAM_IDENTIFIER, v != nullptr ? v : "0");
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
        const std::string power = required(control, "Power"), band = required(control, "Band"),
                          polarization = required(control, "Polarization");
        if (has(LO_FREQUENCY)) {
            const char* v = optional(lnbSpecElement, "LOFrequency");
            set(LO_FREQUENCY, v != nullptr ? v : "");
        }
        set(LNB_POWER, power == "ON" ? "1" : "0");
        set(BAND, band == "High" ? "1" : "0");
        set(POLARITY, polarization == "Horizontal/Left" ? "1" : "0");
        if (has(LONG_LINE_COMPENSATION_SWITCH)) {
            const char* v = optional(control, "LongLineCompensation");
            set(LONG_LINE_COMPENSATION_SWITCH, v != nullptr && std::string(v) == "ON" ? "1" : "0");
        }
        if (has(BAND_SWITCHING_TONE_FREQUENCY)) {
            const char* v = optional(lnbSpecElement, "HiLowBandTone");
            set(BAND_SWITCHING_TONE_FREQUENCY, v == nullptr || std::string(v) == "22" ? "0" : "1");
        }
        // The voltage rule.
        const char* mode = optional(control, "HiVoltageMode");
        if (mode != nullptr && *mode != '\0') {
            if (has(HI_VOLTAGE_SWITCH)) set(HI_VOLTAGE_SWITCH, std::string(mode) == "ON" ? "1" : "0");
            return;
        }
        const char* pair = optional(lnbSpecElement, "PolaritySwitchingVoltages");
        if (pair == nullptr) return;
        const std::string t = pair;
        const char* high = t == "11 & 15" || t == "13 & 18" ? "0" : t == "12 & 20" ? "1" : nullptr;
        const char* switching = t == "11 & 15" ? "1" : t == "13 & 18" || t == "12 & 20" ? "0" : nullptr;
        if (high == nullptr) return;
        if (has(HI_VOLTAGE_SWITCH)) set(HI_VOLTAGE_SWITCH, high);
        if (has(POLARITY_SWITCHING_VOLTAGE)) set(POLARITY_SWITCHING_VOLTAGE, switching);
    }

    void cam(const TiXmlElement* content) {
        if (!has(SIZE_CA_PROGRAM_LIST)) return;
        const TiXmlElement* cam = content->FirstChildElement("CAM");
        if (cam == nullptr) return;
        set(CAM_WATCHDOG_INTERVAL, required(cam, "WatchdogTimeout"));
        int k = 0;
        for (const TiXmlElement* p = cam->FirstChildElement("Program"); p != nullptr && k < rows(SIZE_CA_PROGRAM_LIST);
             p = p->NextSiblingElement("Program"))
            setCell(CA_PROGRAM_NUMBER, k++, required(p, "Number"));
    }

    void pats(const TiXmlElement* content) {
        if (!has(SIZE_MINI_PAT_LIST)) return;
        const TiXmlElement* pats = content->FirstChildElement("PATS");
        if (pats == nullptr) return;
        int k = 0;
        for (const TiXmlElement* p = pats->FirstChildElement("PAT"); p != nullptr && k < rows(SIZE_MINI_PAT_LIST);
             p = p->NextSiblingElement("PAT")) {
            const std::string program = required(p, "ProgramNumber"), pmt = required(p, "PMTPID");
            setCell(PROGRAM_NUMBER, k, program);
            setCell(PMT_PID, k++, pmt);
        }
    }

    // The destination entry of ip:port, found or allocated in document order.
    int placeDestination(const TiXmlElement* d) {
        const std::string ip = required(d, "IPAddress"), portText = required(d, "Port");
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
                set(STREAM_DESTINATION_IP, required(d, "IPAddress"));
                set(STREAM_DESTINATION_PORT, required(d, "Port"));
            }
        } else {
            if (has(FORWARD_ALL_FLAG)) set(FORWARD_ALL_FLAG, "0");
            if (has(FORWARD_NULLS_FLAG)) set(FORWARD_NULLS_FLAG, "0");
        }
        if (has(SIZE_PID_LIST)) {
            int k = 0;
            for (const TiXmlElement* p = ts->FirstChildElement("PID"); p != nullptr; p = p->NextSiblingElement("PID"), ++k) {
                const std::string number = required(p, "Number"), processing = required(p, "Processing");
                if (processing != "RAW") {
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
                const char* port = optional(p, "Port");
                setCell(VPROGRAM_NUMBER, k, required(p, "Number"));
                setCell(VPROGRAM_DESTINATION_IP, k, ip != nullptr && *ip != '\0' ? ip : "0.0.0.0");
                setCell(VPROGRAM_DESTINATION_PORT, k, port != nullptr && *port != '\0' ? port : "0");
            }
        }
    }

    void ipRemap(const TiXmlElement* content) {
        if (!has(SIZE_IP_REMAP_LIST)) return;
        const TiXmlElement* table = content->FirstChildElement("IP_REMAP_TABLE");
        if (table == nullptr) return;
        set(IP_REMAP_ENABLE, required(table, "Enabled") == "true" ? "1" : "0");
        int k = 0;
        for (const TiXmlElement* rule = table->FirstChildElement("IP_Remap_Rule");
             rule != nullptr && k < rows(SIZE_IP_REMAP_LIST); rule = rule->NextSiblingElement("IP_Remap_Rule"), ++k) {
            const std::string original = required(rule, "Original_IP"), fresh = required(rule, "New_IP"),
                              mask = required(rule, "Mask"), ttl = required(rule, "TTL"), action = required(rule, "Action");
            setCell(ORIGINAL_IP, k, original);
            setCell(NEW_IP, k, fresh);
            setCell(IP_REMAP_MASK, k, mask);
            setCell(IP_REMAP_TTL, k, ttl);
            setCell(IP_REMAP_ACTION, k, std::to_string(r.stringToEnum(IP_REMAP_ACTION, action)));
        }
    }

    void cipher(const TiXmlElement* content) {
        if (!has(CIPHER_SABER_ITERATIONS)) return;
        const TiXmlElement* cipher = content->FirstChildElement("CIPHER_SABER");
        if (cipher == nullptr) return;
        set(CIPHER_SABER_ITERATIONS, required(cipher, "Iterations"));
    }
};

}  // namespace

int saveConfigToXML(Receiver& r, const std::string& fileName) {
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

    // Written beside the target and renamed over it, so a failed write never
    // replaces a good file with a truncated one.
    const std::string temporary = fileName + ".tmp-" + std::to_string(getpid());
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (out == nullptr) return -1;
    bool ok = doc.SaveFile(out);
    ok = std::fflush(out) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        std::remove(temporary.c_str());
        return -1;
    }
    return 0;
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
