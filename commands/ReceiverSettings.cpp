/*
 * Turns a user's text or number into parameter values and writes them to the current receiver. A
 * command first runs its session checks, then, where the value needs it, tests its range or looks
 * it up in a Choice table, passes parameter and text pairs to writeValues, and ends in report,
 * which gives 0 or -1. The shared hdev is used without a null test, so the checks have to stay
 * ahead of it. rangedCommand and statusPortCommand run the checks themselves, whereas flagCommand
 * leaves them to its caller. A successful setip_command also ends the login.
 */
#include "commands/ReceiverSettings.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "commands/Session.h"
#include "discovery/ReceiverSearch.h"
#include "receiver/ValueRules.h"

namespace {

// A text the user may give and the parameter values it stands for. `second`
// is nullptr for single-value choices.
struct Choice {
    // Compared as a prefix of the user's text, so a word that begins another word in its table has
    // to stand after the longer one.
    const char* word;
    const char* first;
    // Read only by lnbvoltage_command, which writes two parameters for one voltage range.
    const char* second;
};

// The first choice whose word `text` begins with (case-insensitively).
const Choice* choose(const char* text, const Choice* choices, size_t count) {
    if (text == nullptr) return nullptr;
    for (size_t i = 0; i < count; ++i)
        if (startsWithWord(text, choices[i].word)) return &choices[i];
    return nullptr;
}

const char* flagText(bool on) { return on ? "1" : "0"; }
const char* onOffText(bool on) { return on ? "on" : "off"; }

// Prints the success or the failure message; the operation's result.
int report(bool ok, const std::string& success, const char* failure) {
    // The message goes through %s because format can put the user's own text into it, and a
    // percent sign there must not be read as a conversion.
    out("%s", ok ? success.c_str() : failure);
    return ok ? 0 : -1;
}

// `pattern` with its one %s replaced by `value`, whatever its length.
std::string format(const char* pattern, const char* value) {
    std::string text(pattern);
    size_t at = text.find("%s");
    // nullptr counts as empty text, and a pattern without %s comes back unchanged.
    if (at != std::string::npos) text.replace(at, 2, value != nullptr ? value : "");
    return text;
}

// The general 6-significant-digit text of a real value (27500, 1234.57).
std::string realText(double value) {
    char text[64];
    // Digits past the sixth are rounded away: 22123.46 becomes 22123.5. From 1000000 up %g changes
    // to exponent form, but 45 Msps, the top rate named in sym_command's message, gives 45000 and
    // stays plain.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Whether the receiver with `mac` answers a status request at `ip`.
bool answersAt(const std::string& ip, const std::string& mac) {
    ReceiverSearch search;
    std::unique_ptr<Receiver> there(search.getRemote(ip, 1000, 2));
    // An answer alone is not enough, since another device may hold that address; the MAC address
    // shows that it is the same receiver.
    return there != nullptr && there->getParameter(RECEIVER_MAC, CURRENT_SET)->asString() == mac;
}

// Standard checks, then the model check of `p`.
bool checksFor(ReceiverParameter p) { return standardChecks() && modelHas(p); }

// Sets a flag parameter and reports it with "on"/"off" in the message.
int flagCommand(ReceiverParameter p, bool on, const char* success, const char* failure) {
    // No checks are made here, so the caller must have run standardChecks or checksFor. `success`
    // needs a %s for the on or off word; `failure` is printed as it stands.
    return report(writeValues({{p, flagText(on)}}), format(success, onOffText(on)), failure);
}

// Sets an integer parameter after the model and range checks.
int rangedCommand(ReceiverParameter p, long value, long min, long max, const char* invalid, const char* success,
                  const char* failure) {
    if (!checksFor(p)) return -1;
    // Both bounds are allowed values: with bounds of 0 and 255, 255 is written and 256 is refused
    // before any write.
    if (value < min || value > max) {
        out("%s", invalid);
        return -1;
    }
    return report(writeValues({{p, std::to_string(value)}}), success, failure);
}

// A status port must be one of the ports receivers are listened for on.
bool validStatusPort(int port) {
    for (int i = 0; i < ReceiverSearch::numAutoDetectPorts(); ++i)
        if (port == ReceiverSearch::autoDetectPort(i)) return true;
    // The list printed comes from the same table as the test above, so the two cannot disagree.
    out("\nInvalid port specified.  Must be one of:\n\t");
    for (int i = 0; i < ReceiverSearch::numAutoDetectPorts(); ++i) out("%d ", ReceiverSearch::autoDetectPort(i));
    out("\n");
    return false;
}

int statusPortCommand(ReceiverParameter p, int port, const char* success, const char* failure) {
    if (!standardChecks()) return -1;
    refreshStatus();
    if (!validStatusPort(port)) return -1;
    bool ok = writeValues({{p, std::to_string(port)}});
    if (ok) refreshStatus();
    return report(ok, success, failure);
}

// The MODCODs a target can be set to, in the order they are matched.
const Choice kModcods[] = {
    {"ANY", "0", nullptr},       {"1/4QPSK", "1", nullptr},   {"1/3QPSK", "2", nullptr},
    {"2/5QPSK", "3", nullptr},   {"1/2QPSK", "4", nullptr},   {"3/5QPSK", "5", nullptr},
    {"2/3QPSK", "6", nullptr},   {"3/4QPSK", "7", nullptr},   {"4/5QPSK", "8", nullptr},
    {"5/6QPSK", "9", nullptr},   {"8/9QPSK", "10", nullptr},  {"9/10QPSK", "11", nullptr},
    {"3/58PSK", "12", nullptr},  {"2/38PSK", "13", nullptr},  {"3/48PSK", "14", nullptr},
    {"5/68PSK", "15", nullptr},  {"8/98PSK", "16", nullptr},  {"9/108PSK", "17", nullptr},
    {"2/316PSK", "18", nullptr}, {"3/416PSK", "19", nullptr}, {"4/516PSK", "20", nullptr},
    {"5/616PSK", "21", nullptr}, {"8/916PSK", "22", nullptr}, {"9/1016PSK", "23", nullptr},
};

// The longest MODCOD text taken (after joining two words); a longer one is
// refused rather than cut.
constexpr size_t kModcodTextMax = 63;

}  // namespace

// strncasecmp stops at the end of a shorter text, so "o" does not match "on". Characters after the
// word are ignored: "21V DC" matches "21v". A null `text` never matches, but `word` must not be
// null because strlen reads it.
bool startsWithWord(const char* text, const char* word) {
    return text != nullptr && strncasecmp(text, word, std::strlen(word)) == 0;
}

// `on` is left untouched when the word is refused, so the caller has to test the result before
// using it. nullptr is refused like an unknown word.
bool onOffWord(const char* word, bool& on, const char* refusal) {
    if (startsWithWord(word, "on")) {
        on = true;
        return true;
    }
    if (startsWithWord(word, "off")) {
        on = false;
        return true;
    }
    out("%s", refusal);
    return false;
}

// Splits the text at blanks, joins the first two words if there are at least two, and takes the
// first kModcods entry that the result begins with. "3/4 8PSK" becomes "3/48PSK" and gives 14.
// Refusal is -1 because 0 is the valid number of ANY.
int modcodValue(const char* text) {
    if (text == nullptr) return -1;
    // Two blank-separated words are joined ("3/4 8PSK" reads as "3/48PSK").
    std::string words[2];
    int count = 0;
    for (const char* c = text; *c != '\0';) {
        while (*c == ' ' || *c == '\t') ++c;
        if (*c == '\0') break;
        std::string word;
        while (*c != '\0' && *c != ' ' && *c != '\t') word += *c++;
        // Words after the second are counted but dropped, so "3/4 8PSK x" still reads as
        // "3/48PSK".
        if (count < 2) words[count] = word;
        ++count;
    }
    std::string joined = count >= 2 ? words[0] + words[1] : std::string(text);
    // Applied to the joined text, so two words that are short enough alone can still be refused
    // together.
    if (joined.size() > kModcodTextMax) return -1;
    const Choice* c = choose(joined.c_str(), kModcods, sizeof kModcods / sizeof kModcods[0]);
    return c != nullptr ? std::atoi(c->first) : -1;
}

int setip_command(const char* ip, const char* mask) {
    if (!loginCheck()) return -1;
    if (!validIP(ip) || !validMask(mask)) {
        out("Invalid receiver IP address or net mask specified.\n");
        return -1;
    }
    if (!livenessCheck()) return -1;
    refreshStatus();
    // Copied before the write, because answersAt has to compare the receiver logged in to now with
    // whatever answers at the new address later.
    const std::string mac = hdev->getParameter(RECEIVER_MAC, CURRENT_SET)->asString();
    // Address and mask are handed over together; a separate second write would be sent after the
    // receiver had already moved.
    bool ok = writeValues({{RECEIVER_IP, ip}, {SUBNET_MASK, mask}});
    // The acknowledgement may be lost after the receiver has moved: the same
    // receiver answering at the new address means the change was made.
    if (!ok) ok = answersAt(ip, mac);
    // The receiver now answers at its new address only: the login ends.
    if (ok) logout_command();
    return report(ok, "\nIP address configuration OK \n", "\nIP address configuration failed.\a \n");
}

int gateway_command(const char* ip) {
    if (!loginCheck()) return -1;
    if (!validIP(ip)) {
        out("Invalid gateway IP address specified.\n");
        return -1;
    }
    if (!livenessCheck()) return -1;
    bool ok = writeValues({{DEFAULT_GATEWAY_IP, ip}});
    if (ok) refreshStatus();
    return report(ok, "\nDefault gateway configuration OK \a \n", "\nDefault gateway configuration failed.\n");
}

int igmp_command(const char* onOff) {
    static const Choice kChoices[] = {{"on", "1", nullptr}, {"off", "0", nullptr}};
    if (!standardChecks()) return -1;
    const Choice* c = choose(onOff, kChoices, 2);
    bool ok = c != nullptr && writeValues({{IGMP_ENABLE, c->first}});
    if (ok) refreshStatus();
    // `c` points into kChoices, so equality with the array means its first entry, "on". An unknown
    // or missing word leaves `c` null, which skips the write and selects the OFF text here, but
    // report then prints the failure instead.
    return report(ok, c == kChoices ? "\nIGMP ON. \a \n" : "\nIGMP OFF. \a \n", "\nIGMP configuration failed.\n");
}

int bsp_command(int port) {
    return statusPortCommand(BROADCAST_STATUS_PORT, port, "\nBroadcast status port set.\n",
                             "\nBroadcast status port configuration failed.\n");
}

int usp_command(int port) {
    return statusPortCommand(UNICAST_STATUS_PORT, port, "\nUnicast status port set.\n",
                             "\nUnicast status port configuration failed.\n");
}

int usa_command(const char* ip) {
    if (!standardChecks()) return -1;
    refreshStatus();
    if (!validIP(ip)) {
        out("Invalid unicast status IP address specified.\n");
        return -1;
    }
    return report(writeValues({{UNICAST_STATUS_IP, ip}}), "\nUnicast IP address set.\a \n",
                  "\nUnicast status address configuration failed.\a \n");
}

int sym_command(float megaSymbols) {
    if (!standardChecks()) return -1;
    refreshStatus();
    const bool automatic = hdev->hasParameter(AUTO_SYMBOL_RATE);
    // The rule is told whether the model has the automatic setting, since the branch for zero
    // below writes AUTO_SYMBOL_RATE without testing `automatic` again.
    if (!rules::symbolRateMsps(megaSymbols, automatic)) {
        out("\nInvalid symbol rate specified.  Valid range is 0.128 to 45.0 MSPS.\n");
        return -1;
    }
    bool ok;
    if (megaSymbols > 0.0f) {
        // The user gives Msps but the parameter takes ksps: 27.5 becomes 27500.
        const float kiloSymbols = megaSymbols * 1000.0f;
        // A fixed rate must also clear the automatic flag where the model has one; elsewhere that
        // parameter is left out of the write.
        ok = automatic ? writeValues({{AUTO_SYMBOL_RATE, "0"}, {SYMBOL_RATE, realText(kiloSymbols)}})
                       : writeValues({{SYMBOL_RATE, realText(kiloSymbols)}});
    } else {
        ok = writeValues({{AUTO_SYMBOL_RATE, "1"}, {SYMBOL_RATE, "0"}});
    }
    if (ok) refreshStatus();
    return report(ok, "\nSymbol rate set.\n", "\nSymbol rate configuration failed.\n");
}

int rfreq_command(float megaHertz) {
    if (!standardChecks()) return -1;
    refreshStatus();
    if (!rules::frequencyMHz(megaHertz)) {
        out("\nInvalid frequency specified.  Valid range is 950 to 2150 MHz.\n");
        return -1;
    }
    // Written in MHz without scaling, and rounded by realText to six digits: 1234.567 goes out as
    // 1234.57.
    bool ok = writeValues({{LBAND_FREQUENCY, realText(megaHertz)}});
    if (ok) refreshStatus();
    return report(ok, "\nReceive frequency set.\n", "\nReceive frequency configuration failed.\n");
}

int receivermode_command(const char* mode) {
    // The S2 words stand ahead of DVB-S and DVBS because choose takes the first prefix match; the
    // other way round, "dvb-s2" would match DVB-S and write 1 instead of 2.
    static const Choice kModes[] = {
        {"DVB-S2", "2", nullptr}, {"DVBS2", "2", nullptr}, {"DVB-S", "1", nullptr},
        {"DVBS", "1", nullptr},   {"AUTO", "0", nullptr},
    };
    static const char* kInvalid =
        "\nError: Invalid receiver mode specified.  Must one of DVB-S, \nDVBS, DVB-S2, DVBS2, or AUTO";
    if (!checksFor(DVB_SIGNAL_TYPE_CONTROL)) return -1;
    const Choice* c = choose(mode, kModes, sizeof kModes / sizeof kModes[0]);
    if (c == nullptr) {
        out("%s", kInvalid);
        return -1;
    }
    // 0 is the value of AUTO. A model can have the mode parameter without supporting AUTO, so that
    // choice needs its own test.
    if (std::strcmp(c->first, "0") == 0 && !hdev->hasParameter(AUTO_DVBS_TYPE)) {
        out("\nError: Invalid receiver mode specified.  AUTO not supported on this model.\n");
        return -1;
    }
    return report(writeValues({{DVB_SIGNAL_TYPE_CONTROL, c->first}}), "Receiver mode changed successfully.\n",
                  "\nError changing receiver mode.\n");
}

int modcod_command(const char* modcod) {
    if (!checksFor(TARGET_MODCOD)) return -1;
    int value = modcodValue(modcod);
    if (value < 0) {
        out("\nInvalid or unsupported MODCOD specified.\n");
        return -1;
    }
    return report(writeValues({{TARGET_MODCOD, std::to_string(value)}}), "MODCOD changed successfully.\n",
                  "\nError changing receiver MODCOD.\n");
}

int setGoldCode_command(int code) {
    // The limit in the message is plain text and does not follow kMaxGoldCode, so the two have to
    // be changed together.
    return rangedCommand(GOLD_CODE, code, 0, rules::kMaxGoldCode, "\nInvalid gold code specified.  Must be between 0 and 262141.\n",
                         "\nModulator gold code changed successfully.\n", "\n\aError changing modulator gold code.\n");
}

int isi_command(bool on) {
    if (!checksFor(ISI_ENABLE)) return -1;
    return flagCommand(ISI_ENABLE, on, "\nInput Stream Identifier filtering turned %s.\n",
                       "\nError changing Input Stream Identifier state.\n");
}

int setISI_command(int identifier) {
    return rangedCommand(INPUT_STREAM_IDENTIFIER, identifier, 0, rules::kMaxInputStreamId,
                         "\nInvalid Input Stream Identifier specified.  Must be between 0 and 255.\n",
                         "\nInput Stream Identifier changed successfully.\n",
                         "\n\aError changing Input Stream Identifier.\n");
}

int setCAMWatchdog_command(int seconds) {
    return rangedCommand(CAM_WATCHDOG_INTERVAL, seconds, 0, rules::kMaxCamWatchdogSeconds,
                         "\nInvalid CAM watchdog interval specified.  Must be between 0 and 254 seconds.\n",
                         "\nCAM watchdog interval changed successfully.\n",
                         "\n\aError changing CAM watchdog interval.\n");
}

int lnbpower_command(bool on) {
    if (!standardChecks()) return -1;
    return flagCommand(LNB_POWER, on, "\nLNB powered %s.\n", "\nError changing LNB power.\n");
}

int lnbvoltage_command(const char* range) {
    // The columns are the values of HI_VOLTAGE_SWITCH and POLARITY_SWITCHING_VOLTAGE.
    // showlnb_command turns the same pairs back into these names, so a row changed here has to be
    // changed there too.
    static const Choice kRanges[] = {{"11-15v", "0", "1"}, {"13-18v", "0", "0"}, {"21v", "1", "0"}};
    if (!standardChecks()) return -1;
    const Choice* c = choose(range, kRanges, 3);
    if (c == nullptr) {
        out("\nInvalid voltage range.  Must be one of: 11-15v, 13-18v or 21v\n");
        return -1;
    }
    return report(writeValues({{HI_VOLTAGE_SWITCH, c->first}, {POLARITY_SWITCHING_VOLTAGE, c->second}}),
                  format("\nLNB voltage range changed to %s.\n", range), "\nError changing LNB voltage range.\n");
}

int linecompensation_command(bool on) {
    if (!standardChecks()) return -1;
    return flagCommand(LONG_LINE_COMPENSATION_SWITCH, on, "\nLong line compensation turned %s.\n",
                       "\nError changing long line compensation.\n");
}

int lnbpolarization_command(const char* polarization) {
    // Vertical and right share 0, horizontal and left share 1, so the written value no longer
    // tells which word was used; showlnb_command prints both names.
    static const Choice kPolarizations[] = {
        {"vertical", "0", nullptr}, {"right", "0", nullptr}, {"horizontal", "1", nullptr}, {"left", "1", nullptr}};
    if (!standardChecks()) return -1;
    const Choice* c = choose(polarization, kPolarizations, 4);
    if (c == nullptr) {
        out("\nInvalid parameter.  Must specify one of: horizontal, vertical, left or right.\n");
        return -1;
    }
    return report(writeValues({{POLARITY, c->first}}), "LNB polarization changed successfully.\n",
                  "Error changing LNB polarization.\n");
}

int lnbtone_command(bool on) {
    if (!standardChecks()) return -1;
    return flagCommand(BAND, on, "\nLNB tone turned %s.\n", "\nError changing LNB tone setting.\n");
}

int lnbtonefreq_command(const char* frequency) {
    static const Choice kTones[] = {{"22KHz", "0", nullptr}, {"44KHz", "1", nullptr}};
    if (!standardChecks()) return -1;
    // The unit is part of the word: "22khz" is accepted, but a bare "22" is refused.
    const Choice* c = choose(frequency, kTones, 2);
    if (c == nullptr) {
        out("\nInvalid tone frequency given.  Must be 22KHz or 44KHz.\n");
        return -1;
    }
    return report(writeValues({{BAND_SWITCHING_TONE_FREQUENCY, c->first}}),
                  format("\nLNB tone frequency changed to %s\n", frequency), "\nError changing LNB tone frequency.\n");
}
