#include "link/Anchored.h"

#include <map>

namespace anchored {

Order order(const std::vector<std::string>& names, const std::vector<std::string>& after) {
    Order out;
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < names.size(); ++i)
        if (!byName.emplace(names[i], i).second) out.problems.push_back("two rows are named " + names[i]);
    std::map<std::string, size_t> next;  // anchor -> the row that follows it
    for (size_t i = 0; i < names.size() && i < after.size(); ++i) {
        const std::string& anchor = after[i];
        if (!anchor.empty() && !byName.count(anchor))
            out.problems.push_back(names[i] + " follows " + anchor + ", which is no row");
        // emplace keeps the first follower of an anchor; a later one is reported here and, left
        // out of the walk, again as not reached.
        auto [at, added] = next.emplace(anchor, i);
        if (!added) {
            out.problems.push_back(anchor.empty() ? "two rows come first: " + names[at->second] + " and " + names[i]
                                                  : names[at->second] + " and " + names[i] + " both follow " + anchor);
        }
    }
    std::vector<bool> placed(names.size(), false);
    // Rows a, b, c after "", c, a are walked as 0, 2, 1. The placed test ends the walk when
    // repeated names lead back to a listed row.
    for (auto it = next.find(""); it != next.end() && !placed[it->second]; it = next.find(names[it->second])) {
        placed[it->second] = true;
        out.rows.push_back(it->second);
    }
    if (!next.count("") && !names.empty()) out.problems.push_back("no row comes first");
    for (size_t i = 0; i < names.size(); ++i)
        if (!placed[i] && i < after.size()) out.problems.push_back(names[i] + " is not reached from the first row");
    return out;
}

}  // namespace anchored
