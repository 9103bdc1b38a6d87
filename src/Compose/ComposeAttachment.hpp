#pragma once

// One file of a message being written: a regular attachment or an image shown in the body.

#include <memory>
#include <optional>
#include <string>

#include "Shared/UUID.hpp"

namespace quill {

enum class ComposeAttachmentDisposition { attachment, inline_ };

struct ComposeAttachment {
    UUID id = UUID::random();
    std::string filename;
    std::string mimeType;
    // The file's bytes, shared and never changed: copying an attachment (and the snapshot a
    // send encodes) copies no file content.
    std::shared_ptr<const std::string> data = std::make_shared<const std::string>();
    ComposeAttachmentDisposition disposition = ComposeAttachmentDisposition::attachment;
    // Without angle brackets; set for inline images only.
    std::optional<std::string> contentID;

    ComposeAttachment() = default;
    ComposeAttachment(UUID id, std::string filename, std::string mimeType, std::string data,
                      ComposeAttachmentDisposition disposition, std::optional<std::string> contentID)
        : id(id),
          filename(std::move(filename)),
          mimeType(std::move(mimeType)),
          data(std::make_shared<const std::string>(std::move(data))),
          disposition(disposition),
          contentID(std::move(contentID)) {}

    bool isInline() const { return disposition == ComposeAttachmentDisposition::inline_; }
    std::size_t size() const { return data ? data->size() : 0; }
    const std::string& bytes() const { return *data; }
};

}  // namespace quill
