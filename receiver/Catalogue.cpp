/*
 * Describes the receiver models, decides which parameters each one has, and recognises the model
 * behind a status packet. The model rows and the capability matrix are constant tables; on first
 * use the matrix is expanded into a flat table of words by model and parameter, which
 * attributeWord() then simply indexes. The order of the model rows must match ModelClass, because
 * lookups use the enum value as the index. validate() checks this and the matrix's own rules.
 * Other files must not ask for attribute words from their static initialisers, since the sets here
 * may not be built by then.
 */
#include "receiver/Catalogue.h"

#include "link/Bytes.h"

#include <bitset>
#include <cstring>

namespace catalogue {
namespace {

// A set of models: one bit per catalogue row, however many rows there are.
using ModelSet = std::bitset<MODEL_COUNT>;
// The bit's position is the enum's value, the same index as the model's row. bitset::set throws
// when the value is not below MODEL_COUNT.
ModelSet bit(ModelClass m) { return ModelSet().set(static_cast<size_t>(m)); }

using M = ModelClass;

// Turns a TALON_MODELS row into an initialiser whose order must follow the fields of ModelInfo.
// The identifier is used twice, as the enum value and, through #Name, as the text byName()
// compares. The `base` column is not used here.
#define TALON_MODEL_ROW(Name, type, line, device, display, ports, pids, mac, length, base, like) \
    {M::Name, #Name, display, type, Line::line, device, ports, pids, mac, length, like},
// The array size is fixed by MODEL_COUNT: too many rows do not compile, but missing ones would be
// filled with zeros.
const ModelInfo kModels[MODEL_COUNT] = {TALON_MODELS(TALON_MODEL_ROW)};
#undef TALON_MODEL_ROW

// Model sets of the capability matrix.
const ModelSet ALL = ModelSet().set();
const ModelSet LEGACY = bit(M::TovikH) | bit(M::TovikR21) | bit(M::TovikR3) | bit(M::Duvan) | bit(M::DuvanH);
// Defined as the complement, so a new model belongs here, and gets the status and RF rows, unless
// it is added to LEGACY.
const ModelSet NON_LEGACY = ALL & ~LEGACY;
const ModelSet VIDEO = bit(M::VelmarH) | bit(M::VelmarHQ);
// The two line sets that follow are building blocks for other sets, so adding a model to one of
// them also changes the sets derived from it and their matrix rows.
const ModelSet TOVIK_MAX_LINE = bit(M::TovikMax) | bit(M::TovikMaxX) | bit(M::TovikQ) | bit(M::TovikQX) |
                                    bit(M::TovikZ) | bit(M::TovikZX) | bit(M::TovikMaxW) | bit(M::TovikEMax);
const ModelSet VELMAR_LINE = bit(M::Velmar) | bit(M::VelmarX) | bit(M::VelmarQ) | bit(M::VelmarQX) |
                                 bit(M::VelmarQXY) | bit(M::VelmarZ) | bit(M::VelmarZX) | bit(M::VelmarE);
// Cuts across both lines, so it is listed model by model and has to be extended by hand.
const ModelSet CAM = bit(M::TovikQ) | bit(M::TovikQX) | bit(M::VelmarQ) | bit(M::VelmarQX) | bit(M::VelmarQXY);
const ModelSet XTRA = bit(M::TovikMaxX) | bit(M::TovikQX) | bit(M::TovikZX) | bit(M::VelmarX) |
                          bit(M::VelmarQX) | bit(M::VelmarQXY) | bit(M::VelmarZX);
// Close to XTRA but not the same: VelmarQXY is missing here, while the video models and Kalvo are
// added.
const ModelSet STREAM = VIDEO | bit(M::TovikMaxX) | bit(M::TovikQX) | bit(M::TovikZX) | bit(M::VelmarX) |
                            bit(M::VelmarQX) | bit(M::VelmarZX) | bit(M::Kalvo);
const ModelSet FIXED_KEYS = bit(M::TovikZ) | bit(M::TovikZX) | bit(M::VelmarZ) | bit(M::VelmarZX);
const ModelSet IP_REMAP = bit(M::TovikMaxW) | bit(M::Velmar) | bit(M::VelmarX) | bit(M::VelmarQ) |
                              bit(M::VelmarQX) | bit(M::VelmarZ) | bit(M::VelmarZX) | bit(M::Kalvo);
// Built from sets defined above. Constants in one file are initialised from top to bottom, so a
// set must stand after those it uses, or it would be computed from empty ones.
const ModelSet DVBS2 = VELMAR_LINE | VIDEO | bit(M::Kalvo);
// VelmarE is the one model of its line left out here; in the next set it is VelmarQXY.
const ModelSet FPGA = VIDEO | bit(M::TovikZ) | bit(M::TovikZX) | (VELMAR_LINE & ~bit(M::VelmarE)) | bit(M::Kalvo);
const ModelSet MPE_MODELS = bit(M::TovikE) | bit(M::TovikEMax) | bit(M::TovikMaxX) | bit(M::TovikQ) |
                                bit(M::TovikQX) | bit(M::TovikZ) | bit(M::TovikZX) | bit(M::TovikMaxW) |
                                (VELMAR_LINE & ~bit(M::VelmarQXY)) | bit(M::Kalvo);

// The capability matrix. Schema: one row per (model set, parameter, word);
// a model has a parameter exactly when a row's set names it. A word is its
// bits by name: access (RO read-only, RW read and write, WO write-only),
// one value kind (TEXT, SHORT, LONG, REAL, FLAG, UI64 a 64-bit count) and
// the marks ENUM (enumerated), IDX (indexed), ID (identifier), DEF
// (definition), STATUS and CONFIG.
constexpr uint16_t RO = attr::PRESENT | attr::READABLE;
// PRESENT is part of RO, RW and WO alike, so the word of a row is never 0. That leaves 0 free to
// mean "this model lacks the parameter" in the expanded table.
constexpr uint16_t RW = RO | attr::WRITEABLE;
constexpr uint16_t WO = attr::PRESENT | attr::WRITEABLE;
constexpr uint16_t TEXT = attr::KIND_TEXT, SHORT = attr::KIND_SHORT, LONG = attr::KIND_LONG, REAL = attr::KIND_REAL,
                   FLAG = attr::KIND_FLAG, UI64 = attr::KIND_UI64;
constexpr uint16_t ENUM = attr::ENUMERATED, IDX = attr::INDEXED, ID = attr::IDENTIFIER, DEF = attr::DEFINITION,
                   STATUS = attr::STATUS, CONFIG = attr::CONFIG;
// One statement of the matrix: all models in the set get the same word for the parameter.
struct Row {
    ModelSet models;
    ReceiverParameter p;
    uint16_t word;
};

// When two rows give one model the same parameter, the later row wins in the expanded table. A
// parameter whose word differs between models therefore needs rows with separate sets: SYMBOL_RATE
// has one row without Kalvo and one for Kalvo alone, and PMT_PID is writeable for XTRA but
// read-only for VIDEO.
const Row kMatrix[] = {
    // All models: identification and network settings.
    {ALL, DEVICE_TYPE, DEF | ID | ENUM | SHORT | RO},
    {ALL, DSP_VERSION, DEF | SHORT | RO},
    {ALL, DSP_REVISION, DEF | SHORT | RO},
    {ALL, RECEIVER_MAC, ID | TEXT | RO},
    {ALL, RECEIVER_IP, ID | CONFIG | TEXT | RW},
    {ALL, SUBNET_MASK, CONFIG | TEXT | RW},
    {ALL, DEFAULT_GATEWAY_IP, CONFIG | TEXT | RW},
    {ALL, BROADCAST_STATUS_PORT, CONFIG | SHORT | RW},
    {ALL & ~VIDEO, SIZE_PID_LIST, DEF | SHORT | RO},
    {LEGACY | bit(M::TovikE) | bit(M::TovikMaxW), RF_FIRMWARE_VERSION, DEF | SHORT | RO},
    // The 20 non-legacy models: status, unicast status, RF and LNB settings.
    {NON_LEGACY, STATUS_TIMESTAMP, STATUS | TEXT | RO},
    {NON_LEGACY, DATA_SYNC_LOSS, STATUS | SHORT | RO},
    {NON_LEGACY, UNCORRECTABLES, STATUS | SHORT | RO},
    {NON_LEGACY, DVB_ACCEPTED, STATUS | SHORT | RO},
    {NON_LEGACY, VITERBI_RATE, STATUS | ENUM | TEXT | RO},
    {NON_LEGACY, SIGNAL_LOCK, STATUS | ENUM | FLAG | RO},
    {NON_LEGACY, DATA_LOCK, STATUS | ENUM | FLAG | RO},
    {NON_LEGACY, LNB_FAULT, STATUS | ENUM | FLAG | RO},
    {NON_LEGACY, VBER, STATUS | REAL | RO},
    {NON_LEGACY, CARRIER_TO_NOISE, STATUS | REAL | RO},
    {NON_LEGACY, TOTAL_DVB_PACKETS_ACCEPTED, STATUS | UI64 | RO},
    {NON_LEGACY, TOTAL_UNCORRECTABLE_TS_PACKETS, STATUS | UI64 | RO},
    {NON_LEGACY, TOTAL_ETHERNET_PACKETS_OUT, STATUS | UI64 | RO},
    {NON_LEGACY, ETHERNET_TRANSMIT, STATUS | LONG | RO},
    {NON_LEGACY, ETHERNET_RECEIVE, STATUS | LONG | RO},
    {NON_LEGACY, ETHERNET_PACKET_DROPPED, STATUS | LONG | RO},
    {NON_LEGACY, ETHERNET_RECEIVE_ERROR, STATUS | LONG | RO},
    {NON_LEGACY, UNICAST_STATUS_IP, CONFIG | TEXT | RW},
    {NON_LEGACY, UNICAST_STATUS_PORT, CONFIG | SHORT | RW},
    {NON_LEGACY, IGMP_ENABLE, CONFIG | ENUM | FLAG | RW},
    {NON_LEGACY, LNB_POWER, CONFIG | ENUM | FLAG | RW},
    {NON_LEGACY, BAND, CONFIG | ENUM | FLAG | RW},
    {NON_LEGACY, POLARITY, CONFIG | ENUM | FLAG | RW},
    {NON_LEGACY, HI_VOLTAGE_SWITCH, CONFIG | ENUM | FLAG | RW},
    {NON_LEGACY, LONG_LINE_COMPENSATION_SWITCH, CONFIG | ENUM | FLAG | RW},
    {NON_LEGACY, LBAND_FREQUENCY, CONFIG | REAL | RW},
    {NON_LEGACY, LO_FREQUENCY, CONFIG | REAL | RW},
    {NON_LEGACY & ~bit(M::Kalvo), SYMBOL_RATE, CONFIG | STATUS | REAL | RW},
    {bit(M::Kalvo), SYMBOL_RATE, CONFIG | REAL | RW},
    {NON_LEGACY, PASSWORD, TEXT | WO},
    {NON_LEGACY & ~bit(M::TovikE), DVB_SCRAMBLED, STATUS | LONG | RO},
    {NON_LEGACY & ~bit(M::TovikE), DVB_CLEAR, STATUS | LONG | RO},
    {NON_LEGACY & ~bit(M::TovikE), POLARITY_SWITCHING_VOLTAGE, CONFIG | ENUM | FLAG | RW},
    {NON_LEGACY & ~bit(M::TovikE), BAND_SWITCHING_TONE_FREQUENCY, CONFIG | ENUM | FLAG | RW},
    {NON_LEGACY & ~bit(M::Kalvo), SIGNAL_STRENGTH_AS_PERCENTAGE, STATUS | SHORT | RO},
    // PID table.
    {NON_LEGACY & ~VIDEO, PID_COUNT, STATUS | SHORT | RO},
    {NON_LEGACY & ~VIDEO, PID, CONFIG | IDX | SHORT | RW},
    // TovikE alone.
    {bit(M::TovikE), FRONT_END_LOCK_LOSS, STATUS | SHORT | RO},
    {bit(M::TovikE), ETHERNET_TRANSMIT_ERROR, STATUS | LONG | RO},
    {bit(M::TovikE), TOTAL_DVB_PACKETS_RX_IN_ERROR, STATUS | UI64 | RO},
    // Demodulator internals.
    {bit(M::TovikE) | TOVIK_MAX_LINE, DEMODULATOR_GAIN, STATUS | SHORT | RO},
    {bit(M::TovikE) | TOVIK_MAX_LINE, AGCA, STATUS | SHORT | RO},
    {bit(M::TovikE) | TOVIK_MAX_LINE, AGCN, STATUS | SHORT | RO},
    {TOVIK_MAX_LINE, GNYQA, STATUS | SHORT | RO},
    {TOVIK_MAX_LINE, GFARA, STATUS | SHORT | RO},
    {TOVIK_MAX_LINE, NEST, STATUS | SHORT | RO},
    {TOVIK_MAX_LINE, CLOCK_OFFSET, STATUS | SHORT | RO},
    {TOVIK_MAX_LINE, FREQUENCY_ERROR, STATUS | SHORT | RO},
    {TOVIK_MAX_LINE, ADC_MID, STATUS | SHORT | RO},
    {TOVIK_MAX_LINE, ADC_CLIP, STATUS | SHORT | RO},
    {TOVIK_MAX_LINE, DIGITAL_GAIN, STATUS | SHORT | RO},
    {TOVIK_MAX_LINE, AA_CLAMP, STATUS | SHORT | RO},
    // DVB-S2 front end.
    {DVBS2, CARRIER_FREQUENCY, STATUS | TEXT | RO},
    {DVBS2, DVB_SIGNAL_TYPE, STATUS | ENUM | FLAG | RO},
    {DVBS2, SPECTRAL_INVERSION_FLAG, STATUS | ENUM | FLAG | RO},
    {DVBS2, PILOT_SYMBOL_FLAG, STATUS | ENUM | FLAG | RO},
    {DVBS2, FRAME_LENGTH, STATUS | ENUM | FLAG | RO},
    {DVBS2, MODCOD, STATUS | ENUM | TEXT | RO},
    {DVBS2, SIGNAL_STRENGTH_AS_DBM, STATUS | SHORT | RO},
    {DVBS2, FREQUENCY_OFFSET, STATUS | SHORT | RO},
    {DVBS2, PER, STATUS | REAL | RO},
    {DVBS2, DVB_SIGNAL_TYPE_CONTROL, CONFIG | ENUM | SHORT | RW},
    // Kalvo alone.
    {bit(M::Kalvo), AUTO_SYMBOL_RATE, CONFIG | FLAG | RW},
    {bit(M::Kalvo), AUTO_DVBS_TYPE, DEF | FLAG | RO},
    {bit(M::Kalvo), LOCKED_SYMBOL_RATE, STATUS | REAL | RO},
    {bit(M::Kalvo), GOLD_CODE, CONFIG | LONG | RW},
    {bit(M::Kalvo), ISI_ENABLE, CONFIG | ENUM | FLAG | RW},
    {bit(M::Kalvo), INPUT_STREAM_IDENTIFIER, CONFIG | SHORT | RW},
    {bit(M::Kalvo), INPUT_STREAM_IDENTIFIER_MASK, CONFIG | SHORT | RW},
    {bit(M::Kalvo), TARGET_MODCOD, CONFIG | ENUM | SHORT | RW},
    // FPGA versions and feature flags.
    {FPGA, FPGA_VERSION, DEF | SHORT | RO},
    {FPGA, FPGA_REVISION, DEF | SHORT | RO},
    {MPE_MODELS, MPE, DEF | FLAG | RO},
    {NON_LEGACY & ~bit(M::TovikE) & ~bit(M::VelmarQXY), CODE_DOWNLOAD, DEF | FLAG | RO},
    {bit(M::VelmarE) | bit(M::Kalvo), NETWORK_CODE_DOWNLOAD, DEF | FLAG | RO},
    // CAM and CA programs.
    {CAM, CAM_VERSION, DEF | SHORT | RO},
    {CAM, CAM_REVISION, DEF | SHORT | RO},
    {CAM, SIZE_CA_PROGRAM_LIST, DEF | SHORT | RO},
    {CAM, CA_PROGRAM_STATUS, IDX | ENUM | SHORT | RO},
    {CAM, CA_PROGRAM_NUMBER, CONFIG | IDX | SHORT | RW},
    {CAM, CAM_WATCHDOG_INTERVAL, CONFIG | SHORT | RW},
    {CAM | bit(M::VelmarHQ), CAM_STATUS, STATUS | ENUM | SHORT | RO},
    // PID destinations and mini PAT.
    {XTRA, SIZE_DESTINATION_LIST, DEF | SHORT | RO},
    {XTRA, SIZE_MINI_PAT_LIST, DEF | SHORT | RO},
    {XTRA, RAW_FORWARD_FLAG, CONFIG | IDX | ENUM | SHORT | RW},
    {XTRA, DESTINATION_MASK, CONFIG | IDX | SHORT | RW},
    {XTRA, PID_DESTINATION_IP, CONFIG | IDX | SHORT | RW},
    {XTRA, PID_DESTINATION_PORT, CONFIG | IDX | SHORT | RW},
    {XTRA, PROGRAM_NUMBER, CONFIG | IDX | SHORT | RW},
    {XTRA, PMT_PID, CONFIG | IDX | SHORT | RW},
    {VIDEO, PMT_PID, IDX | SHORT | RO},
    // Whole-stream forwarding.
    {STREAM, FORWARD_ALL_FLAG, CONFIG | ENUM | FLAG | RW},
    {STREAM, FORWARD_NULLS_FLAG, CONFIG | ENUM | FLAG | RW},
    {STREAM, STREAM_DESTINATION_IP, CONFIG | SHORT | RW},
    {STREAM, STREAM_DESTINATION_PORT, CONFIG | SHORT | RW},
    // Fixed keys.
    {FIXED_KEYS, SIZE_FIXED_KEY_LIST, DEF | SHORT | RO},
    {FIXED_KEYS, FIXED_KEY_PID, CONFIG | IDX | SHORT | RW},
    {FIXED_KEYS, FIXED_KEY, IDX | TEXT | WO},
    {FIXED_KEYS, FIXED_KEY_SIGN, CONFIG | IDX | ENUM | FLAG | RW},
    // IP remapping.
    {IP_REMAP, SIZE_IP_REMAP_LIST, DEF | SHORT | RO},
    {IP_REMAP, IP_REMAP_ENABLE, CONFIG | ENUM | FLAG | RW},
    {IP_REMAP, ORIGINAL_IP, CONFIG | IDX | TEXT | RW},
    {IP_REMAP, NEW_IP, CONFIG | IDX | TEXT | RW},
    {IP_REMAP, IP_REMAP_MASK, CONFIG | IDX | TEXT | RW},
    {IP_REMAP, IP_REMAP_TTL, CONFIG | IDX | SHORT | RW},
    {IP_REMAP, IP_REMAP_ACTION, CONFIG | IDX | ENUM | TEXT | RW},
    // Stream cipher.
    {bit(M::VelmarQXY), CIPHER_SABER_ITERATIONS, CONFIG | SHORT | RW},
    {bit(M::VelmarQXY), CIPHER_SABER_KEY_FILE, CONFIG | TEXT | WO},
    // Video programs.
    {VIDEO, SIZE_VPROGRAM_LIST, DEF | SHORT | RO},
    {VIDEO, SIZE_PROGRAM_GUIDE, DEF | SHORT | RO},
    {VIDEO, SIZE_AUDIO_PID_LIST, DEF | SHORT | RO},
    {VIDEO, FACTORY_RESET, DEF | FLAG | RO},
    {VIDEO, PROGRAM_GUIDE_PROGRAM_NUMBER, IDX | SHORT | RO},
    {VIDEO, PMT_VERSION, IDX | SHORT | RO},
    {VIDEO, DATA_PID, IDX | SHORT | RO},
    {VIDEO, VIDEO_PID, IDX | SHORT | RO},
    {VIDEO, PCR_PID, IDX | SHORT | RO},
    {VIDEO, AUDIO_PID, IDX | SHORT | RO},
    {VIDEO, AUDIO_TYPE, IDX | SHORT | RO},
    {VIDEO, PROGRAM_GUIDE_PROGRAM_NAME, IDX | TEXT | RO},
    {VIDEO, AUDIO_PID_LANGUAGE, IDX | LONG | RO},
    {VIDEO, PROGRAM_STREAM_TYPE, IDX | ENUM | SHORT | RO},
    {VIDEO, CA_SYSTEM_ID, IDX | ENUM | SHORT | RO},
    {VIDEO, CA_PROGRAM_SCRAMBLED_FLAG, IDX | ENUM | FLAG | RO},
    {VIDEO, VPROGRAM_NUMBER, CONFIG | IDX | SHORT | RW},
    {VIDEO, VPROGRAM_DESTINATION_IP, CONFIG | IDX | SHORT | RW},
    {VIDEO, VPROGRAM_DESTINATION_PORT, CONFIG | IDX | SHORT | RW},
    {VIDEO, PROGRAM_NAME, CONFIG | IDX | TEXT | RO},
};

// The configuration ports shared by every model that has them.
const uint16_t kConfigPorts[CONFIG_PORT_COUNT] = {6482, 6488,  6517,  6519,  6531,  6532,  8197,  8208,  8209,
                                                  8226, 39316, 39317, 39318, 39319, 39321, 39314, 39315, 39065};

// Per model, the words of all parameters, built once from the matrix.
struct Words {
    // First index the model, second the parameter, both by enum value; 0 means the model does not
    // have the parameter.
    uint16_t w[MODEL_COUNT][MAX_RECEIVER_PARAM];
    Words() {
        // Must come first, as the second pass below recognises missing parameters by their zero.
        std::memset(w, 0, sizeof w);
        for (const Row& row : kMatrix)
            for (int m = 0; m < MODEL_COUNT; ++m)
                if (row.models.test(static_cast<size_t>(m))) w[m][row.p] = row.word;
        // A variant has the rows of the model it varies, besides its own.
        for (int m = 0; m < MODEL_COUNT; ++m) {
            // An empty `like` marks a model that stands by itself. Otherwise it names the model
            // whose rows are taken over.
            const ModelInfo* base = *kModels[m].like != '\0' ? byName(kModels[m].like) : nullptr;
            if (base == nullptr) continue;
            // Only gaps are filled, so a variant's own word wins over the inherited one. It also
            // means a variant cannot lose a parameter by leaving it out; the base's word comes
            // through. Inheritance goes one level deep, because a base that was itself a variant
            // might not be filled yet at this point.
            for (int p = 0; p < MAX_RECEIVER_PARAM; ++p)
                if (w[m][p] == 0) w[m][p] = w[static_cast<int>(base->model)][p];
        }
    }
};

// Built on the first call, by which time this file's matrix is normally initialised. C++
// guarantees that simultaneous first calls build it once, and afterwards it is only read, so no
// lock is needed.
const Words& words() {
    static const Words table;
    return table;
}

}  // namespace

// No range check: the caller must pass a real enum value. The reference stays valid for the whole
// run, as do the pointers returned by the lookups below.
const ModelInfo& info(ModelClass model) { return kModels[static_cast<int>(model)]; }

// The checked counterpart of info(), for numbers that may be out of range; null tells the caller
// there is no such model.
const ModelInfo* byIndex(int index) {
    if (index < 0 || index >= MODEL_COUNT) return nullptr;
    return &kModels[index];
}

// Compares the identifier from the model table exactly, including case, not the display name. An
// unknown or empty name gives null unless a row has it.
const ModelInfo* byName(const std::string& name) {
    for (const ModelInfo& m : kModels)
        if (name == m.name) return &m;
    return nullptr;
}

// Names the model from the header alone, so a packet cut off further on is still recognised;
// forCompletePacket() adds the length test.
const ModelInfo* forPacket(const uint8_t* packet, size_t length) {
    if (packet == nullptr) return nullptr;
    bytes::Reader r(packet, length);
    // Both bytes 32 and 33 are required, even though the second is looked at for just one type, so
    // the reads below stay within the packet.
    if (!r.has(32, 2)) return nullptr;
    const uint8_t type = r.u8(32);
    // Type 0x69 stands for two models, told apart by the upper four bits of the next byte: 0x53
    // gives 5 and so TovikEMax, 0x20 gives 2 and so TovikMax. This has to precede the table
    // search, which looks at the type byte alone.
    if (type == 0x69) return &info((r.u8(33) >> 4) == 5 ? M::TovikEMax : M::TovikMax);
    // If several rows share a type byte, the first is returned, so the order of the rows decides.
    for (const ModelInfo& m : kModels)
        if (m.typeByte == type) return &m;
    return nullptr;
}

// The least number of bytes a status of this model must have. A statusLength of 0 means none is
// given, and the packet then has to reach at least to the end of the six-byte MAC: a macOffset of
// 60 gives 66.
int layoutLength(const ModelInfo& model) {
    return model.statusLength != 0 ? model.statusLength : model.macOffset + 6;
}

const ModelInfo* forCompletePacket(const uint8_t* packet, size_t length) {
    const ModelInfo* model = forPacket(packet, length);
    // Longer packets are accepted, shorter ones are not: with a layout length of 200, a packet of
    // 199 bytes gives null and one of 200 the model.
    return model != nullptr && length >= static_cast<size_t>(layoutLength(*model)) ? model : nullptr;
}

// 0 covers both a parameter the model lacks and one outside the enum's range, so callers can test
// the result without checking first. The model itself is not checked.
uint16_t attributeWord(ModelClass model, ReceiverParameter p) {
    if (p < 0 || p >= MAX_RECEIVER_PARAM) return 0;
    return words().w[static_cast<int>(model)][p];
}

int configPort(Line line, int index) {
    // 0 means there is no such port: legacy models have none, and neither does an index outside
    // the table.
    if (line == Line::Legacy || index < 0 || index >= CONFIG_PORT_COUNT) return 0;
    // The TovikMax line is the exception to the shared table: its remapping port is the number
    // other lines use for program names.
    if (line == Line::TovikMax && index == IP_REMAP_PORT) return kConfigPorts[PROGRAM_NAMES_PORT];
    return kConfigPorts[index];
}

// Collects every problem, one per line, instead of stopping at the first; an empty string means
// the tables are consistent. It goes through kMatrix itself and not through words(), where a later
// row has already replaced an earlier one and a conflict would no longer show.
std::string validate() {
    std::string problems;
    const uint16_t kinds = attr::KIND_TEXT | attr::KIND_SHORT | attr::KIND_LONG | attr::KIND_REAL | attr::KIND_FLAG |
                           attr::KIND_UI64;
    // The word found so far for each model and parameter, 0 for none, which lets a second row be
    // compared with the first.
    uint16_t seen[MODEL_COUNT][MAX_RECEIVER_PARAM] = {};
    for (const Row& row : kMatrix) {
        std::string name = parameterName(row.p);
        uint16_t kind = row.word & kinds;
        if (!(row.word & attr::PRESENT)) problems += name + ": not marked present\n";
        if (!(row.word & (attr::READABLE | attr::WRITEABLE))) problems += name + ": neither readable nor writeable\n";
        // kind & (kind - 1) clears the lowest set bit, so anything left over means two kinds:
        // binary 0110 leaves 0100, while a single 0100 leaves 0. No kind at all needs the separate
        // test for 0.
        if (kind == 0 || (kind & (kind - 1)) != 0) problems += name + ": not exactly one value kind\n";
        if (row.word & attr::NEVER_SET) problems += name + ": uses the reserved bit\n";
        // A row can end up without models when its set is computed by excluding some, and it would
        // then have no effect at all.
        if (row.models.none()) problems += name + ": no model\n";
        for (int m = 0; m < MODEL_COUNT; ++m) {
            if (!row.models.test(static_cast<size_t>(m))) continue;
            // A repeated row with the same word is harmless and passes; only two different words
            // for one model are reported.
            if (seen[m][row.p] != 0 && seen[m][row.p] != row.word)
                problems += name + ": two words for " + kModels[m].name + "\n";
            seen[m][row.p] = row.word;
        }
    }
    for (int i = 0; i < MODEL_COUNT; ++i) {
        // info() and the expanded table use the enum value as the row number, so one misplaced row
        // would give models each other's data.
        if (static_cast<int>(kModels[i].model) != i) problems += std::string(kModels[i].name) + ": out of order\n";
        const ModelInfo* base = *kModels[i].like != '\0' ? byName(kModels[i].like) : nullptr;
        // Three mistakes are caught: a base that does not exist, a base that is itself a variant,
        // which the single pass in Words cannot resolve reliably, and a model that names itself.
        if (*kModels[i].like != '\0' && (base == nullptr || *base->like != '\0' || base == &kModels[i]))
            problems += std::string(kModels[i].name) + ": varies '" + kModels[i].like +
                        "', which is no model of its own rows\n";
    }
    return problems;
}

}  // namespace catalogue
