/*
 * Builds a draft from its column values and decodes the recipient column anew at each call; the
 * constructor leaves messageId and account at none, so the caller sets them apart.
 */
#include "Data/Draft.hpp"

#include "Data/JSONListColumn.hpp"

namespace quill {

Draft::Draft(std::string draftId, std::string subject, std::string toRecipients, std::string bodyPlainText,
             std::optional<std::string> threadId, bool isSynced)
    : draftId(std::move(draftId)),
      subject(std::move(subject)),
      toRecipients(std::move(toRecipients)),
      bodyPlainText(std::move(bodyPlainText)),
      threadId(std::move(threadId)),
      isSynced(isSynced) {}

std::vector<std::string> Draft::decodedToRecipients() const { return decodeJSONStringList(toRecipients); }

}  // namespace quill
