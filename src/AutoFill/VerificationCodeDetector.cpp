#include "AutoFill/VerificationCodeDetector.hpp"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "Shared/CorrespondentName.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "Shared/HTMLText.hpp"

namespace quill {

namespace {

// --- patterns ---

constexpr const char* kKeyword =
    R"((?:(?:verification|security|authentication|confirmation|login|sign[ -]?in|one[ -]?time)\s+(?:code|password)|\bpasscode\b|\bOTP\b|\b2FA\s+code\b))";
constexpr const char* kToken = R"((?<![A-Za-z0-9])[A-Z0-9]{4,8}(?![A-Za-z0-9]))";

// The white-space runs before the token are possessive: the token cannot begin with white
// space, so giving any of it back never leads to a match, and without that a long run of
// blanks after "is" costs time quadratic in its length.
std::string capturePattern1() {
    return std::string("(?i)") + kKeyword + R"([^A-Za-z0-9]{0,12}(?:is\s*+|:|=)?\s*+()" + kToken + ")";
}
std::string capturePattern2() {
    return std::string("(?i)") + kKeyword + R"((?:\s+(?:code|password))?[^\n]{0,40}?\b(?:is|use|enter)\s*+:?\s*+()" +
           kToken + ")";
}
std::string capturePattern3() {
    return std::string("(?i)(") + kToken + R"()[^A-Za-z0-9]{0,8}(?:is\s+(?:your|the)\s+)?)" + kKeyword;
}
constexpr const char* kSubjectGate = R"(\b(?:code|passcode|OTP)\b)";

std::unique_ptr<icu::RegexPattern> compile(const std::string& pattern, uint32_t flags = 0) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

struct Patterns {
    std::unique_ptr<icu::RegexPattern> keywordGate = compile(kKeyword, UREGEX_CASE_INSENSITIVE);
    std::array<std::unique_ptr<icu::RegexPattern>, 3> captures{compile(capturePattern1()), compile(capturePattern2()),
                                                               compile(capturePattern3())};
    std::unique_ptr<icu::RegexPattern> subjectGate = compile(kSubjectGate, UREGEX_CASE_INSENSITIVE);
};

const Patterns& patterns() {
    static const Patterns& compiled = *new Patterns;
    return compiled;
}

bool containsMatch(const icu::RegexPattern* pattern, const icu::UnicodeString& text) {
    if (!pattern) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) return false;
    bool found = matcher->find(0, status);
    return U_SUCCESS(status) && found;
}

bool isNumber(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

// All numbers, or at least 6 characters of which at least one is a number.
bool isAcceptedCandidate(const icu::UnicodeString& candidate) {
    int32_t characters = 0, numbers = 0;
    for (int32_t i = 0; i < candidate.length(); i = candidate.moveIndex32(i, 1)) {
        ++characters;
        if (isNumber(candidate.char32At(i))) ++numbers;
    }
    return characters > 0 && (numbers == characters || (characters >= 6 && numbers >= 1));
}

void collectCaptures(const icu::RegexPattern* pattern, const icu::UnicodeString& text,
                     std::set<std::string>& candidates) {
    if (!pattern) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) return;
    while (matcher->find(status) && U_SUCCESS(status)) {
        int32_t start = matcher->start(1, status);
        int32_t end = matcher->end(1, status);
        if (U_FAILURE(status) || start < 0 || end < start || end > text.length()) {
            status = U_ZERO_ERROR;
            continue;
        }
        icu::UnicodeString candidate = text.tempSubStringBetween(start, end);
        if (!isAcceptedCandidate(candidate)) continue;
        std::string utf8;
        candidate.toUTF8String(utf8);
        candidates.insert(std::move(utf8));
    }
}

// --- UTF-8 scanning ---

// The code point at `i` (U+FFFD for a malformed sequence, as ICU reads it), advancing `i`.
UChar32 nextCodePoint(std::string_view s, size_t& i) {
    auto index = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), index, static_cast<int32_t>(s.size()), c);
    i = static_cast<size_t>(index);
    return c < 0 ? 0xFFFD : c;
}

bool isLineTerminator(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// White space and line breaks as trimming counts them: the Z categories, tab to carriage return, NEL.
bool isWhitespaceOrNewline(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string trimmedSender(std::string_view s) {
    size_t begin = s.size(), end = 0;
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        if (!isWhitespaceOrNewline(nextCodePoint(s, i))) {
            if (begin == s.size()) begin = start;
            end = i;
        }
    }
    return begin < end ? std::string(s.substr(begin, end - begin)) : std::string();
}

std::optional<std::string> senderDomain(std::string_view address) {
    std::string_view last;
    size_t start = 0;
    while (start <= address.size()) {
        size_t at = address.find('@', start);
        std::string_view piece = address.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (!piece.empty()) last = piece;
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    if (last.empty() || last.find('.') == std::string_view::npos) return std::nullopt;
    for (size_t i = 0; i < last.size();)
        if (u_isUWhiteSpace(nextCodePoint(last, i))) return std::nullopt;
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(last.data(), static_cast<int32_t>(last.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

// ICU's case-insensitive comparison of a literal: the full case folding of the text at `i`
// equals `lowerName`, ending on a character boundary. Returns the end of the text matched.
std::optional<size_t> matchFoldedName(std::string_view s, size_t i, std::string_view lowerName) {
    size_t matched = 0;
    while (matched < lowerName.size()) {
        if (i >= s.size()) return std::nullopt;
        const unsigned char byte = static_cast<unsigned char>(s[i]);
        if (byte < 0x80) {
            if (static_cast<char>(byte | 0x20) != lowerName[matched]) return std::nullopt;
            ++matched;
            ++i;
            continue;
        }
        UChar32 c = nextCodePoint(s, i);
        UChar source[2];
        int32_t sourceLength = 0;
        U16_APPEND_UNSAFE(source, sourceLength, c);
        UChar folded[8];
        UErrorCode status = U_ZERO_ERROR;
        int32_t foldedLength = u_strFoldCase(folded, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
        if (U_FAILURE(status)) return std::nullopt;
        for (int32_t k = 0; k < foldedLength; ++k, ++matched)
            if (matched >= lowerName.size() || folded[k] != static_cast<UChar>(lowerName[matched])) return std::nullopt;
    }
    return i;
}

bool ignoredByWordBoundary(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR; }

bool isWordCharacter(UChar32 c) {
    if (c == 0x200C || c == 0x200D) return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK ||
           type == U_DECIMAL_DIGIT_NUMBER || type == U_CONNECTOR_PUNCTUATION;
}

// "\b" right after an element name, whose last character is a word character.
bool wordBoundaryAfterName(std::string_view s, size_t i) {
    if (i >= s.size()) return true;
    UChar32 next = nextCodePoint(s, i);
    return !ignoredByWordBoundary(next) && !isWordCharacter(next);
}

// The first position at or after each query where a needle occurs; queries never move back,
// so every byte is searched at most once in all.
class ForwardFinder {
public:
    using Matcher = std::function<std::optional<size_t>(size_t)>;  // end of a match at a position
    ForwardFinder(std::string_view s, char first, Matcher matcher) : s_(s), first_(first), matcher_(std::move(matcher)) {}

    // Start and end of the first match at or after `from`.
    std::optional<std::pair<size_t, size_t>> next(size_t from) {
        if (exhausted_) return std::nullopt;
        if (found_ && found_->first >= from) return found_;
        for (size_t i = std::max(from, scanned_); (i = s_.find(first_, i)) != std::string_view::npos; ++i) {
            if (auto end = matcher_(i)) {
                scanned_ = i + 1;
                found_ = std::make_pair(i, *end);
                return found_;
            }
        }
        exhausted_ = true;
        return std::nullopt;
    }

private:
    std::string_view s_;
    char first_;
    Matcher matcher_;
    size_t scanned_ = 0;
    std::optional<std::pair<size_t, size_t>> found_;
    bool exhausted_ = false;
};

constexpr std::array<std::string_view, 2> kRemovedElements{"script", "style"};

// "(?is)<(script|style)\b[^>]*>.*?</\1>" replaced by nothing.
std::string removeScriptAndStyleElements(std::string_view s) {
    ForwardFinder tagEnd(s, '>', [](size_t i) { return std::optional<size_t>(i + 1); });
    std::array<std::unique_ptr<ForwardFinder>, 2> endTags;
    for (size_t k = 0; k < kRemovedElements.size(); ++k) {
        endTags[k] = std::make_unique<ForwardFinder>(s, '<', [s, name = kRemovedElements[k]](size_t i) -> std::optional<size_t> {
            if (i + 1 >= s.size() || s[i + 1] != '/') return std::nullopt;
            auto end = matchFoldedName(s, i + 2, name);
            if (!end || *end >= s.size() || s[*end] != '>') return std::nullopt;
            return *end + 1;
        });
    }
    std::string out;
    size_t copied = 0;
    for (size_t open = s.find('<'); open != std::string_view::npos; open = s.find('<', open + 1)) {
        for (size_t k = 0; k < kRemovedElements.size(); ++k) {
            auto nameEnd = matchFoldedName(s, open + 1, kRemovedElements[k]);
            if (!nameEnd || !wordBoundaryAfterName(s, *nameEnd)) continue;
            auto startTag = tagEnd.next(*nameEnd);
            if (!startTag) {
                // No ">" remains, so no element can start from here on.
                out.append(s.substr(copied));
                return out;
            }
            auto endTag = endTags[k]->next(startTag->second);
            if (!endTag) continue;
            out.append(s.substr(copied, open - copied));
            copied = endTag->second;
            open = copied - 1;
            break;
        }
    }
    out.append(s.substr(copied));
    return out;
}

// "<[^>]+>" replaced by a line break. Each search for ">" starts past the previous one.
std::string replaceTagsWithLineBreaks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t copied = 0;
    for (size_t open = s.find('<'); open != std::string_view::npos;) {
        const size_t close = s.find('>', open + 1);
        if (close == std::string_view::npos) break;
        if (close == open + 1) {
            open = s.find('<', close);
            continue;
        }
        out.append(s.substr(copied, open - copied));
        out.push_back('\n');
        copied = close + 1;
        open = s.find('<', copied);
    }
    out.append(s.substr(copied));
    return out;
}

}  // namespace

std::vector<std::string> VerificationCodeDetector::codeLines(std::string_view body) {
    // A match may span blank lines, but it always holds exactly one line whose only non-blank
    // content is the digits, and every such line gives one match: so one pass over the lines.
    std::vector<std::string> found;
    size_t i = 0;
    for (;;) {
        size_t first = std::string_view::npos, end = 0;
        bool blankAfterContent = false, onlyDigits = true;
        while (i < body.size()) {
            const size_t start = i;
            const UChar32 c = nextCodePoint(body, i);
            if (isLineTerminator(c)) break;
            if (u_isUWhiteSpace(c)) {
                blankAfterContent = first != std::string_view::npos;
                continue;
            }
            if (first == std::string_view::npos) first = start;
            if (blankAfterContent || c < '0' || c > '9') onlyDigits = false;
            end = i;
        }
        if (first != std::string_view::npos && onlyDigits && end - first >= 4 && end - first <= 8)
            found.emplace_back(body.substr(first, end - first));
        if (i >= body.size()) return found;
    }
}

std::string VerificationCodeDetector::plainText(std::string_view html) {
    // Part by part: a style or script one part leaves open never takes in the next one's text.
    std::string text;
    for (std::string_view part : HTMLBodyParts::split(html)) {
        if (!text.empty()) text += '\n';
        text += decodingHTMLEntities(replaceTagsWithLineBreaks(removeScriptAndStyleElements(part)));
    }
    return text;
}

std::optional<VerificationCode> VerificationCodeDetector::detect(const std::string& messageID,
                                                                 const std::string& accountEmail,
                                                                 const std::optional<std::string>& senderName,
                                                                 const std::string& senderEmail,
                                                                 const std::string& subject, const std::string& body,
                                                                 double receivedAt) {
    auto domain = senderDomain(senderEmail);
    if (!domain) return std::nullopt;

    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(subject + "\n" + body);
    const Patterns& compiled = patterns();
    if (!containsMatch(compiled.keywordGate.get(), text)) return std::nullopt;

    std::set<std::string> candidates;
    for (const auto& pattern : compiled.captures) collectCaptures(pattern.get(), text, candidates);

    if (containsMatch(compiled.subjectGate.get(), icu::UnicodeString::fromUTF8(subject))) {
        for (auto& line : codeLines(body)) candidates.insert(std::move(line));
    }
    if (candidates.size() != 1) return std::nullopt;

    // The notification names the sender by this: a name that reads as another address gives way.
    std::string sender = senderName ? trimmedSender(*senderName) : std::string();
    if (sender.empty() || !CorrespondentName::mayStandFor(sender, senderEmail))
        sender = CorrespondentName::shownAddress(senderEmail);
    return VerificationCode(accountEmail + ":" + messageID, *candidates.begin(), accountEmail, std::move(sender),
                            std::move(*domain), receivedAt);
}

}  // namespace quill
