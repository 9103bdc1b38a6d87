#include "Compose/ComposeBodyContent.hpp"

#include <algorithm>

#include "Shared/HTMLText.hpp"

namespace quill {

namespace {

constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";  // U+FFFC

std::string withoutObjectCharacters(std::string text) {
    for (std::size_t at = text.find(kObjectReplacement); at != std::string::npos; at = text.find(kObjectReplacement, at))
        text.erase(at, kObjectReplacement.size());
    return text;
}

}  // namespace

ComposeBodyContent ComposeBodyContent::serialize(const std::vector<Segment>& segments,
                                                 const std::map<UUID, ComposeAttachment>& attachmentsByID) {
    ComposeBodyContent content;
    std::string html;
    bool hasImage = false;
    for (const Segment& segment : segments) {
        if (segment.isObject) {
            if (!segment.attachmentID) continue;
            auto found = attachmentsByID.find(*segment.attachmentID);
            if (found == attachmentsByID.end()) continue;
            const ComposeAttachment& attachment = found->second;
            if (!attachment.contentID || attachment.contentID->empty()) continue;
            content.activeInlineAttachmentIDs.insert(attachment.id);
            hasImage = true;
            content.plainText += "[Image: " + attachment.filename + "]";
            html += "<img src=\"cid:" + escapedHTML(*attachment.contentID) + "\" alt=\"" +
                    escapedHTML(attachment.filename) + "\" style=\"max-width:100%; height:auto;\">";
            continue;
        }
        std::string text = withoutObjectCharacters(segment.text);
        content.plainText += text;
        html += escapedHTMLWithLineBreaks(text);
    }
    if (hasImage) content.html = std::move(html);
    return content;
}

ComposeBodyContent::Size ComposeBodyContent::displaySize(double width, double height) {
    double w = std::max(width, 1.0), h = std::max(height, 1.0);
    if (w <= kMaximumImageWidth) return {width, height};
    return {kMaximumImageWidth, kMaximumImageWidth / w * h};
}

}  // namespace quill
