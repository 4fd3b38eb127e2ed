#include "receiver/Catalogue.h"

#include "link/Bytes.h"

#include <cstring>

namespace catalogue {
namespace {

constexpr uint32_t bit(ModelClass m) { return 1u << static_cast<int>(m); }

using M = ModelClass;

#define TALON_MODEL_ROW(Name, type, line, device, display, ports, pids, mac, length, base) \
    {M::Name, #Name, display, type, Line::line, device, ports, pids, mac, length},
const ModelInfo kModels[MODEL_COUNT] = {TALON_MODELS(TALON_MODEL_ROW)};
#undef TALON_MODEL_ROW

// Model sets of the capability matrix.
constexpr uint32_t ALL = (1u << MODEL_COUNT) - 1;
constexpr uint32_t LEGACY = bit(M::TovikH) | bit(M::TovikR21) | bit(M::TovikR3) | bit(M::Duvan) | bit(M::DuvanH);
constexpr uint32_t NON_LEGACY = ALL & ~LEGACY;
constexpr uint32_t VIDEO = bit(M::VelmarH) | bit(M::VelmarHQ);
constexpr uint32_t TOVIK_MAX_LINE = bit(M::TovikMax) | bit(M::TovikMaxX) | bit(M::TovikQ) | bit(M::TovikQX) |
                                    bit(M::TovikZ) | bit(M::TovikZX) | bit(M::TovikMaxW) | bit(M::TovikEMax);
constexpr uint32_t VELMAR_LINE = bit(M::Velmar) | bit(M::VelmarX) | bit(M::VelmarQ) | bit(M::VelmarQX) |
                                 bit(M::VelmarQXY) | bit(M::VelmarZ) | bit(M::VelmarZX) | bit(M::VelmarE);
constexpr uint32_t CAM = bit(M::TovikQ) | bit(M::TovikQX) | bit(M::VelmarQ) | bit(M::VelmarQX) | bit(M::VelmarQXY);
constexpr uint32_t XTRA = bit(M::TovikMaxX) | bit(M::TovikQX) | bit(M::TovikZX) | bit(M::VelmarX) |
                          bit(M::VelmarQX) | bit(M::VelmarQXY) | bit(M::VelmarZX);
constexpr uint32_t STREAM = VIDEO | bit(M::TovikMaxX) | bit(M::TovikQX) | bit(M::TovikZX) | bit(M::VelmarX) |
                            bit(M::VelmarQX) | bit(M::VelmarZX) | bit(M::Kalvo);
constexpr uint32_t FIXED_KEYS = bit(M::TovikZ) | bit(M::TovikZX) | bit(M::VelmarZ) | bit(M::VelmarZX);
constexpr uint32_t IP_REMAP = bit(M::TovikMaxW) | bit(M::Velmar) | bit(M::VelmarX) | bit(M::VelmarQ) |
                              bit(M::VelmarQX) | bit(M::VelmarZ) | bit(M::VelmarZX) | bit(M::Kalvo);
constexpr uint32_t DVBS2 = VELMAR_LINE | VIDEO | bit(M::Kalvo);
constexpr uint32_t FPGA = VIDEO | bit(M::TovikZ) | bit(M::TovikZX) | (VELMAR_LINE & ~bit(M::VelmarE)) | bit(M::Kalvo);
constexpr uint32_t MPE_MODELS = bit(M::TovikE) | bit(M::TovikEMax) | bit(M::TovikMaxX) | bit(M::TovikQ) |
                                bit(M::TovikQX) | bit(M::TovikZ) | bit(M::TovikZX) | bit(M::TovikMaxW) |
                                (VELMAR_LINE & ~bit(M::VelmarQXY)) | bit(M::Kalvo);

// The capability matrix. Schema: one row per (model set, parameter, word);
// a model has a parameter exactly when a row's set names it. The words use
// the bits of the attribute word: present 0x0001, readable 0x0002,
// writeable 0x0004, one value kind (text 0x0008, short 0x0010, long 0x0020,
// real 0x0040, flag 0x0080, 64-bit count 0x0100), enumerated 0x0200,
// indexed 0x0400, identifier 0x0800, definition 0x1000, status 0x2000,
// config 0x4000.
struct Row {
    uint32_t models;
    ReceiverParameter p;
    uint16_t word;
};

const Row kMatrix[] = {
    // All models: identification and network settings.
    {ALL, DEVICE_TYPE, 0x1A13}, {ALL, DSP_VERSION, 0x1013}, {ALL, DSP_REVISION, 0x1013},
    {ALL, RECEIVER_MAC, 0x080B}, {ALL, RECEIVER_IP, 0x480F}, {ALL, SUBNET_MASK, 0x400F},
    {ALL, DEFAULT_GATEWAY_IP, 0x400F}, {ALL, BROADCAST_STATUS_PORT, 0x4017},
    {ALL & ~VIDEO, SIZE_PID_LIST, 0x1013},
    {LEGACY | bit(M::TovikE) | bit(M::TovikMaxW), RF_FIRMWARE_VERSION, 0x1013},
    // The 20 non-legacy models: status, unicast status, RF and LNB settings.
    {NON_LEGACY, STATUS_TIMESTAMP, 0x200B}, {NON_LEGACY, DATA_SYNC_LOSS, 0x2013},
    {NON_LEGACY, UNCORRECTABLES, 0x2013}, {NON_LEGACY, DVB_ACCEPTED, 0x2013},
    {NON_LEGACY, VITERBI_RATE, 0x220B}, {NON_LEGACY, SIGNAL_LOCK, 0x2283}, {NON_LEGACY, DATA_LOCK, 0x2283},
    {NON_LEGACY, LNB_FAULT, 0x2283}, {NON_LEGACY, VBER, 0x2043}, {NON_LEGACY, CARRIER_TO_NOISE, 0x2043},
    {NON_LEGACY, TOTAL_DVB_PACKETS_ACCEPTED, 0x2103}, {NON_LEGACY, TOTAL_UNCORRECTABLE_TS_PACKETS, 0x2103},
    {NON_LEGACY, TOTAL_ETHERNET_PACKETS_OUT, 0x2103}, {NON_LEGACY, ETHERNET_TRANSMIT, 0x2023},
    {NON_LEGACY, ETHERNET_RECEIVE, 0x2023}, {NON_LEGACY, ETHERNET_PACKET_DROPPED, 0x2023},
    {NON_LEGACY, ETHERNET_RECEIVE_ERROR, 0x2023}, {NON_LEGACY, UNICAST_STATUS_IP, 0x400F},
    {NON_LEGACY, UNICAST_STATUS_PORT, 0x4017}, {NON_LEGACY, IGMP_ENABLE, 0x4287}, {NON_LEGACY, LNB_POWER, 0x4287},
    {NON_LEGACY, BAND, 0x4287}, {NON_LEGACY, POLARITY, 0x4287}, {NON_LEGACY, HI_VOLTAGE_SWITCH, 0x4287},
    {NON_LEGACY, LONG_LINE_COMPENSATION_SWITCH, 0x4287}, {NON_LEGACY, LBAND_FREQUENCY, 0x4047},
    {NON_LEGACY, LO_FREQUENCY, 0x4047}, {NON_LEGACY & ~bit(M::Kalvo), SYMBOL_RATE, 0x6047},
    {bit(M::Kalvo), SYMBOL_RATE, 0x4047}, {NON_LEGACY, PASSWORD, 0x000D},
    {NON_LEGACY & ~bit(M::TovikE), DVB_SCRAMBLED, 0x2023}, {NON_LEGACY & ~bit(M::TovikE), DVB_CLEAR, 0x2023},
    {NON_LEGACY & ~bit(M::TovikE), POLARITY_SWITCHING_VOLTAGE, 0x4287},
    {NON_LEGACY & ~bit(M::TovikE), BAND_SWITCHING_TONE_FREQUENCY, 0x4287},
    {NON_LEGACY & ~bit(M::Kalvo), SIGNAL_STRENGTH_AS_PERCENTAGE, 0x2013},
    // PID table.
    {NON_LEGACY & ~VIDEO, PID_COUNT, 0x2013}, {NON_LEGACY & ~VIDEO, PID, 0x4417},
    // TovikE alone.
    {bit(M::TovikE), FRONT_END_LOCK_LOSS, 0x2013}, {bit(M::TovikE), ETHERNET_TRANSMIT_ERROR, 0x2023},
    {bit(M::TovikE), TOTAL_DVB_PACKETS_RX_IN_ERROR, 0x2103},
    // Demodulator internals.
    {bit(M::TovikE) | TOVIK_MAX_LINE, DEMODULATOR_GAIN, 0x2013}, {bit(M::TovikE) | TOVIK_MAX_LINE, AGCA, 0x2013},
    {bit(M::TovikE) | TOVIK_MAX_LINE, AGCN, 0x2013}, {TOVIK_MAX_LINE, GNYQA, 0x2013},
    {TOVIK_MAX_LINE, GFARA, 0x2013}, {TOVIK_MAX_LINE, NEST, 0x2013}, {TOVIK_MAX_LINE, CLOCK_OFFSET, 0x2013},
    {TOVIK_MAX_LINE, FREQUENCY_ERROR, 0x2013}, {TOVIK_MAX_LINE, ADC_MID, 0x2013},
    {TOVIK_MAX_LINE, ADC_CLIP, 0x2013}, {TOVIK_MAX_LINE, DIGITAL_GAIN, 0x2013}, {TOVIK_MAX_LINE, AA_CLAMP, 0x2013},
    // DVB-S2 front end.
    {DVBS2, CARRIER_FREQUENCY, 0x200B}, {DVBS2, DVB_SIGNAL_TYPE, 0x2283},
    {DVBS2, SPECTRAL_INVERSION_FLAG, 0x2283}, {DVBS2, PILOT_SYMBOL_FLAG, 0x2283}, {DVBS2, FRAME_LENGTH, 0x2283},
    {DVBS2, MODCOD, 0x220B}, {DVBS2, SIGNAL_STRENGTH_AS_DBM, 0x2013}, {DVBS2, FREQUENCY_OFFSET, 0x2013},
    {DVBS2, PER, 0x2043}, {DVBS2, DVB_SIGNAL_TYPE_CONTROL, 0x4217},
    // Kalvo alone.
    {bit(M::Kalvo), AUTO_SYMBOL_RATE, 0x4087}, {bit(M::Kalvo), AUTO_DVBS_TYPE, 0x1083},
    {bit(M::Kalvo), LOCKED_SYMBOL_RATE, 0x2043}, {bit(M::Kalvo), GOLD_CODE, 0x4027},
    {bit(M::Kalvo), ISI_ENABLE, 0x4287}, {bit(M::Kalvo), INPUT_STREAM_IDENTIFIER, 0x4017},
    {bit(M::Kalvo), INPUT_STREAM_IDENTIFIER_MASK, 0x4017}, {bit(M::Kalvo), TARGET_MODCOD, 0x4217},
    // FPGA versions and feature flags.
    {FPGA, FPGA_VERSION, 0x1013}, {FPGA, FPGA_REVISION, 0x1013}, {MPE_MODELS, MPE, 0x1083},
    {NON_LEGACY & ~bit(M::TovikE) & ~bit(M::VelmarQXY), CODE_DOWNLOAD, 0x1083},
    {bit(M::VelmarE) | bit(M::Kalvo), NETWORK_CODE_DOWNLOAD, 0x1083},
    // CAM and CA programs.
    {CAM, CAM_VERSION, 0x1013}, {CAM, CAM_REVISION, 0x1013}, {CAM, SIZE_CA_PROGRAM_LIST, 0x1013},
    {CAM, CA_PROGRAM_STATUS, 0x0613}, {CAM, CA_PROGRAM_NUMBER, 0x4417}, {CAM, CAM_WATCHDOG_INTERVAL, 0x4017},
    {CAM | bit(M::VelmarHQ), CAM_STATUS, 0x2213},
    // PID destinations and mini PAT.
    {XTRA, SIZE_DESTINATION_LIST, 0x1013}, {XTRA, SIZE_MINI_PAT_LIST, 0x1013}, {XTRA, RAW_FORWARD_FLAG, 0x4617},
    {XTRA, DESTINATION_MASK, 0x4417}, {XTRA, PID_DESTINATION_IP, 0x4417}, {XTRA, PID_DESTINATION_PORT, 0x4417},
    {XTRA, PROGRAM_NUMBER, 0x4417}, {XTRA, PMT_PID, 0x4417}, {VIDEO, PMT_PID, 0x0413},
    // Whole-stream forwarding.
    {STREAM, FORWARD_ALL_FLAG, 0x4287}, {STREAM, FORWARD_NULLS_FLAG, 0x4287},
    {STREAM, STREAM_DESTINATION_IP, 0x4017}, {STREAM, STREAM_DESTINATION_PORT, 0x4017},
    // Fixed keys.
    {FIXED_KEYS, SIZE_FIXED_KEY_LIST, 0x1013}, {FIXED_KEYS, FIXED_KEY_PID, 0x4417},
    {FIXED_KEYS, FIXED_KEY, 0x040D}, {FIXED_KEYS, FIXED_KEY_SIGN, 0x4687},
    // IP remapping.
    {IP_REMAP, SIZE_IP_REMAP_LIST, 0x1013}, {IP_REMAP, IP_REMAP_ENABLE, 0x4287}, {IP_REMAP, ORIGINAL_IP, 0x440F},
    {IP_REMAP, NEW_IP, 0x440F}, {IP_REMAP, IP_REMAP_MASK, 0x440F}, {IP_REMAP, IP_REMAP_TTL, 0x4417},
    {IP_REMAP, IP_REMAP_ACTION, 0x460F},
    // Stream cipher.
    {bit(M::VelmarQXY), CIPHER_SABER_ITERATIONS, 0x4017}, {bit(M::VelmarQXY), CIPHER_SABER_KEY_FILE, 0x400D},
    // Video programs.
    {VIDEO, SIZE_VPROGRAM_LIST, 0x1013}, {VIDEO, SIZE_PROGRAM_GUIDE, 0x1013}, {VIDEO, SIZE_AUDIO_PID_LIST, 0x1013},
    {VIDEO, FACTORY_RESET, 0x1083}, {VIDEO, PROGRAM_GUIDE_PROGRAM_NUMBER, 0x0413}, {VIDEO, PMT_VERSION, 0x0413},
    {VIDEO, DATA_PID, 0x0413}, {VIDEO, VIDEO_PID, 0x0413}, {VIDEO, PCR_PID, 0x0413}, {VIDEO, AUDIO_PID, 0x0413},
    {VIDEO, AUDIO_TYPE, 0x0413}, {VIDEO, PROGRAM_GUIDE_PROGRAM_NAME, 0x040B},
    {VIDEO, AUDIO_PID_LANGUAGE, 0x0423}, {VIDEO, PROGRAM_STREAM_TYPE, 0x0613}, {VIDEO, CA_SYSTEM_ID, 0x0613},
    {VIDEO, CA_PROGRAM_SCRAMBLED_FLAG, 0x0683}, {VIDEO, VPROGRAM_NUMBER, 0x4417},
    {VIDEO, VPROGRAM_DESTINATION_IP, 0x4417}, {VIDEO, VPROGRAM_DESTINATION_PORT, 0x4417},
    {VIDEO, PROGRAM_NAME, 0x440B},
};

// The configuration ports shared by every model that has them.
const uint16_t kConfigPorts[CONFIG_PORT_COUNT] = {6482, 6488,  6517,  6519,  6531,  6532,  8197,  8208,  8209,
                                                  8226, 39316, 39317, 39318, 39319, 39321, 39314, 39315, 39065};

// Per model, the words of all parameters, built once from the matrix.
struct Words {
    uint16_t w[MODEL_COUNT][MAX_RECEIVER_PARAM];
    Words() {
        std::memset(w, 0, sizeof w);
        for (const Row& row : kMatrix)
            for (int m = 0; m < MODEL_COUNT; ++m)
                if (row.models & (1u << m)) w[m][row.p] = row.word;
    }
};

const Words& words() {
    static const Words table;
    return table;
}

}  // namespace

const ModelInfo& info(ModelClass model) { return kModels[static_cast<int>(model)]; }

const ModelInfo* byIndex(int index) {
    if (index < 0 || index >= MODEL_COUNT) return nullptr;
    return &kModels[index];
}

const ModelInfo* byName(const std::string& name) {
    for (const ModelInfo& m : kModels)
        if (name == m.name) return &m;
    return nullptr;
}

const ModelInfo* forPacket(const uint8_t* packet, size_t length) {
    if (packet == nullptr) return nullptr;
    bytes::Reader r(packet, length);
    if (!r.has(32, 2)) return nullptr;
    const uint8_t type = r.u8(32);
    if (type == 0x69) return &info((r.u8(33) >> 4) == 5 ? M::TovikEMax : M::TovikMax);
    for (const ModelInfo& m : kModels)
        if (m.typeByte == type) return &m;
    return nullptr;
}

int layoutLength(const ModelInfo& model) {
    return model.statusLength != 0 ? model.statusLength : model.macOffset + 6;
}

const ModelInfo* forCompletePacket(const uint8_t* packet, size_t length) {
    const ModelInfo* model = forPacket(packet, length);
    return model != nullptr && length >= static_cast<size_t>(layoutLength(*model)) ? model : nullptr;
}

uint16_t attributeWord(ModelClass model, ReceiverParameter p) {
    if (p < 0 || p >= MAX_RECEIVER_PARAM) return 0;
    return words().w[static_cast<int>(model)][p];
}

int configPort(Line line, int index) {
    if (line == Line::Legacy || index < 0 || index >= CONFIG_PORT_COUNT) return 0;
    if (line == Line::TovikMax && index == IP_REMAP_PORT) return kConfigPorts[PROGRAM_NAMES_PORT];
    return kConfigPorts[index];
}

std::string validate() {
    std::string problems;
    const uint16_t kinds = attr::KIND_TEXT | attr::KIND_SHORT | attr::KIND_LONG | attr::KIND_REAL | attr::KIND_FLAG |
                           attr::KIND_UI64;
    uint16_t seen[MODEL_COUNT][MAX_RECEIVER_PARAM] = {};
    for (const Row& row : kMatrix) {
        std::string name = parameterName(row.p);
        uint16_t kind = row.word & kinds;
        if (!(row.word & attr::PRESENT)) problems += name + ": not marked present\n";
        if (!(row.word & (attr::READABLE | attr::WRITEABLE))) problems += name + ": neither readable nor writeable\n";
        if (kind == 0 || (kind & (kind - 1)) != 0) problems += name + ": not exactly one value kind\n";
        if (row.word & attr::NEVER_SET) problems += name + ": uses the reserved bit\n";
        if (row.models == 0 || (row.models & ~ALL) != 0) problems += name + ": bad model set\n";
        for (int m = 0; m < MODEL_COUNT; ++m) {
            if (!(row.models & (1u << m))) continue;
            if (seen[m][row.p] != 0 && seen[m][row.p] != row.word)
                problems += name + ": two words for " + kModels[m].name + "\n";
            seen[m][row.p] = row.word;
        }
    }
    for (int i = 0; i < MODEL_COUNT; ++i)
        if (static_cast<int>(kModels[i].model) != i) problems += std::string(kModels[i].name) + ": out of order\n";
    return problems;
}

}  // namespace catalogue
