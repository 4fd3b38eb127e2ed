/*
 * Edits and prints two receiver tables that refer to each other: each PID row can carry a 16-bit
 * mask whose bits name rows of the destination table. Row lookups read the pending values, so a
 * change not yet applied is already seen by the next lookup, while the raw flag and the printed
 * tables come from the current values. Changes are written as pending cells and reach the receiver
 * through hdev->apply, either at once or later by the caller when applyNow is false.
 */
#include "commands/PidTables.h"

#include <algorithm>
#include <vector>

#include "commands/Session.h"
#include "receiver/ValueRules.h"

namespace {

// 8191 is 0x1FFF, the highest 13-bit PID and the null packet of MPEG transport streams, so no
// usable PID is lost by letting it mark a free row.
constexpr int kFreePid = 8191;

int pidRows() { return tableRows(SIZE_PID_LIST); }
int destinationRows() { return tableRows(SIZE_DESTINATION_LIST); }

// A model without the raw-forward column forwards nothing raw: every used
// PID of its table is an MPE PID.
bool rawForwarded(int row) {
    // The column test must come first, so that a model without the column is not asked for its
    // cell. The flag is read from the current values: a flag that is only pending does not count
    // yet.
    return hdev->hasParameter(RAW_FORWARD_FLAG) && cell(RAW_FORWARD_FLAG, row, CURRENT_SET)->asFlag();
}

// The cells of a PID row holding `pid` (8191 frees the row) with its flag and
// mask, limited to the columns this model's table has.
std::vector<PendingCell> pidRowCells(int row, int pid, const char* raw, const char* mask) {
    // The PID cell is written on every model; `raw` and `mask` are dropped when their column is
    // missing. Callers pass "0", "0" for a new MPE PID and "1", "0" for a freed row.
    std::vector<PendingCell> cells = {{PID, row, std::to_string(pid)}};
    if (hdev->hasParameter(RAW_FORWARD_FLAG)) cells.push_back({RAW_FORWARD_FLAG, row, raw});
    if (hdev->hasParameter(DESTINATION_MASK)) cells.push_back({DESTINATION_MASK, row, mask});
    return cells;
}
// Destination row 0 has the bit 0x8000, which reads as -32768 in a signed 16-bit value. The cast
// brings it back to 32768, so no copied sign bits end up above bit 15.
unsigned currentMask(int row) { return static_cast<uint16_t>(cell(DESTINATION_MASK, row, CURRENT_SET)->asShort()); }

// Prints `values` sorted, with `format` each, and `breakText` before every
// `perLine`-th value after the first line.
void printSorted(std::vector<int> values, const char* format, const char* breakText, size_t perLine) {
    // `values` is a copy, so sorting it leaves the caller's list in table order.
    std::sort(values.begin(), values.end());
    for (size_t i = 0; i < values.size(); ++i) {
        // With perLine 5 and seven values, the break comes before the sixth (i = 5) and nowhere
        // else.
        if (i > 0 && i % perLine == 0) out("%s", breakText);
        out(format, values[i]);
    }
}

}  // namespace

// Row 0 gives 0x8000, row 3 gives 0x1000 and row 15 gives 1. The range test comes before the shift
// because shifting by a negative count is undefined.
unsigned destinationBit(int d) { return d >= 0 && d < 16 ? 0x8000u >> d : 0u; }

// Scans the pending rows from the top. Callers must compare with LOOKUP_NOT_RESPONDING before they
// test for a negative row, or a failed check would be reported as a missing PID or a full list.
int pidIndex(int pid) {
    if (!livenessCheck()) return LOOKUP_NOT_RESPONDING;
    for (int i = 0; i < pidRows(); ++i)
        if (cell(PID, i, PENDING_SET)->asShort() == pid) return i;
    return -1;
}

int destinationIndex(const std::string& ip, int port) {
    // Both ports are compared as 16-bit unsigned numbers, so a port 50000 that reads back as
    // -15536 still matches.
    const uint16_t wanted = static_cast<uint16_t>(port);
    for (int d = 0; d < destinationRows(); ++d) {
        const uint16_t rowPort = static_cast<uint16_t>(cell(PID_DESTINATION_PORT, d, PENDING_SET)->asLong());
        // Port 0 marks a free row, so a search for port 0 ignores the address. Any other port must
        // match together with the address, which is compared as text.
        if (wanted == 0 ? rowPort == 0
                        : rowPort == wanted && cell(PID_DESTINATION_IP, d, PENDING_SET)->getM_value() == ip)
            return d;
    }
    return -1;
}

// Counts pending rows with a nonzero port, the same mark destinationIndex uses for a free row. A
// count below the table size therefore means that a search for port 0 finds a row.
int destinationCount() {
    int n = 0;
    for (int d = 0; d < destinationRows(); ++d)
        if (static_cast<uint16_t>(cell(PID_DESTINATION_PORT, d, PENDING_SET)->asLong()) != 0) ++n;
    return n;
}

// Saves the PIDs one at a time with an apply for each, so those saved before a failure stay saved.
int addpidmpe_command(int* pids, int count) {
    if (!standardChecks() || !modelHas(PID)) return -1;
    hdev->updateStatus();
    hdev->readCurrentSettings();
    // One saved PID is enough for a result of 0. PIDs already listed or refused do not set this.
    bool anySaved = false;
    for (int k = 0; k < count; ++k) {
        const int pid = pids[k];
        const int found = pidIndex(pid);
        if (found == LOOKUP_NOT_RESPONDING) return -1;
        if (found >= 0) {
            out("\nPID %d already in list.\n", pid);
            continue;
        }
        // The free row is searched again for each PID, because the previous turn may have taken
        // the last one found.
        const int row = pidIndex(kFreePid);
        if (row == LOOKUP_NOT_RESPONDING) return -1;
        if (row < 0) {
            out("\nPID list is full.  %d not added.\n", pid);
            // A full list ends the loop, since no later PID could fit either; an invalid PID
            // further down only skips itself.
            break;
        }
        if (!rules::usedPid(pid)) {
            out("\nPID %d is an invalid identifier.  It must be between 0 and 8190.\n", pid);
            out("\nError saving PID list.\n");
            continue;
        }
        if (setPendingCells(pidRowCells(row, pid, "0", "0")) && hdev->apply(ALL_PARAMETERS)) {
            out("PID list saved successfully.\n");
            anySaved = true;
        } else {
            out("\nError saving PID list.\n");
        }
    }
    return anySaved ? 0 : -1;
}

// Unlike adding, this marks every removal as pending first and sends them with a single apply,
// whose outcome alone decides the result once the loop is through. A PID that is not found is only
// reported.
int delpidmpe_command(int* pids, int count) {
    if (!standardChecks() || !modelHas(PID)) return -1;
    hdev->updateStatus();
    hdev->readCurrentSettings();
    for (int k = 0; k < count; ++k) {
        const int pid = pids[k];
        const int row = pidIndex(pid);
        if (row == LOOKUP_NOT_RESPONDING) return -1;
        if (row < 0) {
            out("\nCould not remove pid %d\n", pid);
        } else if (rawForwarded(row)) {
            out("\nPID %d not deleted as it is not an MPE PID.\n", pid);
        } else {
            // The mask must be cleared with the PID: mappid_command ORs its bit into the mask it
            // finds in a free row, so leftover bits would send the next PID to old destinations.
            setPendingCells(pidRowCells(row, kFreePid, "1", "0"));
            out("\nRemoved pid %d\n", pid);
        }
    }
    if (hdev->apply(ALL_PARAMETERS)) return 0;
    // The removal lines above are not the whole story: say that they were not saved.
    out("\nError saving PID list.\n");
    return -1;
}

int showpids_command() {
    if (!standardChecks() || !modelHas(PID)) return -1;
    hdev->updateStatus();
    hdev->readCurrentSettings();
    if (hdev->getParameter(PID_COUNT, CURRENT_SET)->asShort() <= 0) {
        out("\n\tPacket Stream Identifier (PID) list is empty.\n");
        return 0;
    }
    // On a model without the raw-forward column, rawForwarded is false for each row, so the PIDs
    // all land in `mpe`.
    std::vector<int> mpe, raw;
    for (int i = 0; i < pidRows(); ++i) {
        const int pid = cell(PID, i, CURRENT_SET)->asShort();
        if (pid == kFreePid) continue;
        (rawForwarded(i) ? raw : mpe).push_back(pid);
    }
    out("\n\tMPE PIDs being processed:");
    printSorted(mpe, "\t%d", "\n\t\t\t\t", 5);
    out("\n");
    out("\n\tPIDs being forwarded raw:");
    printSorted(raw, "\t%d", "\n\t\t\t\t", 5);
    out("\n");
    return 0;
}

// Finds or creates the destination row and the PID row, then joins them by setting the
// destination's bit in the PID's mask. The checks that can refuse the request run before the first
// pending cell is written.
int mappid_command(int pid, const char* ip, int port, bool applyNow) {
    if (!standardChecks() || !modelHas(PID_DESTINATION_IP)) return -1;
    refreshStatus();
    if (!rules::usedPid(pid)) {
        out("\nInvalid PID value specified for map pid command.\n");
        return -1;
    }
    if (!validIP(ip)) {
        out("\nInvalid IP address destination specified for map pid command.\n");
        return -1;
    }
    if (!rules::destinationPort(port)) {
        out("\nInvalid port destination specified for map pid command.\n");
        return -1;
    }
    int d = destinationIndex(ip, port);
    const int size = destinationRows();
    // Room is needed only for a new destination; a known one is reused even when the table is
    // full.
    if (d < 0 && destinationCount() >= size) {
        out("\nDestination IP map table is full (max %d entries).\nCan't create map to new destination.\n", size);
        return -1;
    }
    int p = pidIndex(pid);
    if (p == LOOKUP_NOT_RESPONDING) return -1;
    // A PID already forwarded raw passes and simply gains one more destination.
    if (p >= 0 && !rawForwarded(p)) {
        out("\nPID %d is already specified as an MPE PID and cannot be mapped.\n\a", pid);
        return -1;
    }
    bool ok = true;
    if (p < 0) {
        p = pidIndex(kFreePid);
        if (p == LOOKUP_NOT_RESPONDING) return -1;
        if (p < 0) {
            out("\nCannot map another PID.  Maximum number PIDs already in use.\n");
            return -1;
        }
        // Only the PID and the flag are written here; the mask follows below, once the destination
        // row is known.
        ok = hdev->setIndexedParameter(PID, p, std::to_string(pid)) && hdev->setIndexedParameter(RAW_FORWARD_FLAG, p, "1");
    }
    if (ok && d < 0) {
        // Asks for the first free destination row; with port 0 the address plays no part in the
        // search.
        d = destinationIndex("0.0.0.0", 0);
        ok = d >= 0 && hdev->setIndexedParameter(PID_DESTINATION_IP, d, ip) &&
             hdev->setIndexedParameter(PID_DESTINATION_PORT, d, std::to_string(port));
    }
    // A destination row the 16-bit mask cannot name cannot be used.
    ok = ok && destinationBit(d) != 0;
    // Bits already in the pending mask are kept: a PID going to row 0 (0x8000) and now also to row
    // 2 (0x2000) gets 0xA000, written as 40960. Reading the pending mask lets several calls with
    // applyNow false add up.
    const unsigned mask = destinationBit(d) | static_cast<uint16_t>(cell(DESTINATION_MASK, p, PENDING_SET)->asShort());
    if (ok) ok = hdev->setIndexedParameter(DESTINATION_MASK, p, std::to_string(mask & 0xFFFF));
    if (ok && (!applyNow || hdev->apply(ALL_PARAMETERS))) {
        out("PID mapped successfully.\n");
        return 0;
    }
    out("\nError mapping PID.\n");
    return -1;
}

// Clears one destination bit of the PID, then frees whichever of the two rows is no longer needed.
int unmappid_command(int pid, const char* ip, int port, bool applyNow) {
    if (!standardChecks()) return -1;
    refreshStatus();
    if (!modelHas(PID_DESTINATION_IP)) return -1;
    if (!rules::usedPid(pid)) {
        out("\nInvalid PID value specified for unmap pid command.\n");
        return -1;
    }
    if (!validIP(ip)) {
        out("\nInvalid IP address destination specified for unmap pid command: %s.\n", ip ? ip : "");
        return -1;
    }
    if (!rules::port(port)) {
        out("\nInvalid port destination specified for unmap pid command.\n");
        return -1;
    }
    const int d = destinationIndex(ip, port);
    if (d < 0) {
        out("\nNo destination for the given IP address and port exists.\n");
        return -1;
    }
    const int p = pidIndex(pid);
    if (p == LOOKUP_NOT_RESPONDING) return -1;
    const unsigned bit = destinationBit(d);
    // The test for p < 0 guards the reads of row p after it. Flag and mask are the current ones,
    // so a mapping that is only pending does not count as mapped.
    if (p < 0 || bit == 0 || !rawForwarded(p) || (currentMask(p) & bit) == 0) {
        out("\nPID not currently mapped to given destination.\n");
        return -1;
    }
    const unsigned mask = currentMask(p) & ~bit;
    // 0xA000 without 0x2000 leaves 0x8000, and the row stays with mask 32768. If 0x2000 was the
    // only bit, nothing remains and the whole PID row is freed.
    bool ok = mask != 0 ? hdev->setIndexedParameter(DESTINATION_MASK, p, std::to_string(mask))
                        : setPendingCells(pidRowCells(p, kFreePid, "1", "0"));
    if (ok) {
        // Looks for another PID still using the destination. This has to read the pending masks:
        // the current mask of row p still holds the bit just cleared, so the destination would
        // never be freed.
        bool used = false;
        for (int i = 0; i < pidRows() && !used; ++i)
            used = (static_cast<uint16_t>(cell(DESTINATION_MASK, i, PENDING_SET)->asShort()) & bit) != 0;
        if (!used)
            ok = hdev->setIndexedParameter(PID_DESTINATION_IP, d, "0.0.0.0") &&
                 hdev->setIndexedParameter(PID_DESTINATION_PORT, d, "0");
    }
    if (ok && (!applyNow || hdev->apply(ALL_PARAMETERS))) {
        out("Map entry successfully removed.\n");
        return 0;
    }
    out("\nError: Map entry not removed successfully.\n");
    return -1;
}

int showmap_command() {
    if (!standardChecks() || !modelHas(PID_DESTINATION_IP)) return -1;
    refreshStatus();
    out("\n\t   Destination\t\t\t\tPIDs\n\n");
    for (int d = 0; d < destinationRows(); ++d) {
        const long port = static_cast<uint16_t>(cell(PID_DESTINATION_PORT, d, CURRENT_SET)->asLong());
        if (port == 0) continue;
        const std::string destination =
            cell(PID_DESTINATION_IP, d, CURRENT_SET)->getM_value() + ":" + std::to_string(port);
        out("\t%-22s", destination.c_str());
        std::vector<int> pids;
        // A PID with several bits in its mask is listed under each of its destinations.
        for (int i = 0; i < pidRows(); ++i)
            if (currentMask(i) & destinationBit(d)) pids.push_back(cell(PID, i, CURRENT_SET)->asShort());
        printSorted(pids, "%4d\t", "\n\t\t\t", 7);
        out("\n");
    }
    return 0;
}
