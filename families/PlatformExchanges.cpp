// The platforms' login, password change and settings readers.
#include <cstring>

#include "families/PlatformBase.h"
#include "link/Bytes.h"
#include "link/Security.h"
#include "link/Udp.h"

namespace {
constexpr int kAttempts = 4;
constexpr int kWaitMs = 1000;
constexpr int kPidPortIndex = 3;
}  // namespace

std::vector<uint8_t> PlatformBase::readRequest(int payload, uint16_t operation) {
    return signedRequest(&m_sec, operation, static_cast<size_t>(payload));
}

bool PlatformBase::readExchange(int portIndex, int payload, std::vector<uint8_t>& reply, uint16_t operation) {
    std::vector<uint8_t> request = readRequest(payload, operation);
    return getConfig(portIndex, request.data(), reply.data(), static_cast<int>(request.size()),
                     static_cast<int>(reply.size()));
}

bool PlatformBase::login(std::string password) {
    // The login is the PID table read, signed with the password under test.
    return proveLogin(&m_sec, password, kPidPortIndex, static_cast<size_t>(pidRequestSize()) - SIGNATURE_SIZE);
}

bool PlatformBase::changePassword(char* newPassword, unsigned char* key) {
    return sendPasswordChange(&m_sec, newPassword, key);
}

bool PlatformBase::readCurrentSettings() {
    bool ok = readPIDTable();
    if (hasParameter(SIZE_MINI_PAT_LIST)) ok = readPATTable() && ok;
    if (hasParameter(SIZE_CA_PROGRAM_LIST)) {
        ok = readCATable() && ok;
        ok = readCAMWatchdogInterval() && ok;
    }
    if (hasParameter(SIZE_FIXED_KEY_LIST)) ok = readFixedKeys() && ok;
    if (hasParameter(SIZE_IP_REMAP_LIST)) ok = readIPRemapRules() && ok;
    if (cipherSupport_ && hasParameter(CIPHER_SABER_ITERATIONS)) ok = readCipherSaber() && ok;
    return ok;
}

PlatformBase::ReadShape PlatformBase::readShape(Reply which) const {
    switch (which) {
    case Reply::PID: return {kPidPortIndex, 228, 248, 1};
    case Reply::PAT: return {0, 68, 88, 1};
    case Reply::CA: return {1, 36, 66, 1};
    case Reply::CAMWatchdog: return {13, 6, 26, 1};
    case Reply::FixedKeys: return {9, 644, 664, 1};
    case Reply::IPRemap: return {10, 262, 282, 1};
    case Reply::Cipher: return {17, 70, 90, 0};
    }
    return {0, 0, 0, 0};
}

PlatformBase::ReadShape MirotBase::readShape(Reply which) const {
    return which == Reply::PID ? ReadShape{kPidPortIndex, 44, 64, 1} : PlatformBase::readShape(which);
}

bool PlatformBase::readTable(Reply which) {
    ReadShape shape = readShape(which);
    std::vector<uint8_t> reply(static_cast<size_t>(shape.replySize));
    if (!readExchange(shape.portIndex, shape.payload, reply, shape.operation)) return false;
    decodeReply(which, bytes::Reader(reply.data(), reply.size()));
    return true;
}

bool PlatformBase::readPIDTable() { return readTable(Reply::PID); }
bool PlatformBase::readPATTable() { return readTable(Reply::PAT); }
bool PlatformBase::readCATable() { return readTable(Reply::CA); }
bool PlatformBase::readCAMWatchdogInterval() { return readTable(Reply::CAMWatchdog); }
bool PlatformBase::readFixedKeys() { return readTable(Reply::FixedKeys); }
bool PlatformBase::readIPRemapRules() { return readTable(Reply::IPRemap); }
bool PlatformBase::readCipherSaber() { return readTable(Reply::Cipher); }

void PlatformBase::decodeReply(Reply which, const bytes::Reader& r) {
    switch (which) {
    case Reply::PID: decodePIDTable(r); break;
    case Reply::PAT: decodePATTable(r); break;
    case Reply::CA: decodeCATable(r); break;
    case Reply::CAMWatchdog: setCurrentParameter(CAM_WATCHDOG_INTERVAL, std::to_string(r.u16(2)), 0); break;
    case Reply::FixedKeys: decodeFixedKeys(r); break;
    case Reply::IPRemap: decodeIPRemapRules(r); break;
    case Reply::Cipher:
        setCurrentParameter(CIPHER_SABER_ITERATIONS, std::to_string(r.u16(66)), 0);
        setCurrentParameter(CIPHER_SABER_KEY_FILE, "", 0);
        break;
    }
}

void MirotBase::decodeReply(Reply which, const bytes::Reader& r) {
    if (which != Reply::PID) {
        PlatformBase::decodeReply(which, r);
        return;
    }
    uint16_t mode = r.u16(2);
    setCurrentParameter(FORWARD_ALL_FLAG, mode > 1 ? "1" : "0", 0);
    setCurrentParameter(FORWARD_NULLS_FLAG, mode == 2 ? "1" : "0", 0);
    uint8_t address[4];
    r.copy(4, 4, address);
    setCurrentParameter(STREAM_DESTINATION_IP, bytes::formatAddress(address), 0);
    setCurrentParameter(STREAM_DESTINATION_PORT, std::to_string(r.u16(8)), 0);
    for (int i = 0; i < 16; ++i)
        tables.setRead(PID, i, std::to_string(r.u16(10 + 2 * static_cast<size_t>(i)) & 0x1FFF));
}

void PlatformBase::decodePIDTable(const bytes::Reader& r) {
    for (ReceiverParameter p : {FORWARD_ALL_FLAG, FORWARD_NULLS_FLAG}) setCurrentParameter(p, "0", 0);
    const bool rawFlags = hasParameter(RAW_FORWARD_FLAG);
    for (int i = 0; i < pidTableSize(); ++i) {
        uint16_t word = r.u16(2 + 4 * static_cast<size_t>(i));
        tables.setRead(PID, i, std::to_string(word & 0x1FFF));
        if (rawFlags) {
            tables.setRead(RAW_FORWARD_FLAG, i, (word & 0x2000) ? "0" : "1");
            tables.setRead(DESTINATION_MASK, i, std::to_string(r.u16(4 + 4 * static_cast<size_t>(i))));
        }
    }
    for (int d = 0; d < 16; ++d) {
        uint8_t address[4];
        r.copy(130 + 6 * static_cast<size_t>(d), 4, address);
        tables.setRead(PID_DESTINATION_IP, d, bytes::formatAddress(address));
        tables.setRead(PID_DESTINATION_PORT, d, std::to_string(r.u16(134 + 6 * static_cast<size_t>(d))));
    }
    if (hasParameter(FORWARD_ALL_FLAG)) {
        uint16_t first = r.u16(2);
        if ((first & 0x6000) == 0x6000) {
            setCurrentParameter(FORWARD_ALL_FLAG, "1", 0);
            setCurrentParameter(FORWARD_NULLS_FLAG, "1", 0);
        }
        if (first & 0x8000) setCurrentParameter(FORWARD_ALL_FLAG, "1", 0);
        if (getParameter(FORWARD_ALL_FLAG, PENDING_SET)->asFlag()) {
            uint8_t address[4];
            r.copy(130, 4, address);
            setCurrentParameter(STREAM_DESTINATION_IP, bytes::formatAddress(address), 0);
            setCurrentParameter(STREAM_DESTINATION_PORT, std::to_string(r.u16(134)), 0);
        }
    }
}

void PlatformBase::decodePATTable(const bytes::Reader& r) {
    for (int i = 0; i < 16; ++i) {
        size_t at = 2 + 4 * static_cast<size_t>(i);
        tables.setRead(PROGRAM_NUMBER, i, std::to_string(r.u16(at)));
        tables.setRead(PMT_PID, i, std::to_string(r.u16(at + 2)));
    }
}

void PlatformBase::decodeCATable(const bytes::Reader& r) {
    for (int i = 0; i < 16; ++i) {
        tables.setRead(CA_PROGRAM_NUMBER, i, std::to_string(r.u16(2 + 2 * static_cast<size_t>(i))));
        tables.setRead(CA_PROGRAM_STATUS, i, std::to_string(r.u16(34 + 2 * static_cast<size_t>(i))));
    }
}

void PlatformBase::decodeFixedKeys(const bytes::Reader& r) {
    for (int k = 0; k < 64; ++k) {
        size_t at = 2 + 10 * static_cast<size_t>(k);
        uint16_t word = r.u16(at);
        tables.setRead(FIXED_KEY_PID, k, std::to_string(word & 0x1FFF));
        tables.setRead(FIXED_KEY_SIGN, k, (word & 0x2000) ? "1" : "0");
        uint8_t key[8];
        r.copy(at + 2, 8, key);
        tables.setRead(FIXED_KEY, k, bytes::toHex(key, 8));
    }
}

void PlatformBase::decodeIPRemapRules(const bytes::Reader& r) {
    setCurrentParameter(IP_REMAP_ENABLE, std::to_string(r.u16(2)), 0);
    for (int i = 0; i < 16; ++i) {
        size_t at = 4 + 16 * static_cast<size_t>(i);
        uint8_t address[4];
        tables.setRead(IP_REMAP_ACTION, i, std::to_string(r.u16(at)));
        tables.setRead(IP_REMAP_TTL, i, std::to_string(r.u16(at + 2)));
        r.copy(at + 4, 4, address);
        tables.setRead(ORIGINAL_IP, i, bytes::formatAddress(address));
        r.copy(at + 8, 4, address);
        tables.setRead(NEW_IP, i, bytes::formatAddress(address));
        r.copy(at + 12, 4, address);
        tables.setRead(IP_REMAP_MASK, i, bytes::formatAddress(address));
    }
}

