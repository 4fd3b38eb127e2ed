// A small receiver model for exercising the base class: a handful of plain
// parameters, a four-row PID table and a four-row CA program status table.
#pragma once

#include <array>
#include <string>

#include "receiver/Receiver.h"

class TestModel : public Receiver {
public:
    static constexpr int kRows = 4;
    static constexpr unsigned char kTypeByte = 0x42;

    // Length 0 skips setFixedParameters, so the fixed values stay unread while attributes and PID
    // rows are still set up.
    TestModel() : TestModel(StatusPacket(nullptr, 0)) {}
    explicit TestModel(const StatusPacket& packet) {
        // Virtual calls made during construction stop at this class, so a subclass must adjust its
        // words in its own constructor body, as AllTables does.
        initAttributes();
        if (packet.length() > 0) setFixedParameters(packet);
        createIndexedParameters();
    }

    bool connected(int) override { return true; }
    bool setIndexedParameter(ReceiverParameter p, int i, std::string value) override {
        Table* t = table(p);
        if (t == nullptr || i < 0 || i >= kRows) return false;
        if (p == CA_PROGRAM_STATUS) {
            t->current[i].setM_value(value);  // current-only table
            return true;
        }
        t->pending[i].setM_value(value);
        setModified(p, true);
        return true;
    }
    const ParameterValue* getIndexedParameter(ReceiverParameter p, int i, ParameterSet set) override {
        Table* t = table(p);
        if (t == nullptr || i < 0 || i >= kRows) return empty();
        if (set == PENDING_SET && t->pending[i].isSet()) return &t->pending[i];
        return &t->current[i];
    }
    void setCurrentRow(ReceiverParameter p, int i, const std::string& value) {
        if (Table* t = table(p)) t->current.at(static_cast<size_t>(i)).setM_value(value);
    }
    bool apply(ReceiverParameter) override { return true; }
    bool reset() override { return true; }
    bool readCurrentSettings() override { return true; }
    bool changePassword(char*, unsigned char*) override { return true; }
    void initAttributes() override {
        clearAttributes();
        setAttribute(DEVICE_TYPE, 0x1A13);
        setAttribute(DSP_VERSION, 0x1013);
        setAttribute(RECEIVER_MAC, 0x080B);
        setAttribute(SIZE_PID_LIST, 0x1013);
        setAttribute(SIZE_CA_PROGRAM_LIST, 0x1013);
        setAttribute(SIGNAL_LOCK, 0x2283);
        setAttribute(CARRIER_TO_NOISE, 0x2043);
        setAttribute(PID_COUNT, 0x2013);
        setAttribute(CA_PROGRAM_STATUS, 0x0613);
        setAttribute(RECEIVER_IP, 0x480F);
        setAttribute(SYMBOL_RATE, 0x6047);
        setAttribute(HI_VOLTAGE_SWITCH, 0x4287);
        setAttribute(POLARITY_SWITCHING_VOLTAGE, 0x4287);
        setAttribute(TARGET_MODCOD, 0x4217);
        setAttribute(PID, 0x4417);
        setAttribute(PASSWORD, 0x000D);
        Receiver::initAttributes();
    }
    bool setFixedParameters(const StatusPacket& packet) override {
        if (packet.u8(32) != kTypeByte) return false;
        setCurrentParameter(DEVICE_TYPE, "27", 0);
        setCurrentParameter(DSP_VERSION, std::to_string(packet.u8(33) >> 4), 0);
        setCurrentParameter(SIZE_PID_LIST, std::to_string(kRows), 0);
        setCurrentParameter(SIZE_CA_PROGRAM_LIST, std::to_string(kRows), 0);
        return true;
    }
    void createIndexedParameters() override {
        for (auto& v : pids.current) v.setM_value("8191");
    }
    void cancelIndexedParameters() override {
        for (int i = 0; i < kRows; ++i) pids.pending[i].setM_value(pids.current[i].getM_value());
    }
    void clearIndexedParameters() override {
        for (auto& v : pids.pending) v.setM_value("0");
    }
    // Accepts packets of its own type byte; the sender must be 127.0.0.9.
    bool checkStatusPacket(std::string sender, const StatusPacket& packet) override {
        return sender == "127.0.0.9" && packet.u8(32) == kTypeByte;
    }
    std::string fixedParamFromStatus(ReceiverParameter, const StatusPacket&) override { return ""; }
    // Byte 0 is the lock flag, byte 1 nonzero means "carries C/N" (byte 2 in
    // tenths of a dB), bytes 20.. are CA program states.
    StatusValue statusValue(ReceiverParameter p, const StatusPacket& packet, int index) override {
        if (p == SIGNAL_LOCK) return std::to_string(packet.u8(0));
        if (p == CARRIER_TO_NOISE && packet.u8(1) != 0) return std::to_string(packet.u8(2) / 10.0);
        if (p == CA_PROGRAM_STATUS) return std::to_string(packet.u8(20 + static_cast<size_t>(index)));
        return "";
    }
    int numConfigPorts() override { return 0; }
    int configPort(int) override { return 0; }

private:
    struct Table {
        std::array<ParameterValue, kRows> current;
        std::array<ParameterValue, kRows> pending;
    };
    Table* table(ReceiverParameter p) {
        if (p == PID) return &pids;
        if (p == CA_PROGRAM_STATUS) return &caStates;
        return nullptr;
    }
    Table pids;
    Table caStates;
};
