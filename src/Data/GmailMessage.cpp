/*
 * Fills a message from its column values, turns its JSON columns into lists and maps and back, and
 * builds the predicates that select messages from the store. Decoding is lenient: broken column
 * text gives an empty result instead of an exception. The list predicate is shared with
 * GmailThread, which applies it to thread rows and, inside a subquery, to their messages.
 */
#include "Data/GmailMessage.hpp"

#include <nlohmann/json.hpp>

#include "Data/GmailThread.hpp"
#include "Data/JSONListColumn.hpp"

namespace quill {

GmailMessage::GmailMessage(std::string messageId, std::string threadId, std::string subject,
                           std::optional<std::string> senderName, std::string senderEmail, std::string toRecipients,
                           std::optional<std::string> ccRecipients, Date internalDate,
                           std::optional<std::string> bodyPlainText, std::optional<std::string> bodyHTML, bool isRead,
                           bool isStarred, std::string labelIds, std::optional<std::string> inReplyTo,
                           std::optional<std::string> references, std::optional<std::string> messageIdHeader)
    : messageId(std::move(messageId)),
      threadId(std::move(threadId)),
      subject(std::move(subject)),
      senderName(std::move(senderName)),
      senderEmail(std::move(senderEmail)),
      toRecipients(std::move(toRecipients)),
      ccRecipients(std::move(ccRecipients)),
      internalDate(internalDate),
      bodyPlainText(std::move(bodyPlainText)),
      bodyHTML(std::move(bodyHTML)),
      isRead(isRead),
      isStarred(isStarred),
      inReplyTo(std::move(inReplyTo)),
      references(std::move(references)),
      messageIdHeader(std::move(messageIdHeader)) {
    // The column belongs to the base LabelQueryFields, so the initialiser list cannot set it, and
    // the parameter hides it without this->. It must be filled before the refresh, which derives
    // the flags from it.
    this->labelIds = std::move(labelIds);
    refreshLabelQueryFields();
}

std::vector<std::string> GmailMessage::decodedToRecipients() const { return decodeJSONStringList(toRecipients); }

std::vector<std::string> GmailMessage::decodedCcRecipients() const {
    if (!ccRecipients) return {};
    return decodeJSONStringList(*ccRecipients);
}

std::map<std::string, std::string> GmailMessage::decodedRecipientNames() const {
    std::map<std::string, std::string> names;
    if (!recipientNames) return names;
    // With exceptions off, unparsable text gives a discarded value, which is no object and so ends
    // in the empty map below.
    nlohmann::json json = nlohmann::json::parse(*recipientNames, nullptr, false);
    if (!json.is_object()) return names;
    // A value that is not a string is skipped alone; the other names are kept.
    for (const auto& [address, name] : json.items())
        if (name.is_string()) names.emplace(address, name.get<std::string>());
    return names;
}

std::string GmailMessage::encodeRecipientNames(const std::map<std::string, std::string>& names) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [address, name] : names) json[address] = name;
    // Bytes that are not valid UTF-8 become the replacement character; the default handler would
    // throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Predicate GmailMessage::inThread(PersistentID<GmailThread> thread) {
    return Predicate("\"thread\" = ?", static_cast<long long>(thread.rowId));
}

// Name only columns that GmailThread also has, since its listedIn runs the same predicate on
// thread rows.
Predicate GmailMessage::listedIn(const std::optional<std::string>& labelId) {
    // System ids are compared exactly: "inbox" is a user label, matched through its token.
    if (labelId == "TRASH") return Predicate("\"isInTrash\" = 1");
    if (labelId == "SPAM") return Predicate("\"isInSpam\" = 1");
    Predicate carries;
    if (labelId == "INBOX")
        carries = Predicate("\"isInInbox\" = 1");
    else if (labelId == "UNREAD")
        carries = Predicate("\"isRead\" = 0");
    else if (labelId == "STARRED")
        carries = Predicate("\"isStarred\" = 1");
    else if (labelId)
        carries = GmailThread::hasLabel(*labelId);
    // A starred message in the trash fails the first half, so "STARRED" leaves it out and "TRASH"
    // finds it. Without a label id, carries stays empty and only this half limits the list.
    return Predicate("\"isInTrash\" = 0 AND \"isInSpam\" = 0") && carries;
}

}  // namespace quill
