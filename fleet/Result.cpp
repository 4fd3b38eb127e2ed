/*
 * Converts a Result to JSON and back and maps its status to an exit bit. toJson() with `internal`
 * set adds the configurations, digest and identity, which fromJson() picks up again when present.
 */
#include "fleet/Result.h"

namespace fleet {

nlohmann::ordered_json receiverJson(const Result& r) {
    return {{"name", r.name}, {"address", r.address}, {"mac", r.mac}, {"model", r.model}};
}

nlohmann::ordered_json toJson(const Result& r, bool internal) {
    nlohmann::ordered_json j = receiverJson(r);
    j["status"] = r.status;
    nlohmann::ordered_json changes = nlohmann::ordered_json::array();
    for (const Change& c : r.changes) changes.push_back({{"path", c.path}, {"before", c.before}, {"after", c.after}});
    j["changes"] = changes;
    j["error"] = r.error;
    // Rounded to milliseconds: 1.23456 becomes 1235 and then 1.235.
    j["seconds"] = static_cast<double>(static_cast<long long>(r.seconds * 1000 + 0.5)) / 1000;
    if (!r.notes.empty()) j["notes"] = r.notes;
    if (!r.facts.empty()) j["facts"] = r.facts;
    if (internal) {
        j["config"] = r.config;
        j["digest"] = r.digest;
        j["applied"] = r.applied;
        // Going through text converts between the plain and the ordered JSON type.
        j["identity"] = nlohmann::ordered_json::parse(r.identity.dump());
    }
    return j;
}

Result fromJson(const nlohmann::json& j) {
    Result r;
    r.name = j.value("name", "");
    r.address = j.value("address", "");
    r.mac = j.value("mac", "");
    r.model = j.value("model", "");
    // An object without a status counts as failed, so an incomplete one cannot pass for success.
    r.status = j.value("status", "failed");
    r.error = j.value("error", "");
    r.seconds = j.value("seconds", 0.0);
    if (j.contains("changes"))
        for (const auto& c : j["changes"])
            r.changes.push_back({c.value("path", ""), c.value("before", ""), c.value("after", "")});
    if (j.contains("notes"))
        for (const auto& n : j["notes"]) r.notes.push_back(n.get<std::string>());
    if (j.contains("facts")) r.facts = nlohmann::ordered_json::parse(j["facts"].dump());
    r.config = j.value("config", "");
    r.digest = j.value("digest", "");
    r.applied = j.value("applied", "");
    if (j.contains("identity")) r.identity = j["identity"];
    return r;
}

// Each status gives one bit, so the results of several receivers can be combined with OR. ok,
// changed and unknown statuses give 0.
int exitBit(const std::string& status) {
    if (status == "no_session") return kExitNoSession;
    if (status == "failed" || status == "refused" || status == "rolled_back") return kExitFailed;
    if (status == "drift" || status == "mismatch") return kExitDifference;
    if (status == "not_attempted") return kExitHalted;
    return 0;
}

}  // namespace fleet
