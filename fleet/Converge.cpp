#include "fleet/Converge.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "commands/Session.h"
#include "documents/ConfigFile.h"
#include "families/Exchange.h"
#include "fleet/Run.h"
#include "fleet/Runner.h"
#include "fleet/Worker.h"
#include "link/Bytes.h"
#include "link/Sha1.h"
#include "receiver/StatusFigures.h"

namespace fleet {

namespace {

// What `wanted` sets differently from the configuration `text`; false with
// r.status mismatch or failed when they cannot be compared.
bool differences(const std::string& text, const ConfigMeaning& wanted, bool network, std::vector<Change>& out,
                 Result& r) {
    ConfigMeaning running;
    std::string error;
    if (!configMeaningOfText(text, running, error)) {
        r.status = "failed";
        r.error = "the running configuration could not be read: " + error;
        return false;
    }
    // One missing entry makes the whole comparison a mismatch, however much of the rest could be
    // compared; the error names just the first.
    std::vector<std::string> missing;
    out.clear();
    for (const ConfigDifference& d : configDifferences(running, wanted, network, missing))
        out.push_back({d.path, d.before, d.after});
    if (!missing.empty()) {
        r.status = "mismatch";
        r.error = "the wanted configuration has " + missing.front() + (missing.size() > 1 ? " (and more)" : "") +
                  ", which a " + r.model + " does not";
        return false;
    }
    return true;
}

// Every pending value after a load, by parameter (a table's rows joined).
std::vector<std::string> pendingTexts(Receiver& d) {
    // Slots of unmodified parameters stay empty, so the results of two loads can be compared index
    // by index.
    std::vector<std::string> texts(MAX_RECEIVER_PARAM);
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        const auto p = static_cast<ReceiverParameter>(i);
        if (!d.isModified(p)) continue;
        if (!d.parameterIsIndexed(p)) {
            texts[i] = d.getParameter(p, PENDING_SET)->asString();
            continue;
        }
        // Rows end where the receiver hands back its empty() object, recognised by address. The
        // newline keeps rows apart: "1", "23" and "12", "3" would otherwise both join to "123".
        for (int row = 0; row < 65536; ++row) {
            const ParameterValue* v = d.getIndexedParameter(p, row, PENDING_SET);
            if (v == d.empty()) break;
            texts[i] += v->asString() + '\n';
        }
    }
    return texts;
}

// Loads `document` into the pending values; false with the reason.
bool loadDocument(const std::string& document, bool network, std::string& error) {
    std::string detail;
    const int loaded = loadConfigFromText(*hdev, document, network, &detail);
    if (loaded == CONFIG_LOADED) return true;
    hdev->cancel();
    error = "the configuration cannot be loaded: " + (detail.empty() ? "error " + std::to_string(loaded) : detail);
    return false;
}

// Writes what `wanted` changes in `running` to the logged-in receiver. False
// with `error` when the document cannot be loaded; `unacknowledged` names the
// values the receiver did not acknowledge.
bool write(const std::string& running, const std::string& wanted, bool network, std::string& unacknowledged,
           std::string& error) {
    std::string whole;
    if (!overlayConfig(running, wanted, whole, error)) return false;
    // What a load of the running configuration itself leaves pending is no
    // change: only the values the two loads leave differently are written,
    // so only the settings groups and tables that differ go to the receiver.
    if (!loadDocument(running, network, error)) return false;
    const std::vector<std::string> unchanged = pendingTexts(*hdev);
    hdev->cancel();
    if (!loadDocument(whole, network, error)) return false;
    const std::vector<std::string> loaded = pendingTexts(*hdev);
    std::vector<bool> keep(MAX_RECEIVER_PARAM, false);
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i)
        keep[i] = hdev->isModified(static_cast<ReceiverParameter>(i)) && loaded[i] != unchanged[i];
    // A table goes to the receiver whole: when one of its columns changes,
    // the others keep their loaded values too (a column left out would be
    // sent as the receiver holds it, not as its rows now say).
    for (const exchange::Registered& x : exchange::registry()) {
        const Exchange& e = x.exchange();
        bool changes = false;
        for (const FieldRow& f : e.fields) changes = changes || (f.stride != 0 && keep[f.p]);
        if (!changes) continue;
        for (const FieldRow& f : e.fields)
            if (f.stride != 0) keep[f.p] = keep[f.p] || hdev->isModified(f.p);
    }
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        const auto p = static_cast<ReceiverParameter>(i);
        if (!hdev->isModified(p) || keep[i]) continue;
        if (!hdev->parameterIsIndexed(p) || !hdev->cancelColumn(p)) hdev->cancelParameter(p);
    }
    // The receiver's own address, mask and gateway are never changed here.
    for (ReceiverParameter p : {RECEIVER_IP, SUBNET_MASK, DEFAULT_GATEWAY_IP}) hdev->cancelParameter(p);
    unacknowledged.clear();
    if (!hdev->apply(ALL_PARAMETERS)) {
        for (int p = 0; p < MAX_RECEIVER_PARAM; ++p)
            if (hdev->isModified(static_cast<ReceiverParameter>(p)))
                unacknowledged += std::string(unacknowledged.empty() ? "" : ", ") + parameterName(p);
        hdev->cancel();
    }
    return true;
}

// Logs in again and reads the configuration back from the receiver.
bool readBack(const inventory::Host& host, const std::string& password, std::string& text, std::string& error) {
    if (login_command(host.address.c_str(), 2000, false, password.c_str()) != 0) {
        error = "no session to read the configuration back";
        return false;
    }
    return runningConfig(text, error);
}

// The slash belongs to the ten characters compared, so an element whose name merely starts with
// SATELLITE does not match.
bool touchesTuner(const std::vector<Change>& changes) {
    for (const Change& c : changes)
        if (c.path.compare(0, 10, "SATELLITE/") == 0) return true;
    return false;
}

// Every path of `changes`, comma-separated.
std::string listed(const std::vector<Change>& changes) {
    std::string out;
    for (const Change& c : changes) out += (out.empty() ? "" : ", ") + c.path;
    return out;
}

// Takes the changes of the receiver's own address, mask and gateway out of
// `changes` and returns them.
std::vector<Change> ownAddressOf(std::vector<Change>& changes) {
    std::vector<Change> own, rest;
    for (const Change& c : changes)
        (c.path == "NETWORK@ReceiverIP" || c.path == "NETWORK@SubnetMask" || c.path == "NETWORK@DefaultGateway" ? own
                                                                                                                : rest)
            .push_back(c);
    changes = rest;
    return own;
}

// The changes of `planned` whose path `left` does not name: those that took.
std::vector<Change> taken(const std::vector<Change>& planned, const std::vector<Change>& left) {
    std::vector<Change> out;
    for (const Change& p : planned) {
        bool remains = false;
        for (const Change& l : left) remains = remains || l.path == p.path;
        if (!remains) out.push_back(p);
    }
    return out;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The journal of this change: the intent durable before the first write, each later stage noted after it.
struct Stages {
    const ConvergeOptions& o;
    JournalEntry entry;
    bool record(const std::string& stage, std::string& error) {
        if (o.journal == nullptr) return true;
        entry.stage = stage;
        return o.journal->record(entry, error);
    }
};

}  // namespace

Lock lockNow() {
    refreshStatus();
    Lock l;
    // No receiver after the refresh counts as not locked, so waitForLock() goes on polling until
    // its time is up.
    if (hdev == nullptr) return l;
    const StatusFigures f = figuresOf(*hdev);
    l.locked = f.locked && f.dataLocked;
    char text[32];
    if (f.cnAbove20)
        l.cn = "above 20 dB";
    else if (f.cn) {
        std::snprintf(text, sizeof text, "%.1f dB", static_cast<double>(*f.cn));
        l.cn = text;
    }
    return l;
}

bool waitForLock(double seconds, Lock& after) {
    const OnlyWaiting waiting;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    for (;;) {
        after = lockNow();
        if (after.locked || std::chrono::steady_clock::now() >= end) return after.locked;
        // A status request every 50 ms: a datagram each, and the lock seen
        // within 50 ms of its return.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string configDigest(const std::string& text) {
    sha1 h;
    h.SHA1(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    return "sha1:" + bytes::toHex(h.digest(), 20);
}

namespace {

// Writes `before` back over what the receiver holds now (`now`), reads it
// back, and when the receiver was locked before the change runs the lock
// gate again: rolled_back only when the old configuration is back and, where
// it was locked, locked again; failed otherwise, saying what it holds.
void rollBack(const inventory::Host& host, const std::string& password, const std::string& before,
              const std::string& now, bool lockedBefore, double wait, const ConvergeOptions& o, Stages& stages,
              const std::string& why, Result& r) {
    std::string error, unacknowledged, restored;
    ConfigMeaning old;
    std::vector<Change> fromOld;
    stages.record("rolling_back", error);
    if (!write(now, before, o.network, unacknowledged, error) || !readBack(host, password, restored, error) ||
        !configMeaningOfText(before, old, error) || !differences(restored, old, o.network, fromOld, r)) {
        r.status = "failed";
        r.error = why + "; writing the old configuration back failed: " + error;
        return;
    }
    r.applied = restored;
    if (!fromOld.empty()) {
        r.status = "failed";
        r.error = why + "; writing the old configuration back did not take: " + listed(fromOld);
        return;
    }
    Lock back;
    if (lockedBefore && wait > 0 && !waitForLock(wait, back)) {
        r.status = "failed";
        r.error = why + "; rolled back, but no lock within " + secondsText(wait) + " s: C/N " + back.cn;
        return;
    }
    r.status = "rolled_back";
    r.error = why + "; the old configuration was written back" +
              (lockedBefore && wait > 0 ? ", and it is locked again (C/N " + back.cn + ")" : "");
}

}  // namespace

void converge(const inventory::Host& host, const std::string& password, const std::string& wantedText,
              const ConvergeOptions& o, Result& r) {
    ConfigMeaning wanted;
    std::string error;
    if (!configMeaningOfText(wantedText, wanted, error)) {
        r.status = "refused";
        r.error = "the wanted configuration: " + error;
        return;
    }
    std::string before;
    if (!runningConfig(before, error)) {
        r.status = "failed";
        r.error = error;
        return;
    }
    r.config = before;
    if (!o.digest.empty() && configDigest(before) != o.digest) {
        r.status = "refused";
        r.error = "the running configuration has changed since the plan was made";
        return;
    }
    std::vector<Change> planned;
    if (!differences(before, wanted, o.network, planned, r)) return;
    // The receiver's own address, mask and gateway are never written here:
    // they are said, not planned (nor then counted as what did not take).
    const std::vector<Change> own = ownAddressOf(planned);
    if (!own.empty())
        r.notes.push_back("not written: " + listed(own) + " (apply never changes a receiver's own address, mask or "
                          "gateway)");
    r.changes = planned;
    auto same = [](const std::vector<Change>& a, const std::vector<Change>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].path != b[i].path || a[i].before != b[i].before || a[i].after != b[i].after) return false;
        return true;
    };
    std::vector<Change> shown = o.planned;
    ownAddressOf(shown);
    if (o.fromPlan && !same(planned, shown)) {
        r.status = "refused";
        r.error = "the differences are not those the plan shows";
        return;
    }
    if (planned.empty()) {
        r.status = "ok";
        return;
    }
    if (o.check) {
        r.status = "drift";
        return;
    }
    if (o.keep && !o.keep(before, error)) {
        r.status = "failed";
        r.error = "the configuration before the change could not be kept: " + error;
        return;
    }
    const Lock lockBefore = lockNow();
    const double wait = o.verifyLock >= 0 ? o.verifyLock : kDefaultVerifyLock;
    // Write-ahead: the intent is durable before anything is written.
    Stages stages{o, {}};
    stages.entry.run = o.run;
    stages.entry.verb = o.verb;
    stages.entry.name = host.name;
    stages.entry.address = host.address;
    stages.entry.before = before;
    stages.entry.wanted = wantedText;
    stages.entry.network = o.network;
    stages.entry.lockedBefore = lockBefore.locked;
    stages.entry.touchesTuner = touchesTuner(planned);
    stages.entry.cnBefore = lockBefore.cn;
    if (!stages.record("intent", error)) {
        r.status = "failed";
        r.error = "the change could not be journalled (nothing was written): " + error;
        return;
    }
    workerSays("critical");
    auto settled = [&]() {
        std::string ignored;
        stages.entry.outcome = r.status;
        r.journalled = o.journal != nullptr && stages.record("done", ignored);
        workerSays("calm");
    };
    std::string unacknowledged;
    if (!write(before, wantedText, o.network, unacknowledged, error)) {
        r.status = "failed";
        r.error = error;
        settled();
        return;
    }
    stages.record("written", error);
    std::string after;
    std::vector<Change> left;
    if (!readBack(host, password, after, error)) {
        r.status = "failed";
        r.error = error + (unacknowledged.empty() ? "" : " (not acknowledged: " + unacknowledged + ")") +
                  "; the journal keeps it for the next run to settle";
        // Without a session nothing can be settled now: the entry stays at "written".
        workerSays("calm");
        return;
    }
    r.applied = after;
    stages.record("read_back", error);
    if (!differences(after, wanted, o.network, left, r)) {
        settled();
        return;
    }
    ownAddressOf(left);
    if (!left.empty()) {
        const std::vector<Change> took = taken(planned, left);
        r.changes = left;
        if (took.empty()) {
            r.status = "failed";
            r.error = "did not take: " + listed(left);
        } else {
            // Taken whole or undone whole: the parts that took go back too.
            rollBack(host, password, before, after, lockBefore.locked && touchesTuner(took), wait, o, stages,
                     "did not take: " + listed(left) + "; took: " + listed(took), r);
        }
        settled();
        return;
    }
    r.status = "changed";
    if (!unacknowledged.empty())
        r.notes.push_back("not acknowledged, but read back as written: " + unacknowledged);
    // A receiver that was locked must lock again after a tuner or LNB change.
    if (!touchesTuner(planned) || wait <= 0) {
        settled();
        return;
    }
    if (!lockBefore.locked) {
        r.notes.push_back("no lock before the change; lock not checked");
        settled();
        return;
    }
    Lock lockAfter;
    if (waitForLock(wait, lockAfter)) {
        r.notes.push_back("locked again, C/N " + lockAfter.cn + " (before " + lockBefore.cn + ")");
        settled();
        return;
    }
    rollBack(host, password, before, after, true, wait, o, stages,
             "no lock within " + secondsText(wait) + " s (C/N before " + lockBefore.cn + ", after " + lockAfter.cn + ")",
             r);
    settled();
}

void settleChange(const inventory::Host& host, const std::string& password, const JournalEntry& e, double verifyLock,
                  const Journal* journal, Result& r) {
    const std::string what = "run " + e.run + " left it in flight at stage " + e.stage;
    ConvergeOptions o;
    o.network = e.network;
    o.verifyLock = verifyLock;
    o.journal = journal;
    Stages stages{o, e};
    std::string now, error;
    ConfigMeaning before, wanted;
    if (!runningConfig(now, error) || !configMeaningOfText(e.before, before, error) ||
        !configMeaningOfText(e.wanted, wanted, error)) {
        r.status = "failed";
        r.error = what + "; it cannot be settled now: " + error;
        return;
    }
    r.config = e.before;
    std::vector<Change> fromBefore, toWanted;
    if (!differences(now, before, e.network, fromBefore, r) || !differences(now, wanted, e.network, toWanted, r)) {
        r.error = what + "; " + r.error;
        return;
    }
    const double wait = verifyLock >= 0 ? verifyLock : kDefaultVerifyLock;
    workerSays("critical");
    auto done = [&]() {
        std::string ignored;
        stages.entry.outcome = r.status;
        r.journalled = o.journal != nullptr && stages.record("done", ignored);
        workerSays("calm");
    };
    if (fromBefore.empty()) {
        r.status = "ok";
        r.applied = now;
        r.notes.push_back("settled: " + what + "; it holds the configuration before the change");
        done();
        return;
    }
    if (toWanted.empty()) {
        Lock lock;
        if (!e.lockedBefore || !e.touchesTuner || wait <= 0 || waitForLock(wait, lock)) {
            r.status = "changed";
            r.applied = now;
            r.changes = fromBefore;
            r.notes.push_back("settled: " + what + "; the change had taken whole" +
                              (e.lockedBefore && e.touchesTuner && wait > 0 ? " and it is locked (C/N " + lock.cn + ")"
                                                                            : std::string()));
            done();
            return;
        }
        rollBack(host, password, e.before, now, true, wait, o, stages,
                 "settled: " + what + "; the change had taken, but no lock within " + secondsText(wait) + " s", r);
        done();
        return;
    }
    rollBack(host, password, e.before, now, e.lockedBefore && e.touchesTuner, wait, o, stages,
             "settled: " + what + "; part of the change had taken (" + listed(taken(toWanted, {})) + " did not)", r);
    done();
}

}  // namespace fleet
