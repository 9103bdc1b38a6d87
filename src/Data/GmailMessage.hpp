#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Data/Account.hpp"
#include "Data/LabelQueryFields.hpp"
#include "Platform/Store/PersistentModel.hpp"
#include "Platform/Time/Date.hpp"

namespace quill {

struct GmailThread;

// One stored Gmail message of one account. Owned by its account and by its thread; deleting
// either deletes it, and deleting it deletes its attachment records.
struct GmailMessage : LabelQueryFields {
    PersistentID<GmailMessage> id;
    std::string messageId;
    std::string threadId;  // the Gmail thread id, kept beside the `thread` link
    std::string subject;
    std::optional<std::string> senderName;
    std::string senderEmail;
    std::string toRecipients;                 // JSON list column
    std::optional<std::string> ccRecipients;  // JSON list column; none when there is no Cc
    Date internalDate{};
    std::optional<std::string> bodyPlainText;
    std::optional<std::string> bodyHTML;
    bool isRead = false;
    bool isStarred = false;
    std::optional<std::string> inReplyTo;
    std::optional<std::string> references;
    std::optional<std::string> messageIdHeader;  // the RFC 5322 Message-ID
    // JSON object column: the display names the message's From, Reply-To, To and Cc give their
    // addresses, under the address in lower case (the first name an address is given); none
    // for a message stored before names were kept.
    std::optional<std::string> recipientNames;
    std::optional<PersistentID<Account>> account;
    std::optional<PersistentID<GmailThread>> thread;

    GmailMessage() = default;
    // Derives the label query fields from `labelIds` (undecodable text: all false), so a new
    // message is always at the current version. Links nothing.
    GmailMessage(std::string messageId, std::string threadId, std::string subject,
                 std::optional<std::string> senderName, std::string senderEmail, std::string toRecipients,
                 std::optional<std::string> ccRecipients, Date internalDate, std::optional<std::string> bodyPlainText,
                 std::optional<std::string> bodyHTML, bool isRead, bool isStarred, std::string labelIds,
                 std::optional<std::string> inReplyTo, std::optional<std::string> references,
                 std::optional<std::string> messageIdHeader);

    std::vector<std::string> decodedToRecipients() const;
    std::vector<std::string> decodedCcRecipients() const;
    // The names of `recipientNames`; none for text that is not a JSON object of strings.
    std::map<std::string, std::string> decodedRecipientNames() const;
    // The column's text of these names.
    static std::string encodeRecipientNames(const std::map<std::string, std::string>& names);

    // The messages of one thread row.
    static Predicate inThread(PersistentID<GmailThread> thread);

    // The messages of a list (a label id; none: All Mail), as the server lists and counts them:
    // Trash and Spam hold the messages in the trash or the spam, and every other list the
    // messages outside both that carry its label (a trashed message keeps its other labels).
    // Every list and count read from the store goes through it (threads through
    // GmailThread::listedIn).
    static Predicate listedIn(const std::optional<std::string>& labelId);
};

template <>
struct ModelTraits<GmailMessage> {
    static constexpr std::string_view entityName = "GmailMessage";
    static constexpr auto fields = std::make_tuple(
        field("messageId", &GmailMessage::messageId), field("threadId", &GmailMessage::threadId),
        field("subject", &GmailMessage::subject), field("senderName", &GmailMessage::senderName),
        field("senderEmail", &GmailMessage::senderEmail), field("toRecipients", &GmailMessage::toRecipients),
        field("ccRecipients", &GmailMessage::ccRecipients), field("internalDate", &GmailMessage::internalDate),
        field("bodyPlainText", &GmailMessage::bodyPlainText), field("bodyHTML", &GmailMessage::bodyHTML),
        field("isRead", &GmailMessage::isRead), field("isStarred", &GmailMessage::isStarred),
        field("isInInbox", &GmailMessage::isInInbox, "0"), field("isInTrash", &GmailMessage::isInTrash, "0"),
        field("isInSpam", &GmailMessage::isInSpam, "0"),
        field("labelQueryFieldsVersion", &GmailMessage::labelQueryFieldsVersion, "0"),
        field("labelIds", &GmailMessage::labelIds), field("inReplyTo", &GmailMessage::inReplyTo),
        field("references", &GmailMessage::references), field("messageIdHeader", &GmailMessage::messageIdHeader),
        field("recipientNames", &GmailMessage::recipientNames),
        link("account", &GmailMessage::account, DeleteRule::cascade),
        link("thread", &GmailMessage::thread, DeleteRule::cascade));
    static EntityOptions options() {
        return {.uniques = {{"messageId", "account"}},
                .indexes = {"internalDate", "isInInbox", "isInTrash", "isInSpam", "isRead", "isStarred"}};
    }
};

}  // namespace quill
