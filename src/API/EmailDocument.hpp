#pragma once

// The document model of a received message: its decoded plain-text, HTML and AMP bodies,
// its MIME part tree and its attachment parts, built from the Gmail API's part tree.
// Pure value code: whatever cannot be decoded is simply absent.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "API/MessageDTO.hpp"

namespace quill {

// Helpers on MIME header values and body bytes.
namespace EmailMIMEType {

// The body bytes (base64url) decoded as text in the given charset (decodedCharsetText: every
// charset ICU knows; an unknown or absent one reads as UTF-8, with U+FFFD for what does not
// decode). Absent only when there is no data or it is not base64url.
std::optional<std::string> decodeText(const std::optional<std::string>& base64URLData,
                                      const std::optional<std::string>& charset);
// "type/subtype" in lower case; "application/octet-stream" when absent or empty.
std::string mediaType(const std::optional<std::string>& contentType);
// The parameters after the media type: names lower-cased, values trimmed and unquoted.
std::map<std::string, std::string> parameters(const std::optional<std::string>& contentType);
// The disposition type in lower case; absent when absent or empty.
std::optional<std::string> disposition(const std::optional<std::string>& contentDisposition);

// The value split at semicolons outside double quotes (quotes and escapes kept).
std::vector<std::string> segments(const std::optional<std::string>& value);
std::string unquoted(std::string_view text);

}  // namespace EmailMIMEType

struct EmailMIMEPart {
    // Parts are converted down to this depth (the root is at depth 1); the children of a
    // part at this depth are left out and the part stays opaque. The decoder keeps no deeper
    // parts either, so the two limits are one.
    static constexpr int kMaxDepth = MessagePayloadDTO::kMaxDepth;

    std::optional<std::string> partID;
    std::string mediaType;
    std::map<std::string, std::string> parameters;
    std::optional<std::string> filename;
    std::optional<std::string> attachmentId;
    std::optional<std::string> contentID;
    std::optional<std::string> contentLocation;
    std::optional<std::string> contentDisposition;
    std::int64_t size = 0;
    std::optional<std::string> decodedText;
    std::vector<EmailMIMEPart> parts;

    EmailMIMEPart() = default;
    explicit EmailMIMEPart(const MessagePayloadDTO& payload);

    // This part, then the parts of each child in order (depth-first, pre-order). The
    // pointers refer into this part's tree.
    std::vector<const EmailMIMEPart*> allParts() const&;
    std::vector<const EmailMIMEPart*> allParts() const&& = delete;
    bool isAttachment() const;

    bool operator==(const EmailMIMEPart&) const = default;

private:
    friend struct EmailDocument;
    struct BodySelection {
        std::optional<std::string> plainText;
        // The HTML texts shown one after another, each a part of its own; absent when none.
        std::optional<std::vector<std::string>> html;
        std::optional<std::string> ampHTML;

        // Each text `other` has replaces this one's of its kind.
        void take(BodySelection&& other) {
            if (other.plainText) plainText = std::move(other.plainText);
            if (other.html) html = std::move(other.html);
            if (other.ampHTML) ampHTML = std::move(other.ampHTML);
        }
    };

    EmailMIMEPart(const MessagePayloadDTO& payload, int depth);
    void collect(std::vector<const EmailMIMEPart*>& out) const;
    // The texts this part shows: one alternative of a multipart/alternative, every inline
    // text of a multipart/mixed or digest in order, the last text of each kind elsewhere.
    BodySelection select() const;
    static BodySelection allOf(std::vector<BodySelection> children);
};

struct EmailDocument {
    std::optional<std::string> plainText;
    // Several HTML parts are kept apart (HTMLBodyParts), so that each is shown on its own.
    std::optional<std::string> html;
    std::optional<std::string> ampHTML;
    std::optional<EmailMIMEPart> rootPart;

    static EmailDocument make(const std::optional<MessagePayloadDTO>& payload);

    // The pointers refer into this document.
    std::vector<const EmailMIMEPart*> allParts() const&;
    std::vector<const EmailMIMEPart*> allParts() const&& = delete;
    std::vector<const EmailMIMEPart*> attachmentParts() const&;
    std::vector<const EmailMIMEPart*> attachmentParts() const&& = delete;

    bool operator==(const EmailDocument&) const = default;
};

}  // namespace quill
