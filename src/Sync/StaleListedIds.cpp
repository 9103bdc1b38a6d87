/*
 * Compares a listing with the stored versions in one pass and answers the ids to fetch again.
 */
#include "Sync/StaleListedIds.hpp"

#include <set>

namespace quill {

std::vector<std::string> staleListedIds(const std::vector<ListedVersion>& listed,
                                        const std::map<std::string, std::optional<std::string>>& stored) {
    std::vector<std::string> stale;
    std::set<std::string> seen;
    for (const ListedVersion& entry : listed) {
        // The first entry of an id decides; a later one naming another version is ignored.
        if (!seen.insert(entry.id).second) continue;
        auto it = stored.find(entry.id);
        bool current = it != stored.end() && it->second && entry.version && *it->second == *entry.version;
        if (!current) stale.push_back(entry.id);
    }
    return stale;
}

}  // namespace quill
