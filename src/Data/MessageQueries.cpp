/*
 * Reads selected message columns with hand-written SQL instead of loading whole models. The unread
 * inbox query shares its predicate with whoever counts those messages, so list and count follow
 * one rule, and passes rows to a callback as they are read. The lookup by id collects partial
 * message records into a vector instead.
 */
#include "Data/MessageQueries.hpp"

#include "Data/GmailThread.hpp"
#include "Data/JSONListColumn.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

namespace {

// Keeps NULL apart from empty text: NULL gives nullopt, an empty string gives an empty view. The
// view points into the row, so it must not be kept past it.
std::optional<std::string_view> optionalText(const Statement& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    return row.textView(column);
}

}  // namespace

Predicate MessageQueries::unreadInboxMessages(const std::string& accountEmail) {
    return belongsToAccount(accountEmail) && GmailMessage::listedIn("INBOX") && Predicate("\"isRead\" = 0");
}

void MessageQueries::forEachUnreadInboxMessage(ModelContext& context, const std::string& accountEmail,
                                               const std::function<void(const UnreadInboxMessage&)>& fn) {
    // The column numbers in the callback follow the order of this SELECT list, so a column added
    // or moved here must be changed there too.
    context.query(
        Predicate::enclosing("SELECT \"messageId\", \"senderName\", \"senderEmail\", \"subject\", \"internalDate\", "
                             "\"bodyPlainText\", \"bodyHTML\" FROM \"GmailMessage\" WHERE ",
                             unreadInboxMessages(accountEmail), " ORDER BY \"internalDate\" DESC"),
        [&](const Statement& row) {
            fn(UnreadInboxMessage{
                .messageId = row.textView(0),
                .senderName = optionalText(row, 1),
                .senderEmail = row.textView(2),
                .subject = row.textView(3),
                .internalDate = ColumnCodec<Date>::read(row, 4),
                .bodyPlainText = optionalText(row, 5),
                .bodyHTML = optionalText(row, 6),
            });
        });
}

std::vector<MessageQueries::PlacedMessage> MessageQueries::placedMessages(ModelContext& context,
                                                                          const std::set<std::string>& messageIds) {
    std::vector<PlacedMessage> found;
    if (messageIds.empty()) return found;
    // The ids travel as one JSON array, so the statement has a single parameter however many there
    // are: {"a1","b2"} is bound as ["a1","b2"].
    auto json = encodeJSONStringList(std::vector<std::string>(messageIds.begin(), messageIds.end()));
    // One id that is not valid UTF-8 makes the whole lookup come back empty, not just that id.
    if (!json) return found;
    // The inner join drops messages without an existing account. The id is not narrowed to an
    // account, so one stored under two accounts gives two entries, told apart by accountEmail.
    context.query(
        "SELECT m.\"messageId\", m.\"account\", m.\"thread\", m.\"isRead\", m.\"isInInbox\", m.\"isInSpam\", "
        "m.\"isInTrash\", a.\"emailAddress\" FROM \"GmailMessage\" AS m JOIN \"Account\" AS a ON a.\"id\" = m.\"account\" "
        "WHERE m.\"messageId\" IN (SELECT value FROM json_each(?)) AND m.\"thread\" IS NOT NULL",
        [&](const Statement& row) {
            // A partial record: its own row id and the fields not set below keep their defaults,
            // so it must not be written back to the store.
            PlacedMessage placed;
            placed.message.messageId = row.text(0);
            placed.message.account = PersistentID<Account>{row.integer(1)};
            placed.message.thread = PersistentID<GmailThread>{row.integer(2)};
            placed.message.isRead = row.integer(3) != 0;
            placed.message.isInInbox = row.integer(4) != 0;
            placed.message.isInSpam = row.integer(5) != 0;
            placed.message.isInTrash = row.integer(6) != 0;
            placed.accountEmail = row.text(7);
            found.push_back(std::move(placed));
        },
        *json);
    return found;
}

}  // namespace quill
