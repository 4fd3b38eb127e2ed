// The configuration file and the XML documents, on model objects filled from
// packets and replies built byte by byte (no network).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <tinyxml.h>

#include "documents/ConfigFile.h"
#include "documents/XmlDocuments.h"
#include "families/Models.h"
#include "link/Bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds receiver models from hand-filled status packets and table replies, saves them as XML,
// loads such text back and compares the values left pending with the current ones. The stored
// velmarqx.xml serves twice: as the expected result of a save and as the good text that the value
// checks spoil one attribute at a time. Refused documents must return their code, explain
// themselves and leave nothing pending. Scratch paths carry the process id, so test processes
// running side by side do not share files, while tests in one process reuse names and remove the
// files when done.
std::string temp(const std::string& name) {
    return ::testing::TempDir() + "talon-doc-" + std::to_string(getpid()) + "-" + name;
}

// A file that cannot be opened reads as an empty string instead of failing here, so a caller that
// needs the file has to notice that itself, as the ASSERT_FALSE on the saved document does.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that is destroyed at the end of its statement, so the text is flushed
// and the file closed before the path is returned and a loader opens it. The caller removes the
// file.
std::string writeFile(const std::string& name, const std::string& text) {
    std::string path = temp(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A model object at 10.0.0.5 whose status packet carries the network and RF values below.
std::unique_ptr<Receiver> model(ModelClass m) {
    // Zero-filled, so every field that is not set below reads as 0.
    unsigned char packet[STATUS_PACKET_SIZE] = {};
    const ModelInfo& info = catalogue::info(m);
    packet[32] = info.typeByte;
    packet[33] = 0x21;
    const uint8_t mac[6] = {0x02, 0x7a, 0x10, 0x00, 0x00, 0x02};
    std::memcpy(packet + info.macOffset, mac, 6);
    // The model is made while the packet holds only the type byte, the byte at 33 and the MAC
    // address. The network and RF fields are written afterwards and reach the model through
    // acceptStatus and updateStatus.
    std::unique_ptr<Receiver> r(catalogue::makeModel(m, StatusPacket(packet, sizeof packet)));
    r->setCurrentParameter(RECEIVER_IP, "10.0.0.5", 0);
    // Models of other lines skip the status decoding and keep just the address set above. Tests
    // that need more on them, such as the round trip, set the values themselves.
    if (info.line == Line::Velmar || info.line == Line::Video) {
        const uint8_t network[] = {255, 255, 255, 0, 10, 0, 0, 1, 10, 0, 0, 9};
        std::memcpy(packet + 44, network, sizeof network);
        bytes::put16(packet + 56, 6516);
        bytes::put16(packet + 60, 27500);
        // The frequency is in tenths of a MHz: 12345 becomes the RF="1234.5" that the saved
        // document carries. The symbol rate before it is in ksps and is saved as 27500.
        bytes::put16(packet + 62, 12345);
        packet[64] = 0x83;  // DVB-S2, LNB power, polarity
        packet[98] = 0x04;  // IGMP
        bytes::put16(packet + 132, 6516);
        bytes::put16(packet + 134, 9750);
        EXPECT_TRUE(r->acceptStatus("10.0.0.5", StatusPacket(packet, sizeof packet)));
        r->updateStatus();
    }
    return r;
}

// The tables of the fixture: three RAW destinations, a PAT row, a CA program,
// the CAM watchdog and one IP remap rule.
void fillPlatformTables(Receiver& r) {
    // The reference cast throws std::bad_cast for a model that is not a PlatformBase, so callers
    // pass only models that have these tables.
    auto& p = dynamic_cast<PlatformBase&>(r);
    Bytes pid(248, 0);
    // Each of the 32 rows is four bytes, a PID word and a destination mask word, which fills
    // offsets 2 to 129. 0x1FFF is 8191, the number that marks a free row, so rows not set below
    // stay out of a saved file.
    for (size_t i = 0; i < 32; ++i) bytes::put16(&pid[2 + 4 * i], 0x1FFF);
    // The 0x2000 bit lies above the 13-bit PID and is not part of the number: this row reads back
    // as PID 100.
    bytes::put16(&pid[2], 0x2000 | 100);
    bytes::put16(&pid[6], 200);
    // Mask bits count from the top: 0x8000 is the first destination and 0x4000 the second. PID 200
    // therefore goes to the first one, and PID 201 with 0xC000 to the first and second.
    bytes::put16(&pid[8], 0x8000);
    bytes::put16(&pid[10], 201);
    bytes::put16(&pid[12], 0xC000);
    for (size_t d = 0; d < 3; ++d) {
        const uint8_t address[4] = {239, 1, 1, static_cast<uint8_t>(d + 1)};
        std::memcpy(&pid[130 + 6 * d], address, 4);
        bytes::put16(&pid[134 + 6 * d], static_cast<uint16_t>(5000 + d));
    }
    p.decodeReply(PlatformBase::Reply::PID, bytes::Reader(pid.data(), pid.size()));
    Bytes pat(88, 0);
    // Program 7 with PMT PID 300. The CA table below names program 7 as well, and the value checks
    // find both by these numbers in the stored document.
    bytes::put16(&pat[2], 7);
    bytes::put16(&pat[4], 300);
    p.decodeReply(PlatformBase::Reply::PAT, bytes::Reader(pat.data(), pat.size()));
    Bytes ca(66, 0);
    bytes::put16(&ca[2], 7);
    p.decodeReply(PlatformBase::Reply::CA, bytes::Reader(ca.data(), ca.size()));
    Bytes watchdog(26, 0);
    bytes::put16(&watchdog[2], 30);
    p.decodeReply(PlatformBase::Reply::CAMWatchdog, bytes::Reader(watchdog.data(), watchdog.size()));
    Bytes remap(282, 0);
    bytes::put16(&remap[2], 1);
    bytes::put16(&remap[4], 1);
    bytes::put16(&remap[6], 64);
    // The original address, the new address and the mask of the rule, in that order. The 64
    // written before them is its TTL.
    const uint8_t addresses[12] = {10, 1, 1, 1, 10, 2, 2, 2, 255, 255, 255, 0};
    std::memcpy(&remap[8], addresses, sizeof addresses);
    p.decodeReply(PlatformBase::Reply::IPRemap, bytes::Reader(remap.data(), remap.size()));
}

// The comparison is byte for byte, so attribute order and white space count too. A change to the
// fixture numbers or to the saved form needs a matching velmarqx.xml, which other tests in this
// file read as well.
TEST(ConfigFile, SavedDocumentOfAVelmarQX) {
    auto r = model(ModelClass::VelmarQX);
    fillPlatformTables(*r);
    const std::string path = temp("velmarqx.xml");
    ASSERT_EQ(saveConfigToXML(*r, path), 0);
    EXPECT_EQ(readFile(path), readFile(std::string(TALON_TEST_DATA) + "/documents/data/velmarqx.xml"));
    std::remove(path.c_str());
}

// The document in memory is the file, byte for byte, and loads the same.
TEST(ConfigFile, TheTextFormsAreTheFileForms) {
    auto r = model(ModelClass::VelmarQX);
    fillPlatformTables(*r);
    std::string text;
    ASSERT_EQ(saveConfigToText(*r, text), 0);
    EXPECT_EQ(text, readFile(std::string(TALON_TEST_DATA) + "/documents/data/velmarqx.xml"));
    std::string changed = text;
    const size_t at = changed.find("RF=\"");
    ASSERT_NE(at, std::string::npos);
    // RF=" is four characters, so at + 4 is the start of the value and the count runs up to its
    // closing quote. For RF="1234.5" six characters are replaced.
    changed.replace(at + 4, changed.find('"', at + 4) - at - 4, "1250");  // another frequency
    const std::string path = writeFile("changed.xml", changed);
    auto fromFile = model(ModelClass::VelmarQX), fromText = model(ModelClass::VelmarQX);
    ASSERT_EQ(loadConfigFromXML(*fromFile, path, true), CONFIG_LOADED);
    ASSERT_EQ(loadConfigFromText(*fromText, changed, true), CONFIG_LOADED);
    // Goes through all parameters, so a mark that only one of the two loaders sets is noticed.
    // Pending texts are compared for plain parameters only; for indexed ones the comparison ends
    // at the modified mark.
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        const auto p = static_cast<ReceiverParameter>(i);
        EXPECT_EQ(fromText->isModified(p), fromFile->isModified(p)) << parameterName(p);
        if (fromFile->isModified(p) && !fromFile->parameterIsIndexed(p)) {
            EXPECT_EQ(fromText->getParameter(p, PENDING_SET)->asString(), fromFile->getParameter(p, PENDING_SET)->asString())
                << parameterName(p);
        }
    }
    std::string detail;
    EXPECT_EQ(loadConfigFromText(*fromText, "<ORIN_CONFIG><SATELLITE>", true, &detail), CONFIG_UNREADABLE);
    EXPECT_NE(detail.find("not well-formed XML"), std::string::npos) << detail;
    std::remove(path.c_str());
}

// The Ansible collection reads tables by the same row elements as the loader.
TEST(ConfigFile, TheCollectionKnowsTheSameRowElements) {
    // The Python source is found relative to the test data folder. If it is moved, readFile
    // returns an empty string and the ASSERT below stops the test.
    const std::string source = readFile(std::string(TALON_TEST_DATA) +
                                        "/../ansible/ansible_collections/talon/receivers/plugins/module_utils/talon_fleet.py");
    const size_t at = source.find("ROW_ELEMENTS = (");
    ASSERT_NE(at, std::string::npos);
    // Cuts from the name up to the first closing parenthesis, so the tuple in the Python source
    // must not hold one inside an entry or a comment.
    const std::string tuple = source.substr(at, source.find(')', at) - at);
    std::vector<std::string> names;
    // Walks the quotes in pairs: q is an opening quote, the inner find gives its closing one, and
    // the search for the next entry starts behind that. Entries have to be in double quotes to be
    // seen.
    for (size_t q = tuple.find('"'); q != std::string::npos; q = tuple.find('"', tuple.find('"', q + 1) + 1))
        names.push_back(tuple.substr(q + 1, tuple.find('"', q + 1) - q - 1));
    // Compares the order as well as the names, so both lists have to be kept in the same sequence.
    EXPECT_EQ(names, configRowElements());
}

// The entries of a folder (besides . and ..).
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list.
    if (DIR* d = opendir(folder.c_str())) {
        // readdir promises no order, so a caller that compares the result sorts it first.
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Saving has to replace a file as a whole without being led elsewhere. The test goes through
// targets that must be refused, a planted temporary name, a new file and an existing one, then
// checks that the folder holds nothing else.
TEST(ConfigFile, SavingReplacesOnlyRegularFiles) {
    auto r = model(ModelClass::VelmarQX);
    fillPlatformTables(*r);
    const std::string folder = temp("save-targets");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string victim = folder + "/victim", text = "someone else's file\n";
    std::ofstream(victim) << text;
    // Making a device node and giving a file to another owner need root, so those parts run only
    // then.
    const bool root = geteuid() == 0;

    // Targets that are not regular files are refused and left as they are.
    const std::string fifo = folder + "/fifo", link = folder + "/link", device = folder + "/device",
                      sub = folder + "/folder";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // Even root may be denied this, for example in a container. The device case is then left out
    // here and in the expected folder listing below.
    const bool haveDevice = root && mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    for (const std::string& target : {fifo, link, sub, device}) {
        if (target == device && !haveDevice) continue;
        SCOPED_TRACE(target);
        struct stat before, after;
        // lstat looks at the link itself, where stat would report the file behind it. An unchanged
        // mode and inode afterwards show that the target was neither altered nor replaced by a new
        // file of the same name.
        ASSERT_EQ(lstat(target.c_str(), &before), 0);
        std::string detail;
        EXPECT_EQ(saveConfigToXML(*r, target, &detail), -1);
        EXPECT_EQ(detail, target + ": exists and is not a regular file");
        ASSERT_EQ(lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(readFile(victim), text);

    // A temporary name planted as a link (the old, predictable scheme) is
    // never written through.
    const std::string saved = folder + "/saved.xml";
    // This link is not removed by the save and stays in the folder, which is why its name is in
    // the expected listing at the end.
    ASSERT_EQ(symlink(victim.c_str(), (saved + ".tmp-" + std::to_string(getpid())).c_str()), 0);
    ASSERT_EQ(saveConfigToXML(*r, saved), 0);
    EXPECT_EQ(readFile(victim), text);
    EXPECT_EQ(readFile(saved), readFile(std::string(TALON_TEST_DATA) + "/documents/data/velmarqx.xml"));
    struct stat fresh;
    ASSERT_EQ(stat(saved.c_str(), &fresh), 0);
    // The umask can only be read by setting it, so it is set to 0 and put back at once. A new file
    // should have the mode an ordinary open would give: with a umask of 022, 0666 becomes 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fresh.st_mode & 07777, 0666 & ~mask);

    // A file being replaced keeps its mode and, where permitted, its owner.
    const std::string owned = folder + "/owned.xml";
    std::ofstream(owned) << "old\n";
    // With a usual umask a new file would not get 0600, so finding this mode after the save shows
    // it was taken over from the old file.
    ASSERT_EQ(chmod(owned.c_str(), 0600), 0);
    if (root) {
        // Plain numbers that need no account on the machine. They differ from each other, so a
        // swap of owner and group would be noticed.
        ASSERT_EQ(chown(owned.c_str(), 12345, 12346), 0);
    }
    ASSERT_EQ(saveConfigToXML(*r, owned), 0);
    struct stat replaced;
    ASSERT_EQ(stat(owned.c_str(), &replaced), 0);
    EXPECT_EQ(replaced.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(replaced.st_uid, 12345u);
        EXPECT_EQ(replaced.st_gid, 12346u);
    }

    // No temporary file is left behind, after successes or refusals.
    std::vector<std::string> left = entriesOf(folder);
    // Both lists must be in the same order for the comparison. "device" sorts before "fifo", so
    // putting it at the front keeps the expected list sorted.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {"fifo", "folder", "link", "owned.xml", "saved.xml",
                                         "saved.xml.tmp-" + std::to_string(getpid()), "victim"};
    if (haveDevice) expected.insert(expected.begin(), "device");
    EXPECT_EQ(left, expected);
    // std::remove deletes a link and not the file it points to, and it removes an empty folder
    // too. The outer folder can go only once all its entries are gone.
    for (const std::string& name : left) std::remove((folder + "/" + name).c_str());
    rmdir(sub.c_str());
    rmdir(folder.c_str());
}

// The plain parameters a configuration file carries.
const ReceiverParameter kCarried[] = {
    RECEIVER_IP, SUBNET_MASK, DEFAULT_GATEWAY_IP, UNICAST_STATUS_IP, UNICAST_STATUS_PORT, IGMP_ENABLE,
    LBAND_FREQUENCY, SYMBOL_RATE, DVB_SIGNAL_TYPE_CONTROL, LNB_POWER, BAND, POLARITY,
    LONG_LINE_COMPENSATION_SWITCH, HI_VOLTAGE_SWITCH, POLARITY_SWITCHING_VOLTAGE, BAND_SWITCHING_TONE_FREQUENCY,
    LO_FREQUENCY, AUTO_SYMBOL_RATE, GOLD_CODE, TARGET_MODCOD, ISI_ENABLE, INPUT_STREAM_IDENTIFIER,
    CAM_WATCHDOG_INTERVAL, IP_REMAP_ENABLE, CIPHER_SABER_ITERATIONS, FORWARD_ALL_FLAG, FORWARD_NULLS_FLAG,
    BROADCAST_STATUS_PORT};
// The table columns, compared row by row in the round trip. A column that a configuration file
// carries is covered there only if it is listed here.
const ReceiverParameter kColumns[] = {PID, RAW_FORWARD_FLAG, DESTINATION_MASK, PID_DESTINATION_IP,
                                      PID_DESTINATION_PORT, PROGRAM_NUMBER, PMT_PID, CA_PROGRAM_NUMBER,
                                      ORIGINAL_IP, NEW_IP, IP_REMAP_MASK, IP_REMAP_TTL, IP_REMAP_ACTION,
                                      VPROGRAM_NUMBER, VPROGRAM_DESTINATION_IP, VPROGRAM_DESTINATION_PORT};

// Saves each model and loads the file into the same object. The load fills the pending set while
// the current set still holds what was saved, so comparing the two sets shows whether a value was
// lost or changed on the way.
TEST(ConfigFile, SaveAndLoadRoundTripOnEveryCapabilityGroup) {
    const ModelClass models[] = {ModelClass::VelmarQX, ModelClass::VelmarZX, ModelClass::Velmar,
                                 ModelClass::Kalvo,    ModelClass::TovikE,   ModelClass::VelmarH,
                                 ModelClass::VelmarQXY};
    for (ModelClass m : models) {
        SCOPED_TRACE(catalogue::info(m).name);
        auto r = model(m);
        // Having a destination mask serves as the sign that the model is a PlatformBase, which
        // fillPlatformTables insists on.
        if (r->hasParameter(DESTINATION_MASK)) fillPlatformTables(*r);
        // What a login reads when the status packet does not carry it.
        for (auto [p, v] : {std::pair{SUBNET_MASK, "255.255.255.0"}, {DEFAULT_GATEWAY_IP, "10.0.0.1"},
                            {UNICAST_STATUS_IP, "10.0.0.9"}, {UNICAST_STATUS_PORT, "6516"}, {LO_FREQUENCY, "9750"},
                            {LBAND_FREQUENCY, "1200"}, {SYMBOL_RATE, "27500"}, {CAM_WATCHDOG_INTERVAL, "0"}})
            if (r->hasParameter(p) && !r->getParameter(p, CURRENT_SET)->isSet()) r->setCurrentParameter(p, v, 0);
        // The fixture decodes no status packet for this model, so the settings of its SIGNAL
        // element are set directly to have something to carry.
        if (m == ModelClass::Kalvo) {
            for (auto [p, v] : {std::pair{TARGET_MODCOD, "17"}, {GOLD_CODE, "5"}, {ISI_ENABLE, "1"},
                                {INPUT_STREAM_IDENTIFIER, "7"}, {AUTO_SYMBOL_RATE, "1"}, {DVB_SIGNAL_TYPE_CONTROL, "0"}})
                r->setCurrentParameter(p, v, 0);
        }
        if (m == ModelClass::TovikE) {
            Bytes pids(56, 0);
            // This table has sixteen rows of one word each from offset 2. The first three are PIDs
            // 100, 101 and 102 with the 0x2000 bit, the others are free rows.
            for (size_t i = 0; i < 16; ++i) bytes::put16(&pids[2 + 2 * i], i < 3 ? 0x2000 | (100 + i) : 0x1FFF);
            dynamic_cast<TovikE&>(*r).decodePIDTable(pids.data(), pids.size());
        }
        if (m == ModelClass::VelmarH) {
            Bytes table(128, 0);
            bytes::put16(&table[2], 2);
            table[4] = 239, table[7] = 9, table[9] = 99;
            bytes::put16(&table[10], 5);
            table[12] = 239, table[15] = 5;
            bytes::put16(&table[16], 6005);
            bytes::put16(&table[18], 9);  // a data program
            dynamic_cast<VideoReceiver&>(*r).decodeVProgramList(table.data(), table.size());
        }
        if (m == ModelClass::VelmarQXY) r->setCurrentParameter(CIPHER_SABER_ITERATIONS, "3", 0);
        const std::string path = temp("round-trip.xml");
        ASSERT_EQ(saveConfigToXML(*r, path), 0);
        std::string detail;
        // The old pending values do not matter here: what counts is that after the load each
        // carried parameter has its current value pending again.
        ASSERT_EQ(loadConfigFromXML(*r, path, true, &detail), 0) << detail;
        for (ReceiverParameter p : kCarried) {
            // A parameter that the model lacks, or that has no current value, has nothing to
            // compare.
            if (!r->hasParameter(p) || !r->getParameter(p, CURRENT_SET)->isSet()) continue;
            EXPECT_EQ(r->getParameter(p, PENDING_SET)->getM_value(), r->getParameter(p, CURRENT_SET)->getM_value())
                << parameterName(p);
        }
        for (ReceiverParameter p : kColumns) {
            if (!r->hasParameter(p)) continue;
            // Row numbers go up to 31 for every column, also where a table is shorter. The result
            // is used without a null check, so getIndexedParameter has to return an object for
            // each of them, unset where there is no row.
            for (int i = 0; i < 32; ++i) {
                const ParameterValue* current = r->getIndexedParameter(p, i, CURRENT_SET);
                if (!current->isSet()) continue;
                // Rows the file does not carry: free PID rows and unused remap rules.
                const bool pidColumn = p == PID || p == RAW_FORWARD_FLAG || p == DESTINATION_MASK;
                const bool remapColumn = p == ORIGINAL_IP || p == NEW_IP || p == IP_REMAP_MASK ||
                                         p == IP_REMAP_TTL || p == IP_REMAP_ACTION;
                if (pidColumn && r->getIndexedParameter(PID, i, CURRENT_SET)->asLong() == 8191) continue;
                if (remapColumn && r->getIndexedParameter(ORIGINAL_IP, i, CURRENT_SET)->getM_value() == "0.0.0.0")
                    continue;
                EXPECT_EQ(r->getIndexedParameter(p, i, PENDING_SET)->getM_value(), current->getM_value())
                    << parameterName(p) << "[" << i << "]";
            }
        }
        // Never carried, never marked: the key file and the fixed keys.
        EXPECT_FALSE(r->isModified(CIPHER_SABER_KEY_FILE));
        EXPECT_FALSE(r->isModified(FIXED_KEY));
        EXPECT_FALSE(r->isModified(FIXED_KEY_PID));
        std::remove(path.c_str());
    }
}

// A complete document with three places to fill in. %TS% stands inside the opening
// TRANSPORT_STREAM tag, so its replacement has to supply the attributes, the closing > and then
// any child elements.
const std::string kFrame = R"(<ORIN_CONFIG><NETWORK ReceiverIP="10.0.0.5" SubnetMask="255.0.0.0" DefaultGateway="10.0.0.1"
    StatusDestinationIP="0.0.0.0" StatusDestinationPort="0" IGMPFilter="OFF" />
  <SATELLITE><SIGNAL RF="1200" SymbolRate="27500" %SIGNAL% /><LNB><LNBSpec %LNB_ATTRIBUTES% />
  <LNBControl Power="ON" Polarization="Vertical/Right" Band="Low" /></LNB></SATELLITE>
  <CONTENT><TRANSPORT_STREAM %TS%</TRANSPORT_STREAM></CONTENT></ORIN_CONFIG>)";

// The counts 8, 16 and 4 are the lengths of the placeholders and must change with their names. If
// a placeholder is missing, find returns npos and replace throws std::out_of_range.
std::string document(const std::string& signal, const std::string& lnbAttributes, const std::string& ts) {
    std::string d = kFrame;
    d.replace(d.find("%SIGNAL%"), 8, signal);
    d.replace(d.find("%LNB_ATTRIBUTES%"), 16, lnbAttributes);
    d.replace(d.find("%TS%"), 4, ts);
    return d;
}

TEST(ConfigFile, ErrorCodesAndNothingLeftPending) {
    // Many of the documents lack several elements at once, so the code also fixes the order of the
    // checks. The one without LNB has no SIGNAL or NETWORK either and must give 6, and the one
    // without NETWORK has no TRANSPORT_STREAM and must give 13, not 12. Moving a check in the
    // loader can change these codes.
    struct Case {
        const char* name;
        std::string text;
        int code;
    } cases[] = {
        {"not XML", "<ORIN_CONFIG><NETWORK>", 2},
        {"empty", "", 2},
        {"binary", std::string("\x00\xff\x13<\x01", 5), 2},
        {"another root", "<CONFIG />", 3},
        {"no CONTENT", "<ORIN_CONFIG><SATELLITE /></ORIN_CONFIG>", 4},
        {"no SATELLITE", "<ORIN_CONFIG><CONTENT /></ORIN_CONFIG>", 5},
        {"no LNB", "<ORIN_CONFIG><CONTENT /><SATELLITE /></ORIN_CONFIG>", 6},
        {"no LNBSpec", "<ORIN_CONFIG><CONTENT /><SATELLITE><LNB /></SATELLITE></ORIN_CONFIG>", 7},
        {"no LNBControl", "<ORIN_CONFIG><CONTENT /><SATELLITE><LNB><LNBSpec /></LNB></SATELLITE></ORIN_CONFIG>", 8},
        {"no SIGNAL",
         "<ORIN_CONFIG><CONTENT /><SATELLITE><LNB><LNBSpec /><LNBControl /></LNB></SATELLITE></ORIN_CONFIG>", 9},
        {"no TRANSPORT_STREAM",
         "<ORIN_CONFIG><NETWORK ReceiverIP='1.2.3.4' SubnetMask='255.0.0.0' DefaultGateway='1.2.3.1' "
         "StatusDestinationIP='1.2.3.9' StatusDestinationPort='6516' IGMPFilter='OFF' /><CONTENT /><SATELLITE>"
         "<SIGNAL RF='1200' SymbolRate='27500' /><LNB><LNBSpec /><LNBControl Power='ON' Band='Low' "
         "Polarization='Vertical/Right' /></LNB></SATELLITE></ORIN_CONFIG>",
         12},
        {"no NETWORK",
         "<ORIN_CONFIG><CONTENT /><SATELLITE><SIGNAL /><LNB><LNBSpec /><LNBControl /></LNB></SATELLITE></ORIN_CONFIG>",
         13},
        {"a PID without Number", document("", "", R"(PIDS="Selected"><PID Processing="MPE" />)"), CONFIG_MISSING_ATTRIBUTE},
        {"a missing RF", document("", "", ">").replace(document("", "", ">").find("RF=\"1200\""), 9, ""),
         CONFIG_MISSING_ATTRIBUTE},
        {"a destination too many", "", CONFIG_TOO_MANY_DESTINATIONS},
        {"nested deeper than the limit", std::string(200, '<').replace(0, 200, "") , 2},
    };
    // Seventeen distinct destinations for a list of sixteen.
    std::string pids = R"(PIDS="Selected">)";
    for (int i = 0; i < 17; ++i)
        pids += "<PID Number=\"" + std::to_string(300 + i) + "\" Processing=\"RAW\"><DESTINATION IPAddress=\"239.0.0." +
                std::to_string(i + 1) + "\" Port=\"5000\" /></PID>";
    // 14 and 15 are positions in the table above, counted from 0. A row added before them shifts
    // both.
    cases[14].text = document("", "", pids);
    std::string deep;
    // 300,000 bytes of opening tags, one inside the other, which must be refused without
    // exhausting the stack.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    cases[15].text = deep;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new model, so something left pending by one document cannot be blamed
        // on the next.
        auto r = model(ModelClass::VelmarQX);
        fillPlatformTables(*r);
        std::string path = writeFile("bad.xml", c.text);
        std::string detail;
        EXPECT_EQ(loadConfigFromXML(*r, path, true, &detail), c.code);
        EXPECT_FALSE(detail.empty());
        for (int p = 0; p < MAX_RECEIVER_PARAM; ++p) EXPECT_FALSE(r->isModified(static_cast<ReceiverParameter>(p))) << p;
        // Row 0 must read as the fixture's PID 100 in the pending set too: a refused load may not
        // leave rows cleared or half filled, even when the modified marks are gone.
        EXPECT_EQ(r->getIndexedParameter(PID, 0, PENDING_SET)->getM_value(), "100");
        std::remove(path.c_str());
    }
    auto r = model(ModelClass::VelmarQX);
    EXPECT_EQ(loadConfigFromXML(*r, "/", true), 2);             // a directory
    // Reading this device never reaches an end, so the loader has to refuse it by its kind and not
    // by its content.
    EXPECT_EQ(loadConfigFromXML(*r, "/dev/zero", true), 2);     // no regular file
    EXPECT_EQ(loadConfigFromXML(*r, temp("absent.xml"), true), 2);
    // An element with 40,000 attributes is refused before the parser sees it.
    std::string crowded = "<ORIN_CONFIG><NETWORK";
    for (int i = 0; i < 40000; ++i) crowded += " a" + std::to_string(i) + "=\"1\"";
    crowded += " /></ORIN_CONFIG>";
    std::string crowdedPath = writeFile("crowded.xml", crowded);
    std::string why;
    EXPECT_EQ(loadConfigFromXML(*r, crowdedPath, true, &why), 2);
    // The whole message is compared, with the path in front, to show that the attribute count
    // caused the refusal and not a parser error.
    EXPECT_EQ(why, crowdedPath + ": an element has more than 64 attributes");
    std::remove(crowdedPath.c_str());
    // Well-formed XML with one attribute of 5 MiB, so the refusal points to the size and not to
    // the syntax.
    std::string huge = document("", "", R"(PIDS=")" + std::string(5 * 1024 * 1024, 'A') + "\">");
    std::string path = writeFile("huge.xml", huge);
    EXPECT_EQ(loadConfigFromXML(*r, path, true), 2);
    std::remove(path.c_str());
}

// `text` with the first `from` replaced by `to`.
std::string edited(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced, so the pattern has to be specific enough. Number="7" alone
    // would also match inside ProgramNumber="7", hence patterns such as <Program Number="7".
    const size_t at = text.find(from);
    // ASSERT needs a function that returns void, so a missing pattern is recorded here as a
    // failure and the text goes back unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(ConfigFile, ValuesAreCheckedLikeSwitches) {
    // Every value a file may carry, out of range or malformed: the load
    // fails naming the element, the attribute and the value, and nothing
    // stays pending.
    const std::string saved = readFile(std::string(TALON_TEST_DATA) + "/documents/data/velmarqx.xml");
    ASSERT_FALSE(saved.empty());
    // Starts from a complete, valid document and changes one value, so the error can only come
    // from that value.
    auto qx = [&saved](const std::string& from, const std::string& to) { return edited(saved, from, to); };
    // Fills only the SIGNAL attributes of the frame. The last argument closes the TRANSPORT_STREAM
    // tag with no PID rows in it.
    auto kalvo = [](const std::string& signal) { return document(signal, "", R"(PIDS="Selected">)"); };
    // The detail is a part of the message that must appear. Some rows also give the value and the
    // allowed range, others only the attribute.
    const struct {
        ModelClass model;
        std::string text;
        const char* detail;
    } cases[] = {
        {ModelClass::VelmarQX, qx("RF=\"1234.5\"", "RF=\"nan\""), "element SIGNAL attribute RF has the invalid value \"nan\" (950 to 2150 MHz)"},
        {ModelClass::VelmarQX, qx("RF=\"1234.5\"", "RF=\"inf\""), "attribute RF has the invalid value \"inf\""},
        {ModelClass::VelmarQX, qx("RF=\"1234.5\"", "RF=\"1e400\""), "attribute RF has the invalid value \"1e400\""},
        {ModelClass::VelmarQX, qx("RF=\"1234.5\"", "RF=\"1234.5MHz\""), "attribute RF has the invalid value \"1234.5MHz\""},
        {ModelClass::VelmarQX, qx("RF=\"1234.5\"", "RF=\"949.9\""), "attribute RF has the invalid value \"949.9\""},
        {ModelClass::VelmarQX, qx("RF=\"1234.5\"", "RF=\" 1200\""), "attribute RF has the invalid value \" 1200\""},
        {ModelClass::VelmarQX, qx("SymbolRate=\"27500\"", "SymbolRate=\"-99999999999999999999\""),
         "attribute SymbolRate has the invalid value \"-99999999999999999999\" (128 to 45000 ksps)"},
        {ModelClass::VelmarQX, qx("SymbolRate=\"27500\"", "SymbolRate=\"45001\""), "attribute SymbolRate"},
        {ModelClass::VelmarQX, qx("SymbolRate=\"27500\"", "SymbolRate=\"0\""), "attribute SymbolRate"},
        {ModelClass::VelmarQX, qx("StatusDestinationIP=\"10.0.0.9\"", "StatusDestinationIP=\"1.1.1.1.1.1.1\""),
         "element NETWORK attribute StatusDestinationIP has the invalid value \"1.1.1.1.1.1.1\" (four numbers 0 to 255)"},
        {ModelClass::VelmarQX, qx("StatusDestinationIP=\"10.0.0.9\"", "StatusDestinationIP=\"10.0.0.256\""),
         "attribute StatusDestinationIP"},
        {ModelClass::VelmarQX, qx("ReceiverIP=\"10.0.0.5\"", "ReceiverIP=\"10.0.0\""), "attribute ReceiverIP"},
        {ModelClass::VelmarQX, qx("SubnetMask=\"255.255.255.0\"", "SubnetMask=\"\""), "attribute SubnetMask"},
        {ModelClass::VelmarQX, qx("StatusDestinationPort=\"6516\"", "StatusDestinationPort=\"65536\""),
         "attribute StatusDestinationPort has the invalid value \"65536\" (0 to 65535)"},
        {ModelClass::VelmarQX, qx("StatusDestinationPort=\"6516\"", "StatusDestinationPort=\"1e4\""),
         "attribute StatusDestinationPort"},
        {ModelClass::VelmarQX, qx("IGMPFilter=\"ON\"", "IGMPFilter=\"maybe\""), "attribute IGMPFilter has the invalid value \"maybe\" (ON or OFF)"},
        {ModelClass::VelmarQX, qx("LOFrequency=\"9750\"", "LOFrequency=\"70000\""), "attribute LOFrequency"},
        {ModelClass::VelmarQX, qx("13 &amp; 18", "13 &amp; 20"), "attribute PolaritySwitchingVoltages"},
        {ModelClass::VelmarQX, qx("HiLowBandTone=\"22\"", "HiLowBandTone=\"33\""), "attribute HiLowBandTone"},
        {ModelClass::VelmarQX, qx("Power=\"ON\"", "Power=\"yes\""), "element LNBControl attribute Power"},
        {ModelClass::VelmarQX, qx("Band=\"Low\"", "Band=\"Middle\""), "attribute Band"},
        {ModelClass::VelmarQX, qx("Polarization=\"Horizontal/Left\"", "Polarization=\"Diagonal\""), "attribute Polarization"},
        {ModelClass::VelmarQX, qx("LongLineCompensation=\"OFF\"", "LongLineCompensation=\"0\""), "attribute LongLineCompensation"},
        {ModelClass::VelmarQX, qx("WatchdogTimeout=\"30\"", "WatchdogTimeout=\"255\""), "element CAM attribute WatchdogTimeout"},
        {ModelClass::VelmarQX, qx("<Program Number=\"7\"", "<Program Number=\"0\""), "element Program attribute Number"},
        {ModelClass::VelmarQX, qx("ProgramNumber=\"7\"", "ProgramNumber=\"65536\""), "element PAT attribute ProgramNumber"},
        {ModelClass::VelmarQX, qx("PMTPID=\"300\"", "PMTPID=\"8191\""), "element PAT attribute PMTPID"},
        {ModelClass::VelmarQX, qx("Number=\"100\"", "Number=\"8192\""), "element PID attribute Number has the invalid value \"8192\" (0 to 8191)"},
        {ModelClass::VelmarQX, qx("Number=\"100\"", "Number=\"NULL\""), "element PID attribute Number has the invalid value \"NULL\""},
        {ModelClass::VelmarQX, qx("Processing=\"MPE\"", "Processing=\"BOTH\""), "element PID attribute Processing"},
        {ModelClass::VelmarQX, qx("IPAddress=\"239.1.1.1\"", "IPAddress=\"239.1.1\""), "element DESTINATION attribute IPAddress"},
        {ModelClass::VelmarQX, qx("Port=\"5000\"", "Port=\"0\""), "element DESTINATION attribute Port has the invalid value \"0\" (1 to 65535)"},
        {ModelClass::VelmarQX, qx("Enabled=\"true\"", "Enabled=\"yes\""), "element IP_REMAP_TABLE attribute Enabled"},
        {ModelClass::VelmarQX, qx("Original_IP=\"10.1.1.1\"", "Original_IP=\"x\""), "attribute Original_IP"},
        {ModelClass::VelmarQX, qx("TTL=\"64\"", "TTL=\"256\""), "attribute TTL"},
        {ModelClass::VelmarQX, qx("Action=\"Normal\"", "Action=\"Explode\""), "attribute Action has the invalid value \"Explode\" (not a known name)"},
        {ModelClass::Kalvo, kalvo(R"(GoldCode="262142")"), "attribute GoldCode"},
        {ModelClass::Kalvo, kalvo(R"(MODCOD="7/8 QPSK")"), "attribute MODCOD"},
        {ModelClass::Kalvo, kalvo(R"(ISI="256")"), "attribute ISI"},
        {ModelClass::Kalvo, kalvo(R"(AutoSR="maybe")"), "attribute AutoSR"},
        {ModelClass::VelmarH, document("", "", R"(PIDS="By Program"><PROGRAM Number="70000" />)"),
         "element PROGRAM attribute Number"},
        {ModelClass::VelmarH, document("", "", R"(PIDS="By Program"><PROGRAM Number="7" IPAddress="239.1.1.1" Port="70000" />)"),
         "element PROGRAM attribute Port"},
        {ModelClass::VelmarQXY,
         edited(document("", "", R"(PIDS="Selected">)"), "</CONTENT>", R"(<CIPHER_SABER Iterations="6" /></CONTENT>)"),
         "element CIPHER_SABER attribute Iterations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        auto r = model(c.model);
        std::string path = writeFile("invalid.xml", c.text);
        std::string detail;
        // One code covers every bad value, so the message is what tells the cases apart.
        EXPECT_EQ(loadConfigFromXML(*r, path, true, &detail), CONFIG_INVALID_VALUE);
        EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
        for (int p = 0; p < MAX_RECEIVER_PARAM; ++p) EXPECT_FALSE(r->isModified(static_cast<ReceiverParameter>(p))) << p;
        std::remove(path.c_str());
    }
    // The same documents with good values load: the rules refuse only what
    // a switch would.
    for (const auto& [m, text] : {std::pair{ModelClass::VelmarQX, saved},
                                  {ModelClass::Kalvo, edited(kalvo(R"(GoldCode="262141" MODCOD="Unknown" ISI="255" AutoSR="ON")"),
                                                             "SymbolRate=\"27500\"", "SymbolRate=\"0\"")},
                                  {ModelClass::VelmarQX, qx("RF=\"1234.5\"", "RF=\"2150\"")}}) {
        // These values sit on the limits: gold code 262141 loads where 262142 was refused, ISI 255
        // where 256 was, and RF 2150 is the top of its range. A symbol rate of 0, refused for the
        // VelmarQX, loads for the Kalvo with AutoSR set to ON.
        auto r = model(m);
        std::string path = writeFile("valid.xml", text);
        std::string detail;
        EXPECT_EQ(loadConfigFromXML(*r, path, true, &detail), 0) << detail;
        r->cancel();
        std::remove(path.c_str());
    }
}

TEST(ConfigFile, TextFormsAndDestinationPlacement) {
    // Loads the text into a new model without platform tables, so the destination list starts
    // empty, and returns the model with the loaded values still pending.
    auto load = [](ModelClass m, const std::string& text) {
        auto r = model(m);
        std::string path = writeFile("forms.xml", text);
        std::string detail;
        EXPECT_EQ(loadConfigFromXML(*r, path, true, &detail), 0) << detail;
        std::remove(path.c_str());
        return r;
    };
    auto pending = [](Receiver& r, ReceiverParameter p) { return r.getParameter(p, PENDING_SET)->getM_value(); };
    // Like pending, but for one row of a table column.
    auto row = [](Receiver& r, ReceiverParameter p, int i) { return r.getIndexedParameter(p, i, PENDING_SET)->getM_value(); };

    // Destinations A, B, A on an empty list; two RAW PIDs sharing one.
    auto r = load(ModelClass::VelmarQX,
                  document("", "", R"(PIDS="ALL Minus NULL"><DESTINATION IPAddress="239.9.9.9" Port="1234" />
        <PID Number="10" Processing="RAW"><DESTINATION IPAddress="239.0.0.1" Port="5000" /></PID>
        <PID Number="11" Processing="RAW"><DESTINATION IPAddress="239.0.0.2" Port="5000" /></PID>
        <PID Number="12" Processing="RAW"><DESTINATION IPAddress="239.0.0.1" Port="5000" /></PID>)"));
    // PIDs 10 and 12 name the same destination and get the same top bit, 0x8000, while PID 11 gets
    // the next one, 0x4000. The list therefore holds two entries, and the port in its third place
    // stays 0.
    EXPECT_EQ(row(*r, DESTINATION_MASK, 0), std::to_string(0x8000));
    EXPECT_EQ(row(*r, DESTINATION_MASK, 1), std::to_string(0x4000));
    EXPECT_EQ(row(*r, DESTINATION_MASK, 2), std::to_string(0x8000));
    EXPECT_EQ(row(*r, PID_DESTINATION_IP, 0), "239.0.0.1");
    EXPECT_EQ(row(*r, PID_DESTINATION_IP, 1), "239.0.0.2");
    EXPECT_EQ(row(*r, PID_DESTINATION_PORT, 2), "0");
    // "ALL Minus NULL" is split into two flags: forward everything, but not the null packets. The
    // DESTINATION directly under TRANSPORT_STREAM goes to the stream's own parameter and takes no
    // place in the PID destination list.
    EXPECT_EQ(pending(*r, FORWARD_ALL_FLAG), "1");
    EXPECT_EQ(pending(*r, FORWARD_NULLS_FLAG), "0");
    EXPECT_EQ(pending(*r, STREAM_DESTINATION_IP), "239.9.9.9");
    EXPECT_EQ(pending(*r, RECEIVER_IP), "10.0.0.5");

    // MODCOD name, voltage pair, a search type in lower case.
    auto k = load(ModelClass::Kalvo, document(R"(MODCOD="9/10 8PSK" SearchType="dvbs")", R"(PolaritySwitchingVoltages="12 &amp; 20")",
                                              R"(PIDS="Selected">)"));
    // The name is turned into its number, 17 for 9/10 8PSK. The voltage pair "12 & 20" is spread
    // over two parameters, 1 for the high voltage switch and 0 for the polarity voltage.
    EXPECT_EQ(pending(*k, TARGET_MODCOD), "17");
    EXPECT_EQ(pending(*k, HI_VOLTAGE_SWITCH), "1");
    EXPECT_EQ(pending(*k, POLARITY_SWITCHING_VOLTAGE), "0");
    EXPECT_EQ(pending(*k, DVB_SIGNAL_TYPE_CONTROL), "0");  // from the clearing
}

TEST(ConfigFile, ASaveThatCannotWriteSaysSoAndKeepsTheOldFile) {
    auto r = model(ModelClass::VelmarQX);
    EXPECT_EQ(saveConfigToXML(*r, "/nonexistent-folder/config.xml"), -1);
    std::string folder = temp("readonly");
    // The folder may be read and entered but not written to, so no file can be created in it.
    mkdir(folder.c_str(), 0500);
    std::string path = folder + "/config.xml";
    // Root is not held back by permission bits, so for root the save would succeed and the check
    // is left out.
    if (getuid() != 0) {
        EXPECT_EQ(saveConfigToXML(*r, path), -1);
    }
    rmdir(folder.c_str());
    // A good file is replaced only by a complete one.
    std::string good = writeFile("good.xml", "<ORIN_CONFIG />");
    ASSERT_EQ(saveConfigToXML(*r, good), 0);
    // The old content had no NETWORK element, so finding one shows that the new document took its
    // place.
    EXPECT_NE(readFile(good).find("<NETWORK ReceiverIP=\"10.0.0.5\""), std::string::npos);
    std::remove(good.c_str());
}

TEST(XmlDocuments, RootsOrderAndTimeStamp) {
    auto r = model(ModelClass::VelmarQX);
    fillPlatformTables(*r);
    // Builds one kind of document and prints it to a string. The text belongs to the printer, so
    // it is copied before the printer goes out of scope.
    auto text = [&](XmlDocumentKind kind) {
        TiXmlDocument doc;
        buildXmlDocument(*r, kind, &doc);
        TiXmlPrinter printer;
        doc.Accept(&printer);
        return std::string(printer.CStr());
    };
    std::string status = text(XmlDocumentKind::Status);
    // rfind with position 0 can match only at the very start, so this tests how the document
    // begins.
    EXPECT_EQ(status.rfind("<RECEIVER_STATUS TIME_STAMP=\"", 0), 0u) << status;
    const size_t device = status.find("<DEVICE_TYPE>VelmarQ Xtra</DEVICE_TYPE>");
    const size_t mac = status.find("<RECEIVER_MAC>02-7a-10-00-00-02</RECEIVER_MAC>");
    const size_t ip = status.find("<RECEIVER_IP>10.0.0.5</RECEIVER_IP>");
    const size_t lock = status.find("<SIGNAL_LOCK>");
    // npos is the largest value, so a missing SIGNAL_LOCK would still pass as the last in the
    // order check below. The other three need no such check: if one were missing, a comparison
    // would fail.
    ASSERT_NE(lock, std::string::npos);
    EXPECT_TRUE(device < mac && mac < ip && ip < lock);
    EXPECT_NE(status.find("<CA_PROGRAM_STATUS_LIST"), std::string::npos);
    EXPECT_EQ(status.find("<SUBNET_MASK>"), std::string::npos);  // a setting, not a status value

    std::string config = text(XmlDocumentKind::Configuration);
    EXPECT_EQ(config.rfind("<RECEIVER_CONFIGURATION>", 0), 0u);
    EXPECT_NE(config.find("<SUBNET_MASK>255.255.255.0</SUBNET_MASK>"), std::string::npos);
    EXPECT_NE(config.find("<SYMBOL_RATE>27500</SYMBOL_RATE>"), std::string::npos);
    // The reverse of the check on the status document: the lock is a status value and has no place
    // among the settings.
    EXPECT_EQ(config.find("<SIGNAL_LOCK>"), std::string::npos);

    std::string definition = text(XmlDocumentKind::Definition);
    EXPECT_EQ(definition.rfind("<RECEIVER_DEFINITION>", 0), 0u);
    EXPECT_NE(definition.find("<DSP_VERSION>2</DSP_VERSION>"), std::string::npos);

    // Only the address is set on this model, since the fixture decodes no status packet for it. It
    // has the parameter TARGET_MODCOD but no value, and such a parameter is left out instead of
    // being written empty.
    auto bare = model(ModelClass::Kalvo);
    TiXmlDocument doc;
    configToXML(*bare, &doc);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    EXPECT_EQ(std::string(printer.CStr()).find("<TARGET_MODCOD>"), std::string::npos);  // never read: not listed
}

}  // namespace
