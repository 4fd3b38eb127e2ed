#include "fleet/Converge.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "commands/Session.h"
#include "documents/ConfigFile.h"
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
    std::vector<std::string> texts(MAX_RECEIVER_PARAM);
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        const auto p = static_cast<ReceiverParameter>(i);
        if (!d.isModified(p)) continue;
        if (!d.parameterIsIndexed(p)) {
            texts[i] = d.getParameter(p, PENDING_SET)->asString();
            continue;
        }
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
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        const auto p = static_cast<ReceiverParameter>(i);
        if (!hdev->isModified(p) || loaded[i] != unchanged[i]) continue;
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

struct Lock {
    bool locked = false;
    std::string cn = "none";
};

Lock lockNow() {
    refreshStatus();
    Lock l;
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

// Lock again within `seconds`: true with its figures in `after`.
bool waitForLock(double seconds, Lock& after) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    for (;;) {
        after = lockNow();
        if (after.locked || std::chrono::steady_clock::now() >= end) return after.locked;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

bool touchesTuner(const std::vector<Change>& changes) {
    for (const Change& c : changes)
        if (c.path.compare(0, 10, "SATELLITE/") == 0) return true;
    return false;
}

std::string listed(const std::vector<Change>& changes) {
    std::string out = changes.front().path;
    if (changes.size() > 1) out += " and " + std::to_string(changes.size() - 1) + " more";
    return out;
}

}  // namespace

std::string configDigest(const std::string& text) {
    sha1 h;
    h.SHA1(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    return "sha1:" + bytes::toHex(h.digest(), 20);
}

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
    r.changes = planned;
    auto same = [](const std::vector<Change>& a, const std::vector<Change>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].path != b[i].path || a[i].before != b[i].before || a[i].after != b[i].after) return false;
        return true;
    };
    if (o.fromPlan && !same(planned, o.planned)) {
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
    std::string unacknowledged;
    if (!write(before, wantedText, o.network, unacknowledged, error)) {
        r.status = "failed";
        r.error = error;
        return;
    }
    std::string after;
    std::vector<Change> left;
    if (!readBack(host, password, after, error)) {
        r.status = "failed";
        r.error = error + (unacknowledged.empty() ? "" : " (not acknowledged: " + unacknowledged + ")");
        return;
    }
    r.applied = after;
    if (!differences(after, wanted, o.network, left, r)) return;
    if (!left.empty()) {
        r.status = "failed";
        r.error = "did not take: " + listed(left);
        r.changes = left;
        return;
    }
    r.status = "changed";
    if (!unacknowledged.empty())
        r.notes.push_back("not acknowledged, but read back as written: " + unacknowledged);
    // A receiver that was locked must lock again after a tuner or LNB change.
    const double wait = o.verifyLock >= 0 ? o.verifyLock : 30;
    if (!lockBefore.locked || !touchesTuner(planned) || wait <= 0) return;
    Lock lockAfter;
    if (waitForLock(wait, lockAfter)) {
        r.notes.push_back("locked again, C/N " + lockAfter.cn + " (before " + lockBefore.cn + ")");
        return;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", wait);
    const std::string why = std::string("no lock within ") + seconds + " s (C/N before " + lockBefore.cn + ", after " +
                            lockAfter.cn + ")";
    std::string restored;
    ConfigMeaning old;
    std::vector<Change> fromOld;
    if (write(after, before, o.network, unacknowledged, error) && readBack(host, password, restored, error) &&
        configMeaningOfText(before, old, error) && differences(restored, old, o.network, fromOld, r)) {
        r.applied = restored;
        if (fromOld.empty()) {
            r.status = "rolled_back";
            r.error = why + "; the old configuration was written back";
            return;
        }
        error = "did not take: " + listed(fromOld);
    }
    r.status = "failed";
    r.error = why + "; writing the old configuration back failed: " + error;
}

}  // namespace fleet
