/*
 * Prints the current receiver's device, network, satellite, LNB and traffic data as tab-aligned
 * text. After standardChecks, the reports read the CURRENT_SET values of the shared hdev through
 * small helpers that turn a parameter into text. Apart from showdevice_command they call
 * refreshStatus first, and it must stay ahead of the reads and of figuresOf, which supplies the
 * rates and signal figures. A report returns -1 only when the checks fail.
 */
#include "commands/Reports.h"

#include <string>

#include "commands/Session.h"
#include "receiver/StatusFigures.h"

namespace {

// The result is dereferenced without a null test, so a parameter that a model may lack needs a
// hasParameter test first.
const ParameterValue* value(ReceiverParameter p) { return hdev->getParameter(p, CURRENT_SET); }
// Returned by value: the temporary string lives until the end of the calling statement, which
// keeps its c_str() valid while out runs.
std::string text(ReceiverParameter p) { return value(p)->asString(); }
// The display text of an enumerated value, through the receiver's tables.
std::string display(ReceiverParameter p) { return hdev->enumToString(p, value(p)->asShort()); }
const char* onOff(ReceiverParameter p) { return value(p)->asFlag() ? "On" : "Off"; }

}  // namespace

int showdevice_command() {
    if (!standardChecks()) return -1;
    out("\n\tDevice Type:\t%s", display(DEVICE_TYPE).c_str());
    out("\n\tMAC Address:\t%s", text(RECEIVER_MAC).c_str());
    out("\n\tDSP Firmware:\tVer. %s, Rev. %s", text(DSP_VERSION).c_str(), text(DSP_REVISION).c_str());
    // One test stands for the pair: the revision is read only if the version parameter exists.
    if (hdev->hasParameter(CAM_VERSION))
        out("\n\tCAM Firmware:\tVer. %s, Rev. %s", text(CAM_VERSION).c_str(), text(CAM_REVISION).c_str());
    if (hdev->hasParameter(FPGA_VERSION))
        out("\n\tFPGA Firmware:\tVer. %s, Rev. %s\n", text(FPGA_VERSION).c_str(), text(FPGA_REVISION).c_str());
    return 0;
}

int showlaninterface_command() {
    if (!standardChecks()) return -1;
    refreshStatus();
    out("\n\tNetwork Interface Settings:\n");
    out("\n\tReceiver MAC Address:\t\t%s", text(RECEIVER_MAC).c_str());
    out("\n\tReceiver IP:\t\t\t%s", text(RECEIVER_IP).c_str());
    out("\n\tReceiver Subnet Mask:\t\t%s", text(SUBNET_MASK).c_str());
    out("\n\tDefault Gateway IP address:\t%s", text(DEFAULT_GATEWAY_IP).c_str());
    out("\n\tUnicast Status Destination:\t%s:%s", text(UNICAST_STATUS_IP).c_str(), text(UNICAST_STATUS_PORT).c_str());
    out("\n\tBroadcast Status Port:\t\t%s", text(BROADCAST_STATUS_PORT).c_str());
    out(value(IGMP_ENABLE)->asFlag() ? "\n\tIGMP:\t\t\t\tON " : "\n\tIGMP:\t\t\t\tOFF ");
    out("\n\n\tEthernet Packets out since boot: %s", text(TOTAL_ETHERNET_PACKETS_OUT).c_str());
    return 0;
}

int showsatelliteinterface_command() {
    if (!standardChecks()) return -1;
    refreshStatus();
    const StatusFigures f = figuresOf(*hdev);

    out("\tSatellite Interface Settings:\n");
    out("\n\tReceiver MAC Address:\t%s", text(RECEIVER_MAC).c_str());
    // With a signal lock the type in use is shown, otherwise the configured mode. A control value
    // of 0 is AUTO, as receivermode_command writes it, and adds "(Auto)".
    if (f.locked) {
        bool automatic = hdev->hasParameter(AUTO_DVBS_TYPE) && value(DVB_SIGNAL_TYPE_CONTROL)->asShort() == 0;
        out(automatic ? "\n\tReceiver Mode:\t\t%s (Auto)" : "\n\tReceiver Mode:\t\t%s", display(DVB_SIGNAL_TYPE).c_str());
    } else {
        out("\n\tReceiver Mode:\t\t%s", display(DVB_SIGNAL_TYPE_CONTROL).c_str());
    }
    out("\n\tFrequency:\t\t%.1f MHz", static_cast<double>(value(LBAND_FREQUENCY)->asFloat()));
    if (hdev->hasParameter(AUTO_SYMBOL_RATE) && value(AUTO_SYMBOL_RATE)->asShort() != 0) {
        // In automatic mode the locked rate is shown only with data lock; until then the word AUTO
        // takes the place of a figure.
        if (f.dataLocked)
            out("\n\tSymbol Rate:\t\t%.3f Msps (Auto)", static_cast<double>(value(LOCKED_SYMBOL_RATE)->asFloat()) / 1000.0);
        else
            out("\n\tSymbol Rate:\t\tAUTO");
    } else {
        // Held in ksps, as sym_command writes it: 27500 prints as 27.500.
        out("\n\tSymbol Rate:\t\t%.3f Msps", static_cast<double>(value(SYMBOL_RATE)->asFloat()) / 1000.0);
    }
    if (f.dvbs2) {
        // A model without a target shows the current MODCOD. A nonzero target is shown itself,
        // while target 0 means ANY, so the current MODCOD is printed with that note.
        if (!hdev->hasParameter(TARGET_MODCOD))
            out("\n\tModCod:\t\t\t%s", display(MODCOD).c_str());
        else if (value(TARGET_MODCOD)->asShort() != 0)
            out("\n\tModCod:\t\t\t%s", display(TARGET_MODCOD).c_str());
        else
            out("\n\tModCod:\t\t\t%s (ANY)", display(MODCOD).c_str());
        out("\n\tGold code:\t\t%s\n", text(GOLD_CODE).c_str());
        if (hdev->hasParameter(ISI_ENABLE)) {
            out("\tInput Stream Filter:\t%s", onOff(ISI_ENABLE));
            out("\n\tInput Stream ID:\t%d\n", value(INPUT_STREAM_IDENTIFIER)->asShort());
        }
    } else {
        out("\n\tViterbi Rate:\t\t%s\n", display(VITERBI_RATE).c_str());
    }
    out("\n\tSignal Lock:\t\t%s\n\tData Lock:\t\t%s\n", f.locked ? "On" : "Off", f.dataLocked ? "On" : "Off");
    if (f.uncorrectablesPerS > 253)
        out("\tUncorrectable Rate:\t>255/Second\n");
    else
        out("\tUncorrectable Rate:\t%d/Second\n", static_cast<int>(f.uncorrectablesPerS));
    // Both formats take the same figure and print four decimals: 0.00012 appears as 1.2000e-04.
    out(f.dvbs2 ? "\tPacket Error Rate:\t%-#4.4e\n" : "\tViterbi Bit Error Rate:\t%-#4.4e\n",
        static_cast<double>(f.errorRate));
    // The bound is tested first and does not need `cn`; `cn` is tested before it is dereferenced,
    // and an empty one prints N/A.
    if (f.hasCn) {
        if (f.cnAbove20)
            out("\n\tCarrier to Noise C/N:\t> 20dB\n");
        else if (f.cn)
            out("\n\tCarrier to Noise C/N:\t%.1fdB\n", static_cast<double>(*f.cn));
        else
            out("\n\tCarrier to Noise C/N:\tN/A\n");
    }
    // Only the unit differs; both formats must keep %ld because the same `level` is passed to
    // either.
    out(f.levelInDbm ? "\tSignal Strength:\t%ld dBm\n" : "\tSignal Strength:\t%ld percent\n", f.level);
    return 0;
}

int showlnb_command() {
    if (!standardChecks()) return -1;
    refreshStatus();
    // Without LNB power the remaining lines are left out. That is still a complete report, so the
    // result is 0.
    if (!value(LNB_POWER)->asFlag()) {
        out("\n\tLNB Power:\t\tOFF \n");
        return 0;
    }
    out("\n\tLNB Power:\t\tOn");
    if (value(LNB_FAULT)->asFlag())
        out("\n\tLNB Status:\t\tFault - short detected \a\a\n");
    else
        out("\n\tLNB Status:\t\tNormal\n");
    int h = value(HI_VOLTAGE_SWITCH)->asShort(), v = value(POLARITY_SWITCHING_VOLTAGE)->asShort();
    // Reverses the table in lnbvoltage_command: 0 with 1 gives 11-15v. The pair 1 with 1 is not
    // one that command writes, and shows as Unknown.
    const char* range = h == 0 && v == 0 ? "13-18v" : h == 0 && v == 1 ? "11-15v" : h == 1 && v == 0 ? "21v" : "Unknown";
    out("\tVoltage Range:\t\t%s\n", range);
    out("\tLong Line:\t\t%s\n", onOff(LONG_LINE_COMPENSATION_SWITCH));
    out("\tPolarization:\t\t%s\n", value(POLARITY)->asShort() != 0 ? "Horizontal/Left" : "Vertical/Right");
    out("\t%s Tone:\t\t%s\n", value(BAND_SWITCHING_TONE_FREQUENCY)->asShort() != 0 ? "44KHz" : "22KHz", onOff(BAND));
    return 0;
}

int showtraffic_command() {
    if (!standardChecks()) return -1;
    refreshStatus();
    // Supplies the per-second rates and the accepted DVB total; the other two cumulative counts
    // are printed from their parameters' own text.
    const StatusFigures f = figuresOf(*hdev);
    out("\nLAN interface statistics\n");
    out("\tTX:\t\t%ld/sec\n", f.ethTxPerS);
    out("\tRX:\t\t%ld/sec\n", f.ethRxPerS);
    out("\tDropped:\t%ld/sec\n", f.ethDroppedPerS);
    out("\tTXErr:\t\t%ld/sec\n", f.ethTxErrorsPerS);
    out("\n\tCumulative Ethernet Packets out: %s", text(TOTAL_ETHERNET_PACKETS_OUT).c_str());
    out("\n\nSatellite interface statistics\n");
    // The cast gives the argument exactly the type that %llu expects.
    out("\tCumulative DVB Packets Accepted:\t\t%llu \n", static_cast<unsigned long long>(f.dvbAcceptedTotal));
    out("\tCumulative Uncorrectable TS Packets:\t\t%s\n\n", text(TOTAL_UNCORRECTABLE_TS_PACKETS).c_str());
    return 0;
}
