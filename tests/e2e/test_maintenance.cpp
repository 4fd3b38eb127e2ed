// talon as a process against talon-sim: firmware download, password,
// reboot, configuration save and load, cipher settings, the XML status, and
// the order in which the batch front end acts on every row.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/Scenario.h"
#include "link/Sha1.h"
#include "support/Process.h"

namespace {

using nlohmann::json;
using namespace e2e;

// Runs the talon program as a child process against a simulated receiver and checks what it
// printed, its exit status and what the receiver was left with. A test builds a scenario entry,
// checks that the simulator is ready, runs talon through firmware(), runBatch() or runProcess(),
// then reads the simulator's journal, its state or the image it stored. The simulator object has
// to live until the journal and state have been read. Working files carry the process id in their
// names, so test processes running side by side do not overwrite each other's files.
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "talon-m-" + std::to_string(getpid()) + "-" + name;
}

// The C++ standard fixes the number sequence of std::mt19937, so a seed gives the same bytes on
// every platform and a failure can be repeated. Different seeds give images that can be told
// apart, which the test with two downloads needs.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(random());
    return b;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete before talon is started. An empty vector still creates the file, with length zero.
void writeBytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file that does not exist reads as an empty vector, the same as an empty file.
// OneDownloadAtATime uses this to show that the refused download stored nothing.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts the requests with this op that the simulator received and did not ignore, since it was
// started. Tests that look at one step therefore take a count before it and compare. The defaults
// given to value() keep journal lines without these keys from throwing.
int count(SimProcess& sim, const std::string& op) {
    int n = 0;
    for (const json& l : sim.journal())
        if (l.value("dir", "") == "in" && l.value("op", "") == op && !l.contains("ignored")) ++n;
    return n;
}

// Left open like the entries in Scenario.h: a test closes it with a brace or adds fields first.
// The download tests need this model, because kVelmar's model refuses -updatefirmware.
const std::string kVelmarE =
    R"({"model": "VelmarE", "ip": "127.0.0.2", "mac": "02-7a-10-00-00-02", "password": "secret")";
// The device report talon prints at the end of a firmware run when the receiver did not restart
// into a new image. It has no final line break, because the output of such a run ends here.
const std::string kDevice = "\n\tDevice Type:\tVelmarE\n\tMAC Address:\t02-7a-10-00-00-02\n\tDSP Firmware:\tVer. 2, Rev. 1";
// The same once the receiver restarted into a new image (the simulator's
// version byte + 1).
const std::string kDeviceAfter =
    "\n\tDevice Type:\tVelmarE\n\tMAC Address:\t02-7a-10-00-00-02\n\tDSP Firmware:\tVer. 2, Rev. 2";

// The environment variable sets how long talon pauses after the last block. Ten milliseconds keep
// the many downloads of these tests short; OneDownloadAtATime sets 3000 instead, because it needs
// the pause.
ProcessResult firmware(const std::string& code) {
    return runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret", "-updatefirmware", code}, "", 60000,
                      {"TALON_TEST_FIRMWARE_PAUSE_MS=10"});
}

TEST(Firmware, ImagesArriveWhole) {
    // A last block shorter than 1200 bytes is answered "complete"; after a
    // last full one an empty block marks the end, and is answered so.
    const struct {
        size_t size;
        // Blocks expected in the journal, the empty end block included. 1200 bytes are one full
        // block and an empty one, so 2; 2400 give 2 + 1 = 3; 99998 are 83 full blocks (99600
        // bytes) and one of 398, so 84 with no empty block; 1201 are one full block and one of a
        // single byte, so 2.
        int blocks;
    } cases[] = {{1200, 2}, {2400, 3}, {99998, 84}, {99999, 84}, {1201, 2}};
    // A new simulator for each size starts with an empty journal and the old firmware revision, so
    // the block count and the change from Rev. 1 to Rev. 2 belong to this download alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string image = tempPath("image.bin"), code = tempPath("code.bin");
        // The image field names the file in which the simulator stores what it received. The path
        // is pasted into the JSON text as it is, so it must not contain quotes or backslashes.
        ScenarioSim sim(kVelmarE + R"(, "firmware": {"image": ")" + image + R"("}})");
        ASSERT_TRUE(sim.ready());
        auto bytes = randomBytes(c.size, static_cast<unsigned>(c.size));
        writeBytes(code, bytes);
        ProcessResult r = firmware(code);
        EXPECT_EQ(r.out, "\n\nLoading: " + code + "\nDownload complete.  Please wait...\nStarting new firmware ...\n" +
                             kDeviceAfter);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(count(sim.sim(), "code_block"), c.blocks);
        // The receiver keeps what the word counts say: an odd last byte is not counted.
        bytes.resize(c.size / 2 * 2);
        // Integer division rounds an odd size down to whole words: 1201 / 2 * 2 is 1200 and 99999
        // becomes 99998. Even sizes stay as they are, so there the stored image must equal the
        // file completely.
        EXPECT_EQ(readBytes(image), bytes);
        std::remove(image.c_str());
        std::remove(code.c_str());
    }
}

// Sends one 3000-byte file, which makes blocks of 1200, 1200 and 600 bytes, to receivers that
// misbehave in different ways. A status of 0 means that the transfer was confirmed, not that new
// firmware runs: the receiver without application code ends with 0 and still reports its old
// revision.
TEST(Firmware, RefusalsFailuresAndStrayReplies) {
    const std::string code = tempPath("fail.bin");
    writeBytes(code, randomBytes(3000, 5));
    struct Case {
        const char* name;
        std::string firmware;
        // Only the part between the "Loading:" line and the device report; the loop adds both
        // around it.
        std::string out;
        int status;
        // Chooses the device report expected at the end: Rev. 2 if the receiver started the new
        // image, Rev. 1 if it kept the old one.
        bool restarted;
    } cases[] = {
        {"a failure code", R"({"fail_at_block": 1, "fail_code": 8004})", " \nDownload failed: 8004\n", 3, false},
        {"a code the transfer does not expect", R"({"fail_at_block": 0, "fail_code": 8009})",
         " \nUnknown message reply: 8009\n", 3, false},
        {"a reply from another port first", R"({"stray_reply_first": true})",
         "Download complete.  Please wait...\nStarting new firmware ...\n", 0, true},
        {"no application code", R"({"no_application": true})",
         "Download complete.  Please wait...\nThis Tarsin receiver has no application code installed.\n", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioSim sim(kVelmarE + R"(, "firmware": )" + c.firmware + "}");
        ASSERT_TRUE(sim.ready());
        ProcessResult r = firmware(code);
        EXPECT_EQ(r.out, "\n\nLoading: " + code + "\n" + c.out + (c.restarted ? kDeviceAfter : kDevice));
        EXPECT_EQ(r.status, c.status);
    }
    // A receiver that does not see the end of an image of whole blocks: the
    // download is not a success, and standard error says why.
    {
        const std::string whole = tempPath("whole.bin");
        // 2400 is exactly two full blocks, so the empty block is the one sign of the end, and this
        // receiver does not confirm it. The 3000-byte file would not do here, since its short last
        // block already ends the image.
        writeBytes(whole, randomBytes(2400, 6));
        ScenarioSim unended(kVelmarE + R"(, "firmware": {"ends_on_empty": false}})");
        ASSERT_TRUE(unended.ready());
        ProcessResult r = firmware(whole);
        EXPECT_EQ(r.out, "\n\nLoading: " + whole + "\n" + kDevice);
        EXPECT_EQ(r.err, "talon: the receiver accepted every block but never confirmed the end of the image; it did not "
                         "load it\n");
        EXPECT_EQ(r.status, 3);
        // Without the confirmation talon must not ask the receiver to start the image, even though
        // both full blocks were accepted.
        EXPECT_EQ(count(unended.sim(), "start_code"), 0);
        std::remove(whole.c_str());
    }
    ScenarioSim sim(kVelmarE + R"(, "firmware": {"connect_silent": true}})");
    ASSERT_TRUE(sim.ready());
    ProcessResult silent = firmware(code);
    // The device report still follows, so the receiver goes on answering ordinary requests
    // although its loader is silent.
    EXPECT_EQ(silent.out, "\nCannot connect to: 127.0.0.2\n" + kDevice);
    EXPECT_EQ(silent.status, 3);
    EXPECT_EQ(count(sim.sim(), "loader_connect"), 6);  // six one-second waits
    EXPECT_EQ(count(sim.sim(), "code_block"), 0);
    std::remove(code.c_str());
}

// One simulator serves all the cases, so the counts at the end cover the whole series: not one of
// these files may lead to a request to the receiver's loader.
TEST(Firmware, FilesThatCannotBeLoaded) {
    ScenarioSim sim(kVelmarE + "}");
    ASSERT_TRUE(sim.ready());
    const std::string big = tempPath("big.bin"), empty = tempPath("empty.bin"), fifo = tempPath("fifo.bin");
    // One byte over the limit. ImagesArriveWhole loads 99999 bytes successfully, so together the
    // two tests fix the limit from both sides.
    writeBytes(big, randomBytes(100000, 6));
    writeBytes(empty, {});
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // talon has to look at the kind of file before it opens it in that way.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string invalid = "\n\nInvalid code file provided for firmware update.\n";
    const struct {
        std::string path;
        std::string out;
        std::string reason;  // on standard error
    } cases[] = {
        {big, "\nError reading file: " + big + "\n", big + " is larger than 99999 bytes (100000 bytes)\n"},
        {tempPath("absent.bin"), invalid, tempPath("absent.bin") + ": No such file or directory\n"},
        {empty, invalid, empty + " is empty\n"},
        {::testing::TempDir(), invalid, ::testing::TempDir() + " is not a regular file\n"},
        {fifo, invalid, fifo + " is not a regular file\n"},
        {"/dev/zero", invalid, "/dev/zero is not a regular file\n"},
        {"/dev/null", invalid, "/dev/null is not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ProcessResult r = firmware(c.path);
        // Shows that talon neither hung on the FIFO nor kept reading /dev/zero, which has no end.
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.reason);
    }
    // Refused before the receiver was asked to enter its loader.
    EXPECT_EQ(count(sim.sim(), "firmware_request"), 0);
    EXPECT_EQ(count(sim.sim(), "code_block"), 0);
    for (const std::string& f : {big, empty, fifo}) std::remove(f.c_str());
}

TEST(Firmware, OneDownloadAtATime) {
    // The first download holds the local port through its pause after the
    // last block. A second one to another receiver is refused at once and
    // sends nothing; a second one to the same receiver waits for the first
    // talon to finish with it, then loads its own image whole.
    const std::string imageA = tempPath("stored-a.bin"), imageB = tempPath("stored-b.bin");
    const std::string codeA = tempPath("code-a.bin"), codeB = tempPath("code-b.bin");
    // The size is even, so the stored image can be compared with the file without trimming. The
    // two seeds differ, so the content of a stored image tells which download it came from.
    const auto bytesA = randomBytes(99998, 21), bytesB = randomBytes(99998, 22);
    writeBytes(codeA, bytesA);
    writeBytes(codeB, bytesB);
    ScenarioSim sim(kVelmarE + R"(, "firmware": {"image": ")" + imageA + R"("}},
                    {"model": "VelmarE", "ip": "127.0.0.3", "password": "secret", "firmware": {"image": ")" +
                    imageB + R"("}})");
    ASSERT_TRUE(sim.ready());
    // Starts a download in the background and returns once talon has printed "Download complete.",
    // which comes before its pause. The caller then has about three seconds in which the first
    // talon still holds the local port.
    auto startFirst = [&] {
        auto first = std::make_unique<BackgroundProcess>(
            TALON_BIN, std::vector<std::string>{"-ip", "127.0.0.2", "-pw", "secret", "-updatefirmware", codeA},
            std::vector<std::string>{"TALON_TEST_FIRMWARE_PAUSE_MS=3000"});
        // Looks at the output up to 1000 times, 10 ms apart, so it gives up after about ten
        // seconds.
        for (int i = 0; i < 1000 && first->out().find("Download complete.") == std::string::npos; ++i) usleep(10000);
        // The ASSERT macros return without a value and cannot be used in a lambda that returns the
        // process, so a missing message is recorded here and the test goes on.
        EXPECT_NE(first->out().find("Download complete."), std::string::npos);
        return first;
    };

    auto first = startFirst();
    const int requestsBefore = count(sim.sim(), "firmware_request");
    ProcessResult refused =
        runProcess(TALON_BIN, {"-ip", "127.0.0.3", "-pw", "secret", "-updatefirmware", codeB}, "", 30000);
    // The status is 3 and not 2: the session with the second receiver is there, and the download
    // is the operation that failed.
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.out, "\nFailed to establish socket! : 2\n");
    EXPECT_EQ(refused.err, "Local port 6482 is in use by talon (pid " + std::to_string(first->pid()) +
                               ") (another firmware download).\n");
    // The simulator plays both receivers and count() does not tell them apart, so an unchanged
    // total shows that the refused run asked neither of them to enter its loader.
    EXPECT_EQ(count(sim.sim(), "firmware_request"), requestsBefore);
    EXPECT_EQ(first->stop(0, 20000), 0);  // waits for it to end by itself
    EXPECT_EQ(readBytes(imageA), bytesA);
    EXPECT_TRUE(readBytes(imageB).empty());

    // The new process is started before the old object is destroyed. That works because stop()
    // above has already waited for the first talon to end, so the local port is free again.
    first = startFirst();
    ProcessResult after = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret", "-updatefirmware", codeB}, "",
                                     60000, {"TALON_TEST_FIRMWARE_PAUSE_MS=10"});
    EXPECT_EQ(first->stop(0, 20000), 0);
    EXPECT_EQ(after.status, 0);
    // Both downloads went to the same receiver and so to the same stored file. The second one
    // finished last, so its image is what remains.
    EXPECT_EQ(readBytes(imageA), bytesB);
    // The blocks came as two whole transfers, one after the other.
    std::vector<int> transfers;
    // Reduces the block entries of this receiver to the sequence of their transfer numbers by
    // noting a number only when it differs from the one before. Three downloads of 84 blocks give
    // three entries. If the blocks of two downloads were mixed, numbers would come back, as in 1,
    // 2, 1, and the list would grow longer.
    for (const json& l : sim.sim().journal())
        if (l.value("dir", "") == "in" && l.value("op", "") == "code_block" && l.value("receiver", "") == "127.0.0.2") {
            const int t = l["decoded"]["transfer"];
            if (transfers.empty() || transfers.back() != t) transfers.push_back(t);
        }
    EXPECT_EQ(transfers.size(), 3u);  // the first run's, then the second pair
    for (const std::string& f : {imageA, imageB, codeA, codeB}) std::remove(f.c_str());
}

TEST(Firmware, OnlyOnModelsWithNetworkCodeDownload) {
    ScenarioSim sim(kVelmar + "}");
    ASSERT_TRUE(sim.ready());
    // The model is refused before the file matters: /etc/hostname is no firmware image, yet the
    // message speaks of the receiver model and not of the file.
    EXPECT_EQ(runBatch({"-updatefirmware", "/etc/hostname"}).out, "\n\nCommand not available for this receiver model.\n");
}

// The password is changed last, because runBatch() always logs in with "secret" and cannot open a
// session afterwards.
TEST(Maintenance, PasswordRebootCipherAndXmlStatus) {
    ScenarioSim sim(R"({"model": "VelmarQXY", "ip": "127.0.0.2", "mac": "02-7a-10-00-00-02", "password": "secret"})");
    ASSERT_TRUE(sim.ready());
    // A key file: 64 key bytes and their SHA-1.
    auto key = randomBytes(64, 9);
    sha1 digest;
    digest.SHA1(key.data(), 64);
    // The file is now 84 bytes long: the 64 key bytes, then the 20 bytes of their digest.
    key.insert(key.end(), digest.digest(), digest.digest() + 20);
    const std::string keyFile = tempPath("key.bin");
    writeBytes(keyFile, key);
    ProcessResult r = runBatch({"-setcipheriter", "5", "-setcipherkey", keyFile, "-shcipher", "-reboot"});
    // The reboot is reported first although it stands last on the command line, and the key comes
    // before the iteration count: operations run in talon's own order. The report at the end
    // therefore already shows the new count of 5.
    EXPECT_EQ(r.out,
              "\nReceiver reboot is complete.\n\n"
              "\nCipher Saber encrpytion key changed successfully.\n"
              "\nCipher Saber iteration count changed successfully.\n"
              "\nCipher Saber iteration count is 5.\n");
    // Asks the simulator itself, so the count is known to have reached the receiver and is not
    // just repeated by talon.
    EXPECT_EQ(sim.sim().state("127.0.0.2")["tables"]["cipher"]["iterations"], 5);
    EXPECT_EQ(runBatch({"-setcipherkey", tempPath("none.bin")}).out,
              "\n\nInvalid key file provided for Cipher Saber encryption.\n");

    // The XML status after the line break of the table.
    ProcessResult xml = runBatch({"-xmlstatus"});
    // rfind with position 0 matches at the very start only, so this tests a prefix. The time stamp
    // that follows differs from run to run and is left out.
    EXPECT_EQ(xml.out.rfind("\n<RECEIVER_STATUS TIME_STAMP=\"", 0), 0u) << xml.out;
    EXPECT_NE(xml.out.find("    <DEVICE_TYPE>VelmarQ-Y</DEVICE_TYPE>\n"), std::string::npos);
    EXPECT_NE(xml.out.find("</RECEIVER_STATUS>\n"), std::string::npos);

    // A new password from the command line: the old one no longer logs in.
    EXPECT_EQ(runBatch({"-setpassword", "fresh"}).out, "\nPassword changed successfully.\n\n");
    EXPECT_EQ(runBatch({"-shcipher"}).out, "\nLogin unsuccessful.\n\n");
    // Calls runProcess() directly, because runBatch() has the old password built in.
    ProcessResult fresh = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "fresh", "-shcipher"}, "", 60000);
    EXPECT_EQ(fresh.out, "\n\nCipher Saber iteration count is 5.\n");
    std::remove(keyFile.c_str());
}

// The simulator ignores writes but still answers the login, so the failure is that of an
// operation, with status 3, and not that of a missing session, with status 2.
TEST(Maintenance, RebootNotAcknowledged) {
    ScenarioSim sim(kVelmar + R"(, "faults": {"ignore_writes": 4}})");
    ASSERT_TRUE(sim.ready());
    ProcessResult r = runBatch({"-reboot"});
    EXPECT_EQ(r.out, "\nReceiver is not responding.\n\n");
    EXPECT_EQ(r.status, 3);
}

TEST(Maintenance, SaveAndLoadKeepTheAddress) {
    ScenarioSim sim(kVelmar + R"(, "network": {"mask": "255.255.0.0", "gateway": "127.0.0.1"},
                    "tables": {"pat": [{"program": 7, "pmt": 300}]}})");
    ASSERT_TRUE(sim.ready());
    const std::string file = tempPath("saved.xml");
    EXPECT_EQ(runBatch({"-save", file}).out, "\nConfiguration saved to " + file + ".\n\n");
    // The file names another address, mask and gateway and another PAT.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::string edited = text.str();
    // Only the first pair spells out its type; the others take it from there. The first occurrence
    // of each text is replaced, and a text missing from the saved file makes replace() throw
    // std::out_of_range, which fails the test.
    for (auto [from, to] : {std::pair<std::string, std::string>{"127.0.0.2", "127.0.0.9"},
                            {"255.255.0.0", "255.0.0.0"},
                            {"PMTPID=\"300\"", "PMTPID=\"400\""}})
        edited.replace(edited.find(from), from.size(), to);
    std::ofstream(file) << edited;
    EXPECT_EQ(runBatch({"-load", file}).out, "\nConfiguration loaded.\n\n");
    json state = sim.sim().state("127.0.0.2");
    // The PAT entry follows the file, from 300 to 400, while the mask and the address stay as they
    // were: a load must not move the receiver to another place in the network.
    EXPECT_EQ(state["tables"]["pat"][0]["pmt"], 400);
    EXPECT_EQ(state["network"]["mask"], "255.255.0.0");
    EXPECT_EQ(state["ip"], "127.0.0.2");

    // A failed load leaves nothing pending: the next operation sends only its own change.
    const int before = count(sim.sim(), "pat_write");
    std::ofstream(file) << "<ORIN_CONFIG><CONTENT /></ORIN_CONFIG>";
    // Both operations run in one talon process, since a change left over from the failed load
    // could only go out with a later operation of the same session.
    ProcessResult failed = runBatch({"-load", file, "-camwatchdog", "30"});
    EXPECT_EQ(failed.out,
              "\nError loading configuration from file.\n\n"
              "\nCAM watchdog interval changed successfully.\n");
    EXPECT_EQ(failed.err, "no SATELLITE element\n");  // the reason, beside the message
    // The watchdog change succeeded, but one failed operation is enough for status 3.
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(count(sim.sim(), "pat_write"), before);
    EXPECT_EQ(sim.sim().state("127.0.0.2")["tables"]["pat"][0]["pmt"], 400);
    EXPECT_EQ(runBatch({"-save", "/nonexistent-folder/x.xml"}).out, "\nError saving configuration.\n\n");
    std::remove(file.c_str());
}

TEST(Maintenance, LoadNotAcknowledgedSaysWhat) {
    ScenarioSim sim(kVelmar + "}");
    ASSERT_TRUE(sim.ready());
    const std::string file = tempPath("unacknowledged.xml");
    ASSERT_EQ(runBatch({"-save", file}).status, 0);
    // The fault is switched on only now, because the backup had to be saved first. The nested
    // braces build the object {"faults": {"ignore_writes": 100}}.
    ASSERT_TRUE(sim.sim().set("127.0.0.2", {{"faults", {{"ignore_writes", 100}}}}));
    ProcessResult r = runBatch({"-load", file});
    EXPECT_EQ(r.out, "\nError applying the loaded configuration.\n\n");
    EXPECT_EQ(r.err.rfind("The receiver did not acknowledge: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("LBAND_FREQUENCY"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 3);
    std::remove(file.c_str());
}

TEST(Maintenance, ImpossibleValuesInAFileAreRefused) {
    // A well-formed backup whose values would take the receiver off the air.
    ScenarioSim sim(kVelmar + "}");
    ASSERT_TRUE(sim.ready());
    const std::string file = tempPath("hostile.xml");
    ASSERT_EQ(runBatch({"-save", file}).status, 0);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::string hostile = text.str();
    // The checks below rely on this order being different from talon's: the frequency is damaged
    // first here, but the error has to name the network value.
    for (auto [from, to] : {std::pair<std::string, std::string>{"RF=\"1200\"", "RF=\"nan\""},
                            {"SymbolRate=\"27500\"", "SymbolRate=\"-99999999999999999999\""},
                            {"StatusDestinationIP=\"0.0.0.0\"", "StatusDestinationIP=\"1.1.1.1.1.1.1\""}}) {
        ASSERT_NE(hostile.find(from), std::string::npos) << from;
        hostile.replace(hostile.find(from), from.size(), to);
    }
    std::ofstream(file) << hostile;
    ProcessResult r = runBatch({"-load", file, "-shsat"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out.find("Configuration loaded."), std::string::npos);
    EXPECT_NE(r.out.find("\nError loading configuration from file.\n"), std::string::npos);
    EXPECT_NE(r.out.find("\tFrequency:\t\t1200.0 MHz"), std::string::npos);  // still tuned as before
    // The first value refused is named (the network element is read first).
    EXPECT_EQ(r.err,
              "element NETWORK attribute StatusDestinationIP has the invalid value \"1.1.1.1.1.1.1\" "
              "(four numbers 0 to 255)\n");
    // The file is refused as a whole. Values in it that were still valid must not have been sent
    // either.
    EXPECT_TRUE(commandsTaken(sim.sim()).empty());
    std::remove(file.c_str());
}

TEST(Batch, RowsActInTableOrderWhateverTheCommandLine) {
    ScenarioSim sim(kVelmar + R"(, "signal": {"locked": 0}})");
    ASSERT_TRUE(sim.ready());
    ProcessResult r = runBatch({"-camwatchdog", "30", "-reboot", "-shcam", "-addcam", "7", "-shpat", "-addpat", "7", "300",
                                "-shmap", "-mpid", "239.1.1.1", "5000", "200", "-shpid", "-add", "100", "-lnbpwr", "on",
                                "-rfreq", "1100", "-bsp", "8309", "-shdev", "-igmp", "on", "-gway", "127.0.0.1"});
    // The command line is shuffled on purpose: -gway is last there and first here, -camwatchdog
    // the other way round. The CAM report still shows an interval of 0 seconds, because it runs
    // before the watchdog change.
    EXPECT_EQ(r.out,
              "\nDefault gateway configuration OK \a \n"
              "\nIGMP ON. \a \n"
              "\n\tDevice Type:\tVelmarQ Xtra\n\tMAC Address:\t02-7a-10-00-00-02\n\tDSP Firmware:\tVer. 2, Rev. 1"
              "\n\tCAM Firmware:\tVer. 0, Rev. 0\n\tFPGA Firmware:\tVer. 1, Rev. 0\n"
              "\nBroadcast status port set.\n"
              "\nReceive frequency set.\n"
              "\nLNB powered on.\n"
              "PID list saved successfully.\n"
              "\n\tMPE PIDs being processed:\t100\n\n\tPIDs being forwarded raw:\n"
              "PID mapped successfully.\n"
              "\n\t   Destination\t\t\t\tPIDs\n\n\t239.1.1.1:5000         200\t\n"
              "Program entry added to PAT\n"
              "\nProgram Association Table Contents:\n\n\tProgram\t\t  PMT PID\n\t   7\t\t   300\n"
              "Program number added to CAM processing list.\n"
              "\nConditional Access Module\n\n    CAM Card Status: Ready\n\n    Watchdog Interval: 0 seconds\n\n"
              "    CA Processed\tStatus\n      Programs\n\n\t   7\t\tNo Program\n\n"
              "\nReceiver reboot is complete.\n"
              "\n"
              "\nCAM watchdog interval changed successfully.\n");
    std::vector<std::string> writes;
    // commandsTaken() would not do here: it keeps just the ops that end in "_write" and would lose
    // the reset, whose place in the order matters.
    for (const json& l : sim.sim().journal()) {
        std::string op = l.value("op", "");
        if (l.value("dir", "") == "in" && !l.contains("ignored") && (op.find("_write") != std::string::npos || op == "reset"))
            writes.push_back(op);
    }
    // Three network writes for gateway, IGMP and broadcast port, two RF writes for frequency and
    // LNB power, two PID writes for the added and the mapped PID, then PAT, CAM list, reboot and
    // watchdog.
    EXPECT_EQ(writes, (std::vector<std::string>{"network_write", "network_write", "network_write", "rf_write",
                                                 "rf_write", "pid_write", "pid_write", "pat_write", "ca_write", "reset",
                                                 "cam_watchdog_write"}));
}

TEST(Batch, HelpListAndTheLineBreakOfItsOwn) {
    ScenarioSim sim(kVelmar + "}");
    ASSERT_TRUE(sim.ready());
    // -help wins over everything else on the line: standard output stays empty, so neither the
    // device report nor the listing ran. The help text goes to standard error.
    ProcessResult help = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret", "-shdev", "-help", "-list"},
                                    "\n\n\n\n", 60000);
    EXPECT_EQ(help.out, "");
    EXPECT_EQ(help.err.rfind("      talon -ip <ip-address> -pw <password> [ optional switches ]\n", 0), 0u);
    // -list in turn wins over -shdev, even with an address and a password given.
    ProcessResult list = runProcess(TALON_BIN, {"-list", "-ip", "127.0.0.2", "-pw", "secret", "-shdev"}, "", 60000);
    EXPECT_EQ(list.out, "No local receivers found.\n");
    EXPECT_EQ(count(sim.sim(), "pid_read"), 0);  // neither logged in
    // A row that prints nothing before the line break of row 40: just the line break.
    EXPECT_EQ(runBatch({"-timeout", "50", "-gway", "0.0.0.0"}).out, "Invalid gateway IP address specified.\n\n");
}

}  // namespace
