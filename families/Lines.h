// The three line bases of the platforms: status layouts, status poll and the
// RF/network writers and reset of the Velmar, Tovik Max and Kalvo lines.
#pragma once

#include <initializer_list>
#include <vector>

#include "families/PlatformBase.h"
#include "link/Bytes.h"

class VelmarBase : public ArdelBase {
public:
    std::string fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) override;
    StatusValue statusValue(ReceiverParameter p, const StatusPacket& packet, int index) override;
    bool applyRFConfig() override;

    static constexpr int kStatusLength = 424;

protected:
    VelmarBase() : ArdelBase(Line::Velmar, {kStatusLength, 34}) {}
};

class TovikMaxBase : public ArdelBase {
public:
    std::string fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) override;
    StatusValue statusValue(ReceiverParameter p, const StatusPacket& packet, int index) override;
    bool applyRFConfig() override;

    static constexpr int kStatusLength = 426;

protected:
    TovikMaxBase() : ArdelBase(Line::TovikMax, {kStatusLength, 34}) {}
};

class KalvoBase : public MirotBase {
public:
    std::string fixedParamFromStatus(ReceiverParameter p, const StatusPacket& packet) override;
    StatusValue statusValue(ReceiverParameter p, const StatusPacket& packet, int index) override;
    bool applyRFConfig() override;

    static constexpr int kStatusLength = 130;

protected:
    KalvoBase() : MirotBase(Line::Kalvo, {kStatusLength, 4}) {}
};

// The command payloads the video receivers share with the Velmar line (the
// RF command and the network command) and the Tovik Max line's RF command,
// which the TovikE shares (its model lacks the two switches of bits 5 and 6,
// which then stay 0), each before its random bits and signature.
std::vector<uint8_t> tovikMaxRfPayload(Receiver& r);
std::vector<uint8_t> velmarRfPayload(Receiver& r);
std::vector<uint8_t> networkPayload(Receiver& r);

// The signal decoders of the Tovik Max scheme, which the TovikE shares: the
// bit error rate from the 24-bit mantissa at `at` and the exponent after it
// (single precision), the C/N estimated from it, and the code rate codes.
float tovikBer(const bytes::Reader& r, size_t at);
StatusValue tovikCarrierToNoise(const bytes::Reader& r, size_t codeRateAt, size_t berAt);
int codeRate(unsigned code);

// The identification values and the status values of the Velmar layout,
// which the video receivers share.
std::string velmarFixedParam(ReceiverParameter p, const StatusPacket& packet);
StatusValue velmarStatusParam(ReceiverParameter p, const StatusPacket& packet, int index);

