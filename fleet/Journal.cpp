#include "fleet/Journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <nlohmann/json.hpp>

#include "fleet/Runner.h"
#include "link/Files.h"

namespace fleet {

namespace {

nlohmann::json toJson(const JournalEntry& e) {
    return {{"run", e.run},         {"verb", e.verb},         {"name", e.name},
            {"address", e.address}, {"stage", e.stage},       {"before", e.before},
            {"wanted", e.wanted},   {"network", e.network},   {"locked_before", e.lockedBefore},
            {"touches_tuner", e.touchesTuner}, {"cn_before", e.cnBefore}, {"outcome", e.outcome},
            {"time", e.time}};
}

// A later stage's line: what changes after the intent.
nlohmann::json stageJson(const JournalEntry& e) {
    return {{"run", e.run}, {"name", e.name}, {"stage", e.stage}, {"outcome", e.outcome}, {"time", e.time}};
}

// A whole entry (or, not `whole`, a later stage's line) from `j` into `e`;
// false unless each of its fields is there with its type.
bool fromJson(const nlohmann::json& j, JournalEntry& e, bool whole) {
    if (!j.is_object()) return false;
    auto text = [&j](const char* key, std::string& out) {
        if (!j.contains(key) || !j[key].is_string()) return false;
        out = j[key].get<std::string>();
        return true;
    };
    auto flag = [&j](const char* key, bool& out) {
        if (!j.contains(key) || !j[key].is_boolean()) return false;
        out = j[key].get<bool>();
        return true;
    };
    if (!j.contains("time") || !j["time"].is_number()) return false;
    e.time = j["time"].get<double>();
    if (!whole) return text("run", e.run) && text("name", e.name) && text("stage", e.stage) && text("outcome", e.outcome);
    return text("run", e.run) && text("verb", e.verb) && text("name", e.name) && text("address", e.address) &&
           text("stage", e.stage) && text("before", e.before) && text("wanted", e.wanted) &&
           flag("network", e.network) && flag("locked_before", e.lockedBefore) &&
           flag("touches_tuner", e.touchesTuner) && text("cn_before", e.cnBefore) && text("outcome", e.outcome);
}

}  // namespace

bool Journal::record(const JournalEntry& entry, std::string& error) const {
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder_ + ": " + std::strerror(errno);
        return false;
    }
    JournalEntry e = entry;
    e.time = static_cast<double>(std::time(nullptr));
    const std::string line = (e.stage == "intent" ? toJson(e) : stageJson(e)).dump() + "\n";
    const std::string path = pathOf(e.name);
    // The intent is a new file, durable, name and all, before anything is
    // written to the receiver. The flushes are the filesystem's, one for
    // every worker that asks meanwhile (the workers of a phase write their
    // intents at about the same time).
    if (e.stage == "intent")
        return files::writeAtomically(path, line, error, 0600, files::Sync::Now,
                                      [this]() { return flushFilesystem(folder_); });
    // A later stage is a short line added after it, not flushed: the lines
    // before are never written again, so a power loss leaves the entry at
    // this stage or an earlier one (a line cut short is not read), and a
    // receiver is settled from what it holds, whatever the stage says. The
    // line most often fits in the intent's last block, which keeps the file
    // one piece on disk (a file in pieces takes twice as long to remove).
    bool missing = false;
    if (files::appendLine(path, line, error, &missing)) return true;
    // No entry to add to: the stage as a whole entry of its own.
    return missing && files::writeAtomically(path, toJson(e).dump() + "\n", error, 0600, files::Sync::FileOnly);
}

void Journal::forget(const std::vector<std::string>& names) const {
    // Removing an entry frees its blocks, which can wait on the disk (a
    // discard, where the filesystem is mounted so): many removals go side by
    // side, a share of the names each.
    const size_t ways = std::min<size_t>(8, (names.size() + 63) / 64);
    std::atomic<bool> removed{false};
    auto removeShare = [&](size_t first) {
        for (size_t i = first; i < names.size(); i += std::max<size_t>(ways, 1))
            if (::unlink(pathOf(names[i]).c_str()) == 0) removed = true;
    };
    std::vector<std::thread> others;
    size_t started = 1;
    try {
        for (; started < ways; ++started) others.emplace_back(removeShare, started);
    } catch (const std::system_error&) {
        // The shares without a thread are removed here.
    }
    removeShare(0);
    for (size_t k = started; k < ways; ++k) removeShare(k);
    for (std::thread& t : others) t.join();
    if (!removed) return;
    // The removals made durable too, in one flush of the folder.
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::vector<JournalEntry> Journal::entries(std::vector<std::string>* damaged) const {
    std::vector<JournalEntry> out;
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) return out;
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
        const std::string file = d->d_name;
        if (file.size() > 5 && file[0] != '.' && file.compare(file.size() - 5, 5, ".json") == 0)
            names.push_back(file.substr(0, file.size() - 5));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        JournalEntry e;
        if (find(name, e))
            out.push_back(e);
        else if (damaged != nullptr)
            damaged->push_back(name);
    }
    return out;
}

bool Journal::find(const std::string& name, JournalEntry& e) const {
    std::string text, error;
    return files::readRegular(pathOf(name), 64u << 20, text, error, true) && entryOfText(name, text, e);
}

bool entryOfText(const std::string& name, const std::string& text, JournalEntry& e) {
    // The entry's first whole line, then each stage's line after it (a line
    // that does not read whole, or is another entry's, is passed over).
    bool found = false;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const auto begin = text.begin();
        const nlohmann::json j = nlohmann::json::parse(begin + static_cast<std::ptrdiff_t>(from),
                                                       begin + static_cast<std::ptrdiff_t>(end), nullptr, false);
        JournalEntry whole, later = e;
        if (fromJson(j, whole, true) && whole.name == name) {
            e = whole;
            found = true;
        } else if (found && fromJson(j, later, false) && later.run == e.run && later.name == name) {
            e = later;
        }
        from = end + 1;
    }
    return found;
}

std::string newRunId() {
    char text[64];
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    ::gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text) + "-" + std::to_string(::getpid());
}

}  // namespace fleet
