/*
 * Turns talon-monitor's command line into the fields of one Options struct and supplies the help
 * text around the option list. optionTable() returns rows whose handlers check an option's text,
 * store it through a reference to the caller's Options, and answer with an empty string on success
 * or a message on failure. That struct must therefore stay in place for as long as the rows are
 * used. Some options share state: --prometheus and --http both claim httpPort, and the two
 * inventory options write the same path and flag, so what was given earlier on the command line
 * matters.
 */
#include "monitor/MonitorOptions.h"

#include "monitor/Outputs.h"
#include "receiver/Figures.h"

#include <cstdlib>

namespace monitor {

namespace {

using options::flag;
using options::real;

// A port: a whole decimal number 1 to 65535 (no exponent, no fraction).
std::string port(const std::string& text, uint16_t& out) {
    // The length and digit checks come before strtol because it would skip leading blanks, take a
    // sign and stop quietly at the first other character. With at most five digits the value also
    // cannot overflow a long. Leading zeros pass: "00080" is port 80.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return "bad port '" + text + "'";
    const long v = std::strtol(text.c_str(), nullptr, 10);
    // Five digits still reach 99999, so the range needs its own check: "65536" and "0" are refused
    // here. Since 0 never gets through, callers can use it for "not set".
    if (v < 1 || v > 65535) return "bad port '" + text + "'";
    // Written once the text has passed, so a refused port leaves the caller's value as it was.
    out = static_cast<uint16_t>(v);
    return std::string();
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be visible in this translation unit alone. The text ends with the
// "Options:" heading, so the option list has to follow directly.
const char* const kHelpIntro = R"(talon-monitor - watches Tarsin receivers through their status broadcasts

Usage: talon-monitor [options]
       talon-monitor --check ADDRESS [--min-cn DB] [--crit-cn DB] [--wait SECONDS]

Every receiver broadcasts a status packet (lock, C/N, level, error rates,
traffic counters) to the auto-detect status ports (6516, 8309, 8565, 8821,
9077, 9333, 13429, 17525, 17781, 18037). talon-monitor listens on them,
decodes each packet with talon's own decoders and keeps one entry per
receiver (address and MAC) with an hour of history. It never logs in and
sends nothing to the receivers. With an inventory it also knows which
receivers should exist: they are shown from the start, named, and never
forgotten.

Options:
)";

std::string helpOutro() {
    // The JSON fields: the identity, then one per figure row.
    std::string fields = "JSON fields: time, address, mac, model";
    // The keys come from the figure table itself, so a new figure row shows up in the help without
    // an edit here.
    for (const figures::Figure& f : figures::rows()) fields += std::string(", ") + f.key;
    fields += "; with an inventory also name, group and expected (talon-monitor(1) says what each holds).";
    return "\n" + options::wrap(fields, 0, 76, 0) + "\n" + R"(
At most --max-receivers receivers are kept besides the inventory's (the
longest silent gives way to a new one), and at most 4 per source address. Start,
bind failures, reloads and exit are reported on standard error. SIGHUP
reads the inventory again. A status port another program holds is tried
again every 5 s. Exit status: 0, or 1 for a bad option, a bad inventory or
an HTTP port that cannot be bound; in check mode the check's status:
0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (a usage error, printed as one line
on standard output).
)";
}

std::vector<options::Option> optionTable(Options& o) {
    // Shared by the two options that start the HTTP server; the option's own name is passed in for
    // the message.
    auto server = [&o](const std::string& option, const std::string& v) -> std::string {
        // A port that is not 0 means one of the two was already taken, as port() never stores 0 on
        // success. Repeating the same option is refused in the same way.
        if (o.httpPort != 0) return "--prometheus and --http are one server: give one of them";
        // The last colon separates the port, since an IPv6 host has colons of its own:
        // "[::1]:9477" splits into "[::1]" and "9477". A colon at position 0 means the host is
        // empty, which is refused rather than read as "all addresses".
        const size_t colon = v.rfind(':');
        if (colon == std::string::npos || colon == 0) return "bad " + option + " '" + v + "' (expected HOST:PORT)";
        o.httpHost = v.substr(0, colon);
        // The brackets serve to set an IPv6 address apart from the port and are not part of it, so
        // "[::1]" is kept as "::1". The size check leaves a bare "[]" alone.
        if (o.httpHost.size() > 2 && o.httpHost.front() == '[' && o.httpHost.back() == ']')
            o.httpHost = o.httpHost.substr(1, o.httpHost.size() - 2);
        // The host is already stored at this point; the port decides whether the option as a whole
        // succeeds.
        return port(v.substr(colon + 1), o.httpPort);
    };
    // The handlers hold o by reference and run after this function has returned. The local helper
    // server is captured by copy instead, because a reference to it would dangle by then.
    std::vector<options::Option> rows = {
        {{"--port"}, "PORT", "listen on PORT too (besides the ten auto-detect ports)", "",
         [&o](const std::string& v) {
             // Parsed into a local first, so that a bad port adds nothing to the list. The option
             // can be given several times, one port each.
             uint16_t p = 0;
             std::string e = port(v, p);
             if (e.empty()) o.ports.push_back(p);
             return e;
         }},
        {{"--interval"}, "SECONDS", "how often outputs are written (0.1 to 3600)", "1",
         [&o](const std::string& v) { return real(v, "interval", 0.1, 3600, o.interval); }},
        {{"--silence"}, "SECONDS",
         "a receiver not heard for this long is silent and not up; long enough that a short listing by another "
         "program on this host does not count",
         "10", [&o](const std::string& v) { return real(v, "silence", 0.1, 86400, o.silence); }},
        {{"--forget"}, "SECONDS", "a receiver not heard for this long is removed, unless the inventory lists it",
         "3600", [&o](const std::string& v) { return real(v, "forget time", 1, 31536000, o.forget); }},
        {{"--max-receivers"}, "N",
         "receivers kept besides the inventory's (when full, the longest silent gives way to a new one); about "
         "3.5 KB each with its hour of history",
         "10000", [&o](const std::string& v) {
             // The count is held as a double because real() writes one. Casting to long and back
             // drops a fraction: 2.5 becomes 2, differs and is refused. The comparison runs only
             // after real() has accepted the value, which keeps the cast within the range of a
             // long.
             const std::string problem = real(v, "receiver count", 1, 1000000, o.maxReceivers);
             if (problem.empty() && o.maxReceivers != static_cast<double>(static_cast<long>(o.maxReceivers)))
                 return "bad receiver count '" + v + "' (a whole number)";
             return problem;
         }},
        {{"--allow"}, "CIDR", "take status packets only from this source network (a.b.c.d/n or an address; repeatable)",
         "", [&o](const std::string& v) {
             // Each use adds one network to the list; text that does not parse adds none and ends
             // in the message.
             std::pair<uint32_t, uint32_t> network;
             if (!parseNetwork(v, network)) return "bad --allow '" + v + "' (expected a.b.c.d/n)";
             o.allow.push_back(network);
             return std::string();
         }},
        {{"--inventory"}, "FILE",
         "the receivers that should exist (YAML, the inventory talon-fleet reads): exported from the start with "
         "their names and groups, never forgotten or evicted; read again on SIGHUP",
         "", [&o](const std::string& v) {
             // Path and flag are set together here and in --inventory-if-exists, so the one given
             // last decides both which file is read and whether it may be missing.
             o.inventory = v;
             o.inventoryOptional = false;
             return std::string();
         },
         "@file"},
        {{"--inventory-if-exists"}, "FILE", "like --inventory, but a missing file is an empty inventory", "",
         [&o](const std::string& v) {
             o.inventory = v;
             o.inventoryOptional = true;
             return std::string();
         },
         "@file"},
        {{"--state-dir"}, "DIR",
         "keep the receiver table (identity, last state, the hour of history) in DIR, written at most every 30 s "
         "and at exit, read at start, so that a restart forgets nothing",
         "$STATE_DIRECTORY when set", [&o](const std::string& v) {
             o.stateDir = v;
             return std::string();
         },
         "@dir"},
        {{"--agentx"}, "SOCKET",
         "serve TALON-RECEIVER-MIB's receiver table as an AgentX subagent of the host's snmpd, through its master "
         "socket (a path, or host:port), and send its notifications through snmpd; reconnects when snmpd restarts",
         "", [&o](const std::string& v) {
             o.agentx = v;
             return std::string();
         }},
        {{"--exclusive-ports"}, "",
         "bind the status ports without address reuse, so that no other program can take unicast status meant "
         "for this monitor (another program listening on them then fails to bind)",
         "", flag(o.exclusivePorts)},
        {{"--prometheus"}, "HOST:PORT",
         "serve /metrics, the fleet page /fleet, its data /api/fleet, one receiver /api/receiver and a landing page / "
         "at HOST:PORT",
         "", [server, &o](const std::string& v) {
             // This flag is the whole difference from --http, which leaves it false and starts the
             // same server without /metrics.
             o.metrics = true;
             return server("--prometheus", v);
         }},
        {{"--http"}, "HOST:PORT", "serve the fleet page, its data and the landing page without the metrics", "",
         [server](const std::string& v) { return server("--http", v); }},
        {{"--web-allow"}, "CIDR",
         "take HTTP connections only from this client network (a.b.c.d/n or an address; repeatable); others are "
         "refused before a byte is read",
         "any", [&o](const std::string& v) {
             // The same syntax as --allow, but kept in a list of its own: that one filters the
             // senders of status packets, this one the HTTP clients.
             std::pair<uint32_t, uint32_t> network;
             if (!parseNetwork(v, network)) return "bad --web-allow '" + v + "' (expected a.b.c.d/n)";
             o.webAllow.push_back(network);
             return std::string();
         }},
        {{"--web-config"}, "FILE",
         "TLS and basic authentication for the HTTP server, in the web configuration format of the Prometheus "
         "exporters (tls_server_config: cert_file, key_file, client_ca_file, client_auth_type; basic_auth_users: "
         "user: bcrypt hash)",
         "plain HTTP, no authentication", [&o](const std::string& v) {
             o.webConfig = v;
             return std::string();
         },
         "@file"},
        {{"--check", "-H"}, "ADDRESS",
         "check one receiver (an address, a host name, or a name --inventory lists) and exit: 0 OK, 1 WARNING (C/N below the warning threshold, "
         "uncorrectables above theirs), 2 CRITICAL (no status, not locked, LNB fault, C/N below the critical "
         "threshold), 3 UNKNOWN (a usage error, a name that is not known while no monitor answers); the running "
         "monitor at --from is asked, and only when none answers are the status ports listened to for --wait",
         "", [&o](const std::string& v) {
             // Kept as typed, since it may be an address, a host name or a name from the
             // inventory; nothing is resolved while the options are parsed.
             o.checkName = v;
             return std::string();
         }},
        {{"--min-cn", "-w"}, "DB",
         "the C/N below which a receiver is in trouble (warning), on the page, in the metrics and in --check", "8",
         [&o](const std::string& v) {
             // Records that the threshold was asked for. The value alone cannot tell, since giving
             // the default explicitly looks the same as not giving the option. The other two
             // thresholds do likewise.
             o.warnGiven = true;
             return real(v, "C/N", -100, 100, o.thresholds.warnCnDb);
         }},
        {{"--crit-cn", "-c"}, "DB", "the C/N below which a receiver is critical; at most --min-cn", "5",
         [&o](const std::string& v) {
             o.critGiven = true;
             return real(v, "C/N", -100, 100, o.thresholds.critCnDb);
         }},
        {{"--max-uncorrectable"}, "PER_SECOND", "uncorrectable packets a second above which a receiver is in trouble",
         "10", [&o](const std::string& v) {
             o.uncorrectableGiven = true;
             return real(v, "uncorrectable rate", 0, 1e9, o.thresholds.maxUncorrectablePerS);
         }},
        {{"--from"}, "URL", "the running monitor --check asks first (\"none\": listen at once)",
         "http://127.0.0.1:9477", [&o](const std::string& v) {
             // The word "none" is stored like a URL, so whoever uses the field has to test for it
             // before connecting.
             o.from = v;
             return std::string();
         }},
        {{"--from-ca"}, "FILE", "the CA certificate that signed the certificate of an https:// --from", "",
         [&o](const std::string& v) {
             o.fromCa = v;
             return std::string();
         },
         "@file"},
        {{"--from-credentials"}, "FILE",
         "a file whose first line is user:password, for a --from that asks for basic authentication (never give "
         "passwords on the command line)",
         "", [&o](const std::string& v) {
             o.fromCredentials = v;
             return std::string();
         },
         "@file"},
        {{"--wait"}, "SECONDS", "how long --check listens when no monitor answers",
         "5", [&o](const std::string& v) { return real(v, "wait", 0.1, 3600, o.wait); }},
        {{"--duration"}, "SECONDS", "stop after this long", "until interrupted", [&o](const std::string& v) {
             // real() needs a plain double to write to, while the field is an optional that stays
             // empty until the option is given; empty is how "until interrupted" is told from a
             // number.
             double d = 0;
             std::string e = real(v, "duration", 0.1, 31536000, d);
             o.duration = d;
             return e;
         }},
    };
    // One option per output format, in the formats' order.
    std::vector<options::Option> formats;
    // f refers to an element of the vector that outputs() returns by reference, and the handler
    // keeps that reference, so the vector must outlive the rows. Each use appends the format's
    // name, so several formats can be asked for and they are kept in command line order.
    for (const Output& f : outputs())
        formats.push_back({{std::string("--") + f.name}, "", f.help, "", [&o, &f](const std::string&) {
                               o.outputs.push_back(f.name);
                               return std::string();
                           }});
    rows.insert(rows.begin() + 9, formats.begin(), formats.end());  // after --exclusive-ports
    // Kept apart from the main list and appended at the end, so that --help and --version close it
    // whatever rows are added before them.
    std::vector<options::Option> last = {
        {{"--help", "-h"}, "", "show this text", "", flag(o.help)},
        {{"--version"}, "", "show the version", "", flag(o.version)},
    };
    rows.insert(rows.end(), last.begin(), last.end());
    return rows;
}

}  // namespace monitor
