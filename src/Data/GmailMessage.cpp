#include "Data/GmailMessage.hpp"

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
    this->labelIds = std::move(labelIds);
    refreshLabelQueryFields();
}

std::vector<std::string> GmailMessage::decodedToRecipients() const { return decodeJSONStringList(toRecipients); }

std::vector<std::string> GmailMessage::decodedCcRecipients() const {
    if (!ccRecipients) return {};
    return decodeJSONStringList(*ccRecipients);
}

Predicate GmailMessage::inThread(PersistentID<GmailThread> thread) {
    return Predicate("\"thread\" = ?", static_cast<long long>(thread.rowId));
}

}  // namespace quill
