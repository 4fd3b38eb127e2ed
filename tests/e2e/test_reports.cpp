// talon as a process against talon-sim: exact standard output, standard
// error and exit status of the login and the reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "e2e/Scenario.h"
#include "support/Process.h"
#include "support/SimProcess.h"
#include "support/UdpPeer.h"

namespace {

using nlohmann::json;
using namespace e2e;

// Runs talon as a child process against simulated receivers and compares standard output, standard
// error and exit status with fixed texts. The report cases are a table: an entry describes a
// receiver and the switches, and ExactOutput starts a simulator for it and runs talon once. The
// login and listing tests mostly start SimProcess themselves, to set when a receiver falls silent
// or where it broadcasts, or put a UdpPeer in the receiver's place to send handmade answers.
// Status 2 stands for no session, 3 for a session in which an operation failed.
struct Case {
    const char* name;
    std::string receiver;  // the simulated receiver, as a JSON scenario entry
    std::vector<std::string> args;
    // The whole of standard output, compared exactly, including the line break talon adds at the
    // end of a batch run.
    std::string out;
};

// The raw values behind kVelmarSat: 126 uncorrectables are reported as 252 per second, a cn of 123
// as 12.3dB, code 13 as 2/3 8PSK and an error_rate of 1234 as 1.2300e-03. A change here needs the
// matching change there.
const std::string kVelmarLocked =
    kVelmar + R"(, "signal": {"locked": 1, "marker": 1, "dvbs2": 1, "code": 13, "level": -40, "cn": 123,
                 "error_rate": 1234}, "counters": {"uncorrectables": 126}})";
// The satellite report expected for kVelmarLocked. The final line break of the run is not part of
// it, so that the text can be joined with other reports or with itself, as in the case with both
// -shsat and -shtun.
const std::string kVelmarSat =
    "\tSatellite Interface Settings:\n"
    "\n\tReceiver MAC Address:\t02-7a-10-00-00-02"
    "\n\tReceiver Mode:\t\tDVBS2"
    "\n\tFrequency:\t\t1200.0 MHz"
    "\n\tSymbol Rate:\t\t27.500 Msps"
    "\n\tModCod:\t\t\t2/3 8PSK"
    "\n\tGold code:\t\t\n"
    "\n\tSignal Lock:\t\tOn\n\tData Lock:\t\tOn\n"
    "\tUncorrectable Rate:\t252/Second\n"
    "\tPacket Error Rate:\t1.2300e-03\n"
    "\n\tCarrier to Noise C/N:\t12.3dB\n"
    "\tSignal Strength:\t-40 dBm\n";
// Like kVelmarSat without the final line break of the run. In the joined cases it comes after the
// satellite report, whichever switch was given first.
const std::string kVelmarDev =
    "\n\tDevice Type:\tVelmarQ Xtra"
    "\n\tMAC Address:\t02-7a-10-00-00-02"
    "\n\tDSP Firmware:\tVer. 2, Rev. 1"
    "\n\tCAM Firmware:\tVer. 0, Rev. 0"
    "\n\tFPGA Firmware:\tVer. 1, Rev. 0\n";

// Values worth tracing: an lband of 11000 is shown as 1100.0 MHz and a symbol_rate of 22000 as
// 22.000 Msps. The traffic counters are doubled to a rate, so 10, 20 and 3 become 20, 40 and 6 per
// second. 126 uncorrectables still give 252, but 127 give ">255". A cn of 1000 is cut to "> 20dB",
// and without a lock the ratio is N/A. The totals 4294967296 (2 to the power of 32) and
// 123456789012 do not fit in 32 bits and must come out whole.
const Case kCases[] = {
    {"velmar locked to DVB-S2", kVelmarLocked, {"-shsat"}, kVelmarSat + "\n"},
    {"table order, not command-line order", kVelmarLocked, {"-shdev", "-shsat"}, kVelmarSat + kVelmarDev + "\n"},
    {"satellite then device", kVelmarLocked, {"-shsat", "-shdev"}, kVelmarSat + kVelmarDev + "\n"},
    {"-shsat and -shtun both", kVelmarLocked, {"-shtun", "-shsat"}, kVelmarSat + kVelmarSat + "\n"},
    {"C/N above 20 dB",
     (kVelmar + R"(, "signal": {"locked": 1, "marker": 1, "dvbs2": 1, "code": 14, "cn": 1000, "level": 5}})"),
     {"-shsat"},
     "\tSatellite Interface Settings:\n"
     "\n\tReceiver MAC Address:\t02-7a-10-00-00-02"
     "\n\tReceiver Mode:\t\tDVBS2"
     "\n\tFrequency:\t\t1200.0 MHz"
     "\n\tSymbol Rate:\t\t27.500 Msps"
     "\n\tModCod:\t\t\t3/4 8PSK"
     "\n\tGold code:\t\t\n"
     "\n\tSignal Lock:\t\tOn\n\tData Lock:\t\tOn\n"
     "\tUncorrectable Rate:\t0/Second\n"
     "\tPacket Error Rate:\t0.0000e+00\n"
     "\n\tCarrier to Noise C/N:\t> 20dB\n"
     "\tSignal Strength:\t100 dBm\n\n"},
    {"velmar unlocked, configured for DVB-S",
     (kVelmar + R"(, "signal": {"locked": 0, "marker": 1, "dvbs2": 0, "code": 21}, "rf": {"lband": 11000}})"),
     {"-shsat"},
     "\tSatellite Interface Settings:\n"
     "\n\tReceiver MAC Address:\t02-7a-10-00-00-02"
     "\n\tReceiver Mode:\t\tDVBS"
     "\n\tFrequency:\t\t1100.0 MHz"
     "\n\tSymbol Rate:\t\t27.500 Msps"
     "\n\tViterbi Rate:\t\t3/4 QPSK\n"
     "\n\tSignal Lock:\t\tOff\n\tData Lock:\t\tOff\n"
     "\tUncorrectable Rate:\t0/Second\n"
     "\tViterbi Bit Error Rate:\t0.0000e+00\n"
     "\n\tCarrier to Noise C/N:\tN/A\n"
     "\tSignal Strength:\t-100 dBm\n\n"},
    {"tovik max locked to DVB-S",
     (kTovik + R"(, "signal": {"locked": 1, "data_locked": 1, "code": 2, "agc": 100, "ber_mantissa": 2,
                  "ber_exponent": 5}, "counters": {"uncorrectables": 127}, "rf": {"lband": 11000, "symbol_rate": 22000}})"),
     {"-shsat"},
     "\tSatellite Interface Settings:\n"
     "\n\tReceiver MAC Address:\t02-7a-10-00-00-02"
     "\n\tReceiver Mode:\t\t"
     "\n\tFrequency:\t\t1100.0 MHz"
     "\n\tSymbol Rate:\t\t22.000 Msps"
     "\n\tViterbi Rate:\t\t3/4 QPSK\n"
     "\n\tSignal Lock:\t\tOn\n\tData Lock:\t\tOn\n"
     "\tUncorrectable Rate:\t>255/Second\n"
     "\tViterbi Bit Error Rate:\t2.0000e-05\n"
     "\n\tCarrier to Noise C/N:\t6.9dB\n"
     "\tSignal Strength:\t90 percent\n\n"},
    {"tovik max device",
     kTovik + "}",
     {"-shdev"},
     "\n\tDevice Type:\tTovik Max\n\tMAC Address:\t02-7a-10-00-00-02\n\tDSP Firmware:\tVer. 4, Rev. 8\n"},
    {"kalvo automatic symbol rate, data lock",
     (kKalvo + R"(, "signal": {"locked": 1, "dvbs2": 1, "modcod": 13, "locked_symbol_rate": 1000, "cn": 123,
                  "level": -40}, "rf": {"auto_symbol_rate": 1, "search": 0, "gold_code": 5, "isi_enable": 1, "isi": 7}})"),
     {"-shsat"},
     "\tSatellite Interface Settings:\n"
     "\n\tReceiver MAC Address:\t02-7a-10-00-00-02"
     "\n\tReceiver Mode:\t\tDVBS2 (Auto)"
     "\n\tFrequency:\t\t1200.0 MHz"
     "\n\tSymbol Rate:\t\t1.000 Msps (Auto)"
     "\n\tModCod:\t\t\t2/3 8PSK (ANY)"
     "\n\tGold code:\t\t5\n"
     "\tInput Stream Filter:\tOn"
     "\n\tInput Stream ID:\t7\n"
     "\n\tSignal Lock:\t\tOn\n\tData Lock:\t\tOn\n"
     "\tUncorrectable Rate:\t0/Second\n"
     "\tPacket Error Rate:\t0.0000e+00\n"
     "\n\tCarrier to Noise C/N:\t12.3dB\n"
     "\tSignal Strength:\t-40 dBm\n\n"},
    {"kalvo automatic symbol rate, no lock",
     (kKalvo + R"(, "signal": {"locked": 0}, "rf": {"auto_symbol_rate": 1, "search": 0}})"),
     {"-shsat"},
     "\tSatellite Interface Settings:\n"
     "\n\tReceiver MAC Address:\t02-7a-10-00-00-02"
     "\n\tReceiver Mode:\t\tAuto"
     "\n\tFrequency:\t\t1200.0 MHz"
     "\n\tSymbol Rate:\t\tAUTO"
     "\n\tViterbi Rate:\t\tUnknown\n"
     "\n\tSignal Lock:\t\tOff\n\tData Lock:\t\tOff\n"
     "\tUncorrectable Rate:\t0/Second\n"
     "\tViterbi Bit Error Rate:\t0.0000e+00\n"
     "\n\tCarrier to Noise C/N:\tN/A\n"
     "\tSignal Strength:\t-100 dBm\n\n"},
    {"kalvo with a target MODCOD",
     (kKalvo + R"(, "signal": {"locked": 1, "dvbs2": 1, "modcod": 13}, "rf": {"search": 2, "target_modcod": 18}})"),
     {"-shsat"},
     "\tSatellite Interface Settings:\n"
     "\n\tReceiver MAC Address:\t02-7a-10-00-00-02"
     "\n\tReceiver Mode:\t\tDVBS2"
     "\n\tFrequency:\t\t1200.0 MHz"
     "\n\tSymbol Rate:\t\t27.500 Msps"
     "\n\tModCod:\t\t\t2/3 16PSK"
     "\n\tGold code:\t\t0\n"
     "\tInput Stream Filter:\tOff"
     "\n\tInput Stream ID:\t0\n"
     "\n\tSignal Lock:\t\tOn\n\tData Lock:\t\tOn\n"
     "\tUncorrectable Rate:\t0/Second\n"
     "\tPacket Error Rate:\t0.0000e+00\n"
     "\n\tCarrier to Noise C/N:\t12.3dB\n"
     "\tSignal Strength:\t-40 dBm\n\n"},
    {"LNB power off", (kVelmar + R"(, "rf": {"lnb_power": 0}})"), {"-shlnb"}, "\n\tLNB Power:\t\tOFF \n\n"},
    {"LNB unknown voltage",
     (kVelmar + R"(, "rf": {"lnb_power": 1, "hi_voltage": 1, "polarity_voltage": 1, "long_line": 1, "polarity": 1,
                  "tone_freq": 1, "band": 1}})"),
     {"-shlnb"},
     "\n\tLNB Power:\t\tOn\n\tLNB Status:\t\tNormal\n\tVoltage Range:\t\tUnknown\n\tLong Line:\t\tOn\n"
     "\tPolarization:\t\tHorizontal/Left\n\t44KHz Tone:\t\tOn\n\n"},
    {"LNB fault and 21 V",
     (kVelmar + R"(, "signal": {"marker": 1, "lnb_fault": 1}, "rf": {"lnb_power": 1, "hi_voltage": 1}})"),
     {"-shlnb"},
     "\n\tLNB Power:\t\tOn\n\tLNB Status:\t\tFault - short detected \a\a\n\tVoltage Range:\t\t21v\n\tLong Line:\t\tOff\n"
     "\tPolarization:\t\tVertical/Right\n\t22KHz Tone:\t\tOff\n\n"},
    {"LAN interface",
     (kVelmar + R"(, "network": {"mask": "255.255.255.0", "gateway": "127.0.0.1", "unicast_ip": "127.0.0.1",
                  "unicast_port": 9000, "igmp": 1}, "counters": {"total_eth_out": 4294967296}})"),
     {"-shlan"},
     "\n\tNetwork Interface Settings:\n"
     "\n\tReceiver MAC Address:\t\t02-7a-10-00-00-02"
     "\n\tReceiver IP:\t\t\t127.0.0.2"
     "\n\tReceiver Subnet Mask:\t\t255.255.255.0"
     "\n\tDefault Gateway IP address:\t127.0.0.1"
     "\n\tUnicast Status Destination:\t127.0.0.1:9000"
     "\n\tBroadcast Status Port:\t\t6516"
     "\n\tIGMP:\t\t\t\tON "
     "\n\n\tEthernet Packets out since boot: 4294967296\n"},
    {"traffic",
     (kVelmar + R"(, "counters": {"eth_tx": 10, "eth_rx": 20, "eth_drop": 3, "total_eth_out": 77,
                  "total_accepted": 123456789012, "total_uncorrectable": 5}})"),
     {"-shtraf"},
     "\nLAN interface statistics\n\tTX:\t\t20/sec\n\tRX:\t\t40/sec\n\tDropped:\t6/sec\n\tTXErr:\t\t0/sec\n"
     "\n\tCumulative Ethernet Packets out: 77"
     "\n\nSatellite interface statistics\n\tCumulative DVB Packets Accepted:\t\t123456789012 \n"
     "\tCumulative Uncorrectable TS Packets:\t\t5\n\n\n"},
};

TEST(Reports, ExactOutput) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScenarioSim sim(c.receiver);
        ASSERT_TRUE(sim.ready());
        runBatchExpecting(c.args, c.out);
    }
}

struct LoginCase {
    const char* name;
    // The complete command line, unlike in Case, because the address and the password are what
    // these cases vary.
    std::vector<std::string> args;
    std::string out;
    // A case that leaves this out requires standard error to be empty.
    std::string err = "";  // why, where talon can tell
};

// A single simulator runs through all five cases, so that its journal shows at the end which of
// them sent it anything at all.
TEST(Login, FailuresInBatch) {
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,password=secret"});
    ASSERT_TRUE(sim.ready());
    const LoginCase cases[] = {
        {"network address", {"-ip", "192.168.1.0", "-pw", "x", "-shdev"},
         "Invalid receiver IP address specified: 192.168.1.0.\n\nLogin unsuccessful.\n\n"},
        {"first number 0", {"-ip", "0.1.2.3", "-pw", "x", "-shdev"},
         "Invalid receiver IP address specified: 0.1.2.3.\n\nLogin unsuccessful.\n\n"},
        {"no answer", {"-ip", "127.0.0.9", "-pw", "secret", "-shdev"},
         "Unable to communicate with receiver at IP address 127.0.0.9\n.Error code: -1\n.\nLogin unsuccessful.\n\n",
         "talon: no answer from 127.0.0.9 within 0.0 s (4 status requests)\n"},  // the port refused each at once
        {"wrong password", {"-ip", "127.0.0.2", "-pw", "wrong", "-shdev"}, "\nLogin unsuccessful.\n\n",
         "talon: 127.0.0.2 answered, but refused the login: a wrong password, or it does not accept logins\n"},
        {"no password", {"-ip", "127.0.0.2", "-shdev"},
         "\nMissing IP address or password for connection to Tarsin receiver.\n\nLogin unsuccessful.\n\n"},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = runProcess(TALON_BIN, c.args, "", 60000);
        EXPECT_EQ(r.status, 2);  // no session
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
    }
    // The invalid addresses never reached the network, the no-password run neither.
    int requests = 0;
    for (const json& l : sim.journal())
        if (l.value("dir", "") == "in") ++requests;
    // The wrong password: one status probe, one status poll and four logins.
    EXPECT_EQ(requests, 6);
}

// Each of the five reports prints its own message, and the line break of the batch run follows
// once. The status is 3 because the login itself had succeeded.
TEST(Login, ReceiverThatStopsAnswering) {
    // The receiver answers the login and the settings reads, then its ports close.
    SimProcess sim({"--receiver", "model=VelmarQ,ip=127.0.0.2,password=secret,vanish_after=8"});
    ASSERT_TRUE(sim.ready());
    ProcessResult r =
        runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret", "-shdev", "-shlan", "-shsat", "-shlnb", "-shtraf"},
                   "", 120000);
    EXPECT_EQ(r.status, 3);  // logged in, the reports failed
    std::string notResponding = "\nDevice is not responding.\n";
    EXPECT_EQ(r.out, notResponding + notResponding + notResponding + notResponding + notResponding + "\n");
}

// Differs from the test before in how the receiver is lost: its ports stay open and nothing comes
// back, so talon gets no refusal and has to find out by waiting.
TEST(Login, SilentReceiverIsNotResponding) {
    SimProcess sim({"--receiver", "model=VelmarQ,ip=127.0.0.2,password=secret,silent_after=8"});
    ASSERT_TRUE(sim.ready());
    ProcessResult r = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret", "-shdev"}, "", 120000);
    EXPECT_EQ(r.status, 3);  // logged in, the reports failed
    EXPECT_EQ(r.out, "\nDevice is not responding.\n\n");
}

TEST(Login, ReceiverDeadAfterLoginCostsOneWait) {
    // Silent once the login has read the settings: the first operation waits
    // out the liveness check, the thirteen after it fail at once.
    SimProcess sim({"--receiver", "model=VelmarQ,ip=127.0.0.2,password=secret,silent_after=8"});
    ASSERT_TRUE(sim.ready());
    // Fourteen operations, reports and changes mixed, so that both kinds are shown to give up at
    // once after the first has found the receiver dead.
    ProcessResult r = runProcess(TALON_BIN,
                                 {"-ip", "127.0.0.2", "-pw", "secret", "-shlan", "-shsat", "-shlnb", "-shdev", "-bsp",
                                  "6516", "-usp", "6516", "-sym", "27.5", "-rfreq", "1200", "-lnbpwr", "on", "-lnbv",
                                  "13-18v", "-lnbpol", "vertical", "-shpid", "-shtraf", "-shcam"},
                                 "", 200000);
    EXPECT_EQ(r.status, 3);
    std::string expected;
    for (int i = 0; i < 14; ++i) expected += "\nDevice is not responding.\n";
    EXPECT_EQ(r.out, expected + "\n");
    // What reached the silent receiver: one liveness check's requests (12),
    // not fourteen checks' worth.
    int unanswered = 0;
    // Only requests that met the silence are counted; the ones the receiver answered during the
    // login carry no such mark.
    for (const json& l : sim.journal())
        if (l.value("dir", "") == "in" && l.value("ignored", "") == "silent") ++unanswered;
    EXPECT_LE(unanswered, 12);
    // Without this lower bound the test would also pass if the receiver had never fallen silent or
    // nothing had been sent to it.
    EXPECT_GT(unanswered, 0);
}

TEST(Login, GarbageAnswersNeverCrashTheProgram) {
    // A peer that answers every status request with noise of any length.
    UdpPeer noise("127.0.0.2", 8209);
    // Written by the test and read by the answering thread, hence atomic.
    std::atomic<bool> stop{false};
    // The thread uses the peer and the flag by reference, so it has to be joined before they go
    // out of scope. A std::thread destroyed while still joinable ends the whole program, so no
    // ASSERT, which would return early, may stand between here and the join.
    std::thread answer([&] {
        std::mt19937 random(11);
        Datagram d;
        while (!stop) {
            // The limit on the wait lets the loop look at the stop flag again even when no request
            // comes in.
            if (!noise.receive(d, 20)) continue;
            // Lengths from 0 to 1599 bytes, so empty answers and ones too short to hold the model
            // byte occur as well.
            std::vector<uint8_t> reply(random() % 1600);
            for (auto& b : reply) b = static_cast<uint8_t>(random());
            // The model type is at offset 32, so an answer needs at least 33 bytes to have one.
            // With a known type talon gets past the model check and has to cope with noise in the
            // other fields too.
            if (reply.size() > 32) reply[32] = 0x73;  // now and then a known model
            noise.reply(d, reply);
        }
    });
    // The generator keeps running in the thread from one talon run to the next, so the five runs
    // meet different parts of the noise.
    for (int run = 0; run < 5; ++run) {
        ProcessResult r = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "x", "-shsat", "-shdev"}, "", 120000);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("talon: ", 0), 0u) << r.err;  // why, in one line of ours
        // 22 is the length of the closing text with its three line breaks. Only the end is
        // compared, because what stands before it may depend on the noise.
        EXPECT_TRUE(r.out.size() >= 22 && r.out.compare(r.out.size() - 22, 22, "\nLogin unsuccessful.\n\n") == 0) << r.out;
    }
    stop = true;
    answer.join();
}

// A reason talon adds stands on a line of its own where standard output and
// error are one file (a terminal), says what came (an answer of a model the
// catalogue lacks is an answer), and gives the time waited.
TEST(Login, ReasonsAreTrueAndStandOnTheirOwnLine) {
    const std::string file = ::testing::TempDir() + "talon-reasons-" + std::to_string(getpid());
    // Goes through a shell because runProcess() captures the two streams apart. With 2>&1 both
    // write to one open file and share its position, so the text stands in the order written, as
    // on a terminal. The single > empties the file first, so the second call sees just its own
    // output. The paths are put into the command unquoted and must not contain spaces.
    auto combined = [&](const std::string& address) {
        runProcess("/bin/sh", {"-c", std::string(TALON_BIN) + " -ip " + address + " -pw x -timeout 50 -shdev >" + file +
                                         " 2>&1"},
                   "", 30000);
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Captured apart, this failure has one line break before "Login" and one at the end of the
    // reason. Here there is one more, which puts the reason on a line of its own, so talon is
    // expected to add it when both streams are the same file.
    EXPECT_EQ(combined("127.0.0.9"),
              "Unable to communicate with receiver at IP address 127.0.0.9\n.Error code: -1\n.\n"
              "talon: no answer from 127.0.0.9 within 0.0 s (4 status requests)\n\nLogin unsuccessful.\n\n");
    // A status packet of a type no model has (0x35), with the maker's MAC.
    UdpPeer stranger("127.0.0.77", 8209);
    std::atomic<bool> stop{false};
    std::thread answer([&] {
        Datagram d;
        while (!stop) {
            if (!stranger.receive(d, 20)) continue;
            // Apart from the model type at offset 32 and the MAC address at offsets 34 to 39 the
            // packet is zero, so the unknown type is what talon has to report.
            std::vector<uint8_t> reply(424, 0);
            reply[32] = 0x35;
            const uint8_t mac[6] = {0x02, 0x7a, 0x10, 0x00, 0x00, 0x77};
            std::copy(mac, mac + 6, reply.begin() + 34);
            stranger.reply(d, reply);
        }
    });
    // Standard output has the same text as for a receiver that does not answer; the reason alone
    // tells the two situations apart.
    EXPECT_EQ(combined("127.0.0.77"),
              "Unable to communicate with receiver at IP address 127.0.0.77\n.Error code: -1\n.\n"
              "talon: 127.0.0.77 answered, but with an unknown model type 0x35\n\nLogin unsuccessful.\n\n");
    // Set only after talon has ended, since the peer has to answer for the whole run. The join
    // must come before the end of the test, where the flag and the peer are destroyed.
    stop = true;
    answer.join();
    std::remove(file.c_str());
}

TEST(Listing, TwoReceiversOnDifferentPortsAndNone) {
    {
        // The receivers broadcast on different ports, 6516 and 18037, so one -list run has to
        // listen on both to find them.
        SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,mac=02-7a-10-00-00-02,broadcast=6516",
                        "--receiver", "model=Kalvo,ip=127.0.0.3,mac=02-7a-10-00-00-03,broadcast=18037"});
        ASSERT_TRUE(sim.ready());
        ProcessResult r = runProcess(TALON_BIN, {"-list"}, "", 30000);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Listed in the order heard; the first broadcasts may come in either order.
        const std::string velmar = "VelmarQ Xtra\tIP address: 127.0.0.2\tMAC: 02-7a-10-00-00-02\n";
        const std::string kalvo = "Kalvo\tIP address: 127.0.0.3\tMAC: 02-7a-10-00-00-03\n";
        EXPECT_TRUE(r.out == velmar + kalvo || r.out == kalvo + velmar) << r.out;
    }
    // The simulator was destroyed with the block above, so nothing broadcasts any more. Finding no
    // receiver is a normal result and gives status 0, not an error.
    ProcessResult none = runProcess(TALON_BIN, {"-list"}, "", 30000);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "No local receivers found.\n");
}

}  // namespace

namespace {

// A legacy model can be listed like a current one, because the list needs nothing but its
// broadcast. Logging in needs answers, and the second half shows that this fails.
TEST(Listing, LegacyAndCurrentModelsTogether) {
    SimProcess sim({"--receiver", "model=VelmarQX,ip=127.0.0.2,mac=02-7a-10-00-00-02,broadcast=6516", "--receiver",
                    "model=DuvanH,ip=127.0.0.3,mac=02-7a-10-00-00-03,broadcast=8309"});
    ASSERT_TRUE(sim.ready());
    ProcessResult r = runProcess(TALON_BIN, {"-list"}, "", 30000);
    EXPECT_EQ(r.status, 0);
    const std::string velmar = "VelmarQ Xtra\tIP address: 127.0.0.2\tMAC: 02-7a-10-00-00-02\n";
    const std::string duvan = "DuvanH\tIP address: 127.0.0.3\tMAC: 02-7a-10-00-00-03\n";
    EXPECT_TRUE(r.out == velmar + duvan || r.out == duvan + velmar) << r.out;

    // A legacy receiver never answers: the login fails after the status requests.
    ProcessResult login = runProcess(TALON_BIN, {"-ip", "127.0.0.3", "-pw", "x", "-timeout", "50", "-shdev"}, "", 30000);
    // The text is the one printed for an address where nobody answers; standard output makes no
    // difference between the two.
    EXPECT_EQ(login.out,
              "Unable to communicate with receiver at IP address 127.0.0.3\n.Error code: -1\n.\nLogin unsuccessful.\n\n");
    int requests = 0;
    // Keeps to the address of the legacy receiver and counts its requests even though it did not
    // answer them. Four is the number of status requests talon makes before it gives up, so no
    // login request was sent.
    for (const json& l : sim.journal())
        if (l.value("dir", "") == "in" && l.value("receiver", "") == "127.0.0.3") ++requests;
    EXPECT_EQ(requests, 4);
}

// The scenario gives an agc value and an error rate but no C/N, and the report shows both a C/N
// and a percentage all the same. Compared with the Tovik Max case, the higher agc of 180 gives the
// lower strength, 37 percent against 90 for 100, and the smaller error rate gives the higher
// ratio, 7.1dB against 6.9dB.
TEST(Reports, TovikE) {
    ScenarioSim sim(R"({"model": "TovikE", "ip": "127.0.0.2", "mac": "02-7a-10-00-00-02", "password": "secret",
                       "signal": {"locked": 1, "data_locked": 1, "code": 2, "agc": 180, "ber_mantissa": 1,
                       "ber_exponent": 5}, "rf": {"lband": 11000, "symbol_rate": 22000}})");
    ASSERT_TRUE(sim.ready());
    // The device report is asked for first but expected last, as with the other models: the order
    // of the reports is talon's own.
    ProcessResult r = runBatch({"-shdev", "-shsat"});
    EXPECT_EQ(r.out,
              "\tSatellite Interface Settings:\n"
              "\n\tReceiver MAC Address:\t02-7a-10-00-00-02"
              "\n\tReceiver Mode:\t\t"
              "\n\tFrequency:\t\t1100.0 MHz"
              "\n\tSymbol Rate:\t\t22.000 Msps"
              "\n\tViterbi Rate:\t\t3/4 QPSK\n"
              "\n\tSignal Lock:\t\tOn\n\tData Lock:\t\tOn\n"
              "\tUncorrectable Rate:\t0/Second\n"
              "\tViterbi Bit Error Rate:\t1.0000e-05\n"
              "\n\tCarrier to Noise C/N:\t7.1dB\n"
              "\tSignal Strength:\t37 percent\n"
              "\n\tDevice Type:\tTovikE\n\tMAC Address:\t02-7a-10-00-00-02\n\tDSP Firmware:\tVer. 3, Rev. 1\n");
}

}  // namespace
