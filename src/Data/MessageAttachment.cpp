/*
 * Builds attachment records and the predicate that selects those of one message.
 */
#include "Data/MessageAttachment.hpp"

namespace quill {

// Leaves `id` and `message` at their defaults; the link must be set separately before ofMessage
// can find the stored row.
MessageAttachment::MessageAttachment(std::string attachmentId, std::string filename, std::string mimeType,
                                     std::int64_t size, std::optional<std::string> contentId,
                                     std::optional<std::string> localFileURL)
    : attachmentId(std::move(attachmentId)),
      filename(std::move(filename)),
      mimeType(std::move(mimeType)),
      size(size),
      contentId(std::move(contentId)),
      localFileURL(std::move(localFileURL)) {}

Predicate MessageAttachment::ofMessage(PersistentID<GmailMessage> message) {
    return Predicate("\"message\" = ?", static_cast<long long>(message.rowId));
}

}  // namespace quill
