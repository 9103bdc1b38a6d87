#include "API/EmailDocument.hpp"

#include <cstring>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "API/WireText.hpp"
#include "Shared/Base64URL.hpp"

namespace quill {

namespace {

enum class Charset { utf8, ascii, latin1, windows1252, utf16, utf16le, utf16be, utf32, utf32le, utf32be };

Charset stringEncoding(const std::optional<std::string>& charset) {
    if (!charset) return Charset::utf8;
    std::string name = wiretext::lowercased(wiretext::trimmed(*charset));
    static const std::map<std::string, Charset, std::less<>> table = {
        {"utf-8", Charset::utf8},           {"utf8", Charset::utf8},
        {"us-ascii", Charset::ascii},       {"ascii", Charset::ascii},
        {"iso-8859-1", Charset::latin1},    {"latin1", Charset::latin1},
        {"iso8859-1", Charset::latin1},     {"windows-1252", Charset::windows1252},
        {"cp1252", Charset::windows1252},   {"utf-16", Charset::utf16},
        {"utf16", Charset::utf16},          {"utf-16le", Charset::utf16le},
        {"utf16le", Charset::utf16le},      {"utf-16be", Charset::utf16be},
        {"utf16be", Charset::utf16be},      {"utf-32", Charset::utf32},
        {"utf32", Charset::utf32},          {"utf-32le", Charset::utf32le},
        {"utf32le", Charset::utf32le},      {"utf-32be", Charset::utf32be},
        {"utf32be", Charset::utf32be},
    };
    auto it = table.find(name);
    return it == table.end() ? Charset::utf8 : it->second;
}

bool isValidUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        // Runs of ASCII, eight bytes at a time where possible.
        while (i + 8 <= length) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= length) break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string lossyUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    auto length = static_cast<int32_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

std::string latin1ToUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A strict ICU conversion: any byte sequence the charset does not define fails.
std::optional<std::string> icuToUTF8(std::string_view bytes, const char* converterName) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(converterName, &status), &ucnv_close);
    if (U_FAILURE(status)) return std::nullopt;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
    if (U_FAILURE(status) || text.isBogus()) return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<std::string> decodeWith(Charset charset, std::string_view bytes) {
    switch (charset) {
    case Charset::utf8:
        if (isValidUTF8(bytes)) return std::string(bytes);
        return std::nullopt;
    case Charset::ascii:
        for (char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        return std::string(bytes);
    case Charset::latin1: return latin1ToUTF8(bytes);
    case Charset::windows1252: return icuToUTF8(bytes, "windows-1252");
    case Charset::utf16: return icuToUTF8(bytes, "UTF-16");
    case Charset::utf16le: return icuToUTF8(bytes, "UTF-16LE");
    case Charset::utf16be: return icuToUTF8(bytes, "UTF-16BE");
    case Charset::utf32: return icuToUTF8(bytes, "UTF-32");
    case Charset::utf32le: return icuToUTF8(bytes, "UTF-32LE");
    case Charset::utf32be: return icuToUTF8(bytes, "UTF-32BE");
    }
    return std::nullopt;
}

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
    Charset encoding = stringEncoding(charset);
    if (auto text = decodeWith(encoding, *bytes)) return text;
    if (encoding != Charset::utf8 && isValidUTF8(*bytes)) return std::move(*bytes);
    return lossyUTF8(*bytes);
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
