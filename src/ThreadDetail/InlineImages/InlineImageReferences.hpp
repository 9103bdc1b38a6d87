#pragma once

// "cid:" pictures in a stored HTML body: finding the references, the placeholder body that
// shows each as a transparent pixel, and the run that downloads the matching image
// attachments and puts them in as data: URLs. References count only inside src, href and
// background attribute values and CSS url(), so text that merely mentions "cid:" stays as
// written. Only image attachments up to 10 MB are embedded; an attachment leaves the
// attachment list only when a run actually embedded it. Toolkit free.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Data/MessageAttachment.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quill {

struct CIDReference {
    std::size_t begin = 0;  // byte range of the whole "cid:…" text
    std::size_t end = 0;
    std::string contentID;  // percent-decoded and normalised
    bool operator==(const CIDReference&) const = default;
};

struct ResolvedInlineImageHTML {
    std::string sourceHTML;
    std::string html;
    // The attachments the resolved HTML shows inline.
    std::set<std::string> embeddedAttachmentIds;
};

namespace InlineImageReferences {

inline constexpr std::string_view kTransparentPixel =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==";
inline constexpr std::int64_t kMaximumEmbeddedBytes = 10 * 1024 * 1024;

std::vector<CIDReference> cidReferences(std::string_view html);
// Trims white space, line breaks, "<" and ">" from both ends; none when nothing is left.
std::optional<std::string> normalizedContentID(const std::optional<std::string>& contentID);
// Replaces each reference whose identifier has a URL; the others keep their text.
std::string replacingCIDReferences(std::string_view html, const std::vector<CIDReference>& references,
                                   const std::map<std::string, std::string>& urlsByContentID);
// Every reference becomes the transparent pixel.
std::string blankingCIDReferences(std::string_view html);

std::string sanitizedDataURLFilename(std::string_view filename);
std::string dataURL(std::string_view bytes, std::string_view mimeType, const std::optional<std::string>& filename);

// "<messageId>:<sorted identifiers>:<sorted attachmentId:contentId of every row>"; the run
// starts again whenever it changes.
std::string resolutionKey(const std::string& messageId, std::string_view html,
                          const std::vector<MessageAttachment>& attachments);

// One row per attachment id in first-seen order; a later row with a saved copy replaces an
// earlier one without.
std::vector<MessageAttachment> deduplicatedAttachments(const std::vector<MessageAttachment>& attachments);
const MessageAttachment& preferredAttachment(const MessageAttachment& kept, const MessageAttachment& later);

bool isImageAttachment(const MessageAttachment& attachment);
// An image attachment small enough to embed.
bool isEmbeddableImage(const MessageAttachment& attachment);

using AttachmentDownload = std::function<Task<std::string>(std::string messageId, std::string attachmentId)>;

// Downloads each distinct referenced image once, one after another, and replaces the
// references. None when nothing was replaced (no reference, every download failed or
// nothing matched). Failures are silent. The caller keeps the result only while the stored
// body still equals `html`.
Task<std::optional<ResolvedInlineImageHTML>> resolveInlineImages(std::string html, std::string messageId,
                                                                 std::vector<MessageAttachment> attachments,
                                                                 AttachmentDownload download);

}  // namespace InlineImageReferences
}  // namespace quill
