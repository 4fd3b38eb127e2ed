// The platforms' login, password change and settings readers.
#include <cstring>

#include "families/PlatformBase.h"
#include "link/Bytes.h"
#include "link/Security.h"
#include "link/Udp.h"
#include "families/Exchange.h"
#include "families/ModelOverrides.h"


std::vector<uint8_t> PlatformBase::readRequest(int payload, uint16_t operation) {
    return signedRequest(&m_sec, operation, static_cast<size_t>(payload));
}

// The caller must size `reply` beforehand, because that size is passed on as the length expected
// from the receiver.
bool PlatformBase::readExchange(int portIndex, int payload, std::vector<uint8_t>& reply, uint16_t operation) {
    std::vector<uint8_t> request = readRequest(payload, operation);
    return getConfig(portIndex, request.data(), reply.data(), static_cast<int>(request.size()),
                     static_cast<int>(reply.size()));
}

bool PlatformBase::login(std::string password) {
    // The login is the PID table read, signed with the password under test.
    const Exchange& pids = exchangeOf(Reply::PID);
    // Since the exchange comes from exchangeOf, a model with its own PID table exchange also logs
    // in with that one's port and payload size.
    return proveLogin(&m_sec, password, pids.port, static_cast<size_t>(pids.readPayload));
}

bool PlatformBase::changePassword(char* newPassword, unsigned char* key) {
    return sendPasswordChange(&m_sec, newPassword, key);
}

bool PlatformBase::readCurrentSettings() {
    // Each reader is called before `ok` is tested, so one failed table does not stop the others
    // from being read. Written as `ok && readPATTable()`, the first failure would skip all later
    // reads. The result is true only if every read that was tried succeeded.
    bool ok = readPIDTable();
    if (hasParameter(SIZE_MINI_PAT_LIST)) ok = readPATTable() && ok;
    if (hasParameter(SIZE_CA_PROGRAM_LIST)) {
        ok = readCATable() && ok;
        ok = readCAMWatchdogInterval() && ok;
    }
    if (hasParameter(SIZE_FIXED_KEY_LIST)) ok = readFixedKeys() && ok;
    if (hasParameter(SIZE_IP_REMAP_LIST)) ok = readIPRemapRules() && ok;
    // Both conditions count: MirotBase passes false for cipher support, so it skips this read even
    // if the parameter is present.
    if (cipherSupport_ && hasParameter(CIPHER_SABER_ITERATIONS)) ok = readCipherSaber() && ok;
    return ok;
}

const Exchange& PlatformBase::platformExchange(Reply which) const {
    switch (which) {
    // The PID table is reached through the return after the switch, which also gives the compiler
    // a result for every path.
    case Reply::PID: break;
    case Reply::PAT: return exchange::patTable();
    case Reply::CA: return exchange::caTable();
    case Reply::CAMWatchdog: return exchange::camWatchdog();
    case Reply::FixedKeys: return exchange::fixedKeys();
    case Reply::IPRemap: return exchange::ipRemapRules();
    case Reply::Cipher: return exchange::cipher();
    }
    return exchange::pidTable();
}

// Only the PID table differs on this platform; the other replies use the shared exchanges.
const Exchange& MirotBase::platformExchange(Reply which) const {
    return which == Reply::PID ? exchange::mirotPidTable() : PlatformBase::platformExchange(which);
}

const Exchange& PlatformBase::exchangeOf(Reply which) const {
    // The model's own exchange where it has one, else its platform's.
    return exchangeFor(catalogueModel(), platformExchange(which));
}

// Looks up the exchange once and takes port, payload size, operation and reply size from it. The
// reply is decoded only after the receiver answered, so a failed read leaves the current values
// untouched.
bool PlatformBase::readTable(Reply which) {
    const Exchange& e = exchangeOf(which);
    std::vector<uint8_t> reply(static_cast<size_t>(e.replySize));
    if (!readExchange(e.port, e.readPayload, reply, e.readOperation)) return false;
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
    // pidRows_ serves as the row count for fields that do not give their own.
    exchange::decode(exchangeOf(which), r, *this, tables, pidRows_);
    if (which == Reply::Cipher) setCurrentParameter(CIPHER_SABER_KEY_FILE, "", 0);  // the key is never read back
    if (which == Reply::PID) decodeForwarding(r);
}

// Both flags are first set to 0, so a 1 from an earlier read does not outlive a reply that no
// longer carries the bits.
void PlatformBase::decodeForwarding(const bytes::Reader& r) {
    // Forward-all rides on the first PID word; the stream's destination then
    // is the first destination entry.
    for (ReceiverParameter p : {FORWARD_ALL_FLAG, FORWARD_NULLS_FLAG}) setCurrentParameter(p, "0", 0);
    if (!hasParameter(FORWARD_ALL_FLAG)) return;
    const uint16_t first = r.u16(2);
    // Both bits must be set. A first word of 0x6100 turns on both flags, 0x8100 turns on
    // forward-all alone, and 0x2100 turns on neither.
    if ((first & 0x6000) == 0x6000) {
        setCurrentParameter(FORWARD_ALL_FLAG, "1", 0);
        setCurrentParameter(FORWARD_NULLS_FLAG, "1", 0);
    }
    if (first & 0x8000) setCurrentParameter(FORWARD_ALL_FLAG, "1", 0);
    if (getParameter(FORWARD_ALL_FLAG, PENDING_SET)->asFlag()) {
        setCurrentParameter(STREAM_DESTINATION_IP, r.address(130), 0);
        setCurrentParameter(STREAM_DESTINATION_PORT, std::to_string(r.u16(134)), 0);
    }
}

void MirotBase::decodeForwarding(const bytes::Reader& r) {
    // The mode word: 1 selected PIDs, 2 everything, 3 everything but nulls.
    const uint16_t mode = r.u16(2);
    // Mode 2 sets both flags, mode 3 sets forward-all only, and 0 or 1 clears both. A value above
    // 3 reads like 3.
    setCurrentParameter(FORWARD_ALL_FLAG, mode > 1 ? "1" : "0", 0);
    setCurrentParameter(FORWARD_NULLS_FLAG, mode == 2 ? "1" : "0", 0);
}
