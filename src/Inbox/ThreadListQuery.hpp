#pragma once

// The store conditions of one thread list: which of the account's threads belong to the
// mailbox. (The unread count of the Inbox is MessageQueries::unreadInboxMessages.)

#include <optional>
#include <string>

#include "Platform/Store/SqlValue.hpp"

namespace quill {

struct ThreadListQuery {
    // The sync engine's key of a list: the label id, or "ALL_MAIL" without one.
    static std::string pageKey(const std::optional<std::string>& labelId);

    // The account's threads of the mailbox (see GmailThread::listedIn). No label: All Mail.
    static Predicate threads(const std::optional<std::string>& labelId, const std::string& accountEmail);

    // Threads whose id is one of the ids of a JSON array bound as one value.
    static Predicate threadIdIn(const std::string& idsJSON);
};

}  // namespace quill
