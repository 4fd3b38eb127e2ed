// The model catalogue: the 25 receiver models, their type bytes, device
// types, port tables and capability matrices, as data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "receiver/ReceiverParameter.h"

class Receiver;

enum class ModelClass {
    TovikR21, TovikR3, TovikH, Duvan, DuvanH, TovikE,
    TovikQX, TovikQ, TovikMaxX, TovikMax, TovikEMax, TovikZX, TovikZ, TovikMaxW,
    Velmar, VelmarX, VelmarQ, VelmarQX, VelmarZ, VelmarZX, VelmarE, VelmarQXY,
    VelmarH, VelmarHQ, Kalvo,
};
constexpr int MODEL_COUNT = 25;

// Families that share a status layout and an exchange scheme.
enum class Line { Legacy, TovikE, TovikMax, Velmar, Video, Kalvo };

struct ModelInfo {
    ModelClass model;
    const char* name;       // class name
    uint8_t typeByte;       // byte 32 of its status packets
    Line line;
    int deviceType;         // DEVICE_TYPE value
    int configPorts;        // numConfigPorts()
    int pidListSize;        // SIZE_PID_LIST, 0 for none
    int macOffset;          // offset of the MAC in its status packets
    int statusLength;       // length of a polled status packet, 0 for none
};

namespace catalogue {

const ModelInfo& info(ModelClass model);
const ModelInfo* byName(const std::string& name);
const ModelInfo* byIndex(int index);  // 0 to MODEL_COUNT - 1

// The model a status packet announces (type byte 32, and for 0x69 the DSP
// version nibble of byte 33), or nullptr for an unknown type byte or a
// packet too short to carry one.
const ModelInfo* forPacket(const uint8_t* packet, size_t length);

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

// Builds the object of a catalogued model from its status packet. Defined
// with the model classes.
Receiver* makeModel(ModelClass model, const unsigned char* packet);

}  // namespace catalogue
