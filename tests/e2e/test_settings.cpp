// talon as a process against talon-sim: the network, RF and LNB settings.
// Each case gives the exact standard output and the configuration commands
// the receiver took (from the simulator's journal); a refused value must
// send nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/Scenario.h"
#include "support/Process.h"

namespace {

using nlohmann::json;
using namespace e2e;

// An expected command: its operation and the decoded fields that matter.
json rf(json fields) {
    // The parameter is a copy and must be a JSON object, since setting a string key on a JSON
    // array throws. For example, rf({{"lband", 12345}}) becomes {"lband": 12345, "op":
    // "rf_write"}. The operation therefore sits beside the fields, and the comparison loop has to
    // tell it apart from them.
    fields["op"] = "rf_write";
    return fields;
}
json net(json fields) {
    // Adding the operation here means a row cannot forget it. The CAM watchdog row has no such
    // helper and spells out its own "op".
    fields["op"] = "network_write";
    return fields;
}

// Rows are filled by position, so a new member has to go behind the existing ones or the values of
// each row shift. The status comes last because of its default: rows for runs that succeed leave
// it out.
struct Case {
    const char* name;
    // JSON for the simulated receiver. The model constants are objects left open, so each row
    // either closes them with "}" or first adds keys such as "rf" or "faults" and then closes
    // them.
    std::string receiver;
    std::vector<std::string> args;
    std::string out;
    // Commands in the order the receiver must take them. The number must match exactly, but in
    // each command just the fields listed here are compared. An empty list means that nothing may
    // be sent.
    std::vector<json> sent;
    int status = 0;  // 3 when an operation fails or a switch is skipped
};

// The nan row matters because every ordered comparison with a NaN is false: a check asking only
// whether the value is below 950 or above 2150 would let it through. The rows add one more line
// break behind this text.
const std::string kInvalidFrequency = "\nInvalid frequency specified.  Valid range is 950 to 2150 MHz.\n";
// Zero lies outside the range printed here, yet a Kalvo takes it as a request for automatic
// detection and sends symbol_rate 0 with auto_symbol_rate 1. A Velmar lacks that capability and
// answers the same 0 with this error.
const std::string kInvalidSymbolRate = "\nInvalid symbol rate specified.  Valid range is 0.128 to 45.0 MSPS.\n";
// The port has to be compared with this list before it is cut to 16 bits. The row with 72052
// covers that: 72052 - 65536 = 6516, the first port listed, so a check made after the cut would
// accept it.
const std::string kInvalidPort =
    "\nInvalid port specified.  Must be one of:\n\t6516 8309 8565 8821 9077 9333 13429 17525 17781 18037 \n";
// Two kinds of bad input share this text: a MODCOD that exists but is not offered, such as 1/2
// 32APSK, and a word of 64 characters (8PSK and 60 times x), which must be refused without
// overrunning the buffer.
const std::string kInvalidModcod = "\nInvalid or unsupported MODCOD specified.\n";
// Here the model decides and not the value: "-modcod any" is accepted on a Kalvo and gets this
// answer on a Velmar.
const std::string kNotAvailable = "\nCommand not available for this receiver model.\n";
// In the LNB power row this error stands before the tone message although -lnbt is typed first,
// because -lnbpwr comes earlier in talon's table of switches. The error does not stop the run, but
// it makes the status 3.
const std::string kOnOff = "Error: must specify <on> or <off>\n";
// The text is the same for every MODCOD, so just the target_modcod sent tells them apart: 10 for
// 8/9 QPSK, 14 for 3/4 8PSK and 0 for any.
const std::string kModcodChanged = "MODCOD changed successfully.\n";

const Case kCases[] = {
    // Tuning: the texts written and the words the receiver gets.
    // The receiver counts in 100 kHz: the MHz value is rounded to that, not to whole MHz.
    {"frequency with decimals", kVelmar + "}", {"-rfreq", "1234.567"}, "\nReceive frequency set.\n\n",
     {rf({{"lband", 12346}, {"symbol_rate", 27500}, {"lo", 10600}})}},
    {"half a MHz on a Velmar", kVelmar + "}", {"-rfreq", "1234.5"}, "\nReceive frequency set.\n\n",
     {rf({{"lband", 12345}})}},
    {"half a MHz on a Tovik Max", kTovik + "}", {"-rfreq", "1234.5"}, "\nReceive frequency set.\n\n",
     {rf({{"lband", 12345}})}},
    {"hundredths on a Kalvo", kKalvo + "}", {"-rfreq", "1234.56"}, "\nReceive frequency set.\n\n",
     {rf({{"lband", 12346}})}},
    {"lowest frequency", kVelmar + "}", {"-rfreq", "950"}, "\nReceive frequency set.\n\n", {rf({{"lband", 9500}})}},
    {"highest frequency", kTovik + "}", {"-rfreq", "2150"}, "\nReceive frequency set.\n\n",
     {rf({{"lband", 21500}, {"byte5", 8}})}},
    {"frequency below the band", kVelmar + "}", {"-rfreq", "949.9"}, kInvalidFrequency + "\n", {}, 3},
    {"frequency above the band", kKalvo + "}", {"-rfreq", "2150.1"}, kInvalidFrequency + "\n", {}, 3},
    {"frequency not a number", kVelmar + "}", {"-rfreq", "nan"}, kInvalidFrequency + "\n", {}, 3},
    {"frequency hugely negative", kVelmar + "}", {"-rfreq", "-3e38"}, kInvalidFrequency + "\n", {}, 3},
    {"symbol rate in Msps", kVelmar + "}", {"-sym", "27.5"}, "\nSymbol rate set.\n\n",
     {rf({{"symbol_rate", 27500}, {"lband", 12000}})}},
    {"lowest symbol rate", kTovik + "}", {"-sym", "0.128"}, "\nSymbol rate set.\n\n", {rf({{"symbol_rate", 128}})}},
    {"highest symbol rate", kVelmar + "}", {"-sym", "45"}, "\nSymbol rate set.\n\n", {rf({{"symbol_rate", 45000}})}},
    {"symbol rate too high", kVelmar + "}", {"-sym", "45.5"}, kInvalidSymbolRate + "\n", {}, 3},
    {"symbol rate too low", kKalvo + "}", {"-sym", "0.127"}, kInvalidSymbolRate + "\n", {}, 3},
    {"symbol rate not a number", kKalvo + "}", {"-sym", "nan"}, kInvalidSymbolRate + "\n", {}, 3},
    {"automatic symbol rate without the capability", kVelmar + "}", {"-sym", "0"}, kInvalidSymbolRate + "\n", {}, 3},
    {"automatic symbol rate", kKalvo + "}", {"-sym", "0"}, "\nSymbol rate set.\n\n",
     {rf({{"symbol_rate", 0}, {"auto_symbol_rate", 1}})}},
    {"fixed symbol rate ends automatic detection", kKalvo + R"(, "rf": {"auto_symbol_rate": 1}})", {"-sym", "22"},
     "\nSymbol rate set.\n\n", {rf({{"symbol_rate", 22000}, {"auto_symbol_rate", 0}})}},

    // Receiver mode.
    {"mode DVB-S2", kVelmar + R"(, "rf": {"search": 1}})", {"-recm", "dvbs2"}, "Receiver mode changed successfully.\n\n",
     {rf({{"search", 2}})}},
    {"mode DVB-S", kVelmar + "}", {"-recm", "DVB-S"}, "Receiver mode changed successfully.\n\n", {rf({{"search", 1}})}},
    {"mode AUTO on a Kalvo", kKalvo + "}", {"-recm", "auto"}, "Receiver mode changed successfully.\n\n",
     {rf({{"search", 0}, {"mode", 6}})}},
    {"mode AUTO without automatic detection", kVelmar + "}", {"-recm", "AUTO"},
     "\nError: Invalid receiver mode specified.  AUTO not supported on this model.\n\n", {}, 3},
    {"unknown mode", kKalvo + "}", {"-recm", "DVB-T"},
     "\nError: Invalid receiver mode specified.  Must one of DVB-S, \nDVBS, DVB-S2, DVBS2, or AUTO\n", {}, 3},
    {"mode on a DVB-S receiver", kTovik + "}", {"-recm", "dvbs"}, kNotAvailable + "\n", {}, 3},

    // MODCOD, gold code, input stream filter and CAM watchdog (after the line break of the table).
    {"MODCOD in two words", kKalvo + "}", {"-modcod", "8/9", "QPSK"}, "\n" + kModcodChanged,
     {rf({{"target_modcod", 10}})}},
    {"MODCOD in one word", kKalvo + "}", {"-modcod", "3/48psk"}, "\n" + kModcodChanged, {rf({{"target_modcod", 14}})}},
    {"MODCOD any", kKalvo + R"(, "rf": {"target_modcod": 5}})", {"-modcod", "ANY"}, "\n" + kModcodChanged,
     {rf({{"target_modcod", 0}})}},
    {"32APSK is not offered", kKalvo + "}", {"-modcod", "1/2", "32APSK"}, "\n" + kInvalidModcod, {}, 3},
    {"MODCOD longer than its buffer", kKalvo + "}", {"-modcod", "3/4", "8PSK" + std::string(60, 'x')},
     "\n" + kInvalidModcod, {}, 3},
    {"MODCOD on a Velmar", kVelmar + "}", {"-modcod", "any"}, "\n" + kNotAvailable, {}, 3},
    {"gold code", kKalvo + "}", {"-goldcode", "262141"}, "\n\nModulator gold code changed successfully.\n",
     {rf({{"gold_code", 262141}})}},
    {"gold code on a Velmar", kVelmar + "}", {"-goldcode", "7"}, "\n" + kNotAvailable, {}, 3},
    {"input stream filter and identifier", kKalvo + "}", {"-setisi", "255", "-isi", "ON"},
     "\n\nInput Stream Identifier filtering turned on.\n\nInput Stream Identifier changed successfully.\n",
     {rf({{"isi_enable", 1}, {"isi", 0}}), rf({{"isi_enable", 1}, {"isi", 255}})}},
    {"input stream filter, neither on nor off", kKalvo + "}", {"-isi", "yes"}, "\n" + kOnOff, {}, 3},
    {"CAM watchdog", kVelmar + "}", {"-camwatchdog", "254"}, "\n\nCAM watchdog interval changed successfully.\n",
     {{{"op", "cam_watchdog_write"}, {"interval", 254}}}},
    {"CAM watchdog without a CAM", kKalvo + "}", {"-camwatchdog", "30"}, "\n" + kNotAvailable, {}, 3},

    // LNB supply.
    {"LNB power off", kVelmar + "}", {"-lnbpwr", "off"}, "\nLNB powered off.\n\n", {rf({{"lnb_power", 0}})}},
    {"LNB power: yes is neither, the next switch still runs", kVelmar + R"(, "rf": {"lnb_power": 0}})",
     {"-lnbt", "on", "-lnbpwr", "yes"}, kOnOff + "\nLNB tone turned on.\n\n", {rf({{"lnb_power", 0}, {"band", 1}})}, 3},
    {"LNB power: ONLINE counts as on", kTovik + R"(, "rf": {"lnb_power": 0}})", {"-lnbpwr", "ONLINE"},
     "\nLNB powered on.\n\n", {rf({{"lnb_power", 1}})}},
    {"21 volts", kVelmar + "}", {"-lnbv", "21V"}, "\nLNB voltage range changed to 21V.\n\n",
     {rf({{"hi_voltage", 1}, {"polarity_voltage", 0}})}},
    {"11 to 15 volts", kKalvo + R"(, "rf": {"hi_voltage": 1}})", {"-lnbv", "11-15v"},
     "\nLNB voltage range changed to 11-15v.\n\n", {rf({{"hi_voltage", 0}, {"polarity_voltage", 1}})}},
    {"unknown voltage range", kVelmar + "}", {"-lnbv", "12v"},
     "\nInvalid voltage range.  Must be one of: 11-15v, 13-18v or 21v\n\n", {}, 3},
    {"long line compensation", kVelmar + "}", {"-lnblc", "On"}, "\nLong line compensation turned on.\n\n",
     {rf({{"long_line", 1}})}},
    {"polarization, a longer word", kVelmar + "}", {"-lnbpol", "Horizontally"},
     "LNB polarization changed successfully.\n\n", {rf({{"polarity", 1}})}},
    {"polarization right", kKalvo + R"(, "rf": {"polarity": 1}})", {"-lnbpol", "RIGHT"},
     "LNB polarization changed successfully.\n\n", {rf({{"polarity", 0}})}},
    {"polarization, a shorter word", kVelmar + "}", {"-lnbpol", "horiz"},
     "\nInvalid parameter.  Must specify one of: horizontal, vertical, left or right.\n\n", {}, 3},
    {"tone frequency", kTovik + "}", {"-lnbtf", "44khz"}, "\nLNB tone frequency changed to 44khz\n\n",
     {rf({{"tone_freq", 1}})}},
    {"unknown tone frequency", kVelmar + "}", {"-lnbtf", "33KHz"},
     "\nInvalid tone frequency given.  Must be 22KHz or 44KHz.\n\n", {}, 3},

    // Network settings and status destinations.
    {"gateway", kVelmar + "}", {"-gway", "127.0.0.9"}, "\nDefault gateway configuration OK \a \n\n",
     {net({{"gateway", "127.0.0.9"}, {"ip", "127.0.0.2"}, {"mask", "255.0.0.0"}})}},
    {"invalid gateway", kVelmar + "}", {"-gway", "0.0.0.1"}, "Invalid gateway IP address specified.\n\n", {}, 3},
    {"IGMP on", kKalvo + "}", {"-igmp", "on"}, "\nIGMP ON. \a \n\n",
     {net({{"igmp", 1}, {"word20", 4}})}},
    {"IGMP off", kTovik + R"(, "network": {"igmp": 1}})", {"-igmp", "OFF"}, "\nIGMP OFF. \a \n\n",
     {net({{"igmp", 0}})}},
    {"IGMP neither", kVelmar + "}", {"-igmp", "maybe"}, "\nIGMP configuration failed.\n\n", {}, 3},
    {"broadcast status port", kVelmar + "}", {"-bsp", "8309"}, "\nBroadcast status port set.\n\n",
     {net({{"broadcast_port", 8309}})}},
    {"broadcast status port not listened on", kVelmar + "}", {"-bsp", "5"}, kInvalidPort + "\n", {}, 3},
    {"negative broadcast status port", kVelmar + "}", {"-bsp", "-5"}, kInvalidPort + "\n", {}, 3},
    {"unicast status port", kKalvo + "}", {"-usp", "18037"}, "\nUnicast status port set.\n\n",
     {net({{"unicast_port", 18037}})}},
    {"unicast status port beyond 16 bits", kKalvo + "}", {"-usp", "99999999"}, kInvalidPort + "\n", {}, 3},
    {"unicast status port that wraps to a listened one", kKalvo + "}", {"-usp", "72052"}, kInvalidPort + "\n", {}, 3},
    {"unicast status address", kTovik + "}", {"-usa", "127.0.0.7"}, "\nUnicast IP address set.\a \n\n",
     {net({{"unicast_ip", "127.0.0.7"}})}},
    {"invalid unicast status address", kTovik + "}", {"-usa", "127.0.0"},
     "Invalid unicast status IP address specified.\n\n", {}, 3},

    // Several switches: table order, not command-line order.
    {"table order", kVelmar + "}", {"-lnbpwr", "off", "-rfreq", "1100", "-gway", "127.0.0.5"},
     "\nDefault gateway configuration OK \a \n\nReceive frequency set.\n\nLNB powered off.\n\n",
     {net({{"gateway", "127.0.0.5"}}), rf({{"lband", 11000}, {"lnb_power", 1}}),
      rf({{"lband", 11000}, {"lnb_power", 0}})}},
    {"a command not acknowledged stays pending for the next one",
     kVelmar + R"(, "faults": {"ignore_writes": 4}})", {"-rfreq", "1300", "-lnbpwr", "off"},
     "\nReceive frequency configuration failed.\n\nLNB powered off.\n\n", {rf({{"lband", 13000}, {"lnb_power", 0}})}, 3},
};

// Checks each row from both ends: what talon printed, then what the simulator recorded. A failing
// ASSERT returns from the whole test, so the rows behind it are not run, while a failing EXPECT
// lets the loop go on.
TEST(Settings, ExactOutputAndWhatWasSent) {
    for (const Case& c : kCases) {
        // Every row runs through the same lines below, so without this trace a failure would not
        // say which row it belongs to.
        SCOPED_TRACE(c.name);
        // Each row gets a simulator of its own. Settings changed by one row cannot reach the next,
        // and the journal holds the traffic of this row alone.
        ScenarioSim sim(c.receiver);
        ASSERT_TRUE(sim.ready());
        ProcessResult r = runBatchExpecting(c.args, c.out, c.status);
        // The password never travels or shows in clear.
        EXPECT_EQ(r.out.find("secret"), std::string::npos);
        // The whole journal is searched here, not just the configuration commands, because the
        // login is where the password matters. Searching the dumped text also finds it in nested
        // fields.
        for (const json& line : sim.sim().journal()) {
            EXPECT_FALSE(line.contains("clear_password")) << line.dump();
            EXPECT_EQ(line.dump().find("secret"), std::string::npos);
        }
        // This list is deliberately not const. Reading a missing key of a non-const JSON object
        // yields null, so an absent field fails the comparison below, whereas on a const object it
        // would be undefined behaviour. The expected side is const and therefore needs "op" in
        // each entry.
        std::vector<json> taken = commandsTaken(sim.sim());
        // This has to be an ASSERT: the loop uses one index for both vectors and would read past
        // the end of the shorter one if the counts differed.
        ASSERT_EQ(taken.size(), c.sent.size()) << json(taken).dump();
        for (size_t i = 0; i < taken.size(); ++i) {
            EXPECT_EQ(taken[i]["op"], c.sent[i]["op"]);
            for (auto field = c.sent[i].begin(); field != c.sent[i].end(); ++field) {
                // The operation stands at the top level of a journal line and has been compared
                // already. The other expected fields are looked up under "decoded", where "op" is
                // not expected.
                if (field.key() != "op") {
                    EXPECT_EQ(taken[i]["decoded"][field.key()], field.value()) << field.key();
                }
            }
        }
    }
}

TEST(Settings, ChangedValuesShowInTheReports) {
    // Without a lock the signal part of the report has fixed text, such as "N/A" for C/N and -100
    // dBm, so the whole output can be compared.
    ScenarioSim sim(kKalvo + R"(, "signal": {"locked": 0}})");
    ASSERT_TRUE(sim.ready());
    // The settings are written by one process and reported by another. The two share nothing but
    // the simulated receiver, so the values shown must have been stored there and read back.
    ProcessResult r = runBatch(
        {"-rfreq", "1100", "-sym", "0", "-recm", "auto", "-lnbv", "21v", "-lnbpol", "left", "-lnbtf", "44KHz", "-lnbt", "on"});
    // If a setting had failed, the report below would differ for that reason alone, so the test
    // ends here.
    ASSERT_EQ(r.status, 0);
    ProcessResult shown = runBatch({"-shsat", "-shlnb"});
    // Some values come back in other words than they were typed: symbol rate 0 as AUTO, and left
    // as Horizontal/Left, because both words select the same polarity. The label of the tone line
    // follows -lnbtf.
    EXPECT_EQ(shown.out,
              "\tSatellite Interface Settings:\n"
              "\n\tReceiver MAC Address:\t02-7a-10-00-00-02"
              "\n\tReceiver Mode:\t\tAuto"
              "\n\tFrequency:\t\t1100.0 MHz"
              "\n\tSymbol Rate:\t\tAUTO"
              "\n\tViterbi Rate:\t\tUnknown\n"
              "\n\tSignal Lock:\t\tOff\n\tData Lock:\t\tOff\n"
              "\tUncorrectable Rate:\t0/Second\n"
              "\tViterbi Bit Error Rate:\t0.0000e+00\n"
              "\n\tCarrier to Noise C/N:\tN/A\n"
              "\tSignal Strength:\t-100 dBm\n"
              "\n\tLNB Power:\t\tOn\n\tLNB Status:\t\tNormal\n\tVoltage Range:\t\t21v\n\tLong Line:\t\tOff\n"
              "\tPolarization:\t\tHorizontal/Left\n\t44KHz Tone:\t\tOn\n\n");
    // A frequency between whole MHz is kept as typed.
    ASSERT_EQ(runBatch({"-rfreq", "1234.5"}).status, 0);
    // The receiver holds 12345 steps of 100 kHz, which print as 1234.5. Rounding to whole MHz on
    // the way in or out would lose the half.
    EXPECT_NE(runBatch({"-shsat"}).out.find("\n\tFrequency:\t\t1234.5 MHz\n"), std::string::npos);
}

TEST(Settings, AddressChangeMovesTheReceiverAndEndsTheLogin) {
    ScenarioSim sim(kVelmar + "}");
    ASSERT_TRUE(sim.ready());
    // Nothing else of the command line is acted on.
    ProcessResult r = runBatch({"-shdev", "-setip", "127.0.0.5", "255.255.0.0", "-rfreq", "1000"});
    // The switches put aside because of -setip do not count as skipped: the status is 0 and not 3.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nIP address configuration OK \n");
    std::vector<json> taken = commandsTaken(sim.sim());
    // One command in all shows that -rfreq sent no rf_write, neither before nor after the move.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]["decoded"]["ip"], "127.0.0.5");
    EXPECT_EQ(taken[0]["decoded"]["mask"], "255.255.0.0");

    // The receiver answers at its new address, and no longer at the old one.
    ProcessResult lan = runProcess(TALON_BIN, {"-ip", "127.0.0.5", "-pw", "secret", "-shlan"}, "", 60000);
    // This run names the new address itself and logs in again, as the login of the first run ended
    // with the move.
    EXPECT_NE(lan.out.find("\n\tReceiver IP:\t\t\t127.0.0.5\n\tReceiver Subnet Mask:\t\t255.255.0.0"),
              std::string::npos)
        << lan.out;
    ProcessResult old = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret", "-timeout", "1", "-shlan"}, "",
                                   60000);
    // The entire output is compared, so a report printed after the failed login would be noticed
    // too.
    EXPECT_EQ(old.out,
              "Unable to communicate with receiver at IP address 127.0.0.2\n.Error code: -1\n.\nLogin unsuccessful.\n\n");

    // Refused addresses send nothing.
    ProcessResult bad =
        runProcess(TALON_BIN, {"-ip", "127.0.0.5", "-pw", "secret", "-setip", "127.0.0.6", "255.255.255.254"}, "", 60000);
    EXPECT_EQ(bad.out, "Invalid receiver IP address or net mask specified.\n");
    // The journal covers the simulator's whole life, so the one command still counted is the first
    // -setip. The reports in between do not count as configuration commands.
    EXPECT_EQ(commandsTaken(sim.sim()).size(), 1u);
}

// Two faults look alike to the sender, as no acknowledgement arrives in either. What tells them
// apart is whether the receiver can be reached at the new address afterwards.
TEST(Settings, AddressChangeWhoseAcknowledgementIsLost) {
    // The receiver moves but its acknowledgement never arrives: it answering
    // at the new address is the success, not a failure message.
    ScenarioSim sim(kVelmar + R"(, "faults": {"lose_acks": 1}})");
    ASSERT_TRUE(sim.ready());
    ProcessResult r = runBatch({"-setip", "127.0.0.5", "255.255.0.0"});
    EXPECT_EQ(r.out, "\nIP address configuration OK \n");
    EXPECT_EQ(r.status, 0);
    // The simulator is asked for its state by address, so the new one has to be used here.
    EXPECT_EQ(sim.sim().state("127.0.0.5")["ip"], "127.0.0.5");
    // When it does not move (the change is neither made nor acknowledged),
    // the failure stays a failure.
    ScenarioSim still(R"({"model": "VelmarQX", "ip": "127.0.0.3", "password": "secret", "faults": {"ignore_writes": 4}})");
    // Both simulators live until the end of the test, so this one gets an address that the first
    // has not used.
    ASSERT_TRUE(still.ready());
    ProcessResult failed =
        runProcess(TALON_BIN, {"-ip", "127.0.0.3", "-pw", "secret", "-setip", "127.0.0.6", "255.255.0.0"}, "", 60000);
    // Status 3 and this text mark a change that was tried and failed. A refused address prints a
    // different message and sends nothing.
    EXPECT_EQ(failed.out, "\nIP address configuration failed.\a \n");
    EXPECT_EQ(failed.status, 3);
}

}  // namespace
