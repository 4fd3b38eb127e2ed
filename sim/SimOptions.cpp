#include "sim/SimOptions.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/SimModels.h"
#include "sim/Simulator.h"

namespace sim {

const char* const kHelpIntro = R"(talon-sim - plays Tarsin satellite receivers on loopback addresses

Usage: talon-sim [options]

Options:
)";

// The one %s marks the place of the model names. Keep it when editing, and add no other percent
// sign to the text.
const char* const kHelpItems = R"(
Receiver items (--receiver ITEMS, comma-separated key=value pairs):
  model      required; one of the models below
  ip         a loopback address (default 127.0.0.2)
  mac        (default: the maker's prefix and the last three bytes of the
             address, so 127.0.0.2 is 02-7a-10-00-00-02)
  password   (default talon)
  dsp        DSP version/revision byte
  broadcast  a status port: broadcast status packets to 127.0.0.1 on that
             port every half second
and the faults (a fault named alone, "silent", means =1): silent,
drop_first, wrong_length_first, silent_after_reset, silent_after,
vanish_after, ignore_writes, lose_acks (see "faults" below).
Example: --receiver model=VelmarQX,ip=127.0.0.2,password=secret,broadcast=6516

Models: %s

Every receiver listens on its own loopback address (127.x.x.x) on the 18
configuration ports of its model, answers the status request on port 8209
with a status packet of its model's length (Velmar line 424 bytes, Tovik Max
line 426, Kalvo 130), verifies the signature of every other request with its
MAC and password, and answers reads from its state. Writes change the state
and are acknowledged with a datagram of the command's length. A network
command that changes the address is acknowledged from the old address; the
receiver then answers only at the new one. Anything unsigned, badly signed,
of the wrong length or with an unknown operation code gets silence.
The constants shared with the receivers come from TALON_SETTINGS, as for talon.

Scenario file (JSON):
  {"receivers": [ {"model": "VelmarQX", "ip": "127.0.0.2",
                   "mac": "02-7a-10-00-00-01", "password": "secret", ...}, ...]}
  Each receiver object overrides the defaults of its model's state:
    model, ip, mac, password, dsp (DSP version/revision byte)
    network:  mask, gateway, unicast_ip, unicast_port, broadcast_port, igmp
    rf:       symbol_rate (ksps), lband (100 kHz units), lo, lnb_power, polarity,
              band, hi_voltage, long_line, polarity_voltage, tone_freq,
              search (0 auto, 1 DVB-S, 2 DVB-S2), auto_symbol_rate, isi_enable,
              gold_code, isi, isi_mask, target_modcod
    signal:   locked, data_locked, dvbs2, code (code rate or MODCOD byte),
              modcod (Kalvo), level (dBm), cn (raw word), error_rate (raw),
              offset_khz, lnb_fault, spectral_inversion, pilot, short_frames,
              marker (Velmar layout marker), agc, ber_mantissa, ber_exponent,
              demod_gain, nest, clock_offset, frequency_error, adc_mid,
              adc_clip, digital_gain, aa_clamp, locked_symbol_rate
    counters: uncorrectables, eth_tx, eth_drop, eth_rx, eth_rx_err,
              dvb_scrambled, dvb_accepted, dvb_clear, sync_loss,
              total_accepted, total_eth_out, total_uncorrectable
    versions: fpga_version, fpga_revision, cam_version, cam_revision,
              module_version
    cam_state
    tables:   pids [{word, mask}] (32 rows; Kalvo 16), destinations [{ip, port}],
              kalvo_forward {mode, ip, port}, pat [{program, pmt}],
              ca [{program, status}], cam_watchdog,
              fixed_keys [{pid, sign, key}], ip_remap_enable,
              ip_remap [{action, ttl, original, new, mask}],
              cipher {iterations, key}; video receivers (VelmarH, VelmarHQ):
              vprograms {mode, ip, port, entries [{program, ip, port}]},
              streams [{program, scrambled, ca_system, pmt_pid, pmt_version,
              stream_type, video_pid, pcr_pid, audio [{pid, language, type}]}]
    guide:    (video receivers) services [{number, provider, name, free_ca}],
              or sections ["hex of a whole service description section", ...]
              served in that order; announce N makes every reply claim N
              sections
    broadcast: {enabled, to, interval_ms, only} (to the network's broadcast_port;
              only: bind no port but the status port)
    firmware: the loader: image (the file the blocks are written to),
              fail_at_block N and fail_code C (answer block N with C),
              silent, connect_silent, stray_reply_first, no_application,
              ends_on_empty (an empty block ends an image of whole blocks;
              false: it is taken like a full one), and what a whole image
              that is started does: the receiver restarts (silent restart_s
              seconds, 1 by default) and reports the DSP byte dsp_after
              (-1: its byte + 1), unless restart_old_version; lose_config
              puts its settings back to their defaults; loaded counts the
              images started
    faults:   drop_first N (ignore the first N datagrams),
              wrong_length_first N (answer the first N requests one byte long),
              silent (answer nothing), silent_after_reset S (seconds),
              silent_after N (answer the first N datagrams, then nothing),
              vanish_after N (close every port after the N-th datagram),
              ignore_writes N (neither apply nor acknowledge the first N
              configuration commands: table, RF and network writes, reset),
              lose_acks N (apply the first N configuration commands but
              lose their acknowledgements),
              ignore_operations [...] (the commands named, such as
              "pid_write", are neither applied nor acknowledged, ever),
              unanswered_reads [...] (the reads named, such as
              "cam_watchdog_read", are never answered),
              relock_after_ms N (after a tuner or LNB write the signal and
              data lock are lost for N ms; -1: they never return),
              lost_lock_writes N (the first N tuner or LNB writes lose lock
              for good; later ones relock after relock_after_ms),
              relock_cn N (the raw C/N word reported once lock returns;
              -1 keeps the one before)
  Rows given as arrays are merged row by row.

Journal (JSON lines), one per datagram:
  {"t": ms since start, "dir": "in"|"out", "receiver": address, "port": port,
   "peer": "address:port", "length": bytes, "op": operation,
   "signature": "valid"|"invalid"|"none", "code": a signed request's
   operation code, "decoded": {fields of a write},
   "ignored": why a request got silence, "fault": injected fault,
   "clear_password": true when the datagram holds the password in clear}
  and event lines ({"event": "moved", "from": ..., "to": ...}).
  Passwords and cipher keys are never written; a key appears as its SHA-1.

Control interface: one JSON command per UDP datagram to 127.0.0.1:PORT,
answered with one JSON datagram:
  {"cmd": "get"}                              all receivers' states
  {"cmd": "get", "ip": "127.0.0.2"}           one receiver ({"index": n} works too)
  {"cmd": "set", "ip": "127.0.0.2", "state": {"signal": {"locked": 0}}}
  {"cmd": "stats"}                            receivers played, status broadcasts sent
  {"cmd": "stop"}
  States are returned without passwords and cipher keys. A set whose fields
  are unknown or of the wrong kind is refused and changes nothing. Faults
  given by a set count their datagrams, answers and commands from that moment.
)";

namespace {

// A bad value: what the option's row answers.
struct Bad {
    // Becomes the row's whole answer, so it has to name the item or option at fault by itself.
    std::string message;
};

// Reads a whole number between low and high, both allowed. Base 0 lets strtol choose the notation
// by prefix: "0x10" is 16, "010" is octal 8 and "10" is ten.
long number(const std::string& text, const std::string& what, long low, long high) {
    char* end = nullptr;
    // strtol leaves errno alone on success, so an ERANGE from an earlier call would make a good
    // number look out of range.
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 0);
    // Text left over after the digits is refused: for "12ms" end stops at the m. An empty text
    // needs its own test, because there end already points at the closing null and the value is 0.
    if (text.empty() || *end != '\0' || errno == ERANGE || v < low || v > high)
        throw Bad{"bad " + what + " '" + text + "' (expected " + std::to_string(low) + " to " + std::to_string(high) + ")"};
    return v;
}

bool isFault(const std::string& key) {
    for (const char* fault : {"silent", "drop_first", "wrong_length_first", "silent_after_reset", "silent_after",
                              "vanish_after", "ignore_writes", "lose_acks", "relock_after_ms", "relock_cn",
                              "lost_lock_writes"})
        if (key == fault) return true;
    return false;
}

// Builds overrides only; model, address and MAC are judged later by addReceiver.
// "model=VelmarQX,dsp=0x12,silent" gives model "VelmarQX", dsp 18 and faults.silent true. A key
// given twice keeps its last value. An empty list gives an empty object, which addReceiver refuses
// for want of a model.
sim::json receiverFromItems(const std::string& items) {
    sim::json r = sim::json::object();
    std::stringstream in(items);
    std::string item;
    // The split knows no quoting, so a value such as a password cannot contain a comma here. An
    // empty item between two commas has no key and ends in the error below.
    while (std::getline(in, item, ',')) {
        size_t eq = item.find('=');
        // Only the first '=' divides, so a value may contain more of them. Without one, substr(0,
        // npos) makes the whole item the key.
        std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (eq == std::string::npos) {
            if (!isFault(key)) throw Bad{"bad receiver item '" + item + "' (expected key=value)"};
            // The same text a user would have typed after '=', so the branches below need no
            // special case for a bare fault.
            value = "1";
        }
        if (key == "model" || key == "ip" || key == "mac" || key == "password") {
            r[key] = value;
        } else if (key == "dsp") {
            r["dsp"] = number(value, "dsp", 0, 255);
        } else if (key == "broadcast") {
            // One item fills two groups of the state: the port belongs to the network settings and
            // the switch to the broadcast settings. Indexing a missing group creates it.
            r["network"]["broadcast_port"] = number(value, "broadcast port", 1, 65535);
            r["broadcast"]["enabled"] = true;
        } else if (key == "silent") {
            // This must stand before the isFault branch, which would also match. The state keeps
            // silent as true or false, and checkOverrides would refuse a number for it.
            r["faults"]["silent"] = number(value, "silent", 0, 1) != 0;
        } else if (isFault(key)) {
            // The range begins at 0, so the -1 that relock_after_ms and relock_cn understand comes
            // from a scenario or a control command.
            r["faults"][key] = number(value, key, 0, 1000000);
        } else {
            throw Bad{"unknown receiver key '" + key + "'"};
        }
    }
    return r;
}


// A row's action, its failures turned into the row's answer.
std::function<std::string(const std::string&)> guarded(std::function<void(const std::string&)> act) {
    // The action is captured by copy, so the row owns it after guarded has returned. Exceptions
    // other than Bad pass through to the caller.
    return [act](const std::string& v) {
        try {
            act(v);
            return std::string();
        } catch (const Bad& bad) {
            return bad.message;
        }
    };
}

constexpr long kMaxFleet = 250000;

void addFleet(SimOptions& o, const std::string& fleet) {
    o.fleet = true;
    std::stringstream in(fleet);
    std::vector<std::string> parts;
    for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
    if (parts.size() < 2 || parts.size() > 4) throw Bad{"bad --fleet (expected MODEL:COUNT[:INTERVAL_MS[:PORT]])"};
    const long count = number(parts[1], "fleet size", 1, kMaxFleet);
    const long interval = parts.size() > 2 ? number(parts[2], "broadcast interval", 50, 3600000) : 1000;
    const long port = parts.size() > 3 ? number(parts[3], "broadcast port", 1, 65535) : 6516;
    std::string error;
    // A further fleet takes the addresses after the last one.
    for (long k = o.fleetMembers; k < o.fleetMembers + count; ++k) {
        if (k >= kMaxFleet) throw Bad{"at most " + std::to_string(kMaxFleet) + " fleet receivers in all"};
        // 127.0.1.1 onwards, 254 to a third byte and 254 third bytes to a second.
        json r = {{"model", parts[0]},
                  {"ip", "127." + std::to_string(k / (254 * 254)) + "." + std::to_string(1 + k / 254 % 254) + "." +
                             std::to_string(1 + k % 254)},
                  {"network", {{"broadcast_port", port}}},
                  {"broadcast", {{"enabled", true}, {"only", true}, {"interval_ms", interval}}}};
        // The first member is checked like any receiver; the others copy it.
        if (!(k == o.fleetMembers ? o.simulator->addReceiver(r, error)
                                  : o.simulator->addLikeLast(r["ip"].get<std::string>(), error)))
            throw Bad{error};
        ++o.receivers;
    }
    o.fleetMembers += count;
}

// Receivers are added in file order and the first bad one ends the reading; those before it are
// already in the simulator and counted.
void addScenario(SimOptions& o, const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Bad{"cannot read the scenario " + path};
    json scenario;
    try {
        // The parser throws on bad syntax and on an empty file alike. The file's path is added
        // because the parser's message does not know it.
        scenario = json::parse(in);
    } catch (const std::exception& e) {
        throw Bad{"scenario " + path + " is not valid JSON: " + e.what()};
    }
    // contains is false for anything but an object, so a file whose top level is an array or a
    // number gets this message too. An empty array passes and adds nothing.
    if (!scenario.contains("receivers") || !scenario["receivers"].is_array())
        throw Bad{"scenario " + path + " has no \"receivers\" array"};
    std::string error;
    for (const auto& r : scenario["receivers"]) {
        if (!o.simulator->addReceiver(r, error)) throw Bad{"scenario " + path + ": " + error};
        ++o.receivers;
    }
}

}  // namespace

std::vector<options::Option> optionTable(SimOptions& o) {
    auto text = [](std::string& target) { return guarded([&target](const std::string& v) { target = v; }); };
    auto flag = [](bool& target) { return guarded([&target](const std::string&) { target = true; }); };
    const std::string models = modelNames();
    return {
        {{"--receiver"}, "ITEMS",
         "add a receiver; ITEMS is a comma-separated list of key=value pairs (see \"Receiver items\" below)", "",
         guarded([&o](const std::string& v) {
             std::string error;
             if (!o.simulator->addReceiver(receiverFromItems(v), error)) throw Bad{error};
             ++o.receivers;
         })},
        {{"--fleet"}, "MODEL:COUNT[:INTERVAL_MS[:PORT]]",
         "add COUNT receivers of MODEL (at most 250000 in all) on 127.0.1.1, 127.0.1.2, ... (254 per third byte, "
         "then 127.1.1.1 and on; a further --fleet continues after the last) that only broadcast their status to "
         "127.0.0.1 on PORT (default 6516) every INTERVAL_MS (default 1000), their first broadcasts spread over one "
         "interval, and answer status requests; they share their ports and, until one is changed, their state; for "
         "monitoring at fleet scale (at exit the number of broadcasts sent is printed on standard error)",
         "", guarded([&o](const std::string& v) { addFleet(o, v); }), models, ":"},
        {{"--shared-ports"}, "",
         "the receivers of the options after this one share their ports: one socket per port on the wildcard "
         "address for all of them (the PAT port excepted), each datagram for the receiver it was sent to, each "
         "answer from that receiver's address; thousands of receivers then take a few sockets (one talon-sim per "
         "network namespace does this; a receiver that vanishes stops answering rather than refusing)",
         "", guarded([&o](const std::string&) { o.simulator->sharePorts(); })},
        {{"--threads"}, "N",
         "serve the receivers from N threads (at most 64), each receiver from one of them; shared ports then "
         "have a socket per thread, and the kernel hands each datagram to the thread of the receiver it was sent to",
         "1", guarded([&o](const std::string& v) { o.threads = number(v, "threads", 1, Simulator::kMostThreads); })},
        {{"--scenario"}, "FILE", "add the receivers of a scenario file (format below)", "",
         guarded([&o](const std::string& v) { addScenario(o, v); }), "@file"},
        {{"--journal"}, "FILE", "write one JSON line per datagram received or sent (\"-\" for standard output)", "",
         text(o.journalPath), "@file"},
        {{"--control"}, "PORT", "serve the control interface on 127.0.0.1:PORT", "",
         guarded([&o](const std::string& v) { o.controlPort = number(v, "control port", 1, 65535); })},
        {{"--duration"}, "SECONDS", "stop after this many seconds, at most 86400", "3600",
         guarded([&o](const std::string& v) { o.duration = number(v, "duration", 1, 86400); })},
        {{"--ready-file"}, "FILE", "write \"ready\" to FILE once every port is bound", "", text(o.readyFile), "@file"},
        {{"--list-models"}, "",
         "list the models, one a line: its name, then \"configurable\" or \"status-only\" (the legacy ones, which "
         "only broadcast their status)",
         "", flag(o.listModels)},
        {{"--help", "-h"}, "", "show this text", "", flag(o.help)},
        {{"--version"}, "", "show the version", "", flag(o.version)},
    };
}

}  // namespace sim
