#include "Inbox/ThreadListQuery.hpp"

#include "Data/Account.hpp"
#include "Data/GmailThread.hpp"

namespace quill {

std::string ThreadListQuery::pageKey(const std::optional<std::string>& labelId) {
    return labelId ? *labelId : std::string("ALL_MAIL");
}

Predicate ThreadListQuery::threads(const std::optional<std::string>& labelId, const std::string& accountEmail) {
    Predicate account = belongsToAccount(accountEmail);
    if (!labelId) return account && Predicate("\"isInSpam\" = 0") && Predicate("\"isInTrash\" = 0");
    const std::string& id = *labelId;
    if (id == "INBOX") return account && Predicate("\"isInInbox\" = 1");
    if (id == "TRASH") return account && Predicate("\"isInTrash\" = 1");
    if (id == "SPAM") return account && Predicate("\"isInSpam\" = 1");
    if (id == "UNREAD") return account && Predicate("\"isRead\" = 0");
    if (id == "STARRED") return account && Predicate("\"isStarred\" = 1");
    return account && GmailThread::hasLabel(id);
}

Predicate ThreadListQuery::notEntirelyInTrash() {
    return Predicate(
        "NOT (\"isInTrash\" = 1 AND NOT EXISTS (SELECT 1 FROM \"GmailMessage\" AS m "
        "WHERE m.\"thread\" = \"GmailThread\".\"id\" AND m.\"isInTrash\" = 0))");
}

Predicate ThreadListQuery::threadIdIn(const std::string& idsJSON) {
    return Predicate("\"threadId\" IN (SELECT value FROM json_each(?))", idsJSON);
}

Predicate ThreadListQuery::unreadInboxMessages(const std::string& accountEmail) {
    return belongsToAccount(accountEmail) && Predicate("\"isInInbox\" = 1") && Predicate("\"isRead\" = 0");
}

}  // namespace quill
