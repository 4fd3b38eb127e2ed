/*
 * Turns a video receiver's replies into the program table, per-stream details and program guide
 * kept in tables_, and sends pending settings back in signed requests. The program numbers in the
 * current VPROGRAM_NUMBER column tie the replies together: stream records and broadcast names are
 * matched to rows by number, not by position, so the program table has to be read before either
 * can find its row. Reading the table or the stream information ends with a walk over the name
 * sections, which refills the guide. Writing goes group by group through apply().
 */
#include "families/Video.h"

#include <cstdio>
#include <cstring>

#include "families/Exchange.h"
#include "families/Lines.h"
#include "link/Bytes.h"
#include "link/Settings.h"

namespace {

// One record is 16 bytes of two-byte fields, 16 audio PIDs of 2 bytes and 16 groups of 4 bytes for
// language and type: 16 + 32 + 64 = 112.
constexpr size_t kStreamRecord = 112;
constexpr int kAudioRows = VideoReceiver::kPrograms * VideoReceiver::kAudioStreams;



// Broadcast text as the guide keeps it: printable ASCII only, so that a
// hostile broadcast cannot drive the operator's terminal.
std::string printableText(const bytes::Reader& r, size_t at, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = r.u8(at + i);
        // Other bytes are dropped, not replaced, so the text can be shorter than `length`.
        if (c >= 0x20 && c < 0x7F) text += static_cast<char>(c);
    }
    return text;
}


}  // namespace

ProgramNameReply parseProgramNameReply(const uint8_t* reply, size_t received) {
    ProgramNameReply out;
    bytes::Reader r(reply, received);
    // Length fields are read only if they arrived; a reply too short for them gives 0 sections and
    // no services.
    out.sections = r.has(12, 2) ? r.u16(12) : 0;
    const size_t sectionLength = r.has(8, 2) ? r.u16(8) : 0;
    // The service loop: after the 14-byte header and the section's 11 header
    // bytes, up to its 4 check bytes; never past what arrived.
    if (sectionLength < 15) return out;
    const size_t begin = 25;
    // The section length counts 11 header bytes and 4 check bytes besides the loop, hence the 15:
    // a length of 40 leaves 25 bytes of services, from 25 up to 50.
    size_t end = begin + (sectionLength - 15);
    if (end > received) end = received;
    for (size_t at = begin; at + 5 <= end;) {
        const uint16_t number = r.u16(at);
        const uint8_t flags = r.u8(at + 3);
        const bool freeCA = (flags & 0x10) != 0;
        // The descriptor length has 12 bits, the low four of `flags` on top. With flags 0x91 and a
        // next byte of 0x05, free-CA is set and the loop is 0x105, or 261 bytes.
        const size_t loop = static_cast<size_t>(flags & 0x0F) << 8 | r.u8(at + 4);
        const size_t next = at + 5 + loop;
        if (next > end) break;  // the entry runs past the section
        std::string provider, service;
        bool whole = true;
        if (loop != 0) {
            const size_t d = at + 5;
            if (r.u8(d) != 0x48) break;  // not a service descriptor: the rest of the section is not read
            // The descriptor's length counts from after its two leading bytes. Provider length 3
            // and service length 4 make it 1 + 1 + 3 + 1 + 4 = 10, so the descriptor ends at d +
            // 12; the service length then sits at d + 7 and its text ends at d + 12 too.
            const size_t descriptorEnd = d + 2 + r.u8(d + 1);
            const size_t providerLength = r.u8(d + 3);
            const size_t serviceAt = d + 4 + providerLength;
            // Each length must stay inside the one around it: descriptor in entry, provider in
            // descriptor, service name in what is left. The order matters, as serviceAt is only
            // used as an offset once it is known to lie before the descriptor's end.
            whole = descriptorEnd <= next && d + 4 <= descriptorEnd && serviceAt < descriptorEnd &&
                    serviceAt + 1 + r.u8(serviceAt) <= descriptorEnd;
            if (whole) {
                provider = printableText(r, d + 4, providerLength);
                service = printableText(r, serviceAt + 1, r.u8(serviceAt));
            }
        }
        // An entry with no descriptors is still listed, with " - " as its name. One that fails the
        // length checks is left out, but the walk goes on at `next`.
        if (whole) out.services.push_back({number, provider + " - " + service + (freeCA ? " (CA)" : "")});
        at = next;
    }
    return out;
}


VideoReceiver::VideoReceiver(ModelClass model, const StatusPacket& packet) : CatalogueReceiver(model) {
    // Virtual calls made from here reach this class's overrides, and tables_ already exists;
    // neither would hold inside the base constructor. An override added in VelmarH or VelmarHQ
    // would not be reached yet.
    build(packet);
}

bool VideoReceiver::setFixedParameters(const StatusPacket& packet) {
    // A packet of another model is turned down before anything is stored.
    if (typeByteOf(packet) != typeIDCode()) return false;
    setCurrentParameter(DEVICE_TYPE, std::to_string(receiverTypeCode()), 0);
    storeIdentification(packet, {RECEIVER_MAC, DSP_VERSION, DSP_REVISION, FPGA_VERSION, FPGA_REVISION});
    setCurrentParameter(SIZE_VPROGRAM_LIST, std::to_string(kPrograms), 0);
    setCurrentParameter(SIZE_PROGRAM_GUIDE, std::to_string(kGuideRows), 0);
    // This is the number of streams per program, not the 192 cells the audio columns have.
    setCurrentParameter(SIZE_AUDIO_PID_LIST, std::to_string(kAudioStreams), 0);
    return true;
}

void VideoReceiver::createIndexedParameters() {
    const TableColumn columns[] = {
        {VPROGRAM_NUMBER, kPrograms, false, false, "0"},
        {VPROGRAM_DESTINATION_IP, kPrograms, false, false, "0.0.0.0"},
        {VPROGRAM_DESTINATION_PORT, kPrograms, false, false, "0"},
        {PROGRAM_NAME, kPrograms, true, false, nullptr},
        {CA_PROGRAM_SCRAMBLED_FLAG, kPrograms, true, true, nullptr},
        {CA_SYSTEM_ID, kPrograms, true, true, nullptr},
        {PMT_PID, kPrograms, true, false, nullptr},
        {PMT_VERSION, kPrograms, true, false, nullptr},
        {PROGRAM_STREAM_TYPE, kPrograms, true, true, nullptr},
        {DATA_PID, kPrograms, true, false, nullptr},  // also read as VIDEO_PID
        {PCR_PID, kPrograms, true, false, nullptr},
        {AUDIO_PID, kAudioRows, true, false, nullptr},
        {AUDIO_PID_LANGUAGE, kAudioRows, true, false, nullptr},
        {AUDIO_TYPE, kAudioRows, true, false, nullptr},
        {PROGRAM_GUIDE_PROGRAM_NUMBER, kGuideRows, true, false, nullptr},
        {PROGRAM_GUIDE_PROGRAM_NAME, kGuideRows, true, false, nullptr},
    };
    tables_.create(columns, sizeof columns / sizeof columns[0]);
}

std::string VideoReceiver::fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) {
    return velmarFixedParam(p, packet);
}

StatusValue VideoReceiver::statusValue(ReceiverParameter p, const StatusPacket& packet, int index) {
    if (p == CA_PROGRAM_STATUS) return "";  // no CA program table in this layout
    return velmarStatusParam(p, packet, index);
}

bool VideoReceiver::login(std::string password) {
    const Exchange& e = exchange::videoPrograms();
    return proveLogin(security(), password, e.port, static_cast<size_t>(e.readPayload));
}

bool VideoReceiver::changePassword(char* newPassword, unsigned char* key) {
    return sendPasswordChange(security(), newPassword, key);
}

// Only the number and destination columns are marked modified here. Program names also come this
// way from takeProgramNames, and storing one makes no setModified call.
bool VideoReceiver::setIndexedParameter(ReceiverParameter p, int index, std::string value) {
    if (index < 0 || index >= kPrograms) return false;
    if (p == VPROGRAM_NUMBER || p == VPROGRAM_DESTINATION_IP || p == VPROGRAM_DESTINATION_PORT) {
        if (!tables_.setPending(p, index, value)) return false;
        setModified(p, true);
        return true;
    }
    if (p == PROGRAM_NAME) return tables_.setPending(p, index, value);
    return false;
}

// Gives empty() instead of null, so callers can detect the end of a column by comparing with it.
// Audio columns need two indices and are served by getDblIndexedParameter.
const ParameterValue* VideoReceiver::getIndexedParameter(ReceiverParameter p, int index, ParameterSet set) {
    if (p == VIDEO_PID) p = DATA_PID;
    if (p == AUDIO_PID || p == AUDIO_PID_LANGUAGE || p == AUDIO_TYPE) return empty();
    const ParameterValue* entry = tables_.entry(p, index, set);
    if (entry == nullptr) return empty();
    if ((p == PROGRAM_GUIDE_PROGRAM_NUMBER || p == PROGRAM_GUIDE_PROGRAM_NAME) && !entry->isSet()) return empty();
    return entry;
}

const ParameterValue* VideoReceiver::getDblIndexedParameter(ReceiverParameter p, int i, int j, ParameterSet) {
    if (p != AUDIO_PID && p != AUDIO_PID_LANGUAGE && p != AUDIO_TYPE) return empty();
    // Both indices are checked separately because the cells are flat: program 2, stream 3 is cell
    // 35, but program 0, stream 16 would land on program 1, stream 0.
    if (i < 0 || i >= kPrograms || j < 0 || j >= kAudioStreams) return empty();
    const ParameterValue* entry = tables_.currentEntry(p, i * kAudioStreams + j);
    return entry != nullptr ? entry : empty();
}

bool VideoReceiver::commitColumn(ReceiverParameter column) { return tables_.commit(column); }

bool VideoReceiver::readCurrentSettings() { return hasParameter(SIZE_VPROGRAM_LIST) ? readVProgramList() : true; }

bool VideoReceiver::readVProgramList() {
    const Exchange& e = exchange::videoPrograms();
    std::vector<uint8_t> request = signedRequest(security(), e.readOperation, static_cast<size_t>(e.readPayload));
    std::vector<uint8_t> reply(static_cast<size_t>(e.replySize));
    if (!getConfig(e.port, request.data(), reply.data(), static_cast<int>(request.size()),
                   static_cast<int>(reply.size())))
        return false;
    // The names are matched against the program numbers, so the table is decoded first. The result
    // of the name walk does not affect the return value.
    decodeVProgramList(reply.data(), reply.size());
    readProgramNames();
    return true;
}

void VideoReceiver::decodeVProgramList(const uint8_t* reply, size_t size) {
    bytes::Reader r(reply, size);
    const uint16_t mode = r.u16(2);
    // Mode 1 forwards the whole stream with nulls, 2 without them, and other values mean neither
    // flag; applyVProgramConfig writes the same codes.
    const std::pair<ReceiverParameter, std::string> forwarding[] = {
        {FORWARD_ALL_FLAG, mode == 1 || mode == 2 ? "1" : "0"},
        {FORWARD_NULLS_FLAG, mode == 1 ? "1" : "0"},
        {STREAM_DESTINATION_IP, r.address(4)},
        {STREAM_DESTINATION_PORT, std::to_string(r.u16(8))},
    };
    for (const auto& f : forwarding) {
        setCurrentParameter(f.first, f.second, 0);
        // The pending holder follows the value read, so an earlier pending edit of these four
        // settings is replaced.
        if (ParameterValue* pending = pendingHolder(f.first)) pending->setM_value(f.second);
    }
    exchange::decode(exchange::videoPrograms(), r, *this, tables_, kPrograms);
}

bool VideoReceiver::readStreamInfo() {
    std::vector<uint8_t> request = signedRequest(security(), 1, 4);
    std::vector<uint8_t> reply(kPrograms * kStreamRecord);
    if (!getConfig(STREAM_INFO_PORT, request.data(), reply.data(), static_cast<int>(request.size()),
                   static_cast<int>(reply.size())))
        return false;
    decodeStreamInfo(reply.data(), reply.size());
    readProgramNames();
    return true;
}

void VideoReceiver::decodeStreamInfo(const uint8_t* reply, size_t size) {
    bytes::Reader r(reply, size);
    for (int record = 0; record < kPrograms; ++record) {
        const size_t at = kStreamRecord * static_cast<size_t>(record);
        const std::string number = std::to_string(r.u16(at));
        int row = -1;
        // The first row with this number takes the record; a second row with the same number gets
        // nothing. A record whose number is in no row is skipped.
        for (int j = 0; j < kPrograms && row < 0; ++j) {
            const ParameterValue* entry = tables_.currentEntry(VPROGRAM_NUMBER, j);
            if (entry != nullptr && entry->isSet() && std::to_string(entry->asLong()) == number) row = j;
        }
        if (row < 0) continue;
        const std::pair<ReceiverParameter, size_t> fields[] = {
            {CA_PROGRAM_SCRAMBLED_FLAG, 2}, {CA_SYSTEM_ID, 4}, {PMT_PID, 6}, {PMT_VERSION, 8},
            {PROGRAM_STREAM_TYPE, 10},      {DATA_PID, 12},    {PCR_PID, 14},
        };
        for (const auto& f : fields) tables_.setRead(f.first, row, std::to_string(r.u16(at + f.second)));
        for (int k = 0; k < kAudioStreams; ++k) {
            const size_t audio = static_cast<size_t>(k);
            const int cell = row * kAudioStreams + k;
            uint8_t language[3];
            // For record 1, stream 2, with `at` 112, the PID is at 132, the language at 168 to 170
            // and the type at 171.
            r.copy(at + 48 + 4 * audio, 3, language);
            tables_.setRead(AUDIO_PID, cell, std::to_string(r.u16(at + 16 + 2 * audio)));
            tables_.setRead(AUDIO_PID_LANGUAGE, cell, std::string(reinterpret_cast<const char*>(language), 3));
            tables_.setRead(AUDIO_TYPE, cell, std::to_string(r.u8(at + 51 + 4 * audio)));
        }
    }
}

bool VideoReceiver::readProgramNames() {
    int guideRow = 0;
    unsigned sections = 0;
    // Section 0 is requested unconditionally, since its reply tells how many there are; an
    // announced 3 leads to requests for 0, 1 and 2. Each later reply updates the count.
    for (unsigned section = 0; section == 0 || (section < sections && section < kMaxSections); ++section) {
        std::vector<uint8_t> payload(6, 0);
        bytes::store16(payload, 0, 0x0042);  // the service description table of the actual stream
        bytes::store16(payload, 2, section);
        std::vector<uint8_t> request = signPacket(security(), payload);
        std::vector<uint8_t> reply(STATUS_PACKET_SIZE, 0);
        int received = 0;
        // Replies vary in length, so `received` bounds what the parser may read. A failed request
        // ends the walk but keeps the rows already filled.
        if (!getConfig(PROGRAM_NAMES_PORT, request.data(), reply.data(), static_cast<int>(request.size()), 0,
                       &received))
            break;
        sections = takeProgramNames(reply.data(), static_cast<size_t>(received), guideRow);
    }
    // Rows this walk did not fill are blanked, or services from an earlier, longer guide would
    // remain. If the first request fails, that is the whole guide.
    for (int g = guideRow; g < kGuideRows; ++g) {
        tables_.setRead(PROGRAM_GUIDE_PROGRAM_NUMBER, g, "0");
        tables_.setRead(PROGRAM_GUIDE_PROGRAM_NAME, g, "");
    }
    return true;
}

unsigned VideoReceiver::takeProgramNames(const uint8_t* reply, size_t received, int& guideRow) {
    ProgramNameReply names = parseProgramNameReply(reply, received);
    for (const GuideService& s : names.services) {
        const std::string number = std::to_string(s.number);
        // Unlike decodeStreamInfo, this names every row that carries the number. Services beyond
        // the guide's 300 rows still name their programs.
        for (int j = 0; j < kPrograms; ++j) {
            const ParameterValue* entry = tables_.currentEntry(VPROGRAM_NUMBER, j);
            if (entry != nullptr && entry->isSet() && std::to_string(entry->asLong()) == number)
                setIndexedParameter(PROGRAM_NAME, j, s.name);
        }
        if (guideRow < kGuideRows) {
            tables_.setRead(PROGRAM_GUIDE_PROGRAM_NUMBER, guideRow, number);
            tables_.setRead(PROGRAM_GUIDE_PROGRAM_NAME, guideRow, s.name);
            ++guideRow;
        }
    }
    return names.sections;
}

bool VideoReceiver::apply(ReceiverParameter p) {
    if (p != ALL_PARAMETERS) return false;
    // The first group that fails stops the rest from being sent. After a false result, fleet's
    // write() reports the parameters still marked modified as not acknowledged.
    return applyVProgramConfig() && applyRFConfig() && applyNetworkConfig();
}

bool VideoReceiver::applyVProgramConfig() {
    const Exchange& e = exchange::videoPrograms();
    const std::vector<ReceiverParameter> group = exchange::written(e);
    if (!anyModified(group)) return true;
    std::vector<uint8_t> payload = exchange::encode(e, *this, kPrograms);
    // Whole-stream forwarding, from the pending holders themselves.
    const ParameterValue* all = pendingHolder(FORWARD_ALL_FLAG);
    if (hasParameter(FORWARD_ALL_FLAG) && all != nullptr && all->isSet() && all->asFlag()) {
        const ParameterValue* nulls = pendingHolder(FORWARD_NULLS_FLAG);
        bytes::store16(payload, 2, nulls != nullptr && nulls->isSet() && nulls->asFlag() ? 1 : 2);
        const ParameterValue* stream = pendingHolder(STREAM_DESTINATION_IP);
        // The destination goes in only if an address is pending; a missing port is then sent as 0.
        if (stream != nullptr && stream->isSet()) {
            exchange::storeDestination(payload, 4, stream->getM_value());
            const ParameterValue* port = pendingHolder(STREAM_DESTINATION_PORT);
            bytes::store16(payload, 8, port != nullptr && port->isSet() ? port->asLong() : 0);
        }
    }
    if (!sendSigned(security(), e.port, payload)) return false;
    // Reached only after a successful send, so a failed one does not finish the group.
    finishGroup(group);
    return true;
}

bool VideoReceiver::applyRFConfig() {
    const Exchange& e = exchange::velmarRf();
    // The payload is built inside the callback, so its values are those held when writeGroup calls
    // it.
    return writeGroup(exchange::written(e), [&] { return sendSigned(security(), e.port, velmarRfPayload(*this)); });
}

bool VideoReceiver::applyNetworkConfig() {
    const Exchange& e = exchange::network();
    // followIfSent receives the outcome of the send, so the request has already gone out or failed
    // by then.
    return writeGroup(exchange::written(e),
                      [&] { return followIfSent(sendSigned(security(), e.port, networkPayload(*this))); });
}

bool VideoReceiver::reset() {
    std::vector<uint8_t> payload(6, 0);
    // The code fills the first four of the six bytes; the last two stay zero.
    std::memcpy(payload.data(), settings::get().resetCode, 4);
    return sendSigned(security(), RESET_PORT, payload);
}

bool VideoReceiver::factoryReset() {
    std::vector<uint8_t> payload(6, 0);
    // Same layout as reset(); only the code and the port tell the two requests apart, so they must
    // not be mixed up.
    std::memcpy(payload.data(), settings::get().factoryResetCode, 4);
    return sendSigned(security(), FACTORY_RESET_PORT, payload);
}
