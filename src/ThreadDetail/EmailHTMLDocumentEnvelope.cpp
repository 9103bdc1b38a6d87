#include "ThreadDetail/EmailHTMLDocumentEnvelope.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <optional>
#include <vector>

#include "ThreadDetail/StartTagAttributes.hpp"

namespace quill {
namespace {

// The split follows seven fixed case-insensitive, dot-matches-all patterns (html start tag,
// head element, body element, and the fragment clean-up). They are run here as one forward
// scan each instead of through a backtracking engine: message bodies are outside input, and
// the lazy element patterns take quadratic time on bodies with many unclosed tags. Each scan
// gives the matches the pattern gives, except that a wrapper's start tag name must end where
// an HTML parser ends it (see endsTagName), not merely at a word boundary.

using Text = std::u32string;

Text decode(std::string_view utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    Text out;
    out.reserve(static_cast<std::size_t>(u.length()));
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

std::string encode(const Text& text, std::size_t begin, std::size_t end) {
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        char32_t c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The pattern language's "\s": tab, line feed, form feed, carriage return and separators.
bool isPatternSpace(char32_t c) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r') return true;
    int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Whether the tag name read up to `at` ends there, as an HTML parser ends it: at white space,
// "/" or ">". Anything else ("html-x", "body.y") names another element, read as content.
bool endsTagName(const Text& t, std::size_t at) {
    if (at >= t.size()) return false;
    char32_t c = t[at];
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>';
}

// Line terminators that "$" may stand before at the very end of the text.
bool isLineTerminator(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isTrimmed(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool matchesAt(const Text& t, std::size_t at, std::u32string_view word) {
    if (at + word.size() > t.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (lower(t[at + k]) != word[k]) return false;
    return true;
}

// Position of the next occurrence of `word` at or after `from`, or npos.
std::size_t find(const Text& t, std::u32string_view word, std::size_t from) {
    for (std::size_t i = from; i + word.size() <= t.size(); ++i)
        if (lower(t[i]) == word[0] && matchesAt(t, i, word)) return i;
    return Text::npos;
}

std::size_t findChar(const Text& t, char32_t c, std::size_t from) {
    for (std::size_t i = from; i < t.size(); ++i)
        if (t[i] == c) return i;
    return Text::npos;
}

struct Range {
    std::size_t begin = 0, end = 0;
};

struct Element {
    Range whole;       // the whole match
    Range attributes;  // "([^>]*)" after the tag name
    Range content;     // "(.*?)" up to the end tag
};

// "<name([^>]*)>" with the name ended: the start tag at `from` or later.
std::optional<Element> nextStartTag(const Text& t, std::u32string_view open, std::size_t from) {
    for (std::size_t at = find(t, open, from); at != Text::npos; at = find(t, open, at + 1)) {
        std::size_t afterName = at + open.size();
        if (!endsTagName(t, afterName)) continue;
        std::size_t close = findChar(t, '>', afterName);
        if (close == Text::npos) return std::nullopt;  // no ">" left: no later match either
        return Element{{at, close + 1}, {afterName, close}, {}};
    }
    return std::nullopt;
}

// "</name\s*>" at or after `from`: the first end tag.
std::optional<Range> nextEndTag(const Text& t, std::u32string_view close, std::size_t from) {
    for (std::size_t at = find(t, close, from); at != Text::npos; at = find(t, close, at + 1)) {
        std::size_t k = at + close.size();
        while (k < t.size() && isPatternSpace(t[k])) ++k;
        if (k < t.size() && t[k] == '>') return Range{at, k + 1};
    }
    return std::nullopt;
}

// Every non-overlapping match of "<name([^>]*)>(.*?)</name\s*>", left to right.
std::vector<Element> elements(const Text& t, std::u32string_view open, std::u32string_view close) {
    std::vector<Element> out;
    std::size_t from = 0;
    while (auto start = nextStartTag(t, open, from)) {
        auto end = nextEndTag(t, close, start->whole.end);
        if (!end) {
            // The lazy content cannot end for this start tag; a later start tag would look for
            // the same end tag, which does not exist.
            break;
        }
        Element e = *start;
        e.content = {start->whole.end, end->begin};
        e.whole.end = end->end;
        out.push_back(e);
        from = end->end;
    }
    return out;
}

Text slice(const Text& t, Range r) { return t.substr(r.begin, r.end - r.begin); }

Text trimmed(const Text& t) {
    std::size_t b = 0, e = t.size();
    while (b < e && isTrimmed(t[b])) ++b;
    while (e > b && isTrimmed(t[e - 1])) --e;
    return t.substr(b, e - b);
}

std::string lastNonemptyValue(const std::vector<Text>& values) {
    std::string last;
    for (const Text& v : values) {
        Text trimmedValue = trimmed(v);
        if (!trimmedValue.empty()) last = encode(trimmedValue, 0, trimmedValue.size());
    }
    return last;
}

std::string joinedContents(const std::vector<Text>& values) {
    std::string out;
    bool first = true;
    for (const Text& v : values) {
        Text trimmedValue = trimmed(v);
        if (trimmedValue.empty()) continue;
        if (!first) out += '\n';
        out += encode(trimmedValue, 0, trimmedValue.size());
        first = false;
    }
    return out;
}

// "^\s*<prefix…[^>]*>" removed from the start of `t`; with `wholeName`, only where the name
// ends after the prefix.
Text removeLeadingTag(const Text& t, std::u32string_view name, bool wholeName) {
    std::size_t k = 0;
    while (k < t.size() && isPatternSpace(t[k])) ++k;
    if (!matchesAt(t, k, name)) return t;
    std::size_t afterName = k + name.size();
    if (wholeName && !endsTagName(t, afterName)) return t;
    std::size_t close = findChar(t, '>', afterName);
    if (close == Text::npos) return t;
    return t.substr(close + 1);
}

// "</html>\s*$" removed: "$" holds at the end and before one final line terminator.
Text removeTrailingHTMLEndTag(const Text& t) {
    static constexpr std::u32string_view endTag = U"</html>";
    auto tryEnd = [&](std::size_t end) -> std::optional<Text> {
        std::size_t k = end;
        while (k > 0 && isPatternSpace(t[k - 1])) --k;
        // \s* is greedy, but any split of the white-space run matches the same way.
        if (k >= endTag.size() && matchesAt(t, k - endTag.size(), endTag))
            return t.substr(0, k - endTag.size()) + t.substr(end);
        return std::nullopt;
    };
    if (auto r = tryEnd(t.size())) return *r;
    if (!t.empty() && isLineTerminator(t.back())) {
        std::size_t end = t.size() - 1;
        if (t.size() >= 2 && t[t.size() - 2] == '\r' && t.back() == '\n') end = t.size() - 2;
        if (auto r = tryEnd(end)) return *r;
    }
    return t;
}

std::string fragmentBody(const Text& raw, const std::vector<Element>& heads, bool hasHead, bool hasHTMLDocument) {
    Text t;
    if (hasHead) {
        std::size_t from = 0;
        for (const Element& h : heads) {
            t += raw.substr(from, h.whole.begin - from);
            from = h.whole.end;
        }
        t += raw.substr(from);
    } else {
        t = raw;
    }
    if (hasHTMLDocument) {
        t = removeLeadingTag(t, U"<!doctype", false);
        t = removeLeadingTag(t, U"<html", true);
        t = removeTrailingHTMLEndTag(t);
    }
    Text result = trimmed(t);
    return encode(result, 0, result.size());
}

}  // namespace

EmailHTMLDocumentEnvelope::EmailHTMLDocumentEnvelope(std::string_view rawHTML) {
    Text raw = decode(rawHTML);

    std::vector<Text> htmlCaptures;
    for (std::size_t from = 0; auto tag = nextStartTag(raw, U"<html", from); from = tag->whole.end)
        htmlCaptures.push_back(slice(raw, tag->attributes));

    std::vector<Element> heads = elements(raw, U"<head", U"</head");
    std::vector<Text> headCaptures;
    for (const Element& h : heads) headCaptures.push_back(slice(raw, h.content));

    std::vector<Element> bodies = elements(raw, U"<body", U"</body");
    std::vector<Text> bodyAttributes, bodyContents;
    for (const Element& b : bodies) {
        bodyAttributes.push_back(slice(raw, b.attributes));
        bodyContents.push_back(slice(raw, b.content));
    }

    // Attribute texts are rebuilt with proper quoting, so that nothing in them can close the
    // start tag it is put back into.
    htmlAttributes_ = reserializedStartTagAttributes(lastNonemptyValue(htmlCaptures));
    head_ = joinedContents(headCaptures);
    bodyAttributes_ = reserializedStartTagAttributes(lastNonemptyValue(bodyAttributes));
    body_ = bodies.empty() ? fragmentBody(raw, heads, !headCaptures.empty(), !htmlCaptures.empty())
                           : joinedContents(bodyContents);
}

std::string EmailHTMLDocumentEnvelope::contentSecurityPolicy(bool loadExternalImages) {
    return std::string("default-src 'none'; style-src 'unsafe-inline'; img-src ") +
           (loadExternalImages ? "data: cid: https:" : "data: cid:") + "; upgrade-insecure-requests;";
}

std::string EmailHTMLDocumentEnvelope::wrappedHTML(bool loadExternalImages) const {
    std::string out;
    out.reserve(head_.size() + body_.size() + 1200);
    out += "<!DOCTYPE html>\n";
    out += "<html";
    if (!htmlAttributes_.empty()) out += " " + htmlAttributes_;
    out += ">\n";
    out += "<head>\n";
    out += "<meta charset=\"utf-8\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=5.0, "
           "user-scalable=yes\">\n";
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + contentSecurityPolicy(loadExternalImages) +
           "\">\n";
    out += "<style data-quillpost-envelope>\n";
    out += "    html, body {\n";
    out += "        margin: 0;\n";
    out += "        padding: 0;\n";
    out += "    }\n";
    out += "    html {\n";
    out += "        font-family: -apple-system, BlinkMacSystemFont, \"SF Pro Text\", \"SF Pro Display\", sans-serif;\n";
    out += "    }\n";
    out += "    pre,\n";
    out += "    code,\n";
    out += "    kbd,\n";
    out += "    samp,\n";
    out += "    tt {\n";
    out += "        font-family: \"SF Mono\", SFMono-Regular, ui-monospace, Menlo, Monaco, Consolas, \"Liberation Mono\", "
           "\"Courier New\", monospace;\n";
    out += "    }\n";
    out += "    img {\n";
    out += "        max-width: 100%;\n";
    out += "        height: auto;\n";
    out += "    }\n";
    out += "</style>\n";
    out += head_ + "\n";
    out += "</head>\n";
    out += "<body";
    if (!bodyAttributes_.empty()) out += " " + bodyAttributes_;
    out += ">" + body_ + "</body>\n";
    out += "</html>";
    return out;
}

}  // namespace quill
