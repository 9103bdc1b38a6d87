#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Data/GmailMessage.hpp"
#include "Platform/Store/PersistentModel.hpp"

namespace quill {

// The metadata of one attachment of a stored message; the payload is never stored.
struct MessageAttachment {
    PersistentID<MessageAttachment> id;
    std::string attachmentId;
    std::string filename;
    std::string mimeType;
    std::int64_t size = 0;
    std::optional<std::string> contentId;
    std::optional<std::string> localFileURL;  // a file-system path of the copy the user last saved
    std::optional<PersistentID<GmailMessage>> message;

    MessageAttachment() = default;
    MessageAttachment(std::string attachmentId, std::string filename, std::string mimeType, std::int64_t size,
                      std::optional<std::string> contentId, std::optional<std::string> localFileURL);

    // The attachments of one message row.
    static Predicate ofMessage(PersistentID<GmailMessage> message);
};

template <>
struct ModelTraits<MessageAttachment> {
    static constexpr std::string_view entityName = "MessageAttachment";
    static constexpr auto fields = std::make_tuple(
        field("attachmentId", &MessageAttachment::attachmentId), field("filename", &MessageAttachment::filename),
        field("mimeType", &MessageAttachment::mimeType), field("size", &MessageAttachment::size),
        field("contentId", &MessageAttachment::contentId), field("localFileURL", &MessageAttachment::localFileURL),
        link("message", &MessageAttachment::message, DeleteRule::cascade));
};

}  // namespace quill
