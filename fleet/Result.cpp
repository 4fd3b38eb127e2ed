/*
 * Converts a Result to JSON and back, builds a bare Result for a host, and maps a status to its
 * exit bit. toJson with `internal` set adds the fields a worker hands its parent; without it the
 * object is what gets printed or put in a report. fromJson accepts either form and falls back
 * field by field, so a missing or misshapen key does not stop it.
 */
#include "fleet/Result.h"

namespace fleet {

nlohmann::ordered_json receiverJson(const Result& r) {
    return {{"name", r.name},   {"address", r.address}, {"mac", r.mac},
            {"model", r.model}, {"group", r.group},     {"groups", r.groups}};
}

Result resultFor(const inventory::Host& host, const std::string& status, const std::string& error) {
    Result r;
    r.name = host.name;
    r.address = host.address;
    r.group = host.group;
    r.groups = inventory::groupsText(host);
    r.status = status;
    r.error = error;
    return r;
}

nlohmann::ordered_json toJson(const Result& r, bool internal) {
    nlohmann::ordered_json j = receiverJson(r);
    j["status"] = r.status;
    nlohmann::ordered_json changes = nlohmann::ordered_json::array();
    for (const Change& c : r.changes) changes.push_back({{"path", c.path}, {"before", c.before}, {"after", c.after}});
    j["changes"] = changes;
    j["error"] = r.error;
    // Rounded to whole milliseconds: 1.23456 becomes 1235.06, is cut to 1235 and written as 1.235.
    j["seconds"] = static_cast<double>(static_cast<long long>(r.seconds * 1000 + 0.5)) / 1000;
    if (!r.notes.empty()) j["notes"] = r.notes;
    if (!r.facts.empty()) j["facts"] = r.facts;
    if (!r.firmware.empty()) j["firmware"] = r.firmware;
    if (internal) {
        j["config"] = r.config;
        j["digest"] = r.digest;
        j["applied"] = r.applied;
        // identity is a plain json and j an ordered one, two different types, so the value crosses
        // over as text.
        j["identity"] = nlohmann::ordered_json::parse(r.identity.dump());
        if (r.stored) j["stored"] = true;
        if (r.journalled) j["journalled"] = true;
    }
    return j;
}

namespace {

// A field of the type wanted, or `fallback` (a worker's result is read
// without trusting its shape).
std::string text(const nlohmann::json& j, const char* key, const std::string& fallback = std::string()) {
    // contains comes before the const operator[], which must not be used with a key that is
    // absent.
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : fallback;
}

}  // namespace

Result fromJson(const nlohmann::json& j) {
    Result r;
    r.name = text(j, "name");
    r.address = text(j, "address");
    r.mac = text(j, "mac");
    r.model = text(j, "model");
    r.group = text(j, "group");
    r.groups = text(j, "groups");
    // Without a status the receiver counts as failed, which exitBit turns into kExitFailed, rather
    // than passing as fine.
    r.status = text(j, "status", "failed");
    r.error = text(j, "error");
    r.seconds = j.is_object() && j.contains("seconds") && j["seconds"].is_number() ? j["seconds"].get<double>() : 0.0;
    if (j.is_object() && j.contains("changes") && j["changes"].is_array())
        for (const auto& c : j["changes"]) r.changes.push_back({text(c, "path"), text(c, "before"), text(c, "after")});
    if (j.is_object() && j.contains("notes") && j["notes"].is_array())
        for (const auto& n : j["notes"])
            if (n.is_string()) r.notes.push_back(n.get<std::string>());
    if (j.is_object() && j.contains("facts") && j["facts"].is_object())
        r.facts = nlohmann::ordered_json::parse(j["facts"].dump());
    // All three keys are set once there is a firmware object, empty where one is missing;
    // otherwise the field stays empty and toJson leaves it out.
    if (j.is_object() && j.contains("firmware") && j["firmware"].is_object())
        for (const char* key : {"before", "after", "image"}) r.firmware[key] = text(j["firmware"], key);
    r.config = text(j, "config");
    r.digest = text(j, "digest");
    r.applied = text(j, "applied");
    if (j.is_object() && j.contains("identity") && j["identity"].is_object()) r.identity = j["identity"];
    const auto flag = [&j](const char* key) { return j.is_object() && j.contains(key) && j[key].is_boolean() && j[key].get<bool>(); };
    r.stored = flag("stored");
    r.journalled = flag("journalled");
    return r;
}

// ok, changed and any status not named here add nothing. The bits are ORed: one no_session (2) and
// one failed (4) make 6.
int exitBit(const std::string& status) {
    if (status == "no_session") return kExitNoSession;
    if (status == "failed" || status == "refused" || status == "rolled_back") return kExitFailed;
    if (status == "drift" || status == "mismatch") return kExitDifference;
    if (status == "not_attempted") return kExitHalted;
    return 0;
}

}  // namespace fleet
