// The configuration loader on any file content, for three models.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <algorithm>
#include <cstdlib>

#include "documents/ConfigFile.h"
#include "families/Models.h"
#include "fuzz/Fuzz.h"
#include "receiver/ValueRules.h"

namespace {

// Feeds arbitrary bytes to the XML configuration loader and checks what it leaves pending. The
// first input byte picks the receiver model and a loader flag; the rest goes to a file of this
// process, which is loaded by path. Receivers are built on first use from a status packet that is
// zero except for the type byte at offset 32, then kept for later inputs. When the load returns 0,
// the pending values are held against the rules and a broken one aborts; cancel follows in either
// case, because the next input may get the same receiver.
Receiver& receiver(int which) {
    static std::unique_ptr<Receiver> models[3];
    static const ModelClass kinds[3] = {ModelClass::VelmarQX, ModelClass::Kalvo, ModelClass::VelmarH};
    if (!models[which]) {
        unsigned char packet[STATUS_PACKET_SIZE] = {};
        packet[32] = catalogue::info(kinds[which]).typeByte;
        models[which] = catalogue::makeModel(kinds[which], StatusPacket(packet, sizeof packet));
    }
    return *models[which];
}

// After a successful load, no pending value is one a switch would refuse:
// a broken rule ends the run (the fuzzer reports it as a crash).
void checkPending(Receiver& r) {
    auto text = [&r](ReceiverParameter p) { return r.getParameter(p, PENDING_SET)->getM_value(); };
    auto cell = [&r](ReceiverParameter p, int row) { return r.getIndexedParameter(p, row, PENDING_SET)->getM_value(); };
    // Text that does not parse fails just as an out-of-range value does, so the caller needs only
    // one check.
    auto integer = [](const std::string& t, bool (*ok)(long)) {
        long v = 0;
        return rules::parseInteger(t, v) && ok(v);
    };
    auto real = [](const std::string& t, auto ok) {
        double v = 0;
        return rules::parseReal(t, v) && ok(v);
    };
    auto require = [](bool holds) {
        if (!holds) std::abort();
    };
    // hasParameter comes first, so isModified is asked only about parameters this model has.
    auto marked = [&r](ReceiverParameter p) { return r.hasParameter(p) && r.isModified(p); };
    // A free table row holds 0; a used one follows the rule.
    static bool (*const programOrFree)(long) = [](long v) { return v == 0 || rules::programNumber(v); };
    static bool (*const portOrFree)(long) = rules::port;

    // Checked even when the load did not modify it, unlike the settings below.
    require(real(text(LBAND_FREQUENCY), rules::frequencyMHz));
    if (marked(SYMBOL_RATE)) {
        const bool automatic = r.hasParameter(AUTO_SYMBOL_RATE);
        // The rule takes Msps and the parameter holds a thousandth of that unit: 27500 is checked
        // as 27.5.
        require(real(text(SYMBOL_RATE), [automatic](double k) { return rules::symbolRateMsps(k / 1000.0, automatic); }));
    }
    // A pending "0" is accepted here without being a dotted address.
    for (ReceiverParameter p : {RECEIVER_IP, SUBNET_MASK, DEFAULT_GATEWAY_IP, UNICAST_STATUS_IP})
        if (marked(p) && text(p) != "0") require(rules::dottedQuad(text(p)));
    if (marked(UNICAST_STATUS_PORT)) require(integer(text(UNICAST_STATUS_PORT), portOrFree));
    if (marked(GOLD_CODE) && !text(GOLD_CODE).empty()) require(integer(text(GOLD_CODE), rules::goldCode));
    if (marked(INPUT_STREAM_IDENTIFIER)) require(integer(text(INPUT_STREAM_IDENTIFIER), rules::inputStreamId));
    if (marked(CAM_WATCHDOG_INTERVAL)) require(integer(text(CAM_WATCHDOG_INTERVAL), rules::camWatchdogSeconds));
    if (marked(CIPHER_SABER_ITERATIONS) && text(CIPHER_SABER_ITERATIONS) != "0")
        require(integer(text(CIPHER_SABER_ITERATIONS), rules::cipherIterations));
    // atoi gives 0 for text without a leading number, so only a negative number fails here.
    if (marked(TARGET_MODCOD)) require(std::atoi(text(TARGET_MODCOD).c_str()) >= 0);
    if (marked(LO_FREQUENCY) && !text(LO_FREQUENCY).empty()) require(real(text(LO_FREQUENCY), rules::loFrequencyMHz));
    // Row counts come from the current set while the cells checked are pending ones. A negative
    // count becomes 0 and skips the table.
    auto rows = [&r](ReceiverParameter size) { return std::max(0, static_cast<int>(r.getParameter(size, CURRENT_SET)->asShort())); };
    if (r.hasParameter(PID))
        for (int i = 0; i < rows(SIZE_PID_LIST); ++i) require(integer(cell(PID, i), rules::pid));
    if (r.hasParameter(PROGRAM_NUMBER))
        for (int i = 0; i < rows(SIZE_MINI_PAT_LIST); ++i) {
            require(integer(cell(PROGRAM_NUMBER, i), programOrFree));
            require(integer(cell(PMT_PID, i), rules::usedPid));
        }
    if (r.hasParameter(CA_PROGRAM_NUMBER))
        for (int i = 0; i < rows(SIZE_CA_PROGRAM_LIST); ++i) require(integer(cell(CA_PROGRAM_NUMBER, i), programOrFree));
    if (r.hasParameter(PID_DESTINATION_IP))
        for (int i = 0; i < rows(SIZE_DESTINATION_LIST); ++i) {
            require(rules::dottedQuad(cell(PID_DESTINATION_IP, i)));
            require(integer(cell(PID_DESTINATION_PORT, i), portOrFree));
        }
    if (r.hasParameter(VPROGRAM_NUMBER))
        for (int i = 0; i < rows(SIZE_VPROGRAM_LIST); ++i) {
            require(integer(cell(VPROGRAM_NUMBER, i), programOrFree));
            require(rules::dottedQuad(cell(VPROGRAM_DESTINATION_IP, i)));
            require(integer(cell(VPROGRAM_DESTINATION_PORT, i), portOrFree));
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    static const std::string path = "/tmp/talon-fuzz-config-" + std::to_string(getpid()) + ".xml";
    {
        // The inner block closes the stream, which flushes the file before the loader opens it. A
        // one-byte input makes an empty file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    Receiver& r = receiver(data[0] % 3);
    std::string detail;
    if (loadConfigFromXML(r, path, (data[0] & 4) != 0, &detail) == 0) checkPending(r);
    r.cancel();
    return 0;
}

std::vector<Bytes> fuzzSeeds() {
    // The saved documents of the tests.
    std::ifstream in(std::string(TALON_SOURCE_DIR) + "/tests/documents/data/velmarqx.xml", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> seeds;
    for (uint8_t model = 0; model < 3; ++model) {
        // With bit 4 set the bytes are 4, 5 and 6; modulo 3 they pick models 1, 2 and 0, so each
        // model gets one seed, with the loader flag on.
        Bytes seed = {static_cast<uint8_t>(model | 4)};
        seed.insert(seed.end(), text.begin(), text.end());
        seeds.push_back(seed);
    }
    return seeds;
}
