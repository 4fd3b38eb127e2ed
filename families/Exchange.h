// Table exchanges described once: the port, the operation and sizes of a
// read and a write, and where each field sits. One walker decodes a reply
// into current values and encodes a write from the pending values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "families/Tables.h"
#include "link/Bytes.h"
#include "receiver/Catalogue.h"
#include "receiver/Receiver.h"

// How a field's value sits in the bytes.
enum class FieldCodec {
    Word,        // 16 bits, big-endian, under the field's mask
    Address,     // four bytes of a dotted address (numbers missing from the text: 0)
    Destination, // four bytes of a dotted address, all 0 unless the text is four numbers 0 to 255
    Key,         // eight bytes, as sixteen hexadecimal digits
    Enumerated,  // a word, written from the value's display text
    Tenths,      // a word of tenths of the value (MHz in units of 100 kHz), rounded; 0 when out of range
};

struct FieldRow {
    ReceiverParameter p;
    size_t offset;
    size_t stride = 0;  // bytes between rows; 0: a plain parameter
    int rows = 0;       // rows of a column; 0: as many as the exchange's table has
    FieldCodec codec = FieldCodec::Word;
    uint16_t mask = 0xFFFF;
    bool inverted = false;  // a one-bit flag carried inverted
    bool readOnly = false;  // in the reply only
};

struct Exchange {
    ConfigPort port;
    uint16_t readOperation;  // operation code of the read request
    int readPayload;         // payload of the signed read request
    int replySize;
    int writeSize;           // payload of a write, operation 2 (0: never written)
    std::vector<FieldRow> fields;
    // A PID row holding this value is free: its word is the value alone,
    // without the flags that share it (-1: no such rule).
    long freePid = -1;
    // The operation word a write starts with (-1: none, the fields start at 0).
    int writeOperation = 2;
    // Parameters a write carries that are no field row (the code of the
    // exchange places them), for the modified marks.
    std::vector<ReceiverParameter> alsoWritten = {};
};

namespace exchange {

// Every standard exchange, one row each: its name and the rows of the table
// it carries for the models using it (0 for a plain one). The rows declare
// the exchanges (defined in Exchange.cpp) and make the registry the
// validator walks.
//   pidTable ... cipher: the platforms' exchanges (the PID table as long as the model's);
//   tovikEPidTable, videoPrograms: the TovikE's PID table and the video models' program table;
//   network ... kalvoRf: the network and RF commands (written only). The RF
//   commands of the lines share tuning and LNB bits; the Velmar line adds the
//   DVB-S2 bit, the Tovik Max line a fixed byte, the Kalvo its mode byte, gold
//   code and ISI filter.
#define TALON_EXCHANGES(X)                                                                              \
    X(pidTable, 32) X(mirotPidTable, 16) X(patTable, 16) X(caTable, 16) X(camWatchdog, 1)               \
    X(fixedKeys, 64) X(ipRemapRules, 16) X(cipher, 1) X(tovikEPidTable, 16) X(videoPrograms, 12)        \
    X(network, 0) X(tovikENetwork, 0) X(velmarRf, 0) X(tovikMaxRf, 0) X(kalvoRf, 0)

#define TALON_DECLARE_EXCHANGE(name, rows) const Exchange& name();
TALON_EXCHANGES(TALON_DECLARE_EXCHANGE)
#undef TALON_DECLARE_EXCHANGE

struct Registered {
    const char* name;
    const Exchange& (*exchange)();
    int tableRows;
};
// The rows of TALON_EXCHANGES.
const std::vector<Registered>& registry();

// Four numbers of 0 to 255 separated by single characters into `at`; any
// other text leaves the four bytes 0.
void storeDestination(std::vector<uint8_t>& b, size_t at, const std::string& text);

// The parameters a write of `e` sends, for the modified marks.
std::vector<ReceiverParameter> written(const Exchange& e);

// Decodes the fields of a reply: table rows into `tables` (as read),
// plain parameters as current values of `r`. `tableRows` is the size of a
// table whose rows are not given.
void decode(const Exchange& e, const bytes::Reader& reply, Receiver& r, TableSet& tables, int tableRows);

// A write of `e` from the pending values of `r`: its operation word, then the fields.
std::vector<uint8_t> encode(const Exchange& e, Receiver& r, int tableRows);

}  // namespace exchange
