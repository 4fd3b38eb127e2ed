/*
 * Plays the receiver's side of the control protocol: one message and its port go in, and an
 * Outcome with the reply, the decoded fields or the reason for refusal comes out. handleRequest
 * looks up the model, passes firmware messages to the unsigned loader, deals with status and
 * password requests itself, and matches other ports against a table of exchanges. A table exchange
 * must be offered by the model, have the right length and carry a valid signature before its
 * handler runs. Handlers share the JSON state, which writes change and later reads send back, so
 * the order of messages matters.
 */
#include "sim/Exchanges.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "link/Bytes.h"
#include "link/Security.h"
#include "link/Settings.h"
#include "link/Sha1.h"
#include "sim/Guide.h"
#include "sim/Status.h"

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads a state value leniently: a number is converted to an integer, true gives 1, and false,
// null or a string gives 0. A field that was never set therefore goes out as a zero word.
int64_t num(const json& j) { return j.is_number() ? j.get<int64_t>() : (j.is_boolean() && j.get<bool>() ? 1 : 0); }

// Checks the message against the MAC and password now in the state, so a password change affects
// the very next request. A message no longer than the signature itself has no content and is
// refused before the check.
bool validSignature(const json& state, const Bytes& d) {
    if (d.size() <= SIGNATURE_SIZE) return false;
    pstruct block;
    setCredentials(&block, state["mac"].get<std::string>(), state["password"].get<std::string>());
    return messageauthentication(&block, d.data(), static_cast<unsigned>(d.size())) == 1;
}

// A read reply of `size` bytes: operation code 1, then the table.
Bytes replyOf(size_t size) {
    // Handlers fill in only the fields they know, so bytes beyond the last field go out as zero.
    Bytes r(size, 0);
    bytes::store16(r, 0, 1);
    return r;
}

// Bundles what a handler needs for one message. It holds references only, so it must not outlive
// the handleRequest call that builds it, and changes through state or out are seen by the caller
// at once.
struct Request {
    json& state;
    const SimModel& model;
    const Bytes& d;
    Outcome& out;
    // Meaningful just for exchanges that begin with an operation code; in the network and RF
    // commands offset 0 is already data.
    uint16_t op() const { return bytes::load16(d, 0); }
    json& tables() { return state["tables"]; }
    // Accepts a write by sending the request back exactly as it arrived, signature included.
    void ack() {
        out.answer = true;
        out.reply = d;
    }
    // Records the reason but does not undo anything, so handlers call it before changing state or
    // setting an answer.
    void ignore(const std::string& why) { out.ignored = why; }
};

// Reads or writes the PID table in one of two layouts chosen by the product line. The handler does
// not check the length: it relies on the exchange table having required 64 bytes for Kalvo and 248
// for the others.
void pidTable(Request& q) {
    json& pids = q.tables()["pids"];
    if (q.model.line == SimLine::Kalvo) {
        // Mirot layout: mode word, stream destination, 16 PIDs.
        json& fwd = q.tables()["kalvo_forward"];
        if (q.op() == 1) {
            q.out.operation = "pid_read";
            Bytes r = replyOf(64);
            bytes::store16(r, 2, num(fwd["mode"]));
            bytes::storeAddress(r, 4, fwd["ip"]);
            bytes::store16(r, 8, num(fwd["port"]));
            for (size_t i = 0; i < 16; ++i) bytes::store16(r, 10 + 2 * i, num(pids[i]["word"]));
            q.out.answer = true;
            q.out.reply = r;
        } else if (q.op() == 2) {
            q.out.operation = "pid_write";
            fwd["mode"] = bytes::load16(q.d, 2);
            fwd["ip"] = bytes::loadAddress(q.d, 4);
            fwd["port"] = bytes::load16(q.d, 8);
            json list = json::array();
            for (size_t i = 0; i < 16; ++i) {
                pids[i]["word"] = bytes::load16(q.d, 10 + 2 * i);
                list.push_back(bytes::load16(q.d, 10 + 2 * i));
            }
            // Built after the state was updated, so the journal shows the values as stored.
            q.out.decoded = {{"mode", fwd["mode"]}, {"stream_ip", fwd["ip"]}, {"stream_port", fwd["port"]},
                             {"pids", list}};
            q.ack();
        } else {
            q.ignore("unknown operation");
        }
        return;
    }
    json& dest = q.tables()["destinations"];
    if (q.op() == 1) {
        q.out.operation = "pid_read";
        Bytes r = replyOf(248);
        // Each entry takes four bytes, word then mask: entry 0 is at 2 and 4, entry 31 at 126 and
        // 128, so the destinations start at 130.
        for (size_t i = 0; i < 32; ++i) {
            bytes::store16(r, 2 + 4 * i, num(pids[i]["word"]));
            bytes::store16(r, 4 + 4 * i, num(pids[i]["mask"]));
        }
        // Six bytes per destination, address then port: number 15 is at 220 and 224, and the data
        // ends at 226 of the 248 bytes.
        for (size_t k = 0; k < 16; ++k) {
            bytes::storeAddress(r, 130 + 6 * k, dest[k]["ip"]);
            bytes::store16(r, 134 + 6 * k, num(dest[k]["port"]));
        }
        q.out.answer = true;
        q.out.reply = r;
    } else if (q.op() == 2) {
        q.out.operation = "pid_write";
        json entries = json::array(), destinations = json::array();
        for (size_t i = 0; i < 32; ++i) {
            uint16_t word = bytes::load16(q.d, 2 + 4 * i), mask = bytes::load16(q.d, 4 + 4 * i);
            pids[i]["word"] = word;
            pids[i]["mask"] = mask;
            // The low 13 bits are the PID and the top three the flags: 0x2064 gives PID 100 and
            // flags 1. The state keeps the undivided word, so a later read returns exactly what
            // was written.
            entries.push_back({{"pid", word & 0x1FFF}, {"flags", word >> 13}, {"word", word}, {"mask", mask}});
        }
        for (size_t k = 0; k < 16; ++k) {
            dest[k]["ip"] = bytes::loadAddress(q.d, 130 + 6 * k);
            dest[k]["port"] = bytes::load16(q.d, 134 + 6 * k);
            destinations.push_back({{"ip", dest[k]["ip"]}, {"port", dest[k]["port"]}});
        }
        q.out.decoded = {{"entries", entries}, {"destinations", destinations}};
        q.ack();
    } else {
        q.ignore("unknown operation");
    }
}

// Reads or writes 16 pairs of program and PMT words. The last pair is at 62 and 64, so the
// remaining 22 of the 88 bytes are zero in a read reply.
void patTable(Request& q) {
    json& pat = q.tables()["pat"];
    if (q.op() == 1) {
        q.out.operation = "pat_read";
        Bytes r = replyOf(88);
        for (size_t i = 0; i < 16; ++i) {
            bytes::store16(r, 2 + 4 * i, num(pat[i]["program"]));
            bytes::store16(r, 4 + 4 * i, num(pat[i]["pmt"]));
        }
        q.out.answer = true;
        q.out.reply = r;
    } else if (q.op() == 2) {
        q.out.operation = "pat_write";
        json rows = json::array();
        for (size_t i = 0; i < 16; ++i) {
            pat[i]["program"] = bytes::load16(q.d, 2 + 4 * i);
            pat[i]["pmt"] = bytes::load16(q.d, 4 + 4 * i);
            rows.push_back(pat[i]);
        }
        q.out.decoded = {{"pat", rows}};
        q.ack();
    } else {
        q.ignore("unknown operation");
    }
}

// The two directions differ in size: requests have 56 bytes, but a read reply has 66, because it
// adds a status word per program after the 16 program words. A write changes the programs and
// leaves the stored status alone.
void caTable(Request& q) {
    json& ca = q.tables()["ca"];
    if (q.op() == 1) {
        q.out.operation = "ca_read";
        Bytes r = replyOf(66);
        for (size_t i = 0; i < 16; ++i) {
            bytes::store16(r, 2 + 2 * i, num(ca[i]["program"]));
            bytes::store16(r, 34 + 2 * i, num(ca[i]["status"]));
        }
        q.out.answer = true;
        q.out.reply = r;
    } else if (q.op() == 2) {
        q.out.operation = "ca_write";
        json programs = json::array();
        for (size_t i = 0; i < 16; ++i) {
            ca[i]["program"] = bytes::load16(q.d, 2 + 2 * i);
            programs.push_back(ca[i]["program"]);
        }
        q.out.decoded = {{"programs", programs}};
        q.ack();
    } else {
        q.ignore("unknown operation");
    }
}

// The interval is a single word at offset 2, stored and returned without a range check.
void camWatchdog(Request& q) {
    if (q.op() == 1) {
        q.out.operation = "cam_watchdog_read";
        Bytes r = replyOf(26);
        bytes::store16(r, 2, num(q.tables()["cam_watchdog"]));
        q.out.answer = true;
        q.out.reply = r;
    } else if (q.op() == 2) {
        q.out.operation = "cam_watchdog_write";
        q.tables()["cam_watchdog"] = bytes::load16(q.d, 2);
        q.out.decoded = {{"interval", q.tables()["cam_watchdog"]}};
        q.ack();
    } else {
        q.ignore("unknown operation");
    }
}

// The fixed-key schedule: each 8-byte block uses the working key, which then
// advances by the addend in each of its four words.
void decryptKeys(uint8_t* entries, int blocks) {
    // The schedule runs on a local copy, so each call starts again from the shared key. Blocks
    // must be taken in order from the first: block 3 needs each key word advanced three times.
    const settings::Values& s = settings::get();
    uint8_t key[16];
    std::memcpy(key, s.sharedKey, 16);
    for (int b = 0; b < blocks; ++b) {
        decrypt(key, entries + 8 * b);
        for (int w = 0; w < 4; ++w) bytes::put32(key + 4 * w, bytes::get32(key + 4 * w) + s.fixedKeyAddend);
    }
}

// Handles 64 entries of ten bytes: a word with PID and sign, then an eight-byte key. A write
// arrives encrypted and is decrypted first, while a read reply is filled straight from the state.
void fixedKeys(Request& q) {
    json& keys = q.tables()["fixed_keys"];
    if (q.op() == 1) {
        q.out.operation = "fixed_keys_read";
        Bytes r = replyOf(664);
        for (size_t k = 0; k < 64; ++k) {
            // Packs the PID into bits 0 to 12 and the sign into bit 13: PID 256 with the sign set
            // becomes 0x2100. A nonzero sign of any size counts as set.
            bytes::store16(r, 2 + 10 * k, (num(keys[k]["pid"]) & 0x1FFF) | (num(keys[k]["sign"]) ? 0x2000 : 0));
            bytes::fromHex(keys[k]["key"].get<std::string>(), &r[4 + 10 * k], 8);
        }
        q.out.answer = true;
        q.out.reply = r;
    } else if (q.op() == 2) {
        q.out.operation = "fixed_keys_write";
        // Works on a copy, because the acknowledgement has to echo the request still encrypted.
        // The fixed range relies on the 664-byte length checked before the handler runs.
        Bytes plain(q.d.begin() + 2, q.d.begin() + 642);
        // 80 blocks of 8 bytes cover the 640 bytes of 64 entries. Blocks and entries do not line
        // up: entry 0 ends two bytes into block 1, so the whole area is decrypted before any entry
        // is read.
        decryptKeys(plain.data(), 80);
        json rows = json::array();
        for (size_t k = 0; k < 64; ++k) {
            // Bits 14 and 15 of the word are dropped, so a later read returns them as zero.
            uint16_t word = bytes::get16(&plain[10 * k]);
            keys[k]["pid"] = word & 0x1FFF;
            keys[k]["sign"] = (word >> 13) & 1;
            keys[k]["key"] = bytes::toHex(&plain[10 * k + 2], 8);
            rows.push_back(keys[k]);
        }
        q.out.decoded = {{"keys", rows}};
        q.ack();
    } else {
        q.ignore("unknown operation");
    }
}

// Reads or writes an enable word and 16 address rules. The rules are stored even when the enable
// word is zero.
void ipRemap(Request& q) {
    json& rules = q.tables()["ip_remap"];
    if (q.op() == 1) {
        q.out.operation = "ip_remap_read";
        Bytes r = replyOf(282);
        bytes::store16(r, 2, num(q.tables()["ip_remap_enable"]));
        for (size_t i = 0; i < 16; ++i) {
            // Rules are 16 bytes each and start behind the operation code and the enable word:
            // rule 1 is at 20, rule 15 at 244, and the data ends at 260.
            size_t at = 4 + 16 * i;
            bytes::store16(r, at, num(rules[i]["action"]));
            bytes::store16(r, at + 2, num(rules[i]["ttl"]));
            bytes::storeAddress(r, at + 4, rules[i]["original"]);
            bytes::storeAddress(r, at + 8, rules[i]["new"]);
            bytes::storeAddress(r, at + 12, rules[i]["mask"]);
        }
        q.out.answer = true;
        q.out.reply = r;
    } else if (q.op() == 2) {
        q.out.operation = "ip_remap_write";
        q.tables()["ip_remap_enable"] = bytes::load16(q.d, 2);
        json rows = json::array();
        for (size_t i = 0; i < 16; ++i) {
            size_t at = 4 + 16 * i;
            // Replaces the whole rule object, so an extra field kept in a rule is lost on a write,
            // unlike the tables that set their fields one by one.
            rules[i] = {{"action", bytes::load16(q.d, at)},
                        {"ttl", bytes::load16(q.d, at + 2)},
                        {"original", bytes::loadAddress(q.d, at + 4)},
                        {"new", bytes::loadAddress(q.d, at + 8)},
                        {"mask", bytes::loadAddress(q.d, at + 12)}};
            rows.push_back(rules[i]);
        }
        q.out.decoded = {{"enable", q.tables()["ip_remap_enable"]}, {"rules", rows}};
        q.ack();
    } else {
        q.ignore("unknown operation");
    }
}

// Operation codes are one lower here than in the other tables: 0 reads, 1 writes key and iteration
// count, 2 writes the count alone.
void cipher(Request& q) {
    json& c = q.tables()["cipher"];
    if (q.op() == 0) {
        q.out.operation = "cipher_read";
        // Built without replyOf, since the read code is 0 rather than 1. The 64 key bytes stay
        // zero, so a read reveals the iteration count but not the key.
        Bytes r(90, 0);
        bytes::store16(r, 66, num(c["iterations"]));
        q.out.answer = true;
        q.out.reply = r;
    } else if (q.op() == 1 || q.op() == 2) {
        q.out.operation = q.op() == 1 ? "cipher_key_write" : "cipher_count_write";
        // Both kinds of write carry the count at the same offset, so a key write replaces it too.
        c["iterations"] = bytes::load16(q.d, 66);
        q.out.decoded = {{"iterations", c["iterations"]}};
        if (q.op() == 1) {
            Bytes key(q.d.begin() + 2, q.d.begin() + 66);
            c["key"] = bytes::toHex(key.data(), key.size());
            q.out.decoded["key_digest"] = keyDigestHex(key);  // the key itself is never journalled
        }
        q.ack();
    } else {
        q.ignore("unknown operation");
    }
}

// Stores the network settings from a message without an operation code: its first four bytes are
// already the new address.
void network(Request& q) {
    q.out.operation = "network_write";
    json& n = q.state["network"];
    std::string ip = bytes::loadAddress(q.d, 0);
    n["mask"] = bytes::loadAddress(q.d, 4);
    n["gateway"] = bytes::loadAddress(q.d, 8);
    n["unicast_ip"] = bytes::loadAddress(q.d, 12);
    n["unicast_port"] = bytes::load16(q.d, 16);
    n["broadcast_port"] = bytes::load16(q.d, 18);
    // Only bit 2 of the word matters for this setting: 4 gives 1 and 3 gives 0. The whole word is
    // still journalled as word20.
    n["igmp"] = (bytes::load16(q.d, 20) >> 2) & 1;
    q.out.decoded = {{"ip", ip},
                     {"mask", n["mask"]},
                     {"gateway", n["gateway"]},
                     {"unicast_ip", n["unicast_ip"]},
                     {"unicast_port", n["unicast_port"]},
                     {"broadcast_port", n["broadcast_port"]},
                     {"igmp", n["igmp"]},
                     {"word20", bytes::load16(q.d, 20)},
                     {"word22", bytes::load16(q.d, 22)}};
    // The state's own address is left as it is; moveTo hands the change to the caller, and stays
    // unset when the address is the same.
    if (ip != q.state["ip"].get<std::string>()) q.out.moveTo = ip;
    q.ack();
}

// Stores the tuner settings. The first part of the layout is shared by the product lines; Kalvo
// adds a mode byte and further words, while Velmar and Video take the search setting from the top
// bit of the flag byte.
void rf(Request& q) {
    q.out.operation = "rf_write";
    json& r = q.state["rf"];
    r["symbol_rate"] = bytes::load16(q.d, 0);
    r["lband"] = bytes::load16(q.d, 2);
    int bits = q.d.at(4);
    // The order of the names is the bit order, starting at bit 0: a flag byte of 5 sets lnb_power
    // and band and clears the other five.
    const char* names[7] = {"lnb_power", "polarity", "band", "hi_voltage", "long_line", "polarity_voltage", "tone_freq"};
    for (int b = 0; b < 7; ++b) r[names[b]] = (bits >> b) & 1;
    r["lo"] = bytes::load16(q.d, 6);
    q.out.decoded = {{"symbol_rate", r["symbol_rate"]}, {"lband", r["lband"]}, {"bits", bits}, {"byte5", q.d.at(5)},
                     {"lo", r["lo"]}};
    for (const char* name : names) q.out.decoded[name] = r[name];
    if (q.model.line == SimLine::Kalvo) {
        int mode = q.d.at(5);
        // Bits 1 and 2 select the search: both set give 0, bit 1 alone 1, bit 2 alone 2. With
        // neither set the result is -1 and the stored search stays unchanged. A mode of 0x0B gives
        // search 1 with auto_symbol_rate and isi_enable on.
        int search = (mode & 6) == 6 ? 0 : (mode & 6) == 2 ? 1 : (mode & 6) == 4 ? 2 : -1;
        if (search >= 0) r["search"] = search;
        r["auto_symbol_rate"] = mode & 1;
        r["isi_enable"] = (mode >> 3) & 1;
        // An 18-bit value split over two words, with its top two bits in the first: words 1 and 5
        // give 0x10005.
        r["gold_code"] = (bytes::load16(q.d, 8) & 3) << 16 | bytes::load16(q.d, 10);
        r["isi"] = bytes::load16(q.d, 12);
        r["isi_mask"] = bytes::load16(q.d, 14);
        r["target_modcod"] = bytes::load16(q.d, 16);
        for (const char* k : {"search", "auto_symbol_rate", "isi_enable", "gold_code", "isi", "isi_mask", "target_modcod"})
            q.out.decoded[k] = r[k];
        q.out.decoded["mode"] = mode;
    } else if (q.model.line == SimLine::Velmar || q.model.line == SimLine::Video) {
        // Bit 7 lies outside the seven named flags, so it can carry the search here.
        r["search"] = (bits & 0x80) ? 2 : 1;
        q.out.decoded["search"] = r["search"];
    }
    q.ack();
}

// Requires the four-byte code from the settings at the start of the message. The reset itself is
// left to the caller through out.reset. The operation is named before the check, so a refused
// attempt is still journalled as a reset.
void resetCommand(Request& q) {
    q.out.operation = "reset";
    if (std::memcmp(q.d.data(), settings::get().resetCode, 4) != 0) {
        q.ignore("wrong reset code");
        return;
    }
    q.out.reset = true;
    q.ack();
}

// Works like resetCommand with its own code and raises the same flag, so the operation name is
// what tells the two apart. The state is not touched here.
void factoryResetCommand(Request& q) {
    q.out.operation = "factory_reset";
    if (std::memcmp(q.d.data(), settings::get().factoryResetCode, 4) != 0) {
        q.ignore("wrong factory reset code");
        return;
    }
    q.out.reset = true;
    q.ack();
}

// The video program table: forwarding mode, stream destination, 12 entries.
void vprograms(Request& q) {
    json& v = q.tables()["vprograms"];
    json& entries = v["entries"];
    if (q.op() == 1) {
        q.out.operation = "vprogram_read";
        Bytes r = replyOf(128);
        bytes::store16(r, 2, num(v["mode"]));
        bytes::storeAddress(r, 4, v["ip"]);
        bytes::store16(r, 8, num(v["port"]));
        // Each entry has eight bytes, program, address and port: entry 11 starts at 98, and the
        // data ends at 106 of the 128 bytes.
        for (size_t i = 0; i < 12; ++i) {
            bytes::store16(r, 10 + 8 * i, num(entries[i]["program"]));
            bytes::storeAddress(r, 12 + 8 * i, entries[i]["ip"]);
            bytes::store16(r, 16 + 8 * i, num(entries[i]["port"]));
        }
        q.out.answer = true;
        q.out.reply = r;
    } else if (q.op() == 2) {
        q.out.operation = "vprogram_write";
        v["mode"] = bytes::load16(q.d, 2);
        v["ip"] = bytes::loadAddress(q.d, 4);
        v["port"] = bytes::load16(q.d, 8);
        for (size_t i = 0; i < 12; ++i) {
            entries[i]["program"] = bytes::load16(q.d, 10 + 8 * i);
            entries[i]["ip"] = bytes::loadAddress(q.d, 12 + 8 * i);
            entries[i]["port"] = bytes::load16(q.d, 16 + 8 * i);
        }
        q.out.decoded = {{"mode", v["mode"]}, {"stream_ip", v["ip"]}, {"stream_port", v["port"]}, {"entries", entries}};
        q.ack();
    } else {
        q.ignore("unknown operation");
    }
}

// The stream information of the 12 forwarded programs: records of 112 bytes.
void streamInfo(Request& q) {
    q.out.operation = "stream_info_read";
    if (q.op() != 1) {
        q.ignore("unknown operation");
        return;
    }
    const json& streams = q.tables()["streams"];
    // The reply has no operation code: record 0 starts at byte 0. Records without a stream stay
    // zero, and a table without streams gives 1344 zero bytes.
    Bytes r(12 * 112, 0);
    const char* fields[] = {"program", "scrambled", "ca_system", "pmt_pid", "pmt_version", "stream_type", "video_pid",
                            "pcr_pid"};
    // The streams are read through a const reference, which cannot add missing keys, so each
    // stream must contain the eight fields and an audio member.
    for (size_t k = 0; k < 12 && k < streams.size(); ++k) {
        const size_t at = 112 * k;
        const json& s = streams[k];
        for (size_t f = 0; f < 8; ++f) bytes::store16(r, at + 2 * f, num(s[fields[f]]));
        const json& audio = s["audio"];
        // In a record, eight words come first, then 16 audio PIDs from 16, then 16 groups of four
        // bytes from 48, each with three language letters and a type. Audio track 2 has its PID at
        // 20, its language at 56 and its type at 59.
        for (size_t j = 0; j < 16 && j < audio.size(); ++j) {
            bytes::store16(r, at + 16 + 2 * j, num(audio[j]["pid"]));
            std::string language = audio[j]["language"].is_string() ? audio[j]["language"].get<std::string>() : "";
            for (size_t c = 0; c < 3 && c < language.size(); ++c) r[at + 48 + 4 * j + c] = static_cast<uint8_t>(language[c]);
            r[at + 51 + 4 * j] = static_cast<uint8_t>(num(audio[j]["type"]));
        }
    }
    q.out.answer = true;
    q.out.reply = r;
}

// One section of the service description table, behind a 14-byte header
// whose bytes 8 to 9 give the section's length and 12 to 13 the number of
// sections.
void programNames(Request& q) {
    q.out.operation = "program_names";
    if (q.op() != 0x0042) {
        q.ignore("unknown table");
        return;
    }
    const uint16_t number = bytes::load16(q.d, 2);
    const json guide = q.state.value("guide", json::object());
    const std::vector<Bytes> sections = guideSections(guide);
    // A nonzero announce value in the guide replaces the real section count in the header, so the
    // announced number can differ from what is available.
    const int64_t announce = guide.contains("announce") ? num(guide["announce"]) : 0;
    Bytes r(14, 0);
    bytes::store16(r, 0, 0x0042);
    bytes::store16(r, 2, number);
    bytes::store16(r, 12, announce != 0 ? static_cast<uint64_t>(announce) : sections.size());
    // A section number past the end is still answered, with the bare 14-byte header and a length
    // of zero.
    if (number < sections.size()) {
        const Bytes& s = sections[number];
        bytes::store16(r, 8, s.size());
        r.insert(r.end(), s.begin(), s.end());
        // Cuts the reply but not the length field: a section of 1600 bytes is announced as 1600
        // while 1486 of them follow the header.
        if (r.size() > 1500) r.resize(1500);
    }
    q.out.decoded = {{"section", number}, {"sections", sections.size()}};
    q.out.answer = true;
    q.out.reply = r;
}

// The TovikE's PID table: a 24-byte read request answered with 56 bytes,
// and a 56-byte write; entry i is the word at 2 + 2i.
void tovikEPids(Request& q) {
    // The exchange table leaves the length open for this handler, so size and operation code are
    // checked together here. A read with the size of a write is refused.
    json& pids = q.tables()["pids"];
    if (q.op() == 1 && q.d.size() == 24) {
        q.out.operation = "pid_read";
        Bytes r = replyOf(56);
        for (size_t i = 0; i < 16; ++i) bytes::store16(r, 2 + 2 * i, num(pids[i]["word"]));
        q.out.answer = true;
        q.out.reply = r;
    } else if (q.op() == 2 && q.d.size() == 56) {
        q.out.operation = "pid_write";
        json words = json::array();
        for (size_t i = 0; i < 16; ++i) {
            pids[i]["word"] = bytes::load16(q.d, 2 + 2 * i);
            words.push_back(pids[i]["word"]);
        }
        q.out.decoded = {{"words", words}};
        q.ack();
    } else {
        q.ignore("wrong length or operation");
    }
}

// The TovikE's network command: its own layout of the same values.
void tovikENetwork(Request& q) {
    // Here the unicast port comes before the unicast address, at 12 and 14, while the other lines
    // put the address at 12 and the port at 16. As there, a changed address is passed on through
    // moveTo.
    q.out.operation = "network_write";
    json& n = q.state["network"];
    std::string ip = bytes::loadAddress(q.d, 0);
    n["mask"] = bytes::loadAddress(q.d, 4);
    n["gateway"] = bytes::loadAddress(q.d, 8);
    n["unicast_port"] = bytes::load16(q.d, 12);
    n["unicast_ip"] = bytes::loadAddress(q.d, 14);
    n["broadcast_port"] = bytes::load16(q.d, 18);
    n["igmp"] = (bytes::load16(q.d, 20) >> 2) & 1;
    q.out.decoded = {{"ip", ip},           {"mask", n["mask"]},
                     {"gateway", n["gateway"]}, {"unicast_ip", n["unicast_ip"]},
                     {"unicast_port", n["unicast_port"]}, {"broadcast_port", n["broadcast_port"]},
                     {"igmp", n["igmp"]}, {"word20", bytes::load16(q.d, 20)}};
    if (ip != q.state["ip"].get<std::string>()) q.out.moveTo = ip;
    q.ack();
}

// Two bytes, high byte first: 8001 is 0x1F41 and goes out as 1F 41.
Bytes replyCode(int code) { return {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)}; }

// The firmware loader: nothing is signed. Blocks are written to the image
// file named in the state, as many bytes as their word count says; a block
// shorter than 1200 bytes is the last and is answered 8001.
Outcome loader(json& state, uint16_t port, const Bytes& d) {
    // Copes with four kinds of message by port, and the final branch takes anything else as the
    // start code, so the caller must pass loader messages only. A silent loader still updates the
    // state and the image; it just gives no answer.
    Outcome out;
    json& f = state["firmware"];
    const bool silent = f.value("silent", false);
    if (port == port::LOADER_REQUEST) {
        out.operation = "firmware_request";
        out.decoded = {{"address", d.size() >= 4 ? bytes::loadAddress(d, 0) : ""}, {"length", d.size()}};
        out.answer = !silent;
        out.reply = replyCode(8000);
    } else if (port == port::LOADER_CONNECT) {
        out.operation = "loader_connect";
        const std::string& token = settings::get().loaderToken;
        // Just the first nine of the 16 bytes are compared; the rest may hold anything.
        const bool match = d.size() == 16 && std::memcmp(d.data(), token.data(), 9) == 0;
        out.decoded = {{"token_matches", match}};
        out.answer = match && !silent && !f.value("connect_silent", false);
        if (!match) out.ignored = "wrong token";
        out.reply = replyCode(8000);
    } else if (port == port::LOADER_BLOCK) {
        out.operation = "code_block";
        if (d.size() < 6) {
            out.ignored = "too short";
            return out;
        }
        const int block = bytes::load16(d, 2), words = bytes::load16(d, 4);
        const size_t data = d.size() - 6;
        // The word count can shorten the data but not extend it: 100 words keep 200 bytes of a
        // 1200-byte block, and 700 words keep 1200.
        const size_t keep = std::min<size_t>(data, 2 * static_cast<size_t>(words));
        out.decoded = {{"transfer", bytes::load16(d, 0)}, {"block", block}, {"words", words}, {"data_bytes", data}};
        const std::string image = f.value("image", std::string());
        if (!image.empty()) {
            // Block 0 starts the file afresh and later blocks are appended as they arrive, without
            // regard to their number, so the image is right only if each block comes once and in
            // order.
            std::ofstream file(image, block == 0 ? std::ios::binary | std::ios::trunc : std::ios::binary | std::ios::app);
            file.write(reinterpret_cast<const char*>(d.data() + 6), static_cast<std::streamsize>(keep));
        }
        // This is the last block number plus one, not a count of messages received.
        f["blocks"] = block + 1;
        f["bytes"] = (block == 0 ? 0 : f.value("bytes", 0)) + static_cast<int>(keep);
        if (block == 0) f["complete"] = false;
        // A short block is the last; an empty one ends an image of whole
        // blocks, unless the receiver does not know that (ends_on_empty false).
        int code = data < 1200 && (data > 0 || f.value("ends_on_empty", true)) ? 8001 : 8000;
        // Block numbers are never negative, so the default of -1 matches none. The override comes
        // before the test for 8001, so a last block made to fail with the default code does not
        // complete the image.
        if (block == f.value("fail_at_block", -1)) code = f.value("fail_code", 8003);
        if (code == 8001) f["complete"] = true;
        out.answer = !silent;
        out.reply = replyCode(code);
        out.strayFirst = block == 0 && f.value("stray_reply_first", false);
    } else {
        out.operation = "start_code";
        out.answer = !silent;
        out.reply = replyCode(f.value("no_application", false) ? 8009 : 0);
        // Started after a whole image: the receiver restarts into it (silent
        // meanwhile) and reports the version after (dsp_after, else the
        // version byte + 1), unless it restarts into the old one; with
        // lose_config its settings are back at their defaults.
        if (f.value("complete", false) && !silent && !f.value("no_application", false)) {
            // Cleared so that a repeated start code does not restart the receiver again without a
            // new image.
            f["complete"] = false;
            f["loaded"] = f.value("loaded", 0) + 1;
            out.restartMs = 1000LL * f.value("restart_s", 1);
            if (!f.value("restart_old_version", false)) {
                const int after = f.value("dsp_after", -1);
                // The version is kept to one byte: after 255 comes 0. A negative dsp_after counts
                // as not given.
                state["dsp"] = after >= 0 ? after : (state.value("dsp", 0) + 1) & 0xFF;
            }
            if (f.value("lose_config", false)) {
                // Cannot be null here, because handleRequest has already found this model.
                const SimModel* model = findModel(state["model"]);
                json fresh = defaultState(*model);
                for (const char* kept : {"ip", "mac", "password", "network", "firmware", "broadcast", "faults", "dsp",
                                         "signal", "counters", "versions"})
                    if (state.contains(kept)) fresh[kept] = state[kept];
                // The assignment replaces the object that f refers to, so f must not be used from
                // here on. The firmware and dsp values set above survive because both names are on
                // the kept list.
                state = std::move(fresh);
            }
        }
    }
    // Uses the copy taken at the start, since f may no longer be valid. It replaces an earlier
    // reason such as a wrong token.
    if (silent) out.ignored = "loader silent";
    return out;
}

}  // namespace

// Returns 40 hex digits, or an empty string when hashing fails, so a key can be recognised in the
// journal without being shown.
std::string keyDigestHex(const std::vector<uint8_t>& key) {
    sha1 digest;
    if (digest.SHA1(key.data(), static_cast<int>(key.size())) != 0) return "";
    return bytes::toHex(digest.digest(), 20);
}

// Runs the checks from the general to the specific and returns at the first that fails, so the
// reason names just one cause. The loader comes before the legacy test, which means a legacy model
// can still be given firmware.
Outcome handleRequest(json& state, uint16_t port, const std::vector<uint8_t>& d) {
    Outcome out;
    const SimModel* model = findModel(state["model"]);
    if (model == nullptr) {
        out.ignored = "no model";
        return out;
    }

    // The start code shares its port with the CA table: it is the 2-byte message.
    if (port == port::LOADER_REQUEST || port == port::LOADER_CONNECT || port == port::LOADER_BLOCK ||
        (port == port::LOADER_START && d.size() == 2))
        return loader(state, port, d);

    if (model->line == SimLine::Legacy) {
        out.ignored = "a legacy receiver never answers";
        return out;
    }

    if (port == port::STATUS) {
        static const uint8_t request[6] = {'G', 'G', 'H', 'H', 'I', 'I'};
        // A status request is known by its exact six bytes and needs no signature.
        if (d.size() == 6 && std::memcmp(d.data(), request, 6) == 0) {
            out.operation = "status_request";
            out.answer = true;
            out.reply = encodeStatus(state);
        } else {
            out.ignored = "not a status request";
        }
        return out;
    }

    if (port == port::PASSWORD) {
        out.operation = "password_change";
        // The TovikE's command carries no random bits.
        const size_t length = model->line == SimLine::TovikE ? 36 : 38;
        if (d.size() != length) {
            out.ignored = "wrong length";
            return out;
        }
        // Decrypts a copy, because the reply returns the request as it was received.
        Bytes plain = d;
        const uint8_t* key = settings::get().sharedKey;
        // The first 16 bytes are two blocks under the same key: the MAC is at the start of the
        // first, the new password fills the second.
        decrypt(key, plain.data());
        decrypt(key, plain.data() + 8);
        uint8_t mac[6];
        bytes::parseMac(state["mac"].get<std::string>(), mac);
        std::string password(reinterpret_cast<const char*>(&plain[8]), 8);
        // Shorter passwords end at the first zero byte. With none, find returns npos and the full
        // eight characters are kept.
        password = password.substr(0, password.find('\0'));
        pstruct block;
        // The signature is checked with the new password taken from the message, over the
        // decrypted bytes, so decryption must come first. The stored password plays no part and is
        // replaced only after the check succeeds.
        setCredentials(&block, state["mac"].get<std::string>(), password);
        bool valid = std::memcmp(plain.data(), mac, 6) == 0 && messageauthentication(&block, plain.data(), static_cast<unsigned>(length)) == 1;
        out.signature = valid ? "valid" : "invalid";
        if (!valid) {
            out.ignored = "bad signature";
            return out;
        }
        state["password"] = password;
        out.decoded = {{"password_length", password.size()}};  // the password itself is never journalled
        out.answer = true;
        out.reply = d;
        return out;
    }

    // One row per exchange. A length of 0 leaves the size check to the handler, and available
    // tells whether this model offers the exchange.
    struct Exchange {
        uint16_t port;
        const char* name;  // table exchanges add "_read" or "_write" by operation code
        size_t length;
        bool available;
        void (*handle)(Request&);
    };
    const bool kalvo = model->line == SimLine::Kalvo;
    const bool video = model->line == SimLine::Video;
    const bool tovikE = model->line == SimLine::TovikE;
    // TovikMax has its address rules on the port where Video serves program names, so the port
    // alone does not identify an exchange.
    const uint16_t remapPort = model->line == SimLine::TovikMax ? port::IP_REMAP_TOVIK_MAX : port::IP_REMAP;
    const Exchange exchanges[] = {
        {port::PID, "pid", kalvo ? 64u : 248u, !video && !tovikE, pidTable},
        {port::PID, "pid", 0, tovikE, tovikEPids},  // two lengths, checked by the handler
        {port::VPROGRAMS, "vprogram", 128, video, vprograms},
        {port::STREAM_INFO, "stream_info", 24, video, streamInfo},
        {port::IP_REMAP_TOVIK_MAX, "program_names", 26, video, programNames},
        {port::FACTORY_RESET, "factory_reset", 26, video, factoryResetCommand},
        {port::PAT, "pat", 88, model->xtra, patTable},
        {port::CA, "ca", 56, model->cam, caTable},
        {port::CAM_WATCHDOG, "cam_watchdog", 26, model->cam, camWatchdog},
        {port::FIXED_KEYS, "fixed_keys", 664, model->fixedKeys, fixedKeys},
        {remapPort, "ip_remap", 282, model->ipRemap, ipRemap},
        {port::CIPHER, "cipher", 90, model->cipher, cipher},
        {port::NETWORK, "network_write", 46, !tovikE, network},
        {port::NETWORK, "network_write", 48, tovikE, tovikENetwork},
        {port::RF, "rf_write", kalvo ? 40u : 30u, true, rf},
        {port::RESET, "reset", 26, true, resetCommand},
    };
    // The exchange of this port that the model offers, else the first of the port.
    const Exchange* found = nullptr;
    // A later row wins only if it is offered and the one found so far is not. For a TovikE on the
    // PID port the general row comes first but is unavailable, so the second row replaces it.
    // Keeping an unavailable row allows a more precise refusal than an unknown port.
    for (const Exchange& e : exchanges) {
        if (e.port != port) continue;
        if (found == nullptr || (!found->available && e.available)) found = &e;
    }
    if (found != nullptr) {
        const Exchange& e = *found;
        out.operation = e.name;
        // Gives refused messages a useful name too. Once a handler accepts the operation it sets
        // the final name: a cipher message with code 1 is cipher_write if refused here and
        // cipher_key_write if handled. The excluded handlers have names that need no suffix.
        if (e.handle != network && e.handle != tovikENetwork && e.handle != rf && e.handle != resetCommand &&
            e.handle != factoryResetCommand && e.handle != programNames && d.size() >= 2) {
            uint16_t code = bytes::get16(d.data());
            bool read = code == 1 || (e.handle == cipher && code == 0);
            out.operation += read ? "_read" : code == 2 || (e.handle == cipher && code == 1) ? "_write" : "";
        }
        if (!e.available) {
            out.ignored = "not offered by this model";
            return out;
        }
        if (e.length != 0 && d.size() != e.length) {
            out.ignored = "wrong length";
            return out;
        }
        // Reached only with an offered exchange and a fitting length, so the signature result
        // stays unset for messages refused earlier.
        bool valid = validSignature(state, d);
        out.signature = valid ? "valid" : "invalid";
        if (!valid) {
            out.ignored = "bad signature";
            return out;
        }
        Request q{state, *model, d, out};
        e.handle(q);
        return out;
    }
    out.ignored = "no exchange on this port";
    return out;
}

}  // namespace sim
