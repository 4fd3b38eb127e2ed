// The video receivers VelmarH and VelmarHQ: one implementation, two models.
// They forward up to 12 programs of the received stream, each to its own
// destination, and build a program guide from the broadcast's service
// description sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "families/CatalogueReceiver.h"
#include "families/Tables.h"
#include "link/Security.h"
#include "receiver/Catalogue.h"
#include "receiver/Receiver.h"

// One service of a service description section: its number and the name the
// guide shows (provider + " - " + service, + " (CA)" when free-CA is set).
struct GuideService {
    uint16_t number;
    std::string name;
};

// What one program name reply holds: the number of sections it announces and
// its services in order. `received` is the number of bytes that arrived;
// nothing at or past it is read, and entries whose lengths cross the end of
// their descriptor or of the section are skipped.
struct ProgramNameReply {
    unsigned sections = 0;
    std::vector<GuideService> services;
};
ProgramNameReply parseProgramNameReply(const uint8_t* reply, size_t received);

class VideoReceiver : public CatalogueReceiver {
public:
    static constexpr int kPrograms = 12;
    static constexpr int kAudioStreams = 16;
    static constexpr int kGuideRows = 300;
    // At most this many program name requests in one walk (section numbers
    // are 8 bits).
    static constexpr unsigned kMaxSections = 256;

    bool login(std::string password) override;
    bool setIndexedParameter(ReceiverParameter p, int index, std::string value) override;
    const ParameterValue* getIndexedParameter(ReceiverParameter p, int index, ParameterSet set) override;
    const ParameterValue* getDblIndexedParameter(ReceiverParameter p, int i, int j, ParameterSet set) override;
    bool apply(ReceiverParameter p) override;
    bool reset() override;
    bool factoryReset() override;
    bool readCurrentSettings() override;
    bool readStreamInfo() override;
    bool changePassword(char* newPassword, unsigned char* key) override;
    bool setFixedParameters(const StatusPacket& packet) override;
    void createIndexedParameters() override;
    void cancelIndexedParameters() override { tables_.cancel(); }
    void clearIndexedParameters() override { tables_.clear(); }
    std::string fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) override;
    StatusValue statusValue(ReceiverParameter p, const StatusPacket& packet, int index) override;

    bool applyVProgramConfig();
    bool applyRFConfig();
    bool applyNetworkConfig();
    bool readVProgramList();
    bool readProgramNames();

    // The reply decoders, on replies of any length (fields past the end read
    // as 0): the video program table and the stream information.
    void decodeVProgramList(const uint8_t* reply, size_t size);
    void decodeStreamInfo(const uint8_t* reply, size_t size);
    // One program name reply into the guide from row `guideRow` on; returns
    // the number of sections it announces and advances `guideRow`.
    unsigned takeProgramNames(const uint8_t* reply, size_t received, int& guideRow);

protected:
    VideoReceiver(ModelClass model, const StatusPacket& packet);
    // This receiver's security block.
    pstruct* security() { return &m_sec; }
    bool commitColumn(ReceiverParameter column) override;

private:
    TableSet tables_;
};

class VelmarH : public VideoReceiver {
public:
    explicit VelmarH(const StatusPacket& packet) : VideoReceiver(ModelClass::VelmarH, packet) {}

protected:
};

class VelmarHQ : public VideoReceiver {
public:
    explicit VelmarHQ(const StatusPacket& packet) : VideoReceiver(ModelClass::VelmarHQ, packet) {}

protected:
};
