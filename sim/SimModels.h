// The receiver models the simulator can play, with the features that decide
// which exchanges each one answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class SimLine { Velmar, TovikMax, Kalvo, Video, TovikE, Legacy };

struct SimModel {
    const char* name;
    uint8_t typeByte;
    SimLine line;
    int pidRows;
    bool cam;        // CA programs, CAM watchdog
    bool xtra;       // PID destinations, raw forwarding flags, mini PAT
    bool stream;     // whole-stream forwarding
    bool fixedKeys;
    bool ipRemap;
    bool cipher;     // CipherSaber
    uint8_t dsp;     // default DSP version/revision byte
    bool camStatus = false;  // reports a CAM state without CA programs (VelmarHQ)
};

const SimModel* findModel(const std::string& name);
// Every model, in the table's order.
const std::vector<SimModel>& models();

// Every model's name, separated by blanks (for the help text).
std::string modelNames();

// Length of a status packet of the line, and where its MAC stands.
int statusLength(SimLine line);
int macOffset(SimLine line);

// UDP ports of the receivers' exchanges.
namespace port {
constexpr uint16_t PAT = 6482, CA = 6488, NETWORK = 6517, PID = 6519, RF = 6531, SPARE1 = 6532, SPARE2 = 8197,
                   PASSWORD = 8208, STATUS = 8209, FIXED_KEYS = 8226, IP_REMAP = 39316, FACTORY_RESET = 39317,
                   IP_REMAP_TOVIK_MAX = 39318, CAM_WATCHDOG = 39319, RESET = 39321, STREAM_INFO = 39314,
                   VPROGRAMS = 39315, CIPHER = 39065;
// The firmware loader's ports.
constexpr uint16_t LOADER_REQUEST = 6493, LOADER_CONNECT = 6490, LOADER_BLOCK = 6486, LOADER_START = 6488;
}
// The 18 configuration ports a receiver of the line listens on.
const uint16_t* configPorts(SimLine line);
constexpr int CONFIG_PORTS = 18;

}  // namespace sim
