#include "sim/SimState.h"

#include "link/Bytes.h"

namespace sim {
namespace {

// Makes count equal copies of row. A count of 0 gives an empty array, which checkKinds treats as
// having no row form to compare with.
json rows(int count, const json& row) {
    json a = json::array();
    for (int i = 0; i < count; ++i) a.push_back(row);
    return a;
}

// The text is both compared by checkKinds and shown in its message. Whole and fractional numbers
// share one kind, and no range is looked at, so 1.5 passes where the default is 1.
const char* kindOf(const json& v) {
    if (v.is_number()) return "a number";
    if (v.is_boolean()) return "true or false";
    if (v.is_string()) return "a text";
    if (v.is_object()) return "an object";
    if (v.is_array()) return "an array";
    return "null";
}

// Every field of `given` must be one the reference has, of the same kind;
// table rows are checked against the reference's first row. A partial value
// (overrides to merge) may give fewer rows than the reference has.
std::string checkKinds(const json& reference, const json& given, const std::string& path, bool partial) {
    // One side is made a std::string so that the texts are compared and not the two pointers.
    if (std::string(kindOf(reference)) != kindOf(given))
        return path + " must be " + kindOf(reference) + ", not " + kindOf(given);
    if (given.is_object()) {
        for (auto it = given.begin(); it != given.end(); ++it) {
            // The path grows on the way down and names the culprit in the message, such as
            // tables.pids[3].word. The root has an empty path, so top-level fields get no leading
            // dot.
            std::string where = path.empty() ? it.key() : path + "." + it.key();
            // This must come before the lookup below: the reference is const, and indexing a const
            // object with a missing key is not allowed by the library.
            if (!reference.contains(it.key())) return "unknown field " + where;
            std::string error = checkKinds(reference[it.key()], *it, where, partial);
            if (!error.empty()) return error;
        }
    } else if (given.is_array() && !reference.empty()) {
        // With the 16 destination rows as reference, three given rows pass as overrides but not as
        // a full state, and 17 fail either way. An empty reference array, such as the default
        // guide services, skips this block, so its rows pass unchecked.
        if (partial ? given.size() > reference.size() : given.size() != reference.size())
            return path + " must have " + std::string(partial ? "at most " : "") + std::to_string(reference.size()) +
                   " rows";
        for (size_t i = 0; i < given.size(); ++i) {
            // Comparing with the first row is enough because rows() builds a table from equal
            // copies.
            std::string error = checkKinds(reference[0], given[i], path + "[" + std::to_string(i) + "]", partial);
            if (!error.empty()) return error;
        }
    }
    return "";
}

}  // namespace

json defaultState(const SimModel& model) {
    json s;
    s["model"] = model.name;
    s["ip"] = "127.0.0.2";
    s["mac"] = "02-7a-10-00-00-01";
    s["password"] = "talon";
    s["dsp"] = model.dsp;
    s["network"] = {{"mask", "255.0.0.0"}, {"gateway", "127.0.0.1"}, {"unicast_ip", "0.0.0.0"},
                    {"unicast_port", 0},   {"broadcast_port", 6516},  {"igmp", 0}};
    s["rf"] = {{"symbol_rate", 27500}, {"lband", 12000},   {"lo", 10600},       {"lnb_power", 1},
               {"polarity", 0},        {"band", 0},        {"hi_voltage", 0},   {"long_line", 0},
               {"polarity_voltage", 0}, {"tone_freq", 0},  {"search", 2},       {"auto_symbol_rate", 0},
               {"isi_enable", 0},      {"gold_code", 0},   {"isi", 0},          {"isi_mask", 0},
               {"target_modcod", 0}};
    s["signal"] = {{"locked", 1},        {"data_locked", 1}, {"modcod", 13}, {"dvbs2", model.line == SimLine::TovikMax ? 0 : 1},
                   {"code", 13},         {"level", -40},     {"cn", 123},         {"error_rate", 0},
                   {"offset_khz", 0},    {"lnb_fault", 0},   {"spectral_inversion", 0}, {"pilot", 0},
                   {"short_frames", 0},  {"marker", 1},      {"agc", 100},        {"ber_mantissa", 0},
                   {"ber_exponent", 0},  {"demod_gain", 0},  {"nest", 0},         {"clock_offset", 0},
                   {"frequency_error", 0}, {"adc_mid", 0},   {"adc_clip", 0},     {"digital_gain", 0},
                   {"aa_clamp", 0},      {"locked_symbol_rate", 27500}, {"lnb_fault_word", 0}};
    s["counters"] = {{"uncorrectables", 0}, {"eth_tx", 0},        {"eth_drop", 0},      {"eth_rx", 0},
                     {"eth_rx_err", 0},     {"dvb_scrambled", 0}, {"dvb_accepted", 0},  {"dvb_clear", 0},
                     {"sync_loss", 0},      {"total_accepted", 0}, {"total_eth_out", 0}, {"total_uncorrectable", 0},
                     {"eth_tx_err", 0},     {"lock_loss", 0},      {"total_in_error", 0}};
    s["versions"] = {{"fpga_version", 1}, {"fpga_revision", 0}, {"cam_version", 0}, {"cam_revision", 0},
                     {"module_version", 0}};
    s["cam_state"] = model.cam || model.camStatus ? 7 : 0;
    json tables;
    tables["pids"] = rows(model.pidRows, {{"word", 0x1FFF}, {"mask", 0}});
    tables["destinations"] = rows(16, {{"ip", "0.0.0.0"}, {"port", 0}});
    tables["kalvo_forward"] = {{"mode", 1}, {"ip", "0.0.0.0"}, {"port", 0}};
    tables["pat"] = rows(16, {{"program", 0}, {"pmt", 0}});
    tables["ca"] = rows(16, {{"program", 0}, {"status", 0}});
    tables["cam_watchdog"] = 0;
    tables["fixed_keys"] = rows(64, {{"pid", 8191}, {"sign", 0}, {"key", "0000000000000000"}});
    tables["ip_remap_enable"] = 0;
    tables["ip_remap"] =
        rows(16, {{"action", 0}, {"ttl", 0}, {"original", "0.0.0.0"}, {"new", "0.0.0.0"}, {"mask", "0.0.0.0"}});
    tables["cipher"] = {{"iterations", 1}, {"key", ""}};
    if (model.line == SimLine::Video) {
        tables["vprograms"] = {{"mode", 0},
                               {"ip", "0.0.0.0"},
                               {"port", 0},
                               {"entries", rows(12, {{"program", 0}, {"ip", "0.0.0.0"}, {"port", 0}})}};
        tables["streams"] = rows(12, {{"program", 0},
                                      {"scrambled", 0},
                                      {"ca_system", 0},
                                      {"pmt_pid", 0},
                                      {"pmt_version", 0},
                                      {"stream_type", 0},
                                      {"video_pid", 0},
                                      {"pcr_pid", 0},
                                      {"audio", rows(16, {{"pid", 0}, {"language", ""}, {"type", 0}})}});
        // What the program-name walk is served: a list of services, or raw
        // service description sections (hex) that take their place.
        // "announce", when not 0, is the number of sections every reply claims.
        s["guide"] = {{"services", json::array()}, {"sections", json::array()}, {"announce", 0}};
    }
    s["tables"] = tables;
    // The firmware loader: where the received image is written, and its
    // faults (a code answering block `fail_at_block`, silence, a stray reply).
    s["firmware"] = {{"image", ""},          {"fail_at_block", -1}, {"fail_code", 8003},
                     {"connect_silent", false}, {"silent", false},  {"stray_reply_first", false},
                     {"no_application", false}, {"blocks", 0},       {"bytes", 0},
                     {"ends_on_empty", true}, {"dsp_after", -1},   {"restart_s", 1},
                     {"restart_old_version", false}, {"lose_config", false}, {"complete", false}, {"loaded", 0}};
    s["broadcast"] = {{"enabled", false}, {"to", "127.0.0.1"}, {"interval_ms", 500}, {"only", false}};
    s["faults"] = {{"drop_first", 0}, {"wrong_length_first", 0}, {"silent", false}, {"silent_after_reset", 0},
                   {"silent_after", 0},  {"vanish_after", 0}, {"ignore_writes", 0}, {"lose_acks", 0},
                   {"relock_after_ms", 0}, {"relock_cn", -1}, {"lost_lock_writes", 0},
                   {"ignore_operations", json::array()}, {"unanswered_reads", json::array()}};
    return s;
}

std::string checkOverrides(const json& state, const json& overrides) {
    return checkKinds(state, overrides, "", true);
}

// Recurses through objects and changes state in place, touching just what the overrides name. It
// has no check of its own.
void mergeState(json& state, const json& overrides) {
    if (!overrides.is_object()) return;
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        // Indexing adds a null field when the key is missing, which is why unknown names must be
        // refused beforehand.
        json& target = state[it.key()];
        if (it->is_object() && target.is_object()) {
            mergeState(target, *it);
        } else if (it->is_array() && target.is_array() && !target.empty() && target[0].is_object()) {
            // Table rows: merge row by row, keeping rows not given.
            for (size_t i = 0; i < it->size() && i < target.size(); ++i) {
                // Rows are matched by position, so an empty object skips one: destinations [{},
                // {"port": 5000}] changes the port of the second row and keeps its ip and the
                // other 15 rows.
                if ((*it)[i].is_object()) mergeState(target[i], (*it)[i]);
            }
        } else {
            // Also reached by arrays whose target is empty or holds no objects; they replace the
            // old array whole, as with a first list of guide sections.
            target = *it;
        }
    }
}

// The model is settled first because the later tests look up its row count and its defaults.
std::string checkState(const json& s) {
    if (!s.contains("model") || !s["model"].is_string() || findModel(s["model"]) == nullptr)
        return "unknown model (known: " + modelNames() + ")";
    uint8_t four[4];
    // The first byte must be 127, which keeps the receivers' sockets on the loopback network.
    if (!s["ip"].is_string() || bytes::parseAddress(s["ip"], four) != 4 || four[0] != 127)
        return "receiver address must be a loopback address (127.x.x.x)";
    uint8_t six[6];
    if (!s["mac"].is_string() || !bytes::parseMac(s["mac"], six)) return "MAC must be six hexadecimal pairs";
    if (!s["password"].is_string()) return "password must be a text";
    const SimModel* m = findModel(s["model"]);
    // The general comparison below would refuse a wrong count as well, but its message would not
    // name the model.
    if (m->pidRows > 0 && (!s["tables"]["pids"].is_array() || static_cast<int>(s["tables"]["pids"].size()) != m->pidRows))
        return "the PID table of a " + std::string(m->name) + " has " + std::to_string(m->pidRows) + " rows";
    // The reference is a fresh default state, and false asks for full tables. checkKinds walks the
    // given fields, so one absent from s is not reported; a merged state has them because it began
    // as defaultState.
    return checkKinds(defaultState(*m), s, "", false);
}

}  // namespace sim
