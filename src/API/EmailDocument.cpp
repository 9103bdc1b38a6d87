#include "API/EmailDocument.hpp"

#include "API/WireText.hpp"
#include "Shared/Base64URL.hpp"
#include "Shared/CharsetText.hpp"

namespace quill {

namespace {

std::optional<std::string> normalizedHeader(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view trimmed = wiretext::trimmed(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> firstSegment(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    // Only the text before the first unquoted semicolon is needed.
    auto segments = EmailMIMEType::segments(value);
    std::string_view first = wiretext::trimmed(segments.front());
    if (first.empty()) return std::nullopt;
    return wiretext::lowercased(first);
}

}  // namespace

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
        std::string name = wiretext::lowercased(wiretext::trimmed(segment.substr(0, equals)));
        if (name.empty()) continue;
        out[name] = unquoted(wiretext::trimmed(segment.substr(equals + 1)));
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

void EmailMIMEPart::select(BodySelection& selection) const {
    if (isAttachment()) return;
    if (decodedText) {
        if (mediaType == "text/plain")
            selection.plainText = &*decodedText;
        else if (mediaType == "text/html")
            selection.html = &*decodedText;
        else if (mediaType == "text/x-amp-html")
            selection.ampHTML = &*decodedText;
    }
    for (const auto& child : parts) child.select(selection);
}

EmailDocument EmailDocument::make(const std::optional<MessagePayloadDTO>& payload) {
    EmailDocument document;
    if (!payload) return document;
    document.rootPart.emplace(*payload);
    EmailMIMEPart::BodySelection selection;
    document.rootPart->select(selection);
    auto copy = [](const std::string* text) { return text ? std::optional<std::string>(*text) : std::nullopt; };
    document.plainText = copy(selection.plainText);
    document.html = copy(selection.html);
    document.ampHTML = copy(selection.ampHTML);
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
