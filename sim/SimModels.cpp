#include "sim/SimModels.h"

namespace sim {
namespace {

//                 name         type  line              pids  cam    xtra   stream fixed  remap  cipher dsp
const SimModel kModels[] = {
    {"TovikR21", 0x32, SimLine::Legacy, 0, false, false, false, false, false, false, 0x10},
    {"TovikR3", 0x33, SimLine::Legacy, 0, false, false, false, false, false, false, 0x10},
    {"TovikH", 0x34, SimLine::Legacy, 0, false, false, false, false, false, false, 0x10},
    {"Duvan", 0x43, SimLine::Legacy, 0, false, false, false, false, false, false, 0x10},
    {"DuvanH", 0x44, SimLine::Legacy, 0, false, false, false, false, false, false, 0x10},
    {"TovikE", 0x55, SimLine::TovikE, 16, false, false, false, false, false, false, 0x31},
    {"TovikQX", 0x66, SimLine::TovikMax, 32, true, true, true, false, false, false, 0x48},
    {"TovikQ", 0x67, SimLine::TovikMax, 32, true, false, false, false, false, false, 0x48},
    {"TovikMaxX", 0x68, SimLine::TovikMax, 32, false, true, true, false, false, false, 0x48},
    {"TovikMax", 0x69, SimLine::TovikMax, 32, false, false, false, false, false, false, 0x48},
    {"TovikEMax", 0x69, SimLine::TovikMax, 32, false, false, false, false, false, false, 0x52},
    {"TovikZX", 0x6A, SimLine::TovikMax, 32, false, true, true, true, false, false, 0x48},
    {"TovikZ", 0x6B, SimLine::TovikMax, 32, false, false, false, true, false, false, 0x48},
    {"TovikMaxW", 0x6C, SimLine::TovikMax, 32, false, false, false, false, true, false, 0x48},
    {"Velmar", 0x70, SimLine::Velmar, 32, false, false, false, false, true, false, 0x21},
    {"VelmarX", 0x71, SimLine::Velmar, 32, false, true, true, false, true, false, 0x21},
    {"VelmarQ", 0x72, SimLine::Velmar, 32, true, false, false, false, true, false, 0x21},
    {"VelmarQX", 0x73, SimLine::Velmar, 32, true, true, true, false, true, false, 0x21},
    {"VelmarZ", 0x74, SimLine::Velmar, 32, false, false, false, true, true, false, 0x21},
    {"VelmarZX", 0x75, SimLine::Velmar, 32, false, true, true, true, true, false, 0x21},
    {"VelmarE", 0x77, SimLine::Velmar, 32, false, false, false, false, false, false, 0x21},
    {"VelmarQXY", 0x78, SimLine::Velmar, 32, true, true, false, false, false, true, 0x21},
    {"Kalvo", 0x90, SimLine::Kalvo, 16, false, false, true, false, true, false, 0x10},
    {"VelmarH", 0x80, SimLine::Video, 0, false, false, true, false, false, false, 0x21},
    {"VelmarHQ", 0x82, SimLine::Video, 0, false, false, true, false, false, false, 0x21, true},
};

// The array size is fixed by CONFIG_PORTS: too many entries fail to compile, while too few leave
// zeros at the end.
const uint16_t kPorts[CONFIG_PORTS] = {port::PAT,        port::CA,           port::NETWORK,      port::PID,
                                       port::RF,         port::SPARE1,       port::SPARE2,       port::PASSWORD,
                                       port::STATUS,     port::FIXED_KEYS,   port::IP_REMAP,     port::FACTORY_RESET,
                                       port::IP_REMAP_TOVIK_MAX, port::CAM_WATCHDOG, port::RESET, port::STREAM_INFO,
                                       port::VPROGRAMS,  port::CIPHER};

}  // namespace

// Compares the whole name, case included, so "tovikq" gives nullptr. The type byte could not serve
// as the key, since TovikMax and TovikEMax share 0x69 and differ only in name and the dsp column.
const SimModel* findModel(const std::string& name) {
    for (const SimModel& m : kModels)
        if (name == m.name) return &m;
    return nullptr;
}

const std::vector<SimModel>& models() {
    static const std::vector<SimModel> all(std::begin(kModels), std::end(kModels));
    return all;
}

// Names come out in table order. The separator is empty only while the text is empty, so there is
// no leading or trailing space: "TovikR21 TovikR3 TovikH" and so on.
std::string modelNames() {
    std::string names;
    for (const SimModel& m : kModels) names += std::string(names.empty() ? "" : " ") + m.name;
    return names;
}

// There is no default case, so a compiler that checks enum switches can point out a line added
// later without a length. Such a value would get 0.
int statusLength(SimLine line) {
    switch (line) {
    case SimLine::Velmar: return 424;
    case SimLine::TovikMax: return 426;
    case SimLine::Kalvo: return 130;
    case SimLine::Video: return 136;
    case SimLine::TovikE: return 180;
    case SimLine::Legacy: return 64;
    }
    return 0;
}

// Kalvo and Legacy have their own offsets and the other lines share 34. A new SimLine would get 34
// too, without a warning, so check this when adding one.
int macOffset(SimLine line) { return line == SimLine::Kalvo ? 4 : line == SimLine::Legacy ? 48 : 34; }

// The line is ignored, so all models get the same list. It has no end marker; callers must stop
// after CONFIG_PORTS entries.
const uint16_t* configPorts(SimLine) { return kPorts; }

}  // namespace sim
