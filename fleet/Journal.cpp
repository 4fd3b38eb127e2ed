#include "fleet/Journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "fleet/Runner.h"
#include "link/Files.h"

namespace fleet {

namespace {

nlohmann::json toJson(const JournalEntry& e) {
    return {{"run", e.run},         {"verb", e.verb},         {"name", e.name},
            {"address", e.address}, {"stage", e.stage},       {"before", e.before},
            {"wanted", e.wanted},   {"network", e.network},   {"locked_before", e.lockedBefore},
            {"touches_tuner", e.touchesTuner}, {"cn_before", e.cnBefore}, {"applied", e.applied},
            {"outcome", e.outcome}, {"time", e.time}};
}

bool fromJson(const nlohmann::json& j, JournalEntry& e) {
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
    return text("run", e.run) && text("verb", e.verb) && text("name", e.name) && text("address", e.address) &&
           text("stage", e.stage) && text("before", e.before) && text("wanted", e.wanted) &&
           flag("network", e.network) && flag("locked_before", e.lockedBefore) &&
           flag("touches_tuner", e.touchesTuner) && text("cn_before", e.cnBefore) && text("applied", e.applied) &&
           text("outcome", e.outcome);
}

}  // namespace

bool Journal::record(const JournalEntry& entry, std::string& error) const {
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder_ + ": " + std::strerror(errno);
        return false;
    }
    JournalEntry e = entry;
    e.time = static_cast<double>(std::time(nullptr));
    // The intent is durable, name and all, before anything is written to
    // the receiver. A later stage replaces it whole and flushed, but its
    // name is not flushed again: after a power loss the entry is at that
    // stage or an earlier one, and a receiver is settled from what it
    // holds, whatever the stage says. The flushes are the filesystem's, one
    // for every worker that asks meanwhile (the workers of a phase write
    // their intents at about the same time).
    return files::writeAtomically(pathOf(e.name), toJson(e).dump() + "\n", error, 0600,
                                  e.stage == "intent" ? files::Sync::Now : files::Sync::FileOnly,
                                  [this]() { return flushFilesystem(folder_); });
}

void Journal::forget(const std::vector<std::string>& names) const {
    bool removed = false;
    for (const std::string& name : names) removed = ::unlink(pathOf(name).c_str()) == 0 || removed;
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
    if (!files::readRegular(pathOf(name), 64u << 20, text, error, true)) return false;
    return fromJson(nlohmann::json::parse(text, nullptr, false), e) && e.name == name;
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
