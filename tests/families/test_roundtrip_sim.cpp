// Every catalogued model, both ways through an independent implementation:
// talon-sim encodes its state into status packets and table replies that
// the program decodes, and decodes the program's writes back into its state.
// Each field is compared value by value against the simulator's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "families/SimLogin.h"
#include "receiver/Catalogue.h"
#include "support/SimProcess.h"

namespace {

using nlohmann::json;

enum class Kind { Number, Address, Hex };

// One field: a parameter (or a table column of `rows` rows) and where the
// simulator keeps it. A number may be a bit field of the simulator's value
// (`mask`, stored inverted when `inverted`) or a scaled one (program value =
// simulator value / `scale`).
struct Field {
    ReceiverParameter p;
    int rows;  // 0: a plain parameter
    std::function<json&(json& state, int row)> at;
    Kind kind = Kind::Number;
    long max = 65535;  // largest value the field takes
    unsigned mask = 0xFFFF;
    bool inverted = false;
    int scale = 1;
    bool writable = true;
    ReceiverParameter table = ALL_PARAMETERS;  // the size of the field's table, where the column is shared
};

int shiftOf(unsigned mask) {
    int s = 0;
    while (mask != 0 && !(mask & 1u)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

std::function<json&(json&, int)> plain(std::initializer_list<const char*> keys) {
    std::vector<std::string> k(keys.begin(), keys.end());
    return [k](json& s, int) -> json& {
        json* j = &s;
        for (const std::string& key : k) j = &(*j)[key];
        return *j;
    };
}

std::function<json&(json&, int)> column(std::initializer_list<const char*> table, const char* key) {
    std::vector<std::string> t(table.begin(), table.end());
    std::string name = key;
    return [t, name](json& s, int row) -> json& {
        json* j = &s["tables"];
        for (const std::string& k : t) j = &(*j)[k];
        return (*j)[static_cast<size_t>(row)][name];
    };
}

// The fields a model of `line` carries, as the simulator keeps them.
std::vector<Field> fieldsOf(const ModelInfo& m) {
    std::vector<Field> f = {
        {SUBNET_MASK, 0, plain({"network", "mask"}), Kind::Address},
        {DEFAULT_GATEWAY_IP, 0, plain({"network", "gateway"}), Kind::Address},
        {UNICAST_STATUS_IP, 0, plain({"network", "unicast_ip"}), Kind::Address},
        {UNICAST_STATUS_PORT, 0, plain({"network", "unicast_port"})},
        {IGMP_ENABLE, 0, plain({"network", "igmp"}), Kind::Number, 1},
        {SYMBOL_RATE, 0, plain({"rf", "symbol_rate"}), Kind::Number, 45000},
        {LBAND_FREQUENCY, 0, plain({"rf", "lband"}), Kind::Number, 21500, 0xFFFF, false, 10},
        {LNB_POWER, 0, plain({"rf", "lnb_power"}), Kind::Number, 1},
        {POLARITY, 0, plain({"rf", "polarity"}), Kind::Number, 1},
        {BAND, 0, plain({"rf", "band"}), Kind::Number, 1},
        {HI_VOLTAGE_SWITCH, 0, plain({"rf", "hi_voltage"}), Kind::Number, 1},
        {LONG_LINE_COMPENSATION_SWITCH, 0, plain({"rf", "long_line"}), Kind::Number, 1},
        {POLARITY_SWITCHING_VOLTAGE, 0, plain({"rf", "polarity_voltage"}), Kind::Number, 1},
        {BAND_SWITCHING_TONE_FREQUENCY, 0, plain({"rf", "tone_freq"}), Kind::Number, 1},
        {LO_FREQUENCY, 0, plain({"rf", "lo"}), Kind::Number, 20000},
    };
    const int pidRows = m.line == Line::Kalvo || m.line == Line::TovikE ? 16 : m.pidListSize;
    if (pidRows > 0) {
        f.push_back({PID, pidRows, column({"pids"}, "word"), Kind::Number, 8190, 0x1FFF});
        if (m.line != Line::Kalvo && m.line != Line::TovikE) {
            f.push_back({RAW_FORWARD_FLAG, pidRows, column({"pids"}, "word"), Kind::Number, 1, 0x2000, true});
            f.push_back({DESTINATION_MASK, pidRows, column({"pids"}, "mask")});
            f.push_back({PID_DESTINATION_IP, 16, column({"destinations"}, "ip"), Kind::Address});
            f.push_back({PID_DESTINATION_PORT, 16, column({"destinations"}, "port")});
        }
    }
    if (m.line == Line::Kalvo) {
        f.push_back({STREAM_DESTINATION_IP, 0, plain({"tables", "kalvo_forward", "ip"}), Kind::Address});
        f.push_back({STREAM_DESTINATION_PORT, 0, plain({"tables", "kalvo_forward", "port"})});
    }
    f.push_back({PROGRAM_NUMBER, 16, column({"pat"}, "program")});
    Field pmt{PMT_PID, 16, column({"pat"}, "pmt"), Kind::Number, 8190};
    pmt.table = SIZE_MINI_PAT_LIST;  // the video models keep PMT PIDs of their programs in this column
    f.push_back(pmt);
    f.push_back({CA_PROGRAM_NUMBER, 16, column({"ca"}, "program")});
    Field status{CA_PROGRAM_STATUS, 16, column({"ca"}, "status")};
    status.writable = false;
    f.push_back(status);
    f.push_back({CAM_WATCHDOG_INTERVAL, 0, plain({"tables", "cam_watchdog"}), Kind::Number, 254});
    f.push_back({FIXED_KEY_PID, 64, column({"fixed_keys"}, "pid"), Kind::Number, 8190});
    f.push_back({FIXED_KEY_SIGN, 64, column({"fixed_keys"}, "sign"), Kind::Number, 1});
    f.push_back({FIXED_KEY, 64, column({"fixed_keys"}, "key"), Kind::Hex});
    f.push_back({IP_REMAP_ENABLE, 0, plain({"tables", "ip_remap_enable"}), Kind::Number, 1});
    f.push_back({ORIGINAL_IP, 16, column({"ip_remap"}, "original"), Kind::Address});
    f.push_back({NEW_IP, 16, column({"ip_remap"}, "new"), Kind::Address});
    f.push_back({IP_REMAP_MASK, 16, column({"ip_remap"}, "mask"), Kind::Address});
    f.push_back({IP_REMAP_TTL, 16, column({"ip_remap"}, "ttl"), Kind::Number, 255});
    f.push_back({IP_REMAP_ACTION, 16, column({"ip_remap"}, "action"), Kind::Number, 3});
    f.push_back({CIPHER_SABER_ITERATIONS, 0, plain({"tables", "cipher", "iterations"}), Kind::Number, 5});
    f.push_back({VPROGRAM_NUMBER, 12, column({"vprograms", "entries"}, "program"), Kind::Number, 32767});
    f.push_back({VPROGRAM_DESTINATION_IP, 12, column({"vprograms", "entries"}, "ip"), Kind::Address});
    f.push_back({VPROGRAM_DESTINATION_PORT, 12, column({"vprograms", "entries"}, "port")});
    return f;
}

// A random value of the field, as the simulator stores it (the part under
// the field's mask for a number).
json randomValue(const Field& f, std::mt19937& random) {
    switch (f.kind) {
    case Kind::Address: {
        char text[32];
        const auto part = [&](unsigned from, unsigned count) { return from + static_cast<unsigned>(random() % count); };
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", part(1, 223), part(0, 256), part(0, 256), part(1, 254));
        return text;
    }
    case Kind::Hex: {
        char text[17];
        for (int i = 0; i < 16; ++i) text[i] = "0123456789abcdef"[random() % 16];
        text[16] = '\0';
        return text;
    }
    case Kind::Number: break;
    }
    long min = f.p == CIPHER_SABER_ITERATIONS || f.p == IP_REMAP_ACTION || f.p == SYMBOL_RATE ? 1 : 0;
    if (f.p == LBAND_FREQUENCY) min = 9500;
    if (f.p == SYMBOL_RATE) min = 1000;
    return min + static_cast<long>(random() % static_cast<unsigned long>(f.max - min + 1));
}

// Whether the simulator's state has the field (of the model it plays).
bool kept(const Field& f, const json& state) {
    json probe = state;
    f.at(probe, 0);
    return probe == state;
}

// The simulator's state with random values in every field it keeps.
void fill(json& state, std::vector<Field> fields, std::mt19937& random) {
    fields.erase(std::remove_if(fields.begin(), fields.end(), [&](const Field& f) { return !kept(f, state); }),
                 fields.end());
    // Words shared by bit fields start from zero.
    for (const Field& f : fields)
        for (int row = 0; row < std::max(f.rows, 1); ++row)
            if (f.kind == Kind::Number && f.mask != 0xFFFF) f.at(state, row) = 0;
    for (const Field& f : fields) {
        for (int row = 0; row < std::max(f.rows, 1); ++row) {
            json v = randomValue(f, random);
            json& target = f.at(state, row);
            if (f.kind == Kind::Number && f.mask != 0xFFFF) {
                long piece = v.get<long>();
                if (f.inverted) piece ^= 1;
                target = target.get<long>() | (piece << shiftOf(f.mask));
            } else {
                target = v;
            }
        }
    }
}

// The field's value in the simulator's state as the program shows it.
std::string simText(const Field& f, json& state, int row) {
    const json& v = f.at(state, row);
    if (f.kind != Kind::Number) return v.get<std::string>();
    long n = v.get<long>();
    if (f.mask != 0xFFFF) {
        n = (n & f.mask) >> shiftOf(f.mask);
        if (f.inverted) n ^= 1;
    }
    if (f.scale != 1) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(n) / f.scale);
        return text;
    }
    return std::to_string(n);
}

// The program's value of the field, normalised as simText() writes it.
std::string programText(Receiver& r, const Field& f, int row, ParameterSet set) {
    const ParameterValue* v = f.rows == 0 ? r.getParameter(f.p, set) : r.getIndexedParameter(f.p, row, set);
    if (f.kind != Kind::Number) return v->getM_value();
    if (f.scale != 1) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(v->asFloat()));
        return text;
    }
    return std::to_string(v->asLong());
}

bool carries(Receiver& r, const Field& f) {
    return r.hasParameter(f.p) && (f.table == ALL_PARAMETERS || r.hasParameter(f.table));
}

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, ThroughTheSimulatorsEncodersAndDecoders) {
    const ModelInfo& m = *catalogue::byIndex(GetParam());
    if (m.line == Line::Legacy) GTEST_SKIP() << "carries no settings or tables";
    SCOPED_TRACE(m.name);
    SimProcess sim({"--receiver", std::string("model=") + m.name + ",ip=127.0.0.2,password=secret"});
    ASSERT_TRUE(sim.ready());
    const std::vector<Field> fields = fieldsOf(m);
    std::mt19937 random(1000 + static_cast<unsigned>(GetParam()));

    // Simulator to program: its status and table replies, decoded.
    json state = sim.state("127.0.0.2");
    ASSERT_TRUE(state.is_object());
    state["tables"]["cipher"].erase("key_digest");  // shown in place of the key, not settable
    fill(state, fields, random);
    const json answer = sim.control({{"cmd", "set"}, {"ip", "127.0.0.2"}, {"state", state}});
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    auto r = logIn("127.0.0.2", "secret");
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->getStatus());
    r->updateStatus();
    int compared = 0;
    for (const Field& f : fields) {
        if (!carries(*r, f)) continue;
        for (int row = 0; row < std::max(f.rows, 1); ++row, ++compared)
            EXPECT_EQ(programText(*r, f, row, CURRENT_SET), simText(f, state, row))
                << parameterName(f.p) << "[" << row << "] read";
    }
    EXPECT_GT(compared, 10);

    // Program to simulator: other values written, decoded by the simulator.
    json wanted = state;
    fill(wanted, fields, random);
    for (const Field& f : fields) {
        if (!carries(*r, f) || !f.writable) continue;
        for (int row = 0; row < std::max(f.rows, 1); ++row) {
            const std::string text = simText(f, wanted, row);
            if (f.rows == 0)
                r->setParameter(f.p, text);
            else
                r->setIndexedParameter(f.p, row, text);
        }
    }
    ASSERT_TRUE(r->apply(ALL_PARAMETERS));
    json written = sim.state("127.0.0.2");
    ASSERT_TRUE(written.is_object());
    for (const Field& f : fields) {
        if (!carries(*r, f) || !f.writable) continue;
        for (int row = 0; row < std::max(f.rows, 1); ++row)
            EXPECT_EQ(simText(f, written, row), simText(f, wanted, row)) << parameterName(f.p) << "[" << row << "] written";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModel, RoundTrip, ::testing::Range(0, MODEL_COUNT),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(catalogue::byIndex(param.param)->name);
                         });

}  // namespace
