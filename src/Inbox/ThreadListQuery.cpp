/*
 * Turns an optional label, an account address and a JSON array of ids into store conditions and
 * list keys, keeping no state.
 */
#include "Inbox/ThreadListQuery.hpp"

#include "Data/Account.hpp"
#include "Data/GmailThread.hpp"

namespace quill {

std::string ThreadListQuery::pageKey(const std::optional<std::string>& labelId) {
    return labelId ? *labelId : std::string("ALL_MAIL");
}

Predicate ThreadListQuery::threads(const std::optional<std::string>& labelId, const std::string& accountEmail) {
    return belongsToAccount(accountEmail) && GmailThread::listedIn(labelId);
}

Predicate ThreadListQuery::threadIdIn(const std::string& idsJSON) {
    // One placeholder serves an array of whatever length, and an empty array matches no thread.
    return Predicate("\"threadId\" IN (SELECT value FROM json_each(?))", idsJSON);
}

}  // namespace quill
