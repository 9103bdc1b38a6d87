/*
 * Picks the threads of a listing whose stored copy is absent or of another version. The listed ids
 * narrow the query to the rows that matter, and `staleListedIds` then compares history ids between
 * the listing and the resulting map.
 */
#include "Sync/ListedThreadsToFetch.hpp"

#include <map>
#include <optional>

#include "Data/JSONListColumn.hpp"
#include "Platform/Log/Log.hpp"
#include "Sync/StaleListedIds.hpp"

namespace quill {

namespace {

const Logger& log() {
    static const Logger logger("SyncEngine");
    return logger;
}

}  // namespace

std::vector<std::string> listedThreadsToFetch(ModelContext& context, const std::vector<ThreadRefDTO>& references,
                                              std::string_view accountEmail) {
    std::vector<std::string> ids;
    ids.reserve(references.size());
    for (const ThreadRefDTO& reference : references) ids.push_back(reference.id);
    std::map<std::string, std::optional<std::string>> stored;
    try {
        // The ids travel as one JSON parameter, so the statement text is the same for any number
        // of threads. If encoding gives nothing, the query is skipped and `stored` stays empty, so
        // every listed thread is fetched.
        if (auto json = encodeJSONStringList(ids)) {
            context.query(
                "SELECT \"threadId\", \"historyId\" FROM \"GmailThread\" "
                "WHERE \"account\" = (SELECT \"id\" FROM \"Account\" WHERE \"emailAddress\" = ?) "
                "AND \"threadId\" IN (SELECT value FROM json_each(?))",
                [&](const Statement& row) {
                    // For a thread listed with history id 120, a stored 120 means no fetch, while
                    // a stored 118 or NULL means one.
                    stored.emplace(row.text(0), row.isNull(1) ? std::nullopt : std::optional<std::string>(row.text(1)));
                },
                accountEmail, *json);
        }
    } catch (const std::exception& e) {
        // Fetched as if none were stored: more requests, never a stale thread.
        stored.clear();
        log().error("Could not read the stored versions of listed threads: %s", std::string(e.what()));
    }
    std::vector<ListedVersion> listed;
    listed.reserve(references.size());
    for (const ThreadRefDTO& reference : references) listed.push_back({reference.id, reference.historyId});
    return staleListedIds(listed, stored);
}

}  // namespace quill
