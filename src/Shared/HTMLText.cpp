/*
 * Turns HTML text into plain text and back by scanning each string left to right and building a
 * new one. Two decoders share the digit, UTF-8 and named-reference helpers: decodingHTMLEntities
 * runs in stages, so what one stage produces can be decoded by the next, while unescapedHTML reads
 * its input once and never looks at its own output. strippingHTML chains tag removal, staged
 * decoding and white space folding. The writing functions all build on escapedHTML, and no state
 * outlives a call.
 */
#include "Shared/HTMLText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "Platform/Text/ASCII.hpp"
#include "Shared/LinkDetector.hpp"

namespace quill {

namespace {

// Ceiling for a value while digits are read: a number up to this, times 16 plus 15, still fits 64
// bits, so the multiplication cannot wrap round to a valid code point.
constexpr std::uint64_t kMaxUInt32 = 0xFFFFFFFFu;

// Gives -1 for a character that is no digit in the chosen base, which is what ends the callers'
// digit loops.
int digitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Surrogates, D800 to DFFF, are excluded because UTF-8 has no encoding for them.
bool isScalarValue(std::uint64_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

void appendUTF8(std::string& out, std::uint32_t cp) {
    char buffer[4];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, 4, static_cast<UChar32>(cp), error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

// One left-to-right pass of "&#([0-9]+);" or "&#[xX]([0-9a-fA-F]+);": the same matches a
// find-all of those patterns gives, each replaced independently, the output not rescanned.
std::string decodeNumericReferences(std::string_view s, bool hex) {
    std::size_t i = s.find("&#");
    if (i == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    const unsigned base = hex ? 16 : 10;
    while (i != std::string_view::npos) {
        std::size_t j = i + 2;
        if (hex) {
            if (j >= s.size() || (s[j] != 'x' && s[j] != 'X')) {
                // Resumes one character on, not past the text already read, as a reference may
                // begin inside it: "&#&#65;" gives "&#A".
                i = s.find("&#", i + 1);
                continue;
            }
            ++j;
        }
        std::size_t digits = j;
        std::uint64_t value = 0;
        bool fits = true;
        for (int d; j < s.size() && (d = digitValue(s[j], hex)) >= 0; ++j) {
            // Digits after an overflow are still walked, so that j reaches the ";" and the whole
            // reference stays as written.
            if (!fits) continue;
            value = value * base + static_cast<unsigned>(d);
            if (value > kMaxUInt32) fits = false;
        }
        if (j == digits || j >= s.size() || s[j] != ';') {
            i = s.find("&#", i + 1);
            continue;
        }
        if (fits && isScalarValue(value)) {
            // Text is copied only when a reference is replaced. In "a&#65;b" the "a" is copied,
            // "A" appended and copied moves to 6, leaving "b" for the final append. A rejected
            // value such as "&#55296;" (D800) leaves copied where it was, so its text goes out
            // with the next copy.
            out.append(s.substr(copied, i - copied));
            appendUTF8(out, static_cast<std::uint32_t>(value));
            copied = j + 1;
        }
        i = s.find("&#", j + 1);
    }
    out.append(s.substr(copied));
    return out;
}

// "&amp;" must stay first: decodingNamedReferences recognises it by its position. Matching is case
// sensitive.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kNamedReferences{{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&apos;", "'"},
    {"&nbsp;", " "},
    {"&rsquo;", "'"},
    {"&lsquo;", "'"},
    {"&rdquo;", "\""},
    {"&ldquo;", "\""},
    {"&mdash;", "\u2014"},
    {"&ndash;", "\u2013"},
    {"&hellip;", "\u2026"},
}};

// "<[^>]+>" replaced by nothing. A "<" matches up to the first ">" after it unless that ">"
// follows at once; once no ">" remains, nothing further can match.
std::string removeTags(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t open = s.find('<', i);
        if (open == std::string_view::npos) break;
        std::size_t close = s.find('>', open + 1);
        if (close == std::string_view::npos) break;
        // An empty "<>" is no tag. The "<" is copied and i stops on the ">", which goes out with
        // the text that follows: "a<>b" is unchanged.
        if (close == open + 1) {
            out.append(s.substr(i, close - i));
            i = close;
            continue;
        }
        out.append(s.substr(i, open - i));
        i = close + 1;
    }
    out.append(s.substr(std::min(i, s.size())));
    return out;
}

// Every run of White_Space characters (the "\s" class) becomes one space; the ends are trimmed.
std::string collapseWhiteSpace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    bool pendingSpace = false;
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t start = i;
        UChar32 cp;
        U8_NEXT(bytes, i, length, cp);
        if (cp >= 0 && u_isUWhiteSpace(cp)) {
            pendingSpace = true;
            continue;
        }
        // The space is written only once another character follows, so trailing white space is
        // never written, and leading white space is dropped while out is empty. Ill-formed bytes
        // give a negative cp and are copied as they are.
        if (pendingSpace && !out.empty()) out.push_back(' ');
        pendingSpace = false;
        out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

// The named reference at `at`, if any: at most one can match, as each ends with ";".
const std::pair<std::string_view, std::string_view>* namedReferenceAt(std::string_view s, std::size_t at) {
    if (at + 1 >= s.size() || !isASCIIAlpha(s[at + 1])) return nullptr;
    for (const auto& reference : kNamedReferences)
        if (s.substr(at).starts_with(reference.first)) return &reference;
    return nullptr;
}

// The named references replaced one after the other, as thirteen passes would, in one: only
// "&amp;" (the first) gives an "&", which may then begin one of the later ones.
std::string decodingNamedReferences(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    for (std::size_t amp = s.find('&'); amp != std::string_view::npos; amp = s.find('&', i)) {
        out.append(s, i, amp - i);
        const auto* reference = namedReferenceAt(s, amp);
        if (!reference) {
            out.push_back('&');
            i = amp + 1;
            continue;
        }
        i = amp + reference->first.size();
        if (reference != &kNamedReferences.front()) {
            out.append(reference->second);
            continue;
        }
        // "&amp;" then "lt;": the "&" it gave and the text after make "&lt;", replaced later.
        std::string joined = "&" + std::string(s.substr(i, 16));
        const auto* later = namedReferenceAt(joined, 0);
        // A second "&amp;" is not decoded again, since its pass is over: "&amp;amp;lt;" ends as
        // "&amp;lt;".
        if (later && later != &kNamedReferences.front()) {
            out.append(later->second);
            // One less, because the "&" of the match came from "&amp;" and is not in s at i. For
            // "&amp;lt;" i goes from 5 to 8.
            i += later->first.size() - 1;
        } else {
            out.push_back('&');
        }
    }
    out.append(s.substr(std::min(i, s.size())));
    return out;
}

}  // namespace

// Decimal runs before hexadecimal, and the order shows: "&#38;#x41;" becomes "&#x41;" and then
// "A", but "&#x26;#65;" stops at "&#65;".
std::string decodingHTMLEntities(std::string_view text) {
    std::string s = decodeNumericReferences(decodeNumericReferences(text, false), true);
    if (s.find('&') == std::string::npos) return s;
    return decodingNamedReferences(s);
}

std::string unescapedHTML(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(s.substr(i, amp - i));
        i = amp + 1;
        if (amp + 2 < s.size() && s[amp + 1] == '#') {
            bool hex = s[amp + 2] == 'x' || s[amp + 2] == 'X';
            std::size_t j = amp + (hex ? 3 : 2), digits = j;
            std::uint64_t value = 0;
            // The value stops growing once above 10FFFF, so it cannot overflow, and isScalarValue
            // then rejects it.
            for (int d; j < s.size() && (d = digitValue(s[j], hex)) >= 0; ++j)
                if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
            if (j > digits && j < s.size() && s[j] == ';' && isScalarValue(value)) {
                appendUTF8(out, static_cast<std::uint32_t>(value));
                i = j + 1;
                continue;
            }
        } else {
            const auto* named = namedReferenceAt(s, amp);
            if (named) {
                out.append(named->second);
                i = amp + named->first.size();
                continue;
            }
        }
        // Nothing matched, so the "&" stands for itself and reading goes on right after it.
        out.push_back('&');
    }
    out.append(s.substr(std::min(i, s.size())));
    return out;
}

// Tags go before decoding, so "&lt;b&gt;" survives as the text "<b>". Folding comes last, to catch
// white space that references produce.
std::string strippingHTML(std::string_view html) { return collapseWhiteSpace(decodingHTMLEntities(removeTags(html))); }

// Working byte by byte is sound in UTF-8, where no byte of a multi-byte character equals an ASCII
// one.
std::string escapedHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Escaping comes first, or the line breaks added here would be escaped too. A carriage return is
// kept.
std::string escapedHTMLWithLineBreaks(std::string_view text) {
    std::string escaped = escapedHTML(text), out;
    out.reserve(escaped.size());
    for (char c : escaped) {
        if (c == '\n')
            out += "<br>";
        else
            out += c;
    }
    return out;
}

// Relies on detectLinks giving links in text order without overlap, so cursor never passes
// link.begin.
std::string detectedLinksHTML(std::string_view text) {
    std::string out;
    std::size_t cursor = 0;
    for (const auto& link : detectLinks(text)) {
        out += escapedHTML(text.substr(cursor, link.begin - cursor));
        out += "<a href=\"";
        // The URL still needs escaping, as percent-encoding leaves "&" and the apostrophe alone.
        out += escapedHTML(link.url);
        out += "\">";
        out += escapedHTML(text.substr(link.begin, link.end - link.begin));
        out += "</a>";
        cursor = link.end;
    }
    out += escapedHTML(text.substr(cursor));
    return out;
}

}  // namespace quill
