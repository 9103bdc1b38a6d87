#include "Shared/LinkDetector.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/PercentEncoding.hpp"

namespace quill {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isOneOf(UChar32 c, std::string_view set) { return c > 0 && c < 0x80 && set.find(static_cast<char>(c)) != npos; }

bool isAlnum(UChar32 c) { return c >= 0 && u_isalnum(c); }

// Characters that continue a word, an address or a host: no link starts right after one.
bool isWordish(UChar32 c) { return isAlnum(c) || isOneOf(c, "._%+-@"); }

bool isLocalPartChar(UChar32 c) { return isAlnum(c) || isOneOf(c, "._%+-"); }

bool isLabelChar(UChar32 c) { return isAlnum(c) || c == '-'; }

// What may appear in a link after its host: no white space, controls, format characters
// (a bidirectional override would disguise the text), quotes or angle brackets, and no
// punctuation outside ASCII (so "。" or "»" ends a link).
bool isURLChar(UChar32 c) {
    if (c <= 0x20 || c == 0x7F || isOneOf(c, "<>\"")) return false;
    if (c < 0x80) return true;
    if (u_isUWhiteSpace(c) || u_ispunct(c)) return false;
    auto type = u_charType(c);
    return type != U_CONTROL_CHAR && type != U_FORMAT_CHAR && type != U_UNASSIGNED && type != U_LINE_SEPARATOR &&
           type != U_PARAGRAPH_SEPARATOR;
}

class Scanner {
public:
    explicit Scanner(std::string_view text)
        : text_(text), bytes_(reinterpret_cast<const std::uint8_t*>(text.data())), length_(static_cast<std::int32_t>(text.size())) {}

    std::size_t size() const { return text_.size(); }

    // The code point at `i` (negative when ill-formed) and the offset after it.
    UChar32 at(std::size_t i, std::size_t* next = nullptr) const {
        if (i >= text_.size()) {
            if (next) *next = text_.size();
            return -1;
        }
        auto k = static_cast<std::int32_t>(i);
        UChar32 c;
        U8_NEXT(bytes_, k, length_, c);
        if (next) *next = static_cast<std::size_t>(k);
        return c;
    }

    UChar32 before(std::size_t i, std::size_t* start = nullptr) const {
        auto k = static_cast<std::int32_t>(i);
        UChar32 c;
        U8_PREV(bytes_, 0, k, c);
        if (start) *start = static_cast<std::size_t>(k);
        return c;
    }

    bool startsWithFolded(std::size_t i, std::string_view lower) const {
        return startsWithIgnoringASCIICase(text_.substr(i), lower);
    }

    template <class Pred>
    std::size_t skip(std::size_t i, Pred pred) const {
        while (i < text_.size()) {
            std::size_t next;
            if (!pred(at(i, &next))) break;
            i = next;
        }
        return i;
    }

    // A host name of at least two labels after `i` ending in a top-level label of letters
    // (or an "xn--" label); the end of the longest such name, or npos.
    std::size_t domainEnd(std::size_t i) const {
        std::size_t end = npos;
        int labels = 0;
        while (true) {
            std::size_t labelBegin = i;
            i = skip(i, isLabelChar);
            if (i == labelBegin) break;
            ++labels;
            if (labels >= 2 && isTopLevelLabel(labelBegin, i)) end = i;
            std::size_t next;
            if (at(i, &next) != '.' || !isLabelChar(at(next))) break;
            i = next;
        }
        return end;
    }

    // Drops sentence punctuation and unbalanced closing brackets from the end of a link.
    std::size_t trimmedEnd(std::size_t begin, std::size_t end) const {
        int balance[3] = {0, 0, 0};
        static constexpr std::string_view opens = "([{", closes = ")]}";
        for (std::size_t k = begin; k < end; ++k) {
            if (auto o = opens.find(text_[k]); o != npos) ++balance[o];
            if (auto c = closes.find(text_[k]); c != npos) --balance[c];
        }
        while (end > begin) {
            std::size_t start;
            UChar32 c = before(end, &start);
            if (isOneOf(c, ".,;:!?'*")) {
                end = start;
                continue;
            }
            auto closer = isOneOf(c, closes) ? closes.find(static_cast<char>(c)) : npos;
            if (closer == npos || balance[closer] >= 0) break;
            ++balance[closer];
            end = start;
        }
        return end;
    }

    std::string_view slice(std::size_t begin, std::size_t end) const { return text_.substr(begin, end - begin); }

private:
    bool isTopLevelLabel(std::size_t begin, std::size_t end) const {
        if (end - begin > 4 && startsWithFolded(begin, "xn--")) return true;
        int letters = 0;
        for (std::size_t k = begin; k < end;) {
            if (!u_isalpha(at(k, &k))) return false;
            ++letters;
        }
        return letters >= 2;
    }

    std::string_view text_;
    const std::uint8_t* bytes_;
    std::int32_t length_;
};

// Bytes a URL may not carry as they are become %XX.
std::string escapedForURL(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80 || byte <= 0x20 || std::string_view(" \"<>\\^`{|}").find(ch) != npos)
            appendPercentEscape(out, byte);
        else
            out += ch;
    }
    return out;
}

struct Match {
    std::size_t end = npos;
    std::string url;
};

Match matchWebLink(const Scanner& s, std::size_t i) {
    for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
        if (!s.startsWithFolded(i, scheme)) continue;
        std::size_t host = i + scheme.size();
        if (!isAlnum(s.at(host))) return {};
        std::size_t end = s.trimmedEnd(i, s.skip(host, isURLChar));
        return {end, std::string(scheme) + escapedForURL(s.slice(host, end))};
    }
    if (s.startsWithFolded(i, "www.")) {
        std::size_t end = s.domainEnd(i + 4);
        if (end == npos) return {};
        if (isOneOf(s.at(end), "/?#:")) end = s.trimmedEnd(i, s.skip(end, isURLChar));
        return {end, "http://" + escapedForURL(s.slice(i, end))};
    }
    return {};
}

// local@domain starting at `i`; the end of the address or npos.
std::size_t addressEnd(const Scanner& s, std::size_t i) {
    if (s.at(i) == '.') return npos;
    std::size_t at = s.skip(i, isLocalPartChar);
    if (at == i || s.at(at) != '@') return npos;
    return s.domainEnd(at + 1);
}

Match matchMailLink(const Scanner& s, std::size_t i) {
    if (s.startsWithFolded(i, "mailto:")) {
        std::size_t address = i + 7;
        std::size_t end = addressEnd(s, address);
        if (end == npos) return {};
        if (s.at(end) == '?') end = s.trimmedEnd(address, s.skip(end, isURLChar));
        return {end, "mailto:" + escapedForURL(s.slice(address, end))};
    }
    std::size_t end = addressEnd(s, i);
    if (end == npos) return {};
    return {end, "mailto:" + escapedForURL(s.slice(i, end))};
}

}  // namespace

// A link is tried only where a word starts. Every attempt reads at most the word it starts
// (plus the host after an "@"), and a successful one moves past what it read, so each byte
// is read a bounded number of times.
std::vector<DetectedLink> detectLinks(std::string_view text) {
    std::vector<DetectedLink> links;
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return links;
    Scanner s(text);
    UChar32 previous = -1;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t next;
        UChar32 c = s.at(i, &next);
        bool wordStart = !isWordish(previous) && (isAlnum(c));
        if (wordStart) {
            Match m = matchWebLink(s, i);
            if (m.end == npos) m = matchMailLink(s, i);
            if (m.end != npos && m.end > i) {
                links.push_back({i, m.end, std::move(m.url)});
                previous = s.before(m.end);
                i = m.end;
                continue;
            }
        }
        previous = c;
        i = next;
    }
    return links;
}

}  // namespace quill
