// The model catalogue: the 25 receiver models, their type bytes, device
// types, port tables and capability matrices, as data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "receiver/ReceiverParameter.h"

// The model list: one row per model, the only place a model is named on the
// program side (its capabilities are rows of the matrix in Catalogue.cpp).
// Columns: class name, type byte (byte 32 of its status packets), line,
// DEVICE_TYPE value and its display text, number of configuration ports, PID
// list size (0 for none), MAC offset in its status packets, length of a
// polled status packet (0 for none), the class it is built on (a line
// base, LegacyReceiver, or OwnClass for a class with its own header), and
// the model whose capabilities it shares ("" for its own rows in the matrix;
// a variant names the model it varies, and has every row that model has).
#define TALON_MODELS(X)                                                                \
    X(TovikR21, 0x32, Legacy, 3, "Tovik r2.1", 0, 32, 48, 0, LegacyReceiver, "")             \
    X(TovikR3, 0x33, Legacy, 4, "Tovik r3", 0, 16, 48, 0, LegacyReceiver, "")                \
    X(TovikH, 0x34, Legacy, 6, "TovikH", 0, 32, 48, 0, LegacyReceiver, "")                   \
    X(Duvan, 0x43, Legacy, 5, "Duvan", 0, 16, 48, 0, LegacyReceiver, "")                     \
    X(DuvanH, 0x44, Legacy, 8, "DuvanH", 0, 32, 48, 0, LegacyReceiver, "")                   \
    X(TovikE, 0x55, TovikE, 9, "TovikE", 18, 16, 34, 180, OwnClass, "")                      \
    X(TovikQX, 0x66, TovikMax, 13, "TovikQ Xtra", 18, 32, 34, 426, TovikMaxBase, "")         \
    X(TovikQ, 0x67, TovikMax, 7, "TovikQ", 18, 32, 34, 426, TovikMaxBase, "")                \
    X(TovikMaxX, 0x68, TovikMax, 15, "Tovik Max Xtra", 18, 32, 34, 426, TovikMaxBase, "")    \
    X(TovikMax, 0x69, TovikMax, 12, "Tovik Max", 18, 32, 34, 426, TovikMaxBase, "")          \
    X(TovikEMax, 0x69, TovikMax, 10, "TovikE Max", 18, 32, 34, 426, TovikMaxBase, "")        \
    X(TovikZX, 0x6A, TovikMax, 14, "TovikZ Xtra", 18, 32, 34, 426, TovikMaxBase, "")         \
    X(TovikZ, 0x6B, TovikMax, 11, "TovikZ", 18, 32, 34, 426, TovikMaxBase, "")               \
    X(TovikMaxW, 0x6C, TovikMax, 16, "Tovik Max Wide", 18, 32, 34, 426, TovikMaxBase, "")    \
    X(Velmar, 0x70, Velmar, 17, "Velmar", 18, 32, 34, 424, VelmarBase, "")                   \
    X(VelmarX, 0x71, Velmar, 18, "Velmar Xtra", 18, 32, 34, 424, VelmarBase, "")             \
    X(VelmarQ, 0x72, Velmar, 19, "VelmarQ", 18, 32, 34, 424, VelmarBase, "")                 \
    X(VelmarQX, 0x73, Velmar, 20, "VelmarQ Xtra", 18, 32, 34, 424, VelmarBase, "")           \
    X(VelmarZ, 0x74, Velmar, 22, "VelmarZ", 18, 32, 34, 424, VelmarBase, "")                 \
    X(VelmarZX, 0x75, Velmar, 23, "VelmarZ Xtra", 18, 32, 34, 424, VelmarBase, "")           \
    X(VelmarE, 0x77, Velmar, 26, "VelmarE", 18, 32, 34, 424, VelmarBase, "")                 \
    X(VelmarQXY, 0x78, Velmar, 21, "VelmarQ-Y", 18, 32, 34, 424, VelmarBase, "")             \
    X(VelmarH, 0x80, Video, 24, "VelmarH", 18, 0, 34, 136, OwnClass, "")                     \
    X(VelmarHQ, 0x82, Video, 25, "VelmarHQ", 18, 0, 34, 136, OwnClass, "")                   \
    X(Kalvo, 0x90, Kalvo, 27, "Kalvo", 18, 16, 4, 130, KalvoBase, "")

#define TALON_MODEL_ENUM(Name, ...) Name,
enum class ModelClass { TALON_MODELS(TALON_MODEL_ENUM) };
#undef TALON_MODEL_ENUM
#define TALON_MODEL_ONE(...) +1
constexpr int MODEL_COUNT = 0 TALON_MODELS(TALON_MODEL_ONE);
#undef TALON_MODEL_ONE

// Families that share a status layout and an exchange scheme.
enum class Line { Legacy, TovikE, TovikMax, Velmar, Video, Kalvo };

struct ModelInfo {
    ModelClass model;
    const char* name;       // class name
    const char* displayName;  // display text of its DEVICE_TYPE
    uint8_t typeByte;       // byte 32 of its status packets
    Line line;
    int deviceType;         // DEVICE_TYPE value
    int configPorts;        // numConfigPorts()
    int pidListSize;        // SIZE_PID_LIST, 0 for none
    int macOffset;          // offset of the MAC in its status packets
    int statusLength;       // length of a polled status packet, 0 for none
    const char* like;       // the model whose capability rows it shares, or ""
};

// The configuration ports by what goes through them: indexes of the port
// table (configPort). The Tovik Max line takes its IP remap rules on the port
// the video models read program names from.
enum ConfigPort : int {
    PAT_PORT = 0,
    CA_PORT = 1,
    NETWORK_PORT = 2,
    PID_PORT = 3,
    RF_PORT = 4,
    PASSWORD_PORT = 7,
    STATUS_PORT = 8,
    FIXED_KEYS_PORT = 9,
    IP_REMAP_PORT = 10,
    FACTORY_RESET_PORT = 11,
    PROGRAM_NAMES_PORT = 12,
    CAM_WATCHDOG_PORT = 13,
    RESET_PORT = 14,
    STREAM_INFO_PORT = 15,
    VPROGRAMS_PORT = 16,
    CIPHER_PORT = 17,
};

namespace catalogue {

const ModelInfo& info(ModelClass model);
const ModelInfo* byName(const std::string& name);
const ModelInfo* byIndex(int index);  // 0 to MODEL_COUNT - 1

// The model a status packet announces (type byte 32, and for 0x69 the DSP
// version nibble of byte 33), or nullptr for an unknown type byte or a
// packet too short to carry one.
const ModelInfo* forPacket(const uint8_t* packet, size_t length);

// How many bytes a status packet of `model` carries: its polled length, or
// for a model that is never polled, the end of the last field read from it.
int layoutLength(const ModelInfo& model);

// forPacket, for a packet at least as long as its model's layout; a shorter
// one (cut on the way, or forged) is no status packet: nullptr.
const ModelInfo* forCompletePacket(const uint8_t* packet, size_t length);

// The attribute word of `p` on `model` (0 when absent).
uint16_t attributeWord(ModelClass model, ReceiverParameter p);

// Configuration port `index` (0 to 17) of a model's line; 0 outside the
// table or for a line without configuration ports.
int configPort(Line line, int index);
constexpr int CONFIG_PORT_COUNT = 18;


// Checks every row of the capability matrix: exactly one value-kind bit,
// present, readable or writeable, and no parameter given two different
// words for one model. Returns an empty text when all rows are sound.
std::string validate();

}  // namespace catalogue
