// The three line bases of the platforms: status layouts, status poll and the
// RF/network writers and reset of the Velmar, Tovik Max and Kalvo lines.
#pragma once

#include "families/PlatformBase.h"

class VelmarBase : public ArdelBase {
public:
    bool reset() override;
    bool pollStatus(unsigned char* buffer, int timeoutMs) override;
    std::string fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) override;
    std::string dynamicParamFromStatus(ReceiverParameter p, const unsigned char* packet, int index) override;
    bool applyNetworkConfig() override;
    bool applyRFConfig() override;

    static constexpr int kStatusLength = 424;

protected:
    VelmarBase() : ArdelBase(Line::Velmar) {}
};

class TovikMaxBase : public ArdelBase {
public:
    bool reset() override;
    bool pollStatus(unsigned char* buffer, int timeoutMs) override;
    std::string fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) override;
    std::string dynamicParamFromStatus(ReceiverParameter p, const unsigned char* packet, int index) override;
    bool applyNetworkConfig() override;
    bool applyRFConfig() override;

    static constexpr int kStatusLength = 426;

protected:
    TovikMaxBase() : ArdelBase(Line::TovikMax) {}
};

class KalvoBase : public MirotBase {
public:
    bool reset() override;
    bool pollStatus(unsigned char* buffer, int timeoutMs) override;
    std::string fixedParamFromStatus(ReceiverParameter p, const unsigned char* packet) override;
    std::string dynamicParamFromStatus(ReceiverParameter p, const unsigned char* packet, int index) override;
    bool applyNetworkConfig() override;
    bool applyRFConfig() override;

    static constexpr int kStatusLength = 130;

protected:
    KalvoBase() : MirotBase(Line::Kalvo) {}
};

// The identification values and the status values of the Velmar layout,
// which the video receivers share.
std::string velmarFixedParam(ReceiverParameter p, const unsigned char* packet);
std::string velmarStatusParam(ReceiverParameter p, const unsigned char* packet, int index);

// What the three lines' writers share.
struct PlatformLines {
    static uint8_t lnbBits(PlatformBase& r);
    static bool applyNetwork(PlatformBase& r);
    static bool reset(PlatformBase& r);
};
