/*
 * Maintains the receiver's program lists (PAT, CAM and forwarded programs) and combines them with
 * PID mapping into commands that add, delete and show a whole video program. A program number of 0
 * marks a free row, so looking up program 0 finds room for a new entry and deleting an entry
 * writes 0 over it. The commands for single entries look rows up in the pending values, set the
 * new cells and finish through `applied`. With applyNow false the change stays pending, which lets
 * addvidwiz_command and delvideoprogram_command gather several changes and send them with one
 * apply.
 */
#include "commands/ProgramTables.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "commands/PidTables.h"
#include "commands/Session.h"
#include "receiver/ValueRules.h"

namespace {

// Program numbers are 16-bit and 0 marks a free row: a program must be 1 to 65535.
bool validProgram(int program) {
    // This has to run before any lookup by program: a 0 let through would match the first free row
    // as if it were an entry.
    if (rules::programNumber(program)) return true;
    out("\nInvalid program number %d.  It must be between 1 and 65535.\n", program);
    return false;
}

// Reads a cell as an unsigned 16-bit number, so a program 40000 that comes back as -25536 is still
// 40000. Ports and PMT PIDs are read the same way.
uint16_t number(ReceiverParameter column, int row, ParameterSet set) {
    return static_cast<uint16_t>(cell(column, row, set)->asLong());
}

// The first row of `column` (pending) holding `value`, over `rows` rows.
int findRow(ReceiverParameter column, int rows, int value) {
    // A `value` of 0 finds the first free row of a program column. Since pending values are read,
    // a row filled earlier in the same batch is no longer taken for free.
    for (int i = 0; i < rows; ++i)
        if (number(column, i, PENDING_SET) == static_cast<uint16_t>(value)) return i;
    return -1;
}

// Rows in use of a program column (current values), as (program, row of its
// first occurrence) sorted by program: equal numbers report their first row.
std::vector<std::pair<int, int>> programsInUse(ReceiverParameter column, int rows) {
    // Each used row gives one entry. Rows holding 5, 0, 3, 5 become (3, row 2), (5, row 0), (5,
    // row 0): the free row is dropped and both entries for 5 point to its first row.
    std::vector<std::pair<int, int>> used;
    for (int i = 0; i < rows; ++i) {
        const int program = number(column, i, CURRENT_SET);
        if (program == 0) continue;
        int first = i;
        for (int j = 0; j < i; ++j)
            if (number(column, j, CURRENT_SET) == program) {
                first = j;
                break;
            }
        used.emplace_back(program, first);
    }
    std::stable_sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return used;
}

int pidRows() { return tableRows(SIZE_PID_LIST); }

// Prints `ok`'s message and returns 0, or the failure message and -1.
int result(bool ok, const char* success, const char* failure) {
    // The message goes through "%s" so that it is printed as it is and not read as a format.
    out("%s", ok ? success : failure);
    return ok ? 0 : -1;
}

// Nothing is sent when setting the cells failed. With applyNow false, true means only that the
// change is pending, and the caller must apply it.
bool applied(bool ok, bool applyNow) { return ok && (!applyNow || hdev->apply(ALL_PARAMETERS)); }

}  // namespace

// programIndex(0) gives the first free PAT row. Callers test for LOOKUP_NOT_RESPONDING before a
// negative row, so that a failed check is not taken for a missing program or a full table.
int programIndex(int program) {
    if (!livenessCheck()) return LOOKUP_NOT_RESPONDING;
    return findRow(PROGRAM_NUMBER, tableRows(SIZE_MINI_PAT_LIST), program);
}

// The reverse of a PAT lookup: from a PMT PID to the program it belongs to, or -1 when the PID is
// no program's PMT PID. The video commands use it to pick out the PMT PID among the PIDs of a
// destination.
int getProgramNumber(int pmtPid) {
    if (!livenessCheck()) return LOOKUP_NOT_RESPONDING;
    const int rows = tableRows(SIZE_MINI_PAT_LIST);
    // The test for program 0 matters for PMT PID 0: delpat_command leaves that value in the rows
    // it frees, and they would match otherwise.
    for (int i = 0; i < rows; ++i) {
        // A free row (program 0) is no program of any PMT PID.
        if (number(PMT_PID, i, PENDING_SET) == static_cast<uint16_t>(pmtPid) && number(PROGRAM_NUMBER, i, PENDING_SET) != 0)
            return number(PROGRAM_NUMBER, i, PENDING_SET);
    }
    return -1;
}

int camIndex(int program) {
    // A model without a CA list answers -1, the same as a program that is not listed. This lets
    // showvideo_command and delvideoprogram_command call it on such models without a test of their
    // own.
    if (!hdev->hasParameter(SIZE_CA_PROGRAM_LIST)) return -1;
    if (!livenessCheck()) return LOOKUP_NOT_RESPONDING;
    return findRow(CA_PROGRAM_NUMBER, tableRows(SIZE_CA_PROGRAM_LIST), program);
}

// Gives the first row of the program whatever its destination, so it cannot tell apart several
// rows of one program; vdestinationIndex does that by address and port.
int vprogramIndex(int program) {
    if (!livenessCheck()) return LOOKUP_NOT_RESPONDING;
    return findRow(VPROGRAM_NUMBER, tableRows(SIZE_VPROGRAM_LIST), program);
}

// Used by addVProgram_command only to warn about a program the guide does not list.
int programGuideIndex(int program) {
    if (!livenessCheck()) return LOOKUP_NOT_RESPONDING;
    return findRow(PROGRAM_GUIDE_PROGRAM_NUMBER, tableRows(SIZE_PROGRAM_GUIDE), program);
}

// Unlike the lookups by program, this makes no liveness check and so returns only a row or -1.
int vdestinationIndex(const std::string& ip, int port) {
    if (!hdev->hasParameter(VPROGRAM_DESTINATION_IP)) {
        out("\nCommand not available for this receiver model.\n");
        return -1;
    }
    const uint16_t wanted = static_cast<uint16_t>(port);
    const int rows = tableRows(SIZE_VPROGRAM_LIST);
    for (int i = 0; i < rows; ++i) {
        const uint16_t rowPort = number(VPROGRAM_DESTINATION_PORT, i, PENDING_SET);
        // Port 0 would match free rows and data programs alike, whatever the address. Both callers
        // in this file therefore come here only with a nonzero port.
        if (wanted == 0 ? rowPort == 0
                        : rowPort == wanted && cell(VPROGRAM_DESTINATION_IP, i, PENDING_SET)->getM_value() == ip)
            return i;
    }
    return -1;
}

// The row lookup is made early, but its result is used only after the PMT PID has passed its
// check.
int addpat_command(int program, int pmtPid, bool applyNow) {
    if (!standardChecks() || !modelHas(SIZE_MINI_PAT_LIST)) return -1;
    refreshStatus();
    if (!validProgram(program)) return -1;
    const int row = programIndex(program);
    if (row == LOOKUP_NOT_RESPONDING) return -1;
    if (!rules::usedPid(pmtPid)) {
        out("\nPMT PID %d is an invalid identifier.  It must be between 0 and 8190.\n", pmtPid);
        return -1;
    }
    // An existing entry counts as success and keeps the PMT PID it has. This lets
    // addvidwiz_command go on to its next step when the program is already in the table.
    if (row >= 0) {
        out("\nProgram Association Table already has an entry for program number %d.\n", program);
        return 0;
    }
    const int free = programIndex(0);
    if (free == LOOKUP_NOT_RESPONDING) return -1;
    if (free < 0) {
        out("\nProgram Association Table is full.  New entry not created.\n");
        return -1;
    }
    // Number and PMT PID are set together, as a row with only the number would already count as
    // used.
    bool ok = setPendingCells({{PROGRAM_NUMBER, free, std::to_string(program)}, {PMT_PID, free, std::to_string(pmtPid)}});
    return result(applied(ok, applyNow), "Program entry added to PAT\n", "\nError adding program entry to PAT.\n");
}

// Here a missing entry is a failure, the opposite of an existing one in addpat_command. Callers
// that do not mind its absence look it up first, as delvideoprogram_command does.
int delpat_command(int program, bool applyNow) {
    if (!standardChecks() || !modelHas(SIZE_MINI_PAT_LIST)) return -1;
    refreshStatus();
    if (!validProgram(program)) return -1;
    const int row = programIndex(program);
    if (row == LOOKUP_NOT_RESPONDING) return -1;
    if (row < 0) {
        out("\nNo entry in PAT for program number %d.\n", program);
        return -1;
    }
    // Writing 0 to the program number is what frees the row. The rows below stay where they are,
    // and the gap is the next one found if it is the first free row.
    bool ok = setPendingCells({{PROGRAM_NUMBER, row, "0"}, {PMT_PID, row, "0"}});
    return result(applied(ok, applyNow), "Program entry deleted from PAT\n", "\nError deleting PAT entry.\n");
}

int showpat_command() {
    if (!standardChecks() || !modelHas(SIZE_MINI_PAT_LIST)) return -1;
    refreshStatus();
    hdev->readCurrentSettings();
    out("\nProgram Association Table Contents:\n\n");
    out("\tProgram\t\t  PMT PID\n");
    // Lists by program number, not in table order. A number held by two rows is printed twice,
    // both times with the PMT PID of its first row.
    for (const auto& [program, row] : programsInUse(PROGRAM_NUMBER, tableRows(SIZE_MINI_PAT_LIST)))
        out("\t   %d\t\t   %d\n", program, static_cast<int>(number(PMT_PID, row, CURRENT_SET)));
    return 0;
}

// What adding and deleting a CAM program check first; `action` names the
// operation in the refusal ("adding", "deleting").
static bool camChangeAllowed(int program, const char* action) {
    // Besides the size of the CA list, the program column itself must exist, because both callers
    // go on to search and write that column.
    if (!standardChecks() || !modelHas(SIZE_CA_PROGRAM_LIST)) return false;
    refreshStatus();
    if (!hdev->hasParameter(CA_PROGRAM_NUMBER)) {
        out("\nError %s program number.  Device does not support CAM functions.\n", action);
        return false;
    }
    return validProgram(program);
}

// As with the PAT, a program already in the list is a success, so the steps of addvidwiz_command
// continue.
int addcam_command(int program, bool applyNow) {
    if (!camChangeAllowed(program, "adding")) return -1;
    const int row = camIndex(program);
    if (row == LOOKUP_NOT_RESPONDING) return -1;
    if (row >= 0) {
        out("\nProgram number %d already in CAM list.\n", program);
        return 0;
    }
    const int free = camIndex(0);
    if (free == LOOKUP_NOT_RESPONDING) return -1;
    if (free < 0) {
        out("\nCAM processing list is full.  Program number %d not added.\n", program);
        return -1;
    }
    // Only the number is written; the status shown beside it by showcam_command is read from the
    // receiver's values and is not set here.
    bool ok = hdev->setIndexedParameter(CA_PROGRAM_NUMBER, free, std::to_string(program));
    return result(applied(ok, applyNow), "Program number added to CAM processing list.\n",
                  "\nError adding program number to CAM processing list.\n");
}

int delcam_command(int program, bool applyNow) {
    if (!camChangeAllowed(program, "deleting")) return -1;
    // A model or list without the program and a receiver that does not answer are told apart here:
    // the first is reported as not in the list, the second returns without that message.
    const int row = camIndex(program);
    if (row == LOOKUP_NOT_RESPONDING) return -1;
    if (row < 0) {
        out("\nProgram number %d not in CAM list.\n", program);
        return -1;
    }
    bool ok = hdev->setIndexedParameter(CA_PROGRAM_NUMBER, row, "0");
    return result(applied(ok, applyNow), "Program number removed from CAM processing list.\n",
                  "\nError removing program number from CAM processing list.\n");
}

int showcam_command() {
    if (!standardChecks() || !modelHas(SIZE_CA_PROGRAM_LIST)) return -1;
    if (!hdev->hasParameter(CA_PROGRAM_NUMBER)) {
        out("\nDevice does not support CAM functions.\n");
        return -1;
    }
    refreshStatus();
    out("\nConditional Access Module\n\n");
    out("    CAM Card Status: %s\n\n",
        hdev->enumToString(CAM_STATUS, hdev->getParameter(CAM_STATUS, CURRENT_SET)->asShort()).c_str());
    out("    Watchdog Interval: %d seconds\n\n", hdev->getParameter(CAM_WATCHDOG_INTERVAL, CURRENT_SET)->asShort());
    out("    CA Processed\tStatus\n");
    out("      Programs\n\n");
    // `row` is the program's place in the table, not in the sorted list, and is needed to fetch
    // the status from the matching cell.
    for (const auto& [program, row] : programsInUse(CA_PROGRAM_NUMBER, tableRows(SIZE_CA_PROGRAM_LIST))) {
        std::string status = hdev->enumToString(CA_PROGRAM_STATUS, cell(CA_PROGRAM_STATUS, row, CURRENT_SET)->asShort());
        out("\t%4d\t\t%s\n", program, status.c_str());
    }
    out("\n");
    return 0;
}

// Runs the steps for a whole video program in order: CAM entry, PAT entry, then one mapping for
// each PID, all to the same ip:port. The changes are all pending until the last step, so a step
// that fails leaves the receiver's tables as they were.
int addvidwiz_command(const char* ip, int port, int program, bool scrambled, int pmtPid, int videoPid, int audioPid,
                      int pcrPid, int telexPid) {
    if (!loginCheck() || !modelHas(PMT_PID)) return -1;
    if (!validProgram(program)) return -1;
    // `run` switches a step off when its input does not ask for it: an unscrambled program needs
    // no CAM entry, and a telexPid of 0 or less means there is none. A PCR PID equal to the video
    // PID is already mapped by the video step; mapping it again could be refused, as
    // mappid_command reads the raw flag from the current values, where a pending row may not have
    // it yet.
    struct Step {
        bool run;
        std::function<int()> call;
        const char* failure;
    };
    // Every step leaves its change pending; the last applies them at once.
    const Step steps[] = {
        {scrambled, [&] { return addcam_command(program, false); }, "Error adding program to CAM processing list.\n"},
        {true, [&] { return addpat_command(program, pmtPid, false); }, "Error creating PAT entry.\n"},
        {true, [&] { return mappid_command(pmtPid, ip, port, false); }, "Error mapping PMT PID.\n"},
        {true, [&] { return mappid_command(videoPid, ip, port, false); }, "Error mapping video PID.\n"},
        {true, [&] { return mappid_command(audioPid, ip, port, false); }, "Error mapping audio PID.\n"},
        {pcrPid != videoPid, [&] { return mappid_command(pcrPid, ip, port, false); }, "Error mapping PCR PID.\n"},
        {telexPid > 0, [&] { return mappid_command(telexPid, ip, port, false); }, "Error mapping telex PID.\n"},
        {true, [] { return hdev->apply(ALL_PARAMETERS) ? 0 : -1; }, "\nError processing Add Video command.\n"},
    };
    for (const Step& s : steps) {
        if (!s.run) continue;
        // The lambdas capture by reference, which is sound because they run only inside this call,
        // while the arguments still exist.
        const int r = s.call();
        if (r == 0) continue;
        out("%s", s.failure);
        // Drop the half-made changes before anything else can send them,
        // then take the receiver's tables afresh.
        hdev->cancel();
        refreshStatus();
        hdev->readCurrentSettings();
        return r;
    }
    out("Add Video command processed successfully.\n");
    return 0;
}

// Removes a video program by its destination: each PID going to ip:port is unmapped, including
// PIDs of other programs sent there. `program` only decides which PAT and CAM entries may go with
// them.
int delvideoprogram_command(const char* ip, int port, int program) {
    if (!standardChecks() || !modelHas(PID_DESTINATION_IP)) return -1;
    refreshStatus();
    if (!validIP(ip)) {
        out("\nInvalid IP address destination specified for delete video commands.\n");
        return -1;
    }
    if (!rules::destinationPort(port)) {
        out("\nInvalid port destination specified for delete video command.\n");
        return -1;
    }
    if (!validProgram(program)) return -1;
    const int d = destinationIndex(ip, port);
    if (d < 0) {
        out("\nError deleting video program.  IP destination not currently mapped.\n");
        return -1;
    }
    const unsigned bit = destinationBit(d);
    // Every PID mapped to the destination is unmapped; the program's PAT and
    // CAM rows go only when its own PMT PID went to this destination alone.
    bool pmtHereAlone = false;
    // The rows are collected before the first change, because unmappid_command refreshes the
    // status and can free rows while the second loop is still running.
    std::vector<int> mapped;
    for (int i = 0; i < pidRows(); ++i)
        if (static_cast<uint16_t>(cell(DESTINATION_MASK, i, CURRENT_SET)->asShort()) & bit)
            mapped.push_back(i);
    for (int i : mapped) {
        // PID and mask are read before unmappid_command changes the row, and the PAT entry is
        // deleted only after the loop, since getProgramNumber needs it to recognise the PMT PID.
        const int pid = cell(PID, i, CURRENT_SET)->asShort();
        const unsigned mask = static_cast<uint16_t>(cell(DESTINATION_MASK, i, CURRENT_SET)->asShort());
        // With bit 0x2000, a PMT PID whose mask is 0x2000 goes nowhere else, so the program's
        // entries can be removed. With 0xA000 it still feeds row 0 and they must stay.
        if (getProgramNumber(pid) == program) pmtHereAlone = mask == bit;
        unmappid_command(pid, ip, port, false);
    }
    if (pmtHereAlone) {
        // Both entries are optional here, so each is looked up first; deleting one that is missing
        // would print an error.
        if (camIndex(program) >= 0) delcam_command(program, false);
        if (programIndex(program) >= 0) delpat_command(program, false);
    }
    // Sends the unmapped PIDs and the removed entries together.
    return hdev->apply(ALL_PARAMETERS) ? 0 : -1;
}

// Works in two passes: the first finds which program each destination carries, the second prints
// those records sorted by program, with their PIDs and CA status.
int showvideo_command() {
    if (!standardChecks() || !modelHas(PID_DESTINATION_IP)) return -1;
    refreshStatus();
    out("\nProgram\t  Destination\t\t\t PIDs\t\t       CA   Status\n\n");
    // Keeps the destination's mask bit so that the second pass can collect its PIDs without
    // looking the row up again.
    struct Record {
        int program;
        std::string destination;
        unsigned bit;
    };
    std::vector<Record> records;
    const int destinations = tableRows(SIZE_DESTINATION_LIST);
    for (int d = 0; d < destinations; ++d) {
        const int port = number(PID_DESTINATION_PORT, d, CURRENT_SET);
        const unsigned bit = destinationBit(d);
        // Skips free rows (port 0) and rows past the sixteenth, which no PID mask can name.
        if (port == 0 || bit == 0) continue;
        // The first mapped PID that is a program's PMT PID names the program, and the search stops
        // there, so a destination yields one record at most. A destination that receives no PMT
        // PID is not shown.
        for (int i = 0; i < pidRows(); ++i) {
            if (!(static_cast<uint16_t>(cell(DESTINATION_MASK, i, CURRENT_SET)->asShort()) & bit)) continue;
            const int program = getProgramNumber(cell(PID, i, CURRENT_SET)->asShort());
            if (program < 0) continue;
            records.push_back(
                {program, cell(PID_DESTINATION_IP, d, CURRENT_SET)->getM_value() + ":" + std::to_string(port), bit});
            break;
        }
    }
    // The stable sort keeps destinations of the same program in table order.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.program < b.program; });
    for (const Record& r : records) {
        out("  %4d", r.program);
        out("\t%-22s", r.destination.c_str());
        std::vector<int> pids;
        for (int i = 0; i < pidRows(); ++i)
            if (static_cast<uint16_t>(cell(DESTINATION_MASK, i, CURRENT_SET)->asShort()) & r.bit)
                pids.push_back(cell(PID, i, CURRENT_SET)->asShort());
        std::sort(pids.begin(), pids.end());
        std::string column;
        for (int pid : pids) {
            // Each PID takes six characters, so 8190 becomes two spaces and four digits. Even the
            // longest int, eleven characters with its sign, fits in the buffer.
            char text[16];
            std::snprintf(text, sizeof text, "%6d", pid);
            column += text;
        }
        // Four PIDs fill 24 of the 28 characters; a fifth makes 30, and the CA column then moves
        // to the right instead of cutting the list.
        out("%-28s", column.c_str());
        const int row = camIndex(r.program);
        if (row >= 0)
            out("\tY  %s",
                hdev->enumToString(CA_PROGRAM_STATUS, cell(CA_PROGRAM_STATUS, row, CURRENT_SET)->asShort()).c_str());
        else
            out("\tN  N/A  ");
        out("\n");
    }
    return 0;
}

// Port 0 adds a data program, which has no destination; a port from 1 up forwards the program to
// ip:port. The two kinds have different rules for duplicates, and the change is always applied at
// once.
int addVProgram_command(int program, const char* ip, int port) {
    if (!standardChecks() || !modelHas(SIZE_VPROGRAM_LIST)) return -1;
    hdev->updateStatus();
    hdev->readCurrentSettings();
    if (!validProgram(program)) return -1;
    const int guideRow = programGuideIndex(program);
    if (guideRow == LOOKUP_NOT_RESPONDING) return -1;
    // Absence from the guide is only a warning, and the program is still added.
    if (guideRow < 0) out("\nWARNING: Program number %d is not in program guide.\n", program);
    if (!rules::port(port)) {
        out("\nInvalid port destination specified.\n");
        return -1;
    }
    if (port >= 1 && !validIP(ip)) {
        out("\nInvalid IP address destination specified.\n");
        return -1;
    }
    if (port >= 1) {
        // A destination can carry one program only. The same program there again is a success with
        // nothing to do; a different one is refused.
        const int row = vdestinationIndex(ip, port);
        if (row >= 0) {
            const int other = number(VPROGRAM_NUMBER, row, CURRENT_SET);
            if (other == program) {
                out("\nProgram is already being forwarded to the given destination.\n");
                return 0;
            }
            out("\nDestination is already being used for program %d.\n", other);
            return -1;
        }
    } else {
        // The search covers the program's rows of either kind, so a data program is also refused
        // while the program is being forwarded to a destination.
        const int row = vprogramIndex(program);
        if (row == LOOKUP_NOT_RESPONDING) return -1;
        if (row >= 0) {
            out("\nData program %d already being processed.\n", program);
            return -1;
        }
    }
    const int free = vprogramIndex(0);
    if (free == LOOKUP_NOT_RESPONDING) return -1;
    if (free < 0) {
        out("\nVideo Program destination list is full.  %d not added.\n", program);
        out("\nError adding program.\n");
        return -1;
    }
    // `ip` can be null for a data program, as the address is checked only for ports from 1 up;
    // building a std::string from a null pointer would be undefined.
    bool ok = setPendingCells({{VPROGRAM_DESTINATION_IP, free, ip ? ip : ""},
                               {VPROGRAM_DESTINATION_PORT, free, std::to_string(port)},
                               {VPROGRAM_NUMBER, free, std::to_string(program)}});
    return result(applied(ok, true), "Program added successfully.\n", "\nError adding program.\n");
}

int delVProgram_command(int program, const char* ip, int port) {
    if (!standardChecks() || !modelHas(SIZE_VPROGRAM_LIST)) return -1;
    hdev->updateStatus();
    hdev->readCurrentSettings();
    if (!validProgram(program)) return -1;
    if (!rules::port(port)) {
        out("\nInvalid port destination specified.\n");
        return -1;
    }
    if (port >= 1 && !validIP(ip)) {
        out("\nInvalid IP address destination specified.\n");
        return -1;
    }
    // A data program has no address to search for and is found by its number. A forwarded program
    // is found by its destination, since the same number can stand in several rows.
    const int row = port == 0 ? vprogramIndex(program) : vdestinationIndex(ip, port);
    if (row < 0) return -1;
    // The destination may belong to another program, and that row must not be cleared.
    if (number(VPROGRAM_NUMBER, row, CURRENT_SET) != program) {
        out("\nProgram %d not being forwarded to %s:%d.\n", program, ip ? ip : "", port);
        return -1;
    }
    // Number and port 0 return the row to the state in which vprogramIndex(0) finds it as free.
    bool ok = setPendingCells(
        {{VPROGRAM_NUMBER, row, "0"}, {VPROGRAM_DESTINATION_IP, row, "0.0.0.0"}, {VPROGRAM_DESTINATION_PORT, row, "0"}});
    if (applied(ok, true)) {
        out(port == 0 ? "\nData program %d removed.\n" : "\nProgram %d removed from given destination.\n", program);
        return 0;
    }
    out("\nError removing program %d.\n", program);
    return -1;
}

// Prints in table order, one line for each used row, so a program forwarded to two destinations
// appears twice. Port 0 is shown as "Data" in place of an address.
int showPrograms_command() {
    if (!standardChecks() || !modelHas(SIZE_VPROGRAM_LIST)) return -1;
    refreshStatus();
    out("\n\tDestination\t\tProgram\t\tCA Status\n\n");
    const int rows = tableRows(SIZE_VPROGRAM_LIST);
    for (int i = 0; i < rows; ++i) {
        const int program = number(VPROGRAM_NUMBER, i, CURRENT_SET);
        if (program == 0) continue;
        const int port = number(VPROGRAM_DESTINATION_PORT, i, CURRENT_SET);
        const std::string destination =
            port != 0 ? cell(VPROGRAM_DESTINATION_IP, i, CURRENT_SET)->getM_value() + ":" + std::to_string(port) : "Data";
        // The scrambled flag comes from the same row of this table, so no lookup in the CAM list
        // is needed.
        std::string ca = hdev->enumToString(CA_PROGRAM_SCRAMBLED_FLAG,
                                            cell(CA_PROGRAM_SCRAMBLED_FLAG, i, CURRENT_SET)->asShort());
        out("\t%-22s\t%5d\t\t%s\n", destination.c_str(), program, ca.c_str());
    }
    out("\n");
    return 0;
}

// Lists the guide after asking the receiver for its stream information. Unlike the other listings
// here, it takes both number and name from the pending values, the set programGuideIndex searches
// too.
int showGuide_command() {
    if (!standardChecks() || !modelHas(SIZE_PROGRAM_GUIDE)) return -1;
    hdev->readStreamInfo();
    out("\n\t\tProgram Guide Contents\n\n");
    const int rows = tableRows(SIZE_PROGRAM_GUIDE);
    for (int i = 0; i < rows; ++i) {
        const int program = number(PROGRAM_GUIDE_PROGRAM_NUMBER, i, PENDING_SET);
        if (program == 0) continue;
        out("%d\t%-40s\t\n", program, cell(PROGRAM_GUIDE_PROGRAM_NAME, i, PENDING_SET)->getM_value().c_str());
    }
    out("\n");
    return 0;
}
