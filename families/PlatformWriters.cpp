// The platforms' configuration writers and their dispatch.
#include <cstdio>
#include <cstring>

#include "families/PlatformBase.h"
#include "link/Bytes.h"
#include "link/Security.h"
#include "link/Settings.h"
#include "link/Sha1.h"

// Works on a local copy of the shared key, so the settings keep theirs and each call starts again
// from the same key. Block b is encrypted with a key advanced b times, which makes the result
// depend on the position: entries have to be encrypted together and in table order.
int encryptCSAkeys(uint8_t* entries, int count) {
    if (count <= 0) return 0;
    const settings::Values& s = settings::get();
    uint8_t key[16];
    std::memcpy(key, s.sharedKey, 16);
    // Only whole blocks inside the entries: for 64 entries exactly 80 blocks.
    int blocks = count * 10 / 8;
    // Blocks do not line up with entries: block 1 covers bytes 8 to 15, the last two of entry 0
    // and the first six of entry 1. A count of 5 gives 6 blocks, and the final 2 of its 50 bytes
    // stay as they are.
    for (int b = 0; b < blocks; ++b) {
        encrypt(key, entries + 8 * b);
        for (int w = 0; w < 4; ++w) bytes::put32(key + 4 * w, bytes::get32(key + 4 * w) + s.fixedKeyAddend);
    }
    return count * 5;
}

bool PlatformBase::commitColumn(ReceiverParameter column) { return tables.commit(column); }

// Writes the groups one after another and stops at the first failure, without undoing earlier
// ones. Tables already acknowledged have lost their marks, so a repeated call does not send them
// again. The network settings go last.
bool PlatformBase::apply(ReceiverParameter p) {
    // A model without this parameter has nothing to write, which counts as success.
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

bool PlatformBase::writeTable(Reply which) {
    const Exchange& e = exchangeOf(which);
    const std::vector<ReceiverParameter> group = exchange::written(e);
    // One marked column is enough to send the whole table, because the exchange is encoded as a
    // unit.
    if (!anyModified(group)) return true;
    std::vector<uint8_t> payload = exchange::encode(e, *this, pidRows_);
    // Has to follow encode, since it overwrites words that encode has just filled in.
    if (which == Reply::PID) encodeForwarding(payload);
    // Skips the operation word and encrypts 64 entries of 10 bytes, so the payload needs at least
    // 642 bytes. This must come before sendCommand, whose signature is made over the payload as
    // sent.
    if (which == Reply::FixedKeys) encryptCSAkeys(payload.data() + 2, 64);
    // On failure the marks stay, so the next apply tries this table again.
    if (!sendCommand(e.port, payload)) return false;
    finishGroup(group);
    return true;
}

void PlatformBase::encodeForwarding(std::vector<uint8_t>& payload) {
    // Forward-all counts only when set in this run of the program.
    const ParameterValue* all = pendingHolder(FORWARD_ALL_FLAG);
    if (hasParameter(FORWARD_ALL_FLAG) && all != nullptr && all->isSet() && all->asFlag()) {
        const ParameterValue* nulls = pendingHolder(FORWARD_NULLS_FLAG);
        // The PID is cut to 13 bits to leave the top three free for the flags. PID 0x100 becomes
        // 0x6100 with nulls and 0x8100 without, the same patterns decodeForwarding recognises.
        long pid0 = getIndexedParameter(PID, 0, PENDING_SET)->asLong() & 0x1FFF;
        bytes::store16(payload, 2, pid0 | ((nulls != nullptr && nulls->isSet() && nulls->asFlag()) ? 0x6000 : 0x8000));
        const ParameterValue* stream = pendingHolder(STREAM_DESTINATION_IP);
        // The stream's address and port replace whatever the first destination entry held, at the
        // offsets decodeForwarding reads them from.
        if (stream != nullptr && stream->isSet()) {
            bytes::storeAddress(payload, 130, stream->getM_value());
            bytes::store16(payload, 134, getParameter(STREAM_DESTINATION_PORT, PENDING_SET)->asLong());
            bytes::store16(payload, 4, 0x8000);
        }
    }
}

void MirotBase::encodeForwarding(std::vector<uint8_t>& payload) {
    // Mode 1 is also what a model without the forward-all parameter sends.
    long mode = 1;
    if (hasParameter(FORWARD_ALL_FLAG) && getParameter(FORWARD_ALL_FLAG, PENDING_SET)->asFlag())
        mode = getParameter(FORWARD_NULLS_FLAG, PENDING_SET)->asFlag() ? 2 : 3;
    bytes::store16(payload, 2, mode);
}

bool PlatformBase::applyPIDConfig() { return writeTable(Reply::PID); }
bool PlatformBase::applyPATConfig() { return writeTable(Reply::PAT); }
bool PlatformBase::applyCAConfig() { return writeTable(Reply::CA); }
bool PlatformBase::applyCAMWatchdogInterval() { return writeTable(Reply::CAMWatchdog); }
bool PlatformBase::applyFixedKeys() { return writeTable(Reply::FixedKeys); }
bool PlatformBase::applyIPRemapRules() { return writeTable(Reply::IPRemap); }

// Does not use writeTable, because the key comes from a file and must be checked before anything
// is sent. Each early false leaves the marks in place.
bool PlatformBase::applyCipherSaber() {
    const bool newKey = isModified(CIPHER_SABER_KEY_FILE);
    if (!newKey && !isModified(CIPHER_SABER_ITERATIONS)) return true;
    const Exchange& e = exchangeOf(Reply::Cipher);
    std::vector<uint8_t> payload(static_cast<size_t>(e.writeSize), 0);
    // Operation 1 goes with a marked key file, 2 with a change of the iteration count alone.
    bytes::store16(payload, 0, newKey ? 1 : 2);

    std::string file = getParameter(CIPHER_SABER_KEY_FILE, PENDING_SET)->getM_value();
    if (!file.empty()) {
        uint8_t content[84];
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (in == nullptr) return false;
        size_t got = std::fread(content, 1, sizeof content, in);
        std::fclose(in);
        // The file has to supply 84 bytes: a 64-byte key followed by the 20-byte SHA-1 digest of
        // that key. Anything after them is not read.
        if (got != sizeof content) return false;
        sha1 digest;
        // A damaged or unrelated file fails here, before its content reaches the payload.
        if (digest.SHA1(content, 64) != 0 || std::memcmp(digest.digest(), content + 64, 20) != 0) return false;
        std::memcpy(&payload[2], content, 64);
        std::memset(content, 0, sizeof content);
    }

    // When only the key changes, the count last known from the receiver is sent along with it.
    long count = isModified(CIPHER_SABER_ITERATIONS) ? getParameter(CIPHER_SABER_ITERATIONS, PENDING_SET)->asLong()
                                                      : getParameter(CIPHER_SABER_ITERATIONS, CURRENT_SET)->asLong();
    // A count outside 1 to 5 is replaced by 1 in the pending value too, so a 7 is sent and shown
    // as 1.
    if (count < 1 || count > 5) {
        count = 1;
        setParameter(CIPHER_SABER_ITERATIONS, "1");
    }
    // Offset 66 follows the 2-byte operation word and the 64 key bytes.
    bytes::store16(payload, 66, count);
    if (!sendCommand(e.port, payload)) return false;
    // The current value changes only after the receiver acknowledged the write.
    if (isModified(CIPHER_SABER_ITERATIONS))
        setCurrentParameter(CIPHER_SABER_ITERATIONS, getParameter(CIPHER_SABER_ITERATIONS, PENDING_SET)->getM_value(), 0);
    // The file name is forgotten once its key has been delivered, so a later change of the count
    // does not load the file again.
    setParameter(CIPHER_SABER_KEY_FILE, "");
    setCurrentParameter(CIPHER_SABER_KEY_FILE, "", 0);
    setModified(CIPHER_SABER_ITERATIONS, false);
    setModified(CIPHER_SABER_KEY_FILE, false);
    return true;
}
