// The three line bases of the platforms: status layouts, status poll and the
// RF/network writers and reset of the Velmar, Tovik Max and Kalvo lines.
#pragma once

#include <initializer_list>
#include <vector>

#include "families/PlatformBase.h"

class VelmarBase : public ArdelBase {
public:
    std::string fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) override;
    std::string dynamicParamFromStatus(ReceiverParameter p, const unsigned char* packet, int index) override;
    bool applyRFConfig() override;

    static constexpr int kStatusLength = 424;

protected:
    VelmarBase() : ArdelBase(Line::Velmar, {kStatusLength, 34}) {}
};

class TovikMaxBase : public ArdelBase {
public:
    std::string fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) override;
    std::string dynamicParamFromStatus(ReceiverParameter p, const unsigned char* packet, int index) override;
    bool applyRFConfig() override;

    static constexpr int kStatusLength = 426;

protected:
    TovikMaxBase() : ArdelBase(Line::TovikMax, {kStatusLength, 34}) {}
};

class KalvoBase : public MirotBase {
public:
    std::string fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) override;
    std::string dynamicParamFromStatus(ReceiverParameter p, const unsigned char* packet, int index) override;
    bool applyRFConfig() override;

    static constexpr int kStatusLength = 130;

protected:
    KalvoBase() : MirotBase(Line::Kalvo, {kStatusLength, 4}) {}
};

// The settings groups and command payloads the video receivers share with
// the Velmar line: the LNB bits (laid out as status byte 64), the RF command
// of the Velmar line and the network command, each before its random bits
// and signature.
extern const std::initializer_list<ReceiverParameter> kVelmarRfGroup;
extern const std::initializer_list<ReceiverParameter> kNetworkGroup;
uint8_t lnbBits(Receiver& r);
std::vector<uint8_t> velmarRfPayload(Receiver& r);
std::vector<uint8_t> networkPayload(Receiver& r);

// The identification values and the status values of the Velmar layout,
// which the video receivers share.
std::string velmarFixedParam(ReceiverParameter p, const unsigned char* packet);
std::string velmarStatusParam(ReceiverParameter p, const unsigned char* packet, int index);

