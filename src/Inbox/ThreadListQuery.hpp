#pragma once

// The store conditions of one thread list: which of the account's threads belong to the
// mailbox, and which of its messages count for the launcher badge.

#include <optional>
#include <string>

#include "Platform/Store/SqlValue.hpp"

namespace quill {

struct ThreadListQuery {
    // The sync engine's key of a list: the label id, or "ALL_MAIL" without one.
    static std::string pageKey(const std::optional<std::string>& labelId);

    // The account's threads of the mailbox. The five system ids are compared exactly; any
    // other id (also "inbox" in lower case) is a label token match. No label: All Mail,
    // which leaves out spam and trash.
    static Predicate threads(const std::optional<std::string>& labelId, const std::string& accountEmail);

    // Leaves out threads in the Trash whose every stored message is in the Trash too.
    static Predicate notEntirelyInTrash();

    // Threads whose id is one of the ids of a JSON array bound as one value.
    static Predicate threadIdIn(const std::string& idsJSON);

    // The account's unread inbox messages.
    static Predicate unreadInboxMessages(const std::string& accountEmail);
};

}  // namespace quill
