// talon as a process against talon-sim: PID processing and mapping, the mini
// PAT, the CAM list, video forwarding and the video receivers' programs.
// Each case gives the exact standard output and what the simulated receiver's
// tables hold afterwards.
#include <gtest/gtest.h>

#include <pwd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <functional>
#include <string>
#include <vector>

#include "e2e/Scenario.h"
#include "support/Process.h"
#include "support/SharedData.h"

namespace {

using nlohmann::json;
using namespace e2e;

// A row of the two tables below. runCases starts a simulated receiver from the receiver text, runs
// talon once with args and compares output and exit status before looking at the tables. Rows are
// filled by position, so a new member belongs at the end with a default value, or the existing
// rows would shift.
struct Case {
    const char* name;
    std::string receiver;
    std::vector<std::string> args;
    std::string out;
    // Rows that pass nullptr leave this empty, which means that only the output and status are
    // compared.
    std::function<void(const json& tables)> check;  // the receiver's tables afterwards
    int status = 0;  // 3 when an operation fails
};

// The PID table row of `pid` (-1 when absent) in a 32-row state.
int rowOf(const json& t, int pid) {
    // The mask keeps the low 13 bits, so a PID is found whether its row is MPE or raw: 0x2000 |
    // 300 is 8492, and 8492 & 0x1FFF gives 300 again. The first matching row wins. Free rows hold
    // 0x1FFF, so asking for 8191 would find the first free row.
    for (size_t i = 0; i < t["pids"].size(); ++i)
        if ((t["pids"][i]["word"].get<int>() & 0x1FFF) == pid) return static_cast<int>(i);
    return -1;
}

// PID rows given as words: 0x2000 | PID for MPE, the PID alone for raw.
std::string pidRows(const std::vector<std::pair<int, int>>& rows) {
    // Starting from an explicit array makes an empty list come out as [] rather than null. The
    // position in the list becomes the row number in the receiver, which is what the checks index
    // by.
    json a = json::array();
    for (auto [word, mask] : rows) a.push_back({{"word", word}, {"mask", mask}});
    return a.dump();
}

// Printed once for each PID that is added, not once for each switch: an add of four new PIDs gives
// four of these lines. kMapped and kUnmapped count the same way. All three must be defined before
// kCases, which copies them into its expected output while it is being initialised.
const std::string kSaved = "PID list saved successfully.\n";
const std::string kMapped = "PID mapped successfully.\n";
const std::string kUnmapped = "Map entry successfully removed.\n";

// Fills rows 0 to 30 with the MPE PIDs 100 to 130 and leaves row 31 of the 32 free. One more add
// therefore succeeds and the one after it finds the table full.
std::string fullPidTable() {
    std::vector<std::pair<int, int>> rows;
    for (int i = 0; i < 31; ++i) rows.push_back({0x2000 | (100 + i), 0});
    return pidRows(rows);
}

std::string fullDestinations() {
    json a = json::array();
    for (int d = 0; d < 16; ++d) a.push_back({{"ip", "239.0.0." + std::to_string(d + 1)}, {"port", 5000 + d}});
    return a.dump();
}

// kVelmar and its siblings are JSON objects left open at the end, so a case appends its own tables
// or faults and then closes the braces itself. A row without extra settings adds just one brace.
// The status at the end of a row is 3 as soon as one switch or one value in it failed, even if the
// others were carried out.
const Case kCases[] = {
    {"add MPE PIDs, one already there, the null PID, then the list",
     kVelmar + R"(, "tables": {"pids": )" + pidRows({{0x2000 | 300, 0}}) + "}}",
     {"-add", "100", "300", "8191", "0x20", "-shpid"},
     kSaved + "\nPID 300 already in list.\n\nPID 8191 already in list.\n" + kSaved +
         "\n\tMPE PIDs being processed:\t32\t100\t300\n\n\tPIDs being forwarded raw:\n\n",
     [](const json& t) {
         // New PIDs take the free rows in the order given, after the 300 in row 0, while the
         // report sorts them: the rows hold 300, 100, 32 and the list shows 32, 100, 300.
         EXPECT_EQ(t["pids"][1]["word"], 0x2000 | 100);
         // The argument 0x20 is read as hexadecimal, hence 32.
         EXPECT_EQ(t["pids"][2]["word"], 0x2000 | 32);
         // 8191 is 0x1FFF, the word of a free row. That is why adding it is answered with "already
         // in list" and changes nothing.
         EXPECT_EQ(t["pids"][3]["word"], 0x1FFF);
     }},
    {"twelve MPE PIDs print five to a line",
     kVelmar + R"(, "tables": {"pids": )" +
         pidRows({{0x2000 | 12, 0}, {0x2000 | 11, 0}, {0x2000 | 10, 0}, {0x2000 | 9, 0}, {0x2000 | 8, 0},
                  {0x2000 | 7, 0}, {0x2000 | 6, 0}, {0x2000 | 5, 0}, {0x2000 | 4, 0}, {0x2000 | 3, 0},
                  {0x2000 | 2, 0}, {0x2000 | 1, 0}, {700, 0x8000}}) +
         "}}",
     {"-shpid"},
     "\n\tMPE PIDs being processed:\t1\t2\t3\t4\t5\n\t\t\t\t\t6\t7\t8\t9\t10\n\t\t\t\t\t11\t12\n"
     "\n\tPIDs being forwarded raw:\t700\n\n",
     nullptr},
    {"an empty list", kVelmar + "}", {"-shpid"}, "\n\tPacket Stream Identifier (PID) list is empty.\n\n", nullptr},
    {"a full list stops the add", kVelmar + R"(, "tables": {"pids": )" + fullPidTable() + "}}",
     {"-add", "7", "8", "9"}, kSaved + "\nPID list is full.  8 not added.\n\n",
     [](const json& t) {
         // 7 takes the last free row. 8 is reported as not added and ends the switch, so 9 appears
         // neither in the output nor in the table.
         EXPECT_EQ(t["pids"][31]["word"], 0x2000 | 7);
         EXPECT_EQ(rowOf(t, 9), -1);
     }},
    {"remove MPE PIDs: a raw one stays, an unknown one is reported",
     kVelmar + R"(, "tables": {"pids": )" + pidRows({{0x2000 | 100, 0}, {200, 0x8000}}) +
         R"(, "destinations": [{"ip": "239.1.1.1", "port": 5000}]}})",
     {"-del", "100", "200", "5"},
     "\nRemoved pid 100\n\nPID 200 not deleted as it is not an MPE PID.\n\nCould not remove pid 5\n\n",
     [](const json& t) {
         // A removed PID leaves the free word 0x1FFF in its row. The rows after it do not move up,
         // so 200 is still in row 1.
         EXPECT_EQ(t["pids"][0]["word"], 0x1FFF);
         EXPECT_EQ(t["pids"][1]["word"], 200);
     }},
    {"a removal the receiver does not acknowledge says so",
     kVelmar + R"(, "faults": {"ignore_writes": 4}, "tables": {"pids": )" + pidRows({{0x2000 | 100, 0}}) + "}}",
     {"-del", "100"}, "\nRemoved pid 100\n\nError saving PID list.\n\n",
     [](const json& t) { EXPECT_EQ(t["pids"][0]["word"], 0x2000 | 100); }, 3},
    {"a TovikE table has no raw flags or masks", kTovik.substr(0, kTovik.find("TovikMax")) + "TovikE\"" +
                                                     kTovik.substr(kTovik.find("TovikMax") + 9) + "}",
     {"-add", "100", "-shpid"}, kSaved + "\n\tMPE PIDs being processed:\t100\n\n\tPIDs being forwarded raw:\n\n",
     [](const json& t) { EXPECT_EQ(t["pids"][0]["word"], 0x2000 | 100); }},

    // Mapping.
    {"map two PIDs, unmap from an unknown destination, then the map", kVelmar + "}",
     {"-mpid", "239.1.1.1", "5000", "200", "201", "-umpid", "239.1.1.9", "40000", "200", "-shmap"},
     kMapped + kMapped + "\nNo destination for the given IP address and port exists.\n" +
         "\n\t   Destination\t\t\t\tPIDs\n\n\t239.1.1.1:5000         200\t 201\t\n\n",
     [](const json& t) {
         // A mapped PID is raw: its word is the bare PID, without 0x2000.
         EXPECT_EQ(t["pids"][0]["word"], 200);
         // The mask has one bit for each destination row, counted from the top: row 0 is 0x8000,
         // row 1 is 0x4000. Both PIDs went to the new destination in row 0.
         EXPECT_EQ(t["pids"][0]["mask"], 0x8000);
         EXPECT_EQ(t["destinations"][0], (json{{"ip", "239.1.1.1"}, {"port", 5000}}));
     }, 3},
    {"a second destination ors its bit; unmapping frees row and destination",
     kVelmar + R"(, "tables": {"pids": )" + pidRows({{200, 0x8000}, {201, 0x8000}}) +
         R"(, "destinations": [{"ip": "239.1.1.1", "port": 5000}]}})",
     {"-mpid", "239.1.1.2", "40000", "200", "-umpid", "239.1.1.1", "5000", "200", "201", "-shmap"},
     kMapped + kUnmapped + kUnmapped + "\n\t   Destination\t\t\t\tPIDs\n\n\t239.1.1.2:40000        200\t\n\n",
     [](const json& t) {
         // The mask of 200 goes from 0x8000 to 0xC000 when destination row 1 is added, then to
         // 0x4000 when row 0 is taken away. A bit is still set, so the row stays.
         EXPECT_EQ(t["pids"][0]["word"], 200);
         EXPECT_EQ(t["pids"][0]["mask"], 0x4000);
         // 201 had only the bit 0x8000. Clearing it leaves no destination, so the row is freed.
         EXPECT_EQ(t["pids"][1]["word"], 0x1FFF);
         EXPECT_EQ(t["destinations"][0], (json{{"ip", "0.0.0.0"}, {"port", 0}}));
         // The second destination keeps row 1 although row 0 is now free. Moving it would make the
         // bit 0x4000 in the PID masks point to the wrong row.
         EXPECT_EQ(t["destinations"][1], (json{{"ip", "239.1.1.2"}, {"port", 40000}}));
     }},
    {"an MPE PID cannot be mapped", kVelmar + R"(, "tables": {"pids": )" + pidRows({{0x2000 | 100, 0}}) + "}}",
     {"-mpid", "239.1.1.1", "5000", "100"},
     "\nPID 100 is already specified as an MPE PID and cannot be mapped.\n\a\n", nullptr, 3},
    {"the destination table is full", kVelmar + R"(, "tables": {"destinations": )" + fullDestinations() + "}}",
     {"-mpid", "239.1.1.99", "5000", "100"},
     "\nDestination IP map table is full (max 16 entries).\nCan't create map to new destination.\n\n", nullptr, 3},
    {"an invalid port skips the switch", kVelmar + "}", {"-mpid", "239.1.1.1", "abc", "100"},
     "Invalid port value specified for -mpid switch.\n\n", [](const json& t) { EXPECT_EQ(rowOf(t, 100), -1); }, 3},
    {"an invalid PID skips that PID", kVelmar + "}", {"-mpid", "239.1.1.1", "5000x", "100", "x", "200"},
     kMapped + "Invalid PID value specified for -mpid switch.\n" + kMapped + "\n",
     [](const json& t) {
         // A bad PID is skipped and the switch goes on, so 100 and 200 take neighbouring rows, yet
         // the exit status is still 3. A bad port, as in the case before, drops the whole switch.
         EXPECT_EQ(t["pids"][0]["word"], 100);
         EXPECT_EQ(t["pids"][1]["word"], 200);
         // "5000x" is accepted as 5000 because it starts with digits, unlike "abc".
         EXPECT_EQ(t["destinations"][0]["port"], 5000);
     }, 3},
    {"unmapping a PID that is not mapped there", kVelmar + "}", {"-umpid", "239.1.1.1", "0", "100"},
     "\nPID not currently mapped to given destination.\n\n", nullptr, 3},

    // Mini PAT and CAM list.
    {"PAT: add, already there (old PMT PID kept), delete, show",
     kVelmar + R"(, "tables": {"pat": [{"program": 5, "pmt": 500}, {"program": 9, "pmt": 900}]}})",
     {"-addpat", "5", "600", "-delpat", "9", "8", "-shpat"},
     "\nProgram Association Table already has an entry for program number 5.\nProgram entry deleted from PAT\n"
     "\nNo entry in PAT for program number 8.\n"
     "\nProgram Association Table Contents:\n\n\tProgram\t\t  PMT PID\n\t   5\t\t   500\n\n",
     [](const json& t) {
         // The add for program 5 is refused, so its PMT PID stays 500 and does not become 600.
         EXPECT_EQ(t["pat"][0], (json{{"program", 5}, {"pmt", 500}}));
         // Deleting zeroes the row where it stands. Program 0 thus marks a free row, which fits
         // the rule that program numbers start at 1.
         EXPECT_EQ(t["pat"][1], (json{{"program", 0}, {"pmt", 0}}));
     }, 3},
    {"PAT sorted by program", kVelmar + R"(, "tables": {"pat": [{"program": 9, "pmt": 900}]}})",
     {"-addpat", "3", "300", "-shpat"},
     "Program entry added to PAT\n\nProgram Association Table Contents:\n\n\tProgram\t\t  PMT PID\n"
     "\t   3\t\t   300\n\t   9\t\t   900\n\n",
     nullptr},
    {"a program number outside 1 to 65535", kVelmar + "}", {"-addpat", "0", "300"},
     "\nInvalid program number 0.  It must be between 1 and 65535.\n\n", nullptr, 3},
    {"CAM: add, add again, delete, show", kVelmar + R"(, "tables": {"ca": [{"program": 4, "status": 3}]}})",
     {"-addcam", "7", "7", "-delcam", "4", "6", "-shcam"},
     "Program number added to CAM processing list.\n\nProgram number 7 already in CAM list.\n"
     "Program number removed from CAM processing list.\n\nProgram number 6 not in CAM list.\n"
     "\nConditional Access Module\n\n    CAM Card Status: Ready\n\n    Watchdog Interval: 0 seconds\n\n"
     "    CA Processed\tStatus\n      Programs\n\n\t   7\t\tNo Program\n\n\n",
     [](const json& t) {
         // Switches run in the order given. Program 4 was still in row 0 when 7 was added, so 7
         // went to row 1, and the later delete left row 0 empty.
         EXPECT_EQ(t["ca"][0]["program"], 0);
         EXPECT_EQ(t["ca"][1]["program"], 7);
     }, 3},
    {"CAM on a model without one", kKalvo + "}", {"-addcam", "7"}, "\nCommand not available for this receiver model.\n\n",
     nullptr, 3},

    // Video forwarding.
    {"the video wizard, PCR equal to video, with a telex PID", kVelmar + "}",
     {"-addvid", "239.1.1.3", "6000", "7", "scrambled", "300", "301", "302", "301", "303", "-shvid"},
     "Program number added to CAM processing list.\nProgram entry added to PAT\n" + kMapped + kMapped + kMapped +
         kMapped + "Add Video command processed successfully.\n" +
         "\nProgram\t  Destination\t\t\t PIDs\t\t       CA   Status\n\n"
         "     7\t239.1.1.3:6000           300   301   302   303    \tY  No Program\n\n",
     [](const json& t) {
         // The word "scrambled" is what adds the CAM row; the cases with "clear" print no CAM
         // line.
         EXPECT_EQ(t["ca"][0]["program"], 7);
         // The PIDs after that word are PMT, video, audio, PCR and telex, so the first one, 300,
         // goes into the PAT.
         EXPECT_EQ(t["pat"][0], (json{{"program", 7}, {"pmt", 300}}));
         // PCR repeats the video PID 301, so five arguments give four mapped lines and four rows.
         // Only presence is checked here, not the order of the rows.
         for (int pid : {300, 301, 302, 303}) EXPECT_GE(rowOf(t, pid), 0) << pid;
     }},
    {"the wizard stops at a failing step and leaves nothing pending", kVelmar + "}",
     {"-addvid", "239.1.1.3", "6000", "7", "clear", "300", "301", "9000", "302"},
     "Program entry added to PAT\n" + kMapped + kMapped +
         "\nInvalid PID value specified for map pid command.\nError mapping audio PID.\n\n",
     [](const json& t) {
         // 9000 is above the largest PID, 8191, so the audio step fails after the PAT entry and
         // two mappings were already reported. Those lines describe pending changes; the receiver
         // gets them only after the last step, so its tables are untouched.
         EXPECT_EQ(t["pat"][0]["program"], 0);
         EXPECT_EQ(rowOf(t, 300), -1);
     }, 3},
    {"a refused apply: the wizard's changes are dropped, not sent later",
     kVelmar + R"(, "faults": {"ignore_writes": 4}})",
     {"-addvid", "239.1.1.3", "6000", "7", "clear", "300", "301", "302", "303", "-camwatchdog", "30"},
     "Program entry added to PAT\n" + kMapped + kMapped + kMapped + kMapped +
         "\nError processing Add Video command.\n\n\nCAM watchdog interval changed successfully.\n",
     [](const json& t) {
         // All the wizard's steps succeed here and the write itself is refused. The pending PAT
         // and PID rows must then be discarded, or the next switch that writes would send them
         // along.
         EXPECT_EQ(t["pat"][0]["program"], 0);
         EXPECT_EQ(rowOf(t, 300), -1);
         // The watchdog change that follows does arrive, which shows that the session goes on
         // after the failed command and carries nothing over.
         EXPECT_EQ(t["cam_watchdog"], 30);
     }, 3},
    {"stopping video forwarding removes PAT and CAM rows of a PMT PID sent there alone",
     kVelmar + R"(, "tables": {"pids": )" + pidRows({{300, 0x8000}, {301, 0x8000}, {400, 0xC000}, {401, 0x4000}}) +
         R"(, "destinations": [{"ip": "239.1.1.3", "port": 6000}, {"ip": "239.1.1.4", "port": 6001}],
             "pat": [{"program": 7, "pmt": 300}, {"program": 8, "pmt": 400}], "ca": [{"program": 7}, {"program": 8}]}})",
     {"-delvid", "239.1.1.3", "6000", "7", "-shvid"},
     kUnmapped + kUnmapped + kUnmapped + "Program number removed from CAM processing list.\nProgram entry deleted from PAT\n" +
         "\nProgram\t  Destination\t\t\t PIDs\t\t       CA   Status\n\n"
         "     8\t239.1.1.4:6001           400   401                \tY  No Program\n\n",
     [](const json& t) {
         // PMT PID 300 has the mask 0x8000, so it went to this destination alone. Once it is
         // unmapped, program 7 has no PMT anywhere and its PAT and CAM rows go too.
         EXPECT_EQ(t["pat"][0]["program"], 0);
         EXPECT_EQ(t["pat"][1]["program"], 8);
         EXPECT_EQ(t["ca"][0]["program"], 0);
         EXPECT_EQ(t["ca"][1]["program"], 8);
         // 400 was unmapped from the stopped destination like 300 and 301, which makes the three
         // unmapped lines: 0xC000 without 0x8000 is 0x4000.
         EXPECT_EQ(t["pids"][2]["mask"], 0x4000);
     }},
    {"stopping forwarding of another program's destination keeps its PAT and CAM rows",
     kVelmar + R"(, "tables": {"pids": )" + pidRows({{400, 0xC000}}) +
         R"(, "destinations": [{"ip": "239.1.1.3", "port": 6000}, {"ip": "239.1.1.4", "port": 6001}],
             "pat": [{"program": 8, "pmt": 400}], "ca": [{"program": 8}]}})",
     {"-delvid", "239.1.1.3", "6000", "7"}, kUnmapped + "\n",
     [](const json& t) {
         // The command names program 7, but the PMT PID found on the destination belongs to
         // program 8 and still goes to 239.1.1.4. The row to delete must not be chosen from the
         // destination alone.
         EXPECT_EQ(t["pat"][0]["program"], 8);
         EXPECT_EQ(t["ca"][0]["program"], 8);
         EXPECT_EQ(t["pids"][0]["mask"], 0x4000);
     }},
};

const std::string kVelmarH =
    R"({"model": "VelmarH", "ip": "127.0.0.2", "mac": "02-7a-10-00-00-02", "password": "secret")";

// These receivers keep whole programs in a table of their own, vprograms, instead of mapped PIDs.
// A program missing from the guide gives a warning but is still handled, so the cases without a
// guide expect that warning in their output.
const Case kVideoCases[] = {
    {"video and data programs",
     kVelmarH + R"(, "guide": {"services": [{"number": 5, "provider": "P", "name": "Five"}]},
                  "tables": {"vprograms": {"entries": [{"program": 6, "ip": "239.1.1.6", "port": 6006}]}}})",
     {"-addvprog", "5", "239.1.1.5", "6005", "-adddprog", "9", "-shvprog"},
     "\nProgram added successfully.\n\nWARNING: Program number 9 is not in program guide.\nProgram added successfully.\n"
     "\n\tDestination\t\tProgram\t\tCA Status\n\n"
     "\t239.1.1.6:6006        \t    6\t\tClear\n"
     "\t239.1.1.5:6005        \t    5\t\tClear\n"
     "\tData                  \t    9\t\tClear\n\n",
     [](const json& t) {
         // Program 6 already holds entry 0, so the new programs are appended in the order of the
         // switches, and the report lists them in that same order.
         EXPECT_EQ(t["vprograms"]["entries"][1], (json{{"program", 5}, {"ip", "239.1.1.5"}, {"port", 6005}}));
         EXPECT_EQ(t["vprograms"]["entries"][2], (json{{"program", 9}, {"ip", "0.0.0.0"}, {"port", 0}}));
     }},
    {"already forwarded, and a destination carrying another program",
     kVelmarH + R"(, "tables": {"vprograms": {"entries": [{"program": 5, "ip": "239.1.1.5", "port": 6005},
                                                          {"program": 6, "ip": "239.1.1.6", "port": 6006}]}}})",
     {"-addvprog", "5", "239.1.1.5", "6005", "-delvprog", "5", "239.1.1.6", "6006"},
     "\n\nWARNING: Program number 5 is not in program guide.\n"
     "\nProgram is already being forwarded to the given destination.\n"
     "\nProgram 5 not being forwarded to 239.1.1.6:6006.\n",
     nullptr, 3},
    {"data programs twice, removed, and a program not in the list",
     kVelmarH + R"(, "tables": {"vprograms": {"entries": [{"program": 9}]}}})",
     {"-adddprog", "9", "-deldprog", "9", "-delvprog", "4", "239.1.1.4", "6004"},
     "\n\nWARNING: Program number 9 is not in program guide.\n\nData program 9 already being processed.\n"
     "\nData program 9 removed.\n",
     [](const json& t) { EXPECT_EQ(t["vprograms"]["entries"][0]["program"], 0); }, 3},
    {"the program guide", kVelmarH + R"(, "guide": {"services": [{"number": 5, "provider": "P", "name": "Five"},
                                                               {"number": 6, "provider": "Q", "name": "Six",
                                                                "free_ca": 1}]}})",
     {"-shguide"},
     "\n\n\t\tProgram Guide Contents\n\n5\tP - Five                                \t\n"
     "6\tQ - Six (CA)                            \t\n\n",
     nullptr},
};

// The array arrives as a pointer, so its length has to be passed along.
void runCases(const Case* cases, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        const Case& c = cases[k];
        // Adds the case name to any failure inside the loop, since all cases share the same source
        // lines.
        SCOPED_TRACE(c.name);
        // A new receiver for each case, gone before the next one starts, so no case sees the
        // tables another one left behind.
        ScenarioSim sim(c.receiver);
        // A failed ASSERT returns from runCases, so the remaining cases of the table are not run.
        ASSERT_TRUE(sim.ready());
        runBatchExpecting(c.args, c.out, c.status);
        // The state is read from the simulator after talon has exited, so it shows what really
        // arrived and not what talon printed. Calling an empty function would throw, hence the
        // test.
        if (c.check) c.check(sim.sim().state("127.0.0.2")["tables"]);
    }
}

// The division counts the rows and works only here, where kCases is still an array and not a
// pointer.
TEST(Tables, PidsMapsPatAndCam) { runCases(kCases, sizeof kCases / sizeof kCases[0]); }

TEST(Tables, VideoPrograms) { runCases(kVideoCases, sizeof kVideoCases / sizeof kVideoCases[0]); }

TEST(Tables, ModelsWithoutRawForwardingHaveOnlyMpePids) {
    // A freed row reused by an add is an MPE row, in the report, in a saved
    // file, and for the next removal.
    const std::string file = ::testing::TempDir() + "talon-raw-" + std::to_string(getpid()) + ".xml";
    // Both models use the same file name, so the second round saves over the file of the first.
    for (const std::string model : {"Kalvo", "TovikE"}) {
        SCOPED_TRACE(model);
        ScenarioSim sim(R"({"model": ")" + model + R"(", "ip": "127.0.0.2", "password": "secret", "tables": {"pids": )" +
                        pidRows({{0x2000 | 105, 0}, {0x2000 | 106, 0}}) + "}}");
        ASSERT_TRUE(sim.ready());
        // One run does all four steps, so the report and the saved file come from the table as
        // talon holds it after the change. 105 leaves row 0 and 7000 takes its place.
        runBatchExpecting({"-del", "105", "-add", "7000", "-shpid", "-save", file},
                          "\nRemoved pid 105\n" + kSaved +
                              "\n\tMPE PIDs being processed:\t106\t7000\n\n\tPIDs being forwarded raw:\n"
                              "\nConfiguration saved to " + file + ".\n\n");
        std::ifstream in(file);
        std::stringstream saved;
        saved << in.rdbuf();
        // The number alone would not be enough: the same PID saved as RAW has to fail this test.
        EXPECT_NE(saved.str().find("<PID Number=\"7000\" Processing=\"MPE\" />"), std::string::npos) << saved.str();
        // In the check after this one, 19 is the length of the NULL element's text before the word
        // Processing. Equal positions mean that the first RAW in the file is that element's own;
        // if neither were found, the sum would wrap round and the check would fail.
        EXPECT_NE(saved.str().find("<PID Number=\"106\" Processing=\"MPE\" />"), std::string::npos);
        // The one raw element is the "NULL" one that keeps unused destinations.
        EXPECT_EQ(saved.str().find("Processing=\"RAW\""),
                  saved.str().find("<PID Number=\"NULL\" Processing=\"RAW\"") + 19);
        // A second process has to read the table back from the receiver. The removal succeeds only
        // if 7000 was stored as MPE, because a raw PID is refused with a message.
        runBatchExpecting({"-del", "7000"}, "\nRemoved pid 7000\n\n");
        const json tables = sim.sim().state("127.0.0.2")["tables"];
        EXPECT_EQ(rowOf(tables, 7000), -1);
        // 106 is still in row 1, so neither the removal nor the reuse of row 0 moved it.
        EXPECT_EQ(rowOf(tables, 106), 1);
    }
    std::remove(file.c_str());
}

TEST(Tables, ConcurrentChangesFromOneHostTakeTurns) {
    // Two talon processes adding PIDs to one receiver at once: each reads the
    // table, changes it and writes it whole, so they must take turns.
    for (int round = 0; round < 3; ++round) {
        // A lost update depends on timing, so one good round would prove little.
        SCOPED_TRACE(round);
        ScenarioSim sim(kVelmar + "}");
        ASSERT_TRUE(sim.ready());
        // Two users: each with a runtime folder of their own, one lock folder for the host.
        BackgroundProcess a(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret", "-add", "100", "101", "102", "103"},
                            {"XDG_RUNTIME_DIR=" + ::testing::TempDir() + "user-a"});
        // Started before the first process is waited for, so that the two can overlap.
        BackgroundProcess b(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret", "-add", "200", "201", "202", "203"},
                            {"XDG_RUNTIME_DIR=" + ::testing::TempDir() + "user-b"});
        // Both must succeed, whichever got the lock first: the later one waits for its turn and
        // does not give up.
        EXPECT_EQ(a.stop(0, 60000), 0);
        EXPECT_EQ(b.stop(0, 60000), 0);
        // Messages about waiting go to the error output, so the standard output is the same for
        // the winner and the one that waited.
        EXPECT_EQ(a.out(), kSaved + kSaved + kSaved + kSaved + "\n");
        EXPECT_EQ(b.out(), kSaved + kSaved + kSaved + kSaved + "\n");
        const json tables = sim.sim().state("127.0.0.2")["tables"];
        // If both read the table before either wrote it, the second write would wipe out the four
        // PIDs of the first. All eight being present shows that the second process read the table
        // after the first had written it.
        for (int pid : {100, 101, 102, 103, 200, 201, 202, 203}) EXPECT_GE(rowOf(tables, pid), 0) << pid;
    }
}

TEST(Tables, ReceiverInUseByAnotherTalon) {
    // Another process holds the receiver's lock: talon waits (here briefly),
    // then gives up without sending anything.
    ScenarioSim sim(kVelmar + "}");
    ASSERT_TRUE(sim.ready());
    // A lock folder for this test alone, handed to talon through TALON_LOCK_DIR, keeps the lock
    // apart from that of other runs on this host.
    const std::string folder = ::testing::TempDir() + "talon-lock-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The name must be exactly the one talon builds from the receiver's address. With another name
    // the two would lock different files and talon would not wait.
    const std::string lockFile = folder + "/talon-127.0.0.2.lock";
    const int held = open(lockFile.c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    // An flock lock belongs to this open descriptor and lasts until it is closed, so the file must
    // stay open while talon runs below.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // The wait is cut to 300 ms to keep the test short. The messages give whole seconds, which is
    // why they say 0 s.
    ProcessResult r = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret", "-add", "100"}, "", 30000,
                                 {"TALON_LOCK_DIR=" + folder, "TALON_TEST_LOCK_WAIT_MS=300"});
    // 2 means that no session came about, unlike 3, where the login worked and an operation
    // failed.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nLogin unsuccessful.\n\n");
    // The holder as the kernel's lock table names it (this test), not as any file says.
    const passwd* me = getpwuid(geteuid());
    // A user id without an entry in the user database gives a null pointer, and the expected text
    // then has a question mark for the name.
    const std::string us = "pid " + std::to_string(getpid()) + ", user " + (me != nullptr ? me->pw_name : "?");
    EXPECT_EQ(r.err, "talon: receiver 127.0.0.2 is in use (" + us + "); waiting up to 0 s\n"
                     "talon: receiver 127.0.0.2 is in use by another talon on this host (" + us + "; " +
                         lockFile + "); gave up waiting after 0 s\n");
    // An empty journal shows that the lock is taken before anything goes to the receiver.
    EXPECT_TRUE(sim.sim().journal().empty());
    // Once it is free, the same run goes through, and says who holds it
    // while it runs.
    close(held);
    // This run can take the lock because closing the descriptor has released it.
    BackgroundProcess holding(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret", "-add", "100", "-reboot"},
                              {"TALON_LOCK_DIR=" + folder});
    EXPECT_EQ(holding.stop(0, 30000), 0);
    // Read after the run has ended: the lock is gone by then, but the file and its text remain.
    std::ifstream holderText(lockFile);
    std::string holder;
    std::getline(holderText, holder);
    // The process number and the time are not known here, so the checks test just the form of the
    // line: "pid", then "user", then "since" with a year beginning with 20.
    EXPECT_EQ(holder.rfind("pid ", 0), 0u) << holder;
    EXPECT_NE(holder.find(", user "), std::string::npos) << holder;
    EXPECT_NE(holder.find(", since 20"), std::string::npos) << holder;
    // A FIFO or a link at the lock path is refused at once, nothing sent.
    std::remove(lockFile.c_str());
    // Works only because the regular file was removed first; mkfifo fails on an existing path.
    ASSERT_EQ(mkfifo(lockFile.c_str(), 0644), 0);
    // Opening a FIFO can block until the other end is opened, so the time limit also catches a
    // talon that hangs here. The switch only shows something, so reading needs the lock too.
    ProcessResult fifo = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret", "-shsat"}, "", 10000,
                                    {"TALON_LOCK_DIR=" + folder});
    EXPECT_EQ(fifo.status, 2);
    EXPECT_NE(fifo.err.find("is not a regular file; refusing to go on without it"), std::string::npos) << fifo.err;
    std::remove(lockFile.c_str());
    // The target exists and can be read, so the refusal must come from the link itself and not
    // from a failed open.
    ASSERT_EQ(symlink("/etc/passwd", lockFile.c_str()), 0);
    ProcessResult link = runProcess(TALON_BIN, {"-ip", "127.0.0.2", "-pw", "secret", "-shsat"}, "", 10000,
                                    {"TALON_LOCK_DIR=" + folder});
    EXPECT_EQ(link.status, 2);
    EXPECT_NE(link.err.find("is a link; refusing to go on without it"), std::string::npos) << link.err;
    std::remove(lockFile.c_str());
    // rmdir removes only an empty folder, so the lock file has to be gone before this.
    rmdir(folder.c_str());
}

// Feeds a recorded service table to the simulator instead of named services, so talon has to
// decode the section itself to find numbers, providers and names.
TEST(Tables, GuideFromRealSections) {
    std::string hex = readSharedData("sdt/sdt-3.hex");
    // The data is shared and may be absent, in which case the test is skipped and does not fail.
    if (hex.empty()) GTEST_SKIP() << "shared test data not found at " << sharedDataPath("sdt");
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    // The hex text goes into a JSON string as it is. A raw line break is not allowed there, so the
    // trailing ones had to be removed first.
    ScenarioSim sim(kVelmarH + R"(, "guide": {"sections": [")" + hex + R"("]}})");
    ASSERT_TRUE(sim.ready());
    ProcessResult r = runBatch({"-shguide"});
    EXPECT_EQ(r.out,
              "\n\n\t\tProgram Guide Contents\n\n"
              "1025\tMulti4 - M6                             \t\n"
              "1026\tMulti4 - W9                             \t\n"
              "1031\tMulti4 - Arte                           \t\n"
              "1045\tMulti4 - France 5                       \t\n"
              "1046\tMulti4 - 6ter                           \t\n\n");
}

}  // namespace
