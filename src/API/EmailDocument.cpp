#include "API/EmailDocument.hpp"

#include <algorithm>
#include <iterator>

#include "Platform/Text/UnicodeText.hpp"
#include "Shared/Base64URL.hpp"
#include "Shared/CharsetText.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "Shared/HTMLText.hpp"

namespace quill {

namespace {

std::optional<std::string> normalizedHeader(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view trimmed = unicode::trimmed(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> firstSegment(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    // Only the text before the first unquoted semicolon is needed.
    auto segments = EmailMIMEType::segments(value);
    std::string_view first = unicode::trimmed(segments.front());
    if (first.empty()) return std::nullopt;
    return unicode::lowercased(first);
}

// Multiparts whose parts are shown one after another. Alternatives pick one; a related
// part's resources belong to its root; every other multipart is read as mixed, as MIME
// asks of subtypes a reader does not know.
bool showsEveryChild(const std::string& mediaType) {
    return mediaType.starts_with("multipart/") && mediaType != "multipart/alternative" &&
           mediaType != "multipart/related";
}

// Plain text shown inside an HTML body: escaped, its links live, its lines kept.
std::string plainTextAsHTML(std::string_view text) {
    return "<div style=\"white-space: pre-wrap\">" + detectedLinksHTML(text) + "</div>";
}

// Plain texts one after another, a blank line between two.
std::string joinedPlainText(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (text.empty()) continue;
        if (!out.empty()) {
            if (out.back() != '\n') out += '\n';
            out += '\n';
        }
        out += text;
    }
    return out;
}

}  // namespace

// The children's texts shown one after another: plain with plain, HTML with HTML, and where
// the body shown is HTML (any child has some), a child's plain text as escaped HTML in its
// place. Each HTML text stays a part of its own, so that nothing one leaves open reaches the
// next. A kind with no text in any child stays absent; AMP keeps its last text.
EmailMIMEPart::BodySelection EmailMIMEPart::allOf(std::vector<BodySelection> children) {
    BodySelection out;
    std::vector<std::string> plain;
    std::vector<std::string> html;
    bool anyPlain = false, anyHTML = false;
    for (const auto& child : children) {
        anyPlain = anyPlain || child.plainText;
        anyHTML = anyHTML || child.html;
    }
    for (auto& child : children) {
        if (child.plainText) plain.push_back(*child.plainText);
        if (child.html)
            std::move(child.html->begin(), child.html->end(), std::back_inserter(html));
        else if (anyHTML && child.plainText && !child.plainText->empty())
            html.push_back(plainTextAsHTML(*child.plainText));
        if (child.ampHTML) out.ampHTML = std::move(child.ampHTML);
    }
    if (anyPlain) out.plainText = plain.size() == 1 ? std::move(plain.front()) : joinedPlainText(plain);
    if (anyHTML) out.html = std::move(html);
    return out;
}

namespace EmailMIMEType {

std::optional<std::string> decodeText(const std::optional<std::string>& base64URLData,
                                      const std::optional<std::string>& charset) {
    if (!base64URLData) return std::nullopt;
    auto bytes = dataFromBase64URLEncoded(*base64URLData);
    if (!bytes) return std::nullopt;
    return decodedCharsetText(*bytes, charset);
}

std::vector<std::string> segments(const std::optional<std::string>& value) {
    std::vector<std::string> out;
    if (!value) return out;
    std::string current;
    bool inQuotes = false;
    bool escaped = false;
    for (char c : *value) {
        if (escaped) {
            current += c;
            escaped = false;
        } else if (c == '\\' && inQuotes) {
            current += c;
            escaped = true;
        } else if (c == '"') {
            inQuotes = !inQuotes;
            current += c;
        } else if (c == ';' && !inQuotes) {
            out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    out.push_back(std::move(current));
    return out;
}

std::string unquoted(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
    text = text.substr(1, text.size() - 2);
    std::string quotes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            quotes += '"';
            ++i;
        } else {
            quotes += text[i];
        }
    }
    std::string out;
    for (std::size_t i = 0; i < quotes.size(); ++i) {
        if (quotes[i] == '\\' && i + 1 < quotes.size() && quotes[i + 1] == '\\') ++i;
        out += quotes[i];
    }
    return out;
}

std::string mediaType(const std::optional<std::string>& contentType) {
    return firstSegment(contentType).value_or("application/octet-stream");
}

std::map<std::string, std::string> parameters(const std::optional<std::string>& contentType) {
    std::map<std::string, std::string> out;
    auto all = segments(contentType);
    for (std::size_t i = 1; i < all.size(); ++i) {
        std::string_view segment = all[i];
        auto equals = segment.find('=');
        if (equals == std::string_view::npos) continue;
        std::string name = unicode::lowercased(unicode::trimmed(segment.substr(0, equals)));
        if (name.empty()) continue;
        out[name] = unquoted(unicode::trimmed(segment.substr(equals + 1)));
    }
    return out;
}

std::optional<std::string> disposition(const std::optional<std::string>& contentDisposition) {
    return firstSegment(contentDisposition);
}

}  // namespace EmailMIMEType

EmailMIMEPart::EmailMIMEPart(const MessagePayloadDTO& payload) : EmailMIMEPart(payload, 1) {}

EmailMIMEPart::EmailMIMEPart(const MessagePayloadDTO& payload, int depth)
    : partID(payload.partId),
      mediaType(EmailMIMEType::mediaType(payload.mimeType)),
      parameters(EmailMIMEType::parameters(payload.mimeType)),
      filename(normalizedHeader(payload.filename)),
      attachmentId(payload.body ? payload.body->attachmentId : std::nullopt),
      contentID(payload.contentID()),
      contentLocation(normalizedHeader(payload.header("Content-Location"))),
      contentDisposition(EmailMIMEType::disposition(payload.header("Content-Disposition"))),
      size(payload.body ? payload.body->size.value_or(0) : 0) {
    // The service writes only "type/subtype" into mimeType; the charset and the other
    // parameters are then found in the part's own Content-Type header.
    if (parameters.empty() && payload.mimeType && payload.mimeType->find(';') == std::string::npos)
        parameters = EmailMIMEType::parameters(payload.header("Content-Type"));
    if (payload.parts && depth < kMaxDepth) {
        parts.reserve(payload.parts->size());
        for (const auto& child : *payload.parts) parts.push_back(EmailMIMEPart(child, depth + 1));
    }
    if (mediaType == "text/plain" || mediaType == "text/html" || mediaType == "text/x-amp-html") {
        auto charset = parameters.find("charset");
        decodedText = EmailMIMEType::decodeText(
            payload.body ? payload.body->data : std::nullopt,
            charset == parameters.end() ? std::nullopt : std::optional<std::string>(charset->second));
    }
}

bool EmailMIMEPart::isAttachment() const { return attachmentId || contentDisposition == "attachment"; }

std::vector<const EmailMIMEPart*> EmailMIMEPart::allParts() const& {
    std::vector<const EmailMIMEPart*> out;
    collect(out);
    return out;
}

void EmailMIMEPart::collect(std::vector<const EmailMIMEPart*>& out) const {
    out.push_back(this);
    for (const auto& child : parts) child.collect(out);
}

EmailMIMEPart::BodySelection EmailMIMEPart::select() const {
    BodySelection selection;
    if (isAttachment()) return selection;
    if (decodedText) {
        if (mediaType == "text/plain")
            selection.plainText = decodedText;
        else if (mediaType == "text/html")
            selection.html = std::vector<std::string>{*decodedText};
        else if (mediaType == "text/x-amp-html")
            selection.ampHTML = decodedText;
    }
    if (showsEveryChild(mediaType)) {
        std::vector<BodySelection> children;
        children.reserve(parts.size());
        for (const auto& child : parts) children.push_back(child.select());
        BodySelection shown = allOf(std::move(children));
        selection.take(std::move(shown));
        return selection;
    }
    // Each later text of a kind replaces the earlier one: the alternatives of a
    // multipart/alternative, the root and resources of a multipart/related, the one body of
    // an embedded message.
    for (const auto& child : parts) selection.take(child.select());
    return selection;
}

EmailDocument EmailDocument::make(const std::optional<MessagePayloadDTO>& payload) {
    EmailDocument document;
    if (!payload) return document;
    document.rootPart.emplace(*payload);
    EmailMIMEPart::BodySelection selection = document.rootPart->select();
    document.plainText = std::move(selection.plainText);
    if (selection.html) document.html = HTMLBodyParts::joined(*selection.html);
    document.ampHTML = std::move(selection.ampHTML);
    return document;
}

std::vector<const EmailMIMEPart*> EmailDocument::allParts() const& {
    if (!rootPart) return {};
    return rootPart->allParts();
}

std::vector<const EmailMIMEPart*> EmailDocument::attachmentParts() const& {
    std::vector<const EmailMIMEPart*> out;
    for (const auto* part : allParts())
        if (part->isAttachment()) out.push_back(part);
    return out;
}

}  // namespace quill
