#pragma once

// Store queries over messages that read a few columns of many rows: the unread inbox mail of
// an account, one row at a time, and where a handful of messages stand. The models stay
// plain records; the SQL lives here.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Data/GmailMessage.hpp"
#include "Platform/Store/SqlValue.hpp"
#include "Platform/Time/Date.hpp"

namespace quill {

class ModelContext;

class MessageQueries {
public:
    // One unread inbox message as its row is read; the texts are valid only during the call.
    struct UnreadInboxMessage {
        std::string_view messageId;
        std::optional<std::string_view> senderName;
        std::string_view senderEmail;
        std::string_view subject;
        Date internalDate{};
        std::optional<std::string_view> bodyPlainText;
        std::optional<std::string_view> bodyHTML;
    };
    // The unread messages of the account's Inbox, as its list holds them (GmailMessage::listedIn:
    // none in the trash or the spam): what the launcher badge counts.
    static Predicate unreadInboxMessages(const std::string& accountEmail);

    // Calls `fn` for each of unreadInboxMessages, newest first. Rows are read one at a time, so
    // a large inbox is never held in memory at once.
    static void forEachUnreadInboxMessage(ModelContext& context, const std::string& accountEmail,
                                          const std::function<void(const UnreadInboxMessage&)>& fn);

    // A stored message's place and flags, with its account's address.
    struct PlacedMessage {
        // Only messageId, account, thread, isRead, isInInbox, isInSpam and isInTrash are read.
        GmailMessage message;
        std::string accountEmail;
    };
    // The stored messages with these Gmail ids that belong to a thread and an account, in no
    // particular order. Reads no body; looks the ids up through the message-id index.
    static std::vector<PlacedMessage> placedMessages(ModelContext& context, const std::set<std::string>& messageIds);
};

}  // namespace quill
