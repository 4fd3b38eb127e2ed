// firmware: the manifest's image loaded into every receiver of its models
// that does not run its version yet, through the run's one loader (many
// downloads at once on the one local port); then the restart waited for,
// the version it reports read, the lock checked again and any setting the
// restart lost written back from the backup taken before.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "commands/Session.h"
#include "discovery/ReceiverSearch.h"
#include "fleet/Converge.h"
#include "fleet/Loader.h"
#include "fleet/Manifest.h"
#include "fleet/Run.h"
#include "fleet/Runner.h"
#include "fleet/Worker.h"
#include "link/Files.h"
#include "receiver/Catalogue.h"

namespace fleet {

namespace {

// How long a receiver may take to go away once told to start its new
// image, and then to answer again.
constexpr int kGoneWithinMs = 30000;
constexpr int kBackWithinMs = 120000;

std::string versionNow() {
    if (hdev == nullptr || !hdev->hasParameter(DSP_VERSION) || !hdev->hasParameter(DSP_REVISION)) return "";
    return dspVersion(hdev->getParameter(DSP_VERSION, CURRENT_SET)->asString(),
                      hdev->getParameter(DSP_REVISION, CURRENT_SET)->asString());
}

bool inWindow(const Options& o) {
    if (o.window.empty()) return true;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int minute = local.tm_hour * 60 + local.tm_min;
    return o.windowFrom < o.windowTo ? minute >= o.windowFrom && minute < o.windowTo
                                     : minute >= o.windowFrom || minute < o.windowTo;
}

// The restart: the receiver stops answering status requests, then answers
// again. False with the reason when it does not come back in time.
bool waitForRestart(const std::string& address, std::string& error) {
    const OnlyWaiting waiting;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto since = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count(); };
    ReceiverSearch search;
    bool gone = false;
    // A receiver that is never seen away may have restarted between two
    // requests: after kGoneWithinMs it counts as back.
    while (!gone && since() < kGoneWithinMs) {
        gone = search.getRemote(address, 200, 1) == nullptr;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    while (gone && since() < kBackWithinMs) {
        if (search.getRemote(address, 500, 1) != nullptr) return true;
    }
    if (!gone) return true;
    error = "did not answer again within " + std::to_string(kBackWithinMs / 1000) + " s of the start of the new image";
    return false;
}

// The run's hosts with one of each model (as the inventory gives it)
// first, and how many that is: the canary when --canary is not given.
size_t oneOfEachModelFirst(std::vector<const inventory::Host*>& hosts) {
    std::vector<const inventory::Host*> first, rest;
    std::set<std::string> seen;
    for (const inventory::Host* h : hosts) (seen.insert(h->model).second ? first : rest).push_back(h);
    const size_t canary = first.size();
    first.insert(first.end(), rest.begin(), rest.end());
    hosts = first;
    return canary;
}

}  // namespace

int firmwareRollout(Run& run) {
    Options& o = run.o;
    if (o.manifest.empty()) fail("firmware needs --manifest FILE");
    Manifest manifest;
    std::string error;
    if (!readManifest(o.manifest, manifest, error)) fail(error);
    if (!o.canaryGiven) {
        o.canary = static_cast<int>(oneOfEachModelFirst(run.hosts));
    }
    if (!o.check) {
        run.openStore(true);
        run.settle();
    } else {
        run.openStore(false, false);
    }
    const Journal journal = run.storeOpen ? run.journal() : Journal(std::string());
    // Left in flight after the settlement (an entry that cannot be read, say).
    const std::map<std::string, JournalEntry> unsettled = run.unsettled();
    Loader loader;
    if (!o.check) {
        std::vector<std::vector<uint8_t>> images;
        for (const FirmwareImage& i : manifest.images) images.push_back(i.bytes);
        if (!loader.start(images, error)) fail(error);
    }
    Run::Kept kept;  // for the store
    run.receivers(
        [&](const inventory::Host& h) {
            if (!inWindow(o)) return resultFor(h, "not_attempted", "outside the window " + o.window);
            // Nothing is written to a receiver whose journal entry cannot be read.
            if (!o.check && unsettled.count(h.name) && unsettled.at(h.name).stage == kUnreadable)
                return refusedResult(h, run.unsettledNote(unsettled.at(h.name)));
            Result r;
            if (!openSession(h, run.passwords[h.name], o.firstWait, r)) return r;
            r.identity = identityOf(r);
            const ModelInfo* info = catalogue::byName(r.model);
            if (info == nullptr || catalogue::attributeWord(info->model, NETWORK_CODE_DOWNLOAD) == 0) {
                r.status = "refused";
                r.error = "a " + r.model + " loads no firmware over the network";
                return r;
            }
            const int index = manifest.imageFor(r.model);
            if (index < 0) {
                r.status = "refused";
                r.error = "the manifest has no image for " + r.model;
                return r;
            }
            const FirmwareImage& image = manifest.images[static_cast<size_t>(index)];
            const std::string was = versionNow();
            r.firmware["before"] = was;
            r.firmware["after"] = was;
            r.firmware["image"] = image.file;
            if (was == image.version) {
                r.status = "ok";
                return r;
            }
            if (o.check) {
                r.status = "drift";
                r.notes.push_back("would load " + image.file + ": " + was + " -> " + image.version);
                return r;
            }
            double verifyLock = 0;
            std::string badWait;
            if (!verifyLockOf(o, h, r.model, verifyLock, badWait)) {
                r.status = "refused";
                r.error = badWait;
                return r;
            }
            // The configuration before, kept in the store's folder (committed
            // by the parent) and in the journal before anything is sent.
            const Lock lockBefore = lockNow();
            std::string config;
            if (!runningConfig(config, error)) {
                r.status = "failed";
                r.error = error;
                return r;
            }
            r.config = config;
            if (!files::writeAtomically(run.store.folder() + "/" + h.name + ".xml", config, error, 0666,
                                        files::Sync::Later)) {
                r.status = "failed";
                r.error = "cannot write " + error;
                return r;
            }
            JournalEntry e;
            e.run = run.id;
            e.verb = run.verb.name;
            e.name = h.name;
            e.address = h.address;
            e.stage = "intent";
            e.before = e.wanted = config;
            e.lockedBefore = lockBefore.locked;
            e.cnBefore = lockBefore.cn;
            auto stage = [&](const char* name) {
                e.stage = name;
                e.time = static_cast<double>(std::time(nullptr));
                std::string why;
                return journal.record(e, why);
            };
            if (!stage("intent")) {
                r.status = "failed";
                r.error = "the journal cannot be written";
                return r;
            }
            workerSays("critical");
            struct Calm {
                ~Calm() { workerSays("calm"); }
            } calm;
            LoadOutcome loaded;
            if (!loader.load(h.address, index, loaded, error)) {
                r.status = "failed";
                r.error = error;
                return r;
            }
            stage("written");
            if (loaded.result != firmware::Result::Loaded) {
                r.status = "failed";
                for (const auto& [event, value] : loaded.events) {
                    std::string words = firmware::stepText(event, value, h.address);
                    if (event == firmware::Event::SocketFailed) words += " (" + firmware::portProblem(value) + ")";
                    if (!words.empty()) r.error = words;
                }
                if (r.error.empty()) r.error = "the image was not loaded";
                e.outcome = "failed";
                r.journalled = stage("done");
                return r;
            }
            if (!waitForRestart(h.address, error)) {
                r.status = "failed";
                r.error = error;
                return r;
            }
            // A fresh session with the receiver as it runs now.
            Result again;
            if (!openSession(h, run.passwords[h.name], 5, again)) {
                r.status = again.status == "mismatch" ? "failed" : again.status;
                r.error = "after the restart: " + again.error;
                return r;
            }
            const std::string now = versionNow();
            r.firmware["after"] = now;
            r.identity = identityOf(r);
            if (now != image.version) {
                r.status = "failed";
                r.error = now == was ? "still reports " + now + " after the restart"
                                     : "reports " + now + " after the restart, not " + image.version;
            } else {
                r.status = "changed";
                r.notes.push_back("loaded " + image.file + ": " + was + " -> " + now);
            }
            // The lock gate: a receiver that was locked locks again.
            if (lockBefore.locked && verifyLock > 0) {
                Lock lockAfter;
                if (waitForLock(verifyLock, lockAfter)) {
                    r.notes.push_back("locked again, C/N " + lockAfter.cn + " (before " + lockBefore.cn + ")");
                } else if (r.status == "changed") {
                    r.status = "failed";
                    r.error = "no lock within " + std::to_string(static_cast<long long>(verifyLock)) +
                              " s after the restart (C/N before " + lockBefore.cn + ", after " + lockAfter.cn + ")";
                }
            }
            // Settings the restart lost are written back from the backup.
            Result restored = r;
            const size_t noted = r.notes.size();
            ConvergeOptions c;
            c.verifyLock = verifyLock;
            c.journal = &journal;
            c.run = run.id;
            c.verb = run.verb.name;
            converge(h, run.passwords[h.name], config, c, restored);
            if (restored.status == "changed") {
                std::string lost;
                for (const Change& ch : restored.changes) lost += (lost.empty() ? "" : ", ") + ch.path;
                r.notes.push_back("settings lost in the restart written back: " + lost);
                r.applied = restored.applied;
            } else if (restored.status != "ok") {
                r.notes.push_back("settings lost in the restart could not be written back: " + restored.error);
                if (r.status == "changed") r.status = "failed";
                if (r.error.empty()) r.error = restored.error;
            }
            r.notes.insert(r.notes.end(), restored.notes.begin() + static_cast<long>(std::min(restored.notes.size(), noted)),
                           restored.notes.end());
            r.config = config;
            if (r.applied.empty()) r.applied = config;
            e.outcome = r.status;
            r.journalled = stage("done");
            return r;
        },
        [&](Result& r) {
            if (!o.check) run.keep(kept, r);
        });
    loader.stop();
    if (o.check) return 0;
    run.recordKept(kept, "before firmware", "settings written back after firmware");
    return 0;
}

}  // namespace fleet
