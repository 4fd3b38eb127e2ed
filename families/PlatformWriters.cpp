// The platforms' configuration writers and their dispatch.
#include <cstdio>
#include <cstring>

#include "families/PlatformBase.h"
#include "link/Bytes.h"
#include "link/Security.h"
#include "link/Settings.h"
#include "link/Sha1.h"

namespace {

using Group = std::initializer_list<ReceiverParameter>;

const Group kPidGroup = {PID,                RAW_FORWARD_FLAG,     DESTINATION_MASK,
                         PID_DESTINATION_IP, PID_DESTINATION_PORT, STREAM_DESTINATION_IP,
                         STREAM_DESTINATION_PORT, FORWARD_ALL_FLAG, FORWARD_NULLS_FLAG};
const Group kPatGroup = {PROGRAM_NUMBER, PMT_PID};
const Group kFixedKeyGroup = {FIXED_KEY_PID, FIXED_KEY, FIXED_KEY_SIGN};
const Group kRemapGroup = {IP_REMAP_ENABLE, ORIGINAL_IP, NEW_IP, IP_REMAP_MASK, IP_REMAP_TTL, IP_REMAP_ACTION};



// Eight key bytes from up to sixteen hexadecimal digits read as two-digit
// numbers; pairs the text lacks (or that are not hexadecimal) are sent as 0.
void putKey(std::vector<uint8_t>& b, size_t at, const std::string& text) {
    unsigned v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::sscanf(text.c_str(), "%2x%2x%2x%2x%2x%2x%2x%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    for (size_t i = 0; i < 8; ++i) b.at(at + i) = static_cast<uint8_t>(v[i]);
}

}  // namespace

int encryptCSAkeys(uint8_t* entries, int count) {
    if (count <= 0) return 0;
    const settings::Values& s = settings::get();
    uint8_t key[16];
    std::memcpy(key, s.sharedKey, 16);
    // Only whole blocks inside the entries: for 64 entries exactly 80 blocks.
    int blocks = count * 10 / 8;
    for (int b = 0; b < blocks; ++b) {
        encrypt(key, entries + 8 * b);
        for (int w = 0; w < 4; ++w) bytes::put32(key + 4 * w, bytes::get32(key + 4 * w) + s.fixedKeyAddend);
    }
    return count * 5;
}

bool PlatformBase::commitColumn(ReceiverParameter column) {
    if (!tables.has(column)) return false;
    tables.commit(column);
    return true;
}

bool PlatformBase::apply(ReceiverParameter p) {
    if (p == CAM_WATCHDOG_INTERVAL) return !hasParameter(CAM_WATCHDOG_INTERVAL) || applyCAMWatchdogInterval();
    if (p != ALL_PARAMETERS) return false;
    if (!applyPIDConfig()) return false;
    if (hasParameter(SIZE_CA_PROGRAM_LIST) && !applyCAConfig()) return false;
    if (hasParameter(SIZE_MINI_PAT_LIST) && !applyPATConfig()) return false;
    if (!applyRFConfig()) return false;
    if (hasParameter(CAM_WATCHDOG_INTERVAL) && !applyCAMWatchdogInterval()) return false;
    if (hasParameter(SIZE_FIXED_KEY_LIST) && !applyFixedKeys()) return false;
    if (hasParameter(SIZE_IP_REMAP_LIST) && !applyIPRemapRules()) return false;
    if (cipherSupport_ && hasParameter(CIPHER_SABER_ITERATIONS) && !applyCipherSaber()) return false;
    return applyNetworkConfig();
}

bool PlatformBase::applyPIDConfig() {
    if (!anyModified(kPidGroup)) return true;
    std::vector<uint8_t> payload(228, 0);
    bytes::store16(payload, 0, 2);
    const bool rawFlags = hasParameter(RAW_FORWARD_FLAG);
    for (int i = 0; i < pidTableSize(); ++i) {
        size_t at = 2 + 4 * static_cast<size_t>(i);
        long pid = getIndexedParameter(PID, i, PENDING_SET)->asLong();
        long word = pid == 8191 ? 0x1FFF : (pid & 0x1FFF);
        if (pid != 8191 && !(rawFlags && getIndexedParameter(RAW_FORWARD_FLAG, i, PENDING_SET)->asFlag()))
            word |= 0x2000;
        bytes::store16(payload, at, word);
        if (hasParameter(DESTINATION_MASK)) bytes::store16(payload, at + 2, getIndexedParameter(DESTINATION_MASK, i, PENDING_SET)->asLong());
    }
    for (int d = 0; d < 16; ++d) {
        size_t at = 130 + 6 * static_cast<size_t>(d);
        bytes::storeAddress(payload, at, getIndexedParameter(PID_DESTINATION_IP, d, PENDING_SET)->getM_value());
        bytes::store16(payload, at + 4, getIndexedParameter(PID_DESTINATION_PORT, d, PENDING_SET)->asLong());
    }
    // Forward-all counts only when set in this run of the program.
    const ParameterValue* all = pendingHolder(FORWARD_ALL_FLAG);
    if (hasParameter(FORWARD_ALL_FLAG) && all != nullptr && all->isSet() && all->asFlag()) {
        const ParameterValue* nulls = pendingHolder(FORWARD_NULLS_FLAG);
        long pid0 = getIndexedParameter(PID, 0, PENDING_SET)->asLong() & 0x1FFF;
        bytes::store16(payload, 2, pid0 | ((nulls != nullptr && nulls->isSet() && nulls->asFlag()) ? 0x6000 : 0x8000));
        const ParameterValue* stream = pendingHolder(STREAM_DESTINATION_IP);
        if (stream != nullptr && stream->isSet()) {
            bytes::storeAddress(payload, 130, stream->getM_value());
            bytes::store16(payload, 134, getParameter(STREAM_DESTINATION_PORT, PENDING_SET)->asLong());
            bytes::store16(payload, 4, 0x8000);
        }
    }
    if (!sendCommand(3, payload)) return false;
    finishGroup(kPidGroup);
    return true;
}

bool MirotBase::applyPIDConfig() {
    if (!anyModified(kPidGroup)) return true;
    std::vector<uint8_t> payload(44, 0);
    bytes::store16(payload, 0, 2);
    long mode = 1;
    if (hasParameter(FORWARD_ALL_FLAG) && getParameter(FORWARD_ALL_FLAG, PENDING_SET)->asFlag())
        mode = getParameter(FORWARD_NULLS_FLAG, PENDING_SET)->asFlag() ? 2 : 3;
    bytes::store16(payload, 2, mode);
    bytes::storeAddress(payload, 4, getParameter(STREAM_DESTINATION_IP, PENDING_SET)->getM_value());
    bytes::store16(payload, 8, getParameter(STREAM_DESTINATION_PORT, PENDING_SET)->asLong());
    for (int i = 0; i < 16; ++i)
        bytes::store16(payload, 10 + 2 * static_cast<size_t>(i), getIndexedParameter(PID, i, PENDING_SET)->asLong());
    if (!sendCommand(3, payload)) return false;
    finishGroup(kPidGroup);
    return true;
}

bool PlatformBase::applyPATConfig() {
    if (!anyModified(kPatGroup)) return true;
    std::vector<uint8_t> payload(68, 0);
    bytes::store16(payload, 0, 2);
    for (int i = 0; i < 16; ++i) {
        size_t at = 2 + 4 * static_cast<size_t>(i);
        bytes::store16(payload, at, getIndexedParameter(PROGRAM_NUMBER, i, PENDING_SET)->asLong());
        bytes::store16(payload, at + 2, getIndexedParameter(PMT_PID, i, PENDING_SET)->asLong());
    }
    if (!sendCommand(0, payload)) return false;
    finishGroup(kPatGroup);
    return true;
}

bool PlatformBase::applyCAConfig() {
    if (!isModified(CA_PROGRAM_NUMBER)) return true;
    std::vector<uint8_t> payload(36, 0);
    bytes::store16(payload, 0, 2);
    for (int i = 0; i < 16; ++i)
        bytes::store16(payload, 2 + 2 * static_cast<size_t>(i), getIndexedParameter(CA_PROGRAM_NUMBER, i, PENDING_SET)->asLong());
    if (!sendCommand(1, payload)) return false;
    finishGroup({CA_PROGRAM_NUMBER});
    return true;
}

bool PlatformBase::applyCAMWatchdogInterval() {
    if (!isModified(CAM_WATCHDOG_INTERVAL)) return true;
    std::vector<uint8_t> payload(6, 0);
    bytes::store16(payload, 0, 2);
    bytes::store16(payload, 2, getParameter(CAM_WATCHDOG_INTERVAL, PENDING_SET)->asLong());
    if (!sendCommand(13, payload)) return false;
    finishGroup({CAM_WATCHDOG_INTERVAL});
    return true;
}

bool PlatformBase::applyFixedKeys() {
    if (!anyModified(kFixedKeyGroup)) return true;
    std::vector<uint8_t> payload(644, 0);
    bytes::store16(payload, 0, 2);
    for (int k = 0; k < 64; ++k) {
        size_t at = 2 + 10 * static_cast<size_t>(k);
        long word = getIndexedParameter(FIXED_KEY_PID, k, PENDING_SET)->asLong();
        if (getIndexedParameter(FIXED_KEY_SIGN, k, PENDING_SET)->asFlag()) word |= 0x2000;
        bytes::store16(payload, at, word);
        putKey(payload, at + 2, getIndexedParameter(FIXED_KEY, k, PENDING_SET)->getM_value());
    }
    encryptCSAkeys(payload.data() + 2, 64);
    if (!sendCommand(9, payload)) return false;
    finishGroup(kFixedKeyGroup);
    return true;
}

bool PlatformBase::applyIPRemapRules() {
    if (!anyModified(kRemapGroup)) return true;
    std::vector<uint8_t> payload(262, 0);
    bytes::store16(payload, 0, 2);
    bytes::store16(payload, 2, getParameter(IP_REMAP_ENABLE, PENDING_SET)->asShort());
    for (int r = 0; r < 16; ++r) {
        size_t at = 4 + 16 * static_cast<size_t>(r);
        std::string action = getIndexedParameter(IP_REMAP_ACTION, r, PENDING_SET)->asString();
        bytes::store16(payload, at, action == "Normal" ? 1 : action == "Forward" ? 2 : action == "Discard" ? 3 : 0);
        bytes::store16(payload, at + 2, getIndexedParameter(IP_REMAP_TTL, r, PENDING_SET)->asLong());
        bytes::storeAddress(payload, at + 4, getIndexedParameter(ORIGINAL_IP, r, PENDING_SET)->getM_value());
        bytes::storeAddress(payload, at + 8, getIndexedParameter(NEW_IP, r, PENDING_SET)->getM_value());
        bytes::storeAddress(payload, at + 12, getIndexedParameter(IP_REMAP_MASK, r, PENDING_SET)->getM_value());
    }
    if (!sendCommand(10, payload)) return false;
    finishGroup(kRemapGroup);
    return true;
}

bool PlatformBase::applyCipherSaber() {
    const bool newKey = isModified(CIPHER_SABER_KEY_FILE);
    if (!newKey && !isModified(CIPHER_SABER_ITERATIONS)) return true;
    std::vector<uint8_t> payload(70, 0);
    bytes::store16(payload, 0, newKey ? 1 : 2);

    std::string file = getParameter(CIPHER_SABER_KEY_FILE, PENDING_SET)->getM_value();
    if (!file.empty()) {
        uint8_t content[84];
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (in == nullptr) return false;
        size_t got = std::fread(content, 1, sizeof content, in);
        std::fclose(in);
        if (got != sizeof content) return false;
        sha1 digest;
        if (digest.SHA1(content, 64) != 0 || std::memcmp(digest.digest(), content + 64, 20) != 0) return false;
        std::memcpy(&payload[2], content, 64);
        std::memset(content, 0, sizeof content);
    }

    long count = isModified(CIPHER_SABER_ITERATIONS) ? getParameter(CIPHER_SABER_ITERATIONS, PENDING_SET)->asLong()
                                                      : getParameter(CIPHER_SABER_ITERATIONS, CURRENT_SET)->asLong();
    if (count < 1 || count > 5) {
        count = 1;
        setParameter(CIPHER_SABER_ITERATIONS, "1");
    }
    bytes::store16(payload, 66, count);
    if (!sendCommand(17, payload)) return false;
    if (isModified(CIPHER_SABER_ITERATIONS))
        setCurrentParameter(CIPHER_SABER_ITERATIONS, getParameter(CIPHER_SABER_ITERATIONS, PENDING_SET)->getM_value(), 0);
    setParameter(CIPHER_SABER_KEY_FILE, "");
    setCurrentParameter(CIPHER_SABER_KEY_FILE, "", 0);
    setModified(CIPHER_SABER_ITERATIONS, false);
    setModified(CIPHER_SABER_KEY_FILE, false);
    return true;
}
