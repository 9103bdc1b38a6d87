/*
 * Parses a raw mail message into the nested JSON payload of Gmail's "full" format, and reads text,
 * headers and snippets back out of such payloads. parseRFC822 runs a Builder whose part() splits
 * headers from body, decodes both and calls itself for each piece of a multipart body. Attachment
 * bytes do not stay in the JSON: they collect in the Builder under ids from the caller's
 * generator, and the payload keeps only id and size. Body data is stored base64url-encoded, which
 * is why collectText decodes it again.
 */
#include "support/FakeGmailServer/FakeMimeMessage.hpp"

#include "Platform/Text/PercentEncoding.hpp"
#include "Shared/Base64URL.hpp"
#include "support/FakeGmailServer/FakeHttp.hpp"

#include <cctype>

namespace quill::test::fake {

namespace {

// Bounds the recursion of Builder::part. The root has depth 0, and a multipart at depth 32 is no
// longer split but kept as a plain leaf.
constexpr int kMaxDepth = 32;

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

// Latin-1 codes equal Unicode code points, so a byte from 0x80 up becomes two UTF-8 bytes. For
// 0xE9: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
std::string latin1ToUTF8(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Encoded bodies are wrapped into lines, so white space is taken out before decoding.
std::optional<std::string> base64Decode(std::string_view text) {
    std::string compact;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) compact.push_back(c);
    }
    return dataFromBase64URLEncoded(compact);
}

// Serves both bodies and "Q" encoded words; only in the latter does an underscore mean a space. An
// underscore written as "=5F" survives there, because the hex branch emits it without reaching the
// final line.
std::string quotedPrintableDecode(std::string_view text, bool underscoreIsSpace) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            // An equals sign at the end of a line is a soft break: it and the line ending vanish,
            // joining the two lines. Both LF and CRLF endings occur.
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                i += 1;
                continue;
            }
            if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
                i += 2;
                continue;
            }
            // "=C3" gives 12 * 16 + 3 = 195, one raw byte. An equals sign without two hex digits
            // after it falls through and is kept as written.
            if (i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 && hexDigitValue(text[i + 2]) >= 0) {
                out.push_back(static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
                i += 2;
                continue;
            }
        }
        out.push_back(underscoreIsSpace && c == '_' ? ' ' : c);
    }
    return out;
}

// RFC 2047 encoded words in UTF-8, US-ASCII or Latin-1; others stay as written.
std::string decodeEncodedWords(const std::string& value) {
    std::string out;
    std::size_t i = 0;
    bool lastWasEncoded = false;
    std::string pendingSpace;
    while (i < value.size()) {
        std::size_t start = value.find("=?", i);
        if (start == std::string::npos) {
            out += pendingSpace + value.substr(i);
            break;
        }
        std::size_t q1 = value.find('?', start + 2);
        std::size_t q2 = q1 == std::string::npos ? q1 : value.find('?', q1 + 1);
        // Searching from q2 + 1 keeps the question mark that opens the text from pairing with a
        // leading equals sign, as in "?Q?=C3=A9?=".
        std::size_t end = q2 == std::string::npos ? q2 : value.find("?=", q2 + 1);
        // The encoding must be exactly one character between its question marks. A value that
        // breaks the form is copied unchanged from here to its end, including later words.
        if (end == std::string::npos || q2 != q1 + 2) {
            out += pendingSpace + value.substr(i);
            break;
        }
        std::string between = value.substr(i, start - i);
        bool onlySpace = trim(between).empty();
        std::string charset = lowercased(value.substr(start + 2, q1 - start - 2));
        char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(value[q1 + 1])));
        std::string text = value.substr(q2 + 1, end - q2 - 1);
        std::optional<std::string> decoded;
        if (encoding == 'B') {
            decoded = base64Decode(text);
        } else if (encoding == 'Q') {
            decoded = quotedPrintableDecode(text, true);
        }
        // RFC 2231 allows a language after the charset, so "utf-8*en" is read as "utf-8".
        if (auto star = charset.find('*'); star != std::string::npos) charset.resize(star);
        if (decoded && (charset == "iso-8859-1" || charset == "latin1")) decoded = latin1ToUTF8(*decoded);
        else if (decoded && charset != "utf-8" && charset != "us-ascii") decoded.reset();
        // White space between two adjacent encoded words is not part of the text: "=?UTF-8?Q?a?=
        // =?UTF-8?Q?b?=" gives "ab". Next to ordinary text it is kept.
        if (!(lastWasEncoded && onlySpace)) out += between;
        if (decoded) {
            out += *decoded;
            lastWasEncoded = true;
        } else {
            // A word that could not be decoded counts as ordinary text, so the space after it is
            // kept as well.
            out += value.substr(start, end + 2 - start);
            lastWasEncoded = false;
        }
        i = end + 2;
    }
    return out;
}

struct ContentType {
    std::string mimeType = "text/plain";
    std::vector<std::pair<std::string, std::string>> params;
    // Names are stored in lower case, so ask in lower case. The first of several equal names wins.
    std::optional<std::string> param(const std::string& name) const {
        for (const auto& [k, v] : params) {
            if (k == name) return v;
        }
        return std::nullopt;
    }
};

// "type/sub; a=b; c="d"" and RFC 2231 "name*=utf-8''%C3%A9".
ContentType parseParameterised(const std::string& value, bool isContentType) {
    ContentType result;
    std::size_t semi = value.find(';');
    std::string head = lowercased(trim(value.substr(0, semi)));
    // A missing or malformed type, one without a slash, keeps the default text/plain. A
    // disposition has no such default and may end up empty.
    if (isContentType) {
        if (head.find('/') != std::string::npos) result.mimeType = head;
    } else {
        result.mimeType = head;
    }
    // On each turn i stands on the semicolon before the next parameter; npos, when none is left,
    // ends the loop.
    std::size_t i = semi;
    while (i != std::string::npos && i < value.size()) {
        ++i;
        std::size_t eq = value.find('=', i);
        if (eq == std::string::npos) break;
        std::string name = lowercased(trim(value.substr(i, eq - i)));
        std::size_t j = eq + 1;
        while (j < value.size() && std::isspace(static_cast<unsigned char>(value[j]))) ++j;
        std::string paramValue;
        if (j < value.size() && value[j] == '"') {
            ++j;
            while (j < value.size() && value[j] != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value.
                if (value[j] == '\\' && j + 1 < value.size()) ++j;
                paramValue.push_back(value[j]);
                ++j;
            }
            // Searched only from the closing quote on, so a semicolon inside the quotes stays part
            // of the value.
            i = value.find(';', j);
        } else {
            std::size_t next = value.find(';', j);
            paramValue = trim(value.substr(j, next == std::string::npos ? std::string::npos : next - j));
            i = next;
        }
        // The star is dropped from the name, so param("filename") finds the extended form too. The
        // text after the second quote mark is percent-decoded; with fewer than two marks the value
        // stays as it is.
        if (!name.empty() && name.back() == '*') {
            name.pop_back();
            std::size_t quote = paramValue.find('\'');
            std::size_t quote2 = quote == std::string::npos ? quote : paramValue.find('\'', quote + 1);
            if (quote2 != std::string::npos) paramValue = percentDecode(paramValue.substr(quote2 + 1), false);
        }
        result.params.emplace_back(name, decodeEncodedWords(paramValue));
    }
    return result;
}

// Holds the generator by reference, so a Builder must not outlive the function passed to
// parseRFC822. The list of attachments grows across all levels of the recursion.
struct Builder {
    const std::function<std::string()>& newAttachmentId;
    std::vector<std::pair<std::string, std::string>> attachments;

    // Builds one node of the payload tree. The headers end at the first empty line; if there is
    // none, the whole text counts as headers and the body is empty.
    nlohmann::json part(std::string_view raw, const std::string& partId, int depth) {
        std::size_t split = std::string_view::npos;
        std::size_t bodyStart = raw.size();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\n') continue;
            if (i + 1 < raw.size() && raw[i + 1] == '\n') {
                split = i;
                bodyStart = i + 2;
                break;
            }
            if (i + 2 < raw.size() && raw[i + 1] == '\r' && raw[i + 2] == '\n') {
                split = i;
                bodyStart = i + 3;
                break;
            }
        }
        // A part may start with the empty line itself, meaning it has no headers. This overrides
        // the loop above, which looks only for an empty line after some other line and could stop
        // at one inside the body.
        if (!raw.empty() && (raw[0] == '\n' || raw.substr(0, 2) == "\r\n")) {
            split = 0;
            bodyStart = raw[0] == '\n' ? 1 : 2;
        }
        std::string_view headerText = raw.substr(0, split == std::string_view::npos ? raw.size() : split);
        std::string_view body = bodyStart <= raw.size() ? raw.substr(bodyStart) : std::string_view();

        nlohmann::json headers = nlohmann::json::array();
        std::vector<std::string> lines;
        std::size_t pos = 0;
        while (pos < headerText.size()) {
            std::size_t nl = headerText.find('\n', pos);
            std::string line(headerText.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A line starting with a space or tab continues the header before it. Its leading
            // white space is kept, so the joined words stay apart.
            if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
                lines.back() += line;
            } else if (!line.empty()) {
                lines.push_back(line);
            }
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
        std::string contentTypeValue;
        std::string dispositionValue;
        std::string transferEncoding;
        for (const auto& line : lines) {
            std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = trim(line.substr(0, colon));
            std::string value = decodeEncodedWords(trim(line.substr(colon + 1)));
            headers.push_back({{"name", name}, {"value", value}});
            std::string lower = lowercased(name);
            // The first non-empty value counts when a header is repeated, though each occurrence
            // is listed in `headers`.
            if (lower == "content-type" && contentTypeValue.empty()) contentTypeValue = value;
            if (lower == "content-disposition" && dispositionValue.empty()) dispositionValue = value;
            if (lower == "content-transfer-encoding" && transferEncoding.empty()) transferEncoding = lowercased(trim(value));
        }
        ContentType type = parseParameterised(contentTypeValue, true);
        ContentType disposition = parseParameterised(dispositionValue, false);
        // The disposition's filename takes precedence; the older name parameter of the content
        // type is the fallback.
        std::string filename = disposition.param("filename").value_or(type.param("name").value_or(""));

        nlohmann::json result = {{"partId", partId}, {"mimeType", type.mimeType}, {"filename", filename},
                                 {"headers", headers}};
        auto boundary = type.param("boundary");
        if (type.mimeType.rfind("multipart/", 0) == 0 && boundary && !boundary->empty() && depth < kMaxDepth) {
            result["body"] = {{"size", 0}};
            nlohmann::json parts = nlohmann::json::array();
            std::string delimiter = "--" + *boundary;
            std::vector<std::pair<std::size_t, std::size_t>> ranges;  // content begin, content end
            std::size_t searchFrom = 0;
            std::optional<std::size_t> contentBegin;
            while (true) {
                std::size_t at = body.find(delimiter, searchFrom);
                if (at == std::string_view::npos) break;
                // A delimiter counts only at the start of a line; the same characters inside a
                // line are content.
                bool atLineStart = at == 0 || body[at - 1] == '\n';
                if (!atLineStart) {
                    searchFrom = at + delimiter.size();
                    continue;
                }
                // A part is recorded when the delimiter after it is found, so text before the
                // first delimiter is left out. In "--b\nA\n--b\nB\n--b--" the ranges are 4 to 5
                // and 10 to 11, which hold "A" and "B".
                if (contentBegin) {
                    std::size_t end = at;
                    // The line break before a delimiter belongs to the delimiter, not to the
                    // content, so one LF or CRLF is cut off.
                    if (end > *contentBegin && body[end - 1] == '\n') --end;
                    if (end > *contentBegin && body[end - 1] == '\r') --end;
                    ranges.emplace_back(*contentBegin, end);
                }
                bool closing = body.substr(at + delimiter.size(), 2) == "--";
                std::size_t lineEnd = body.find('\n', at);
                if (closing || lineEnd == std::string_view::npos) break;
                contentBegin = lineEnd + 1;
                searchFrom = lineEnd + 1;
            }
            for (std::size_t index = 0; index < ranges.size(); ++index) {
                // The root has an empty id, so its children are "0", "1" and so on, and the first
                // child of "1" is "1.0".
                std::string childId = partId.empty() ? std::to_string(index) : partId + "." + std::to_string(index);
                parts.push_back(part(body.substr(ranges[index].first, ranges[index].second - ranges[index].first),
                                     childId, depth + 1));
            }
            result["parts"] = parts;
            return result;
        }
        std::string bytes;
        if (transferEncoding == "base64") {
            // A body that cannot be decoded is kept as its raw text. Transfer encodings other than
            // the two named here are also passed through unchanged.
            bytes = base64Decode(body).value_or(std::string(body));
        } else if (transferEncoding == "quoted-printable") {
            bytes = quotedPrintableDecode(body, false);
        } else {
            bytes = std::string(body);
        }
        // A filename alone makes a part an attachment, even when its disposition is inline.
        bool isAttachment = !filename.empty() || disposition.mimeType == "attachment";
        if (isAttachment) {
            std::string id = newAttachmentId();
            attachments.emplace_back(id, bytes);
            result["body"] = {{"attachmentId", id}, {"size", bytes.size()}};
        } else {
            result["body"] = {{"size", bytes.size()}};
            // An empty body has a size of 0 and no data key, so readers must test for the key
            // first.
            if (!bytes.empty()) result["body"]["data"] = base64URLEncodedString(bytes);
        }
        return result;
    }
};

// Walks the tree depth first and joins the matching bodies with a line feed. Parts with a filename
// are skipped, so an attached text file does not count as message text.
void collectText(const nlohmann::json& part, const std::string& mimeType, std::string& out) {
    if (!part.is_object()) return;
    if (part.value("mimeType", "") == mimeType && part.contains("body") && part["body"].contains("data") &&
        part.value("filename", "").empty()) {
        if (auto bytes = dataFromBase64URLEncoded(part["body"].value("data", ""))) {
            if (!out.empty()) out += "\n";
            out += *bytes;
        }
    }
    if (part.contains("parts") && part["parts"].is_array()) {
        for (const auto& child : part["parts"]) collectText(child, mimeType, out);
    }
}

std::string withoutTags(const std::string& html) {
    std::string out;
    bool inTag = false;
    for (char c : html) {
        if (c == '<') {
            inTag = true;
        } else if (c == '>') {
            inTag = false;
            // Each tag becomes a space, so that words on both sides do not run together:
            // "<p>a</p><p>b</p>" gives " a  b ".
            out.push_back(' ');
        } else if (!inTag) {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

ParsedMessage parseRFC822(std::string_view raw, const std::function<std::string()>& newAttachmentId) {
    Builder builder{newAttachmentId, {}};
    ParsedMessage parsed;
    parsed.payload = builder.part(raw, "", 0);
    parsed.attachments = std::move(builder.attachments);
    return parsed;
}

// Looks at the headers of this payload node only, not at those of its child parts. A matching
// header without a value gives an empty string rather than nullopt.
std::optional<std::string> headerOf(const nlohmann::json& payload, std::string_view name) {
    if (!payload.is_object() || !payload.contains("headers") || !payload["headers"].is_array()) return std::nullopt;
    for (const auto& header : payload["headers"]) {
        if (header.is_object() && equalsIgnoringCase(header.value("name", ""), name)) return header.value("value", "");
    }
    return std::nullopt;
}

std::string textOf(const nlohmann::json& payload) {
    std::string text;
    collectText(payload, "text/plain", text);
    // HTML is used only when the plain parts yield nothing, so a message carrying both versions is
    // not counted twice.
    if (text.empty()) {
        std::string html;
        collectText(payload, "text/html", html);
        text = withoutTags(html);
    }
    return text;
}

// True for a filename or an attachment id anywhere in the tree; the search stops at the first one.
bool hasAttachment(const nlohmann::json& payload) {
    if (!payload.is_object()) return false;
    if (!payload.value("filename", "").empty()) return true;
    if (payload.contains("body") && payload["body"].is_object() && payload["body"].contains("attachmentId")) return true;
    if (payload.contains("parts") && payload["parts"].is_array()) {
        for (const auto& child : payload["parts"]) {
            if (hasAttachment(child)) return true;
        }
    }
    return false;
}

std::string snippetOf(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A run of white space is only remembered here and written as one space before the
            // next character, so none appears at the start or the end.
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
        // The limit is in bytes and can be passed by one: at 199 bytes, a pending space and a
        // character make 201.
        if (out.size() >= 200) break;
    }
    // Never end inside a UTF-8 sequence.
    std::size_t lead = out.size();
    while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80) --lead;
    // `lead` now sits just after the last lead byte, whose value tells how long its sequence
    // should be. If the text ends in E2 82, three bytes are expected and two are there, so both
    // are dropped.
    if (lead > 0) {
        unsigned char c = static_cast<unsigned char>(out[lead - 1]);
        std::size_t expected = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (out.size() - (lead - 1) < expected) out.resize(lead - 1);
    }
    return out;
}

}  // namespace quill::test::fake
