/*
 * Picks the drafts of a listing whose stored version cannot be shown to be current. It reads the
 * account's synced drafts into a map from draft id to message id and lets `staleListedIds` compare
 * the listing with it.
 */
#include "Sync/ListedDraftsToFetch.hpp"

#include <map>
#include <optional>

#include "Platform/Log/Log.hpp"
#include "Sync/StaleListedIds.hpp"

namespace quill {

namespace {

const Logger& log() {
    static const Logger logger("DraftSync");
    return logger;
}

}  // namespace

std::vector<std::string> listedDraftsToFetch(ModelContext& context, const std::vector<DraftRefDTO>& references,
                                             std::string_view accountEmail) {
    std::map<std::string, std::optional<std::string>> stored;
    try {
        // Unsynced rows are filtered out, so their drafts count as not stored. An unknown address
        // makes the subquery NULL, which matches no row, and every listed draft is then fetched.
        context.query(
            "SELECT \"draftId\", \"messageId\" FROM \"Draft\" "
            "WHERE \"account\" = (SELECT \"id\" FROM \"Account\" WHERE \"emailAddress\" = ?) AND \"isSynced\" = 1",
            [&](const Statement& row) {
                // A NULL message id is kept as an entry without a version, which still leads to a
                // fetch.
                stored.emplace(row.text(0), row.isNull(1) ? std::nullopt : std::optional<std::string>(row.text(1)));
            },
            accountEmail);
    } catch (const std::exception& e) {
        // Fetched as if none were stored: more requests, never a stale draft.
        stored.clear();
        log().error("Could not read the stored versions of listed drafts: %s", std::string(e.what()));
    }
    std::vector<ListedVersion> listed;
    listed.reserve(references.size());
    for (const DraftRefDTO& reference : references)
        listed.push_back({reference.id, reference.message ? std::optional(reference.message->id) : std::nullopt});
    return staleListedIds(listed, stored);
}

}  // namespace quill
