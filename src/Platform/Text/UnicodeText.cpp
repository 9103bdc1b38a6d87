/*
 * Lower-cases, compares and trims UTF-8 text through ICU, with a shortcut for lower-casing and
 * comparing pure ASCII. Both trims share one scan that works inwards from each end and differ only
 * in the test they pass to it. They return views into the caller's text, which must outlive the
 * result.
 */
#include "Platform/Text/UnicodeText.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Platform/Text/ASCII.hpp"

namespace quill::unicode {

std::string lowercased(std::string_view text) {
    if (isASCII(text)) return lowercasedASCII(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) return equalsIgnoringASCIICase(a, b);
    // Lower-casing leaves "ß" alone, so "Straße" and "STRASSE" differ here, while
    // equalsFoldingCase finds them equal.
    return lowercased(a) == lowercased(b);
}

bool equalsFoldingCase(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) return equalsIgnoringASCIICase(a, b);
    auto folded = [](std::string_view text) {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
            .foldCase(U_FOLD_CASE_DEFAULT);
    };
    return folded(a) == folded(b);
}

namespace {

template <class Strip>
std::string_view trimmedWhile(std::string_view text, Strip strip) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !strip(c)) break;
        start = next;
    }
    int32_t end = length;
    // Text that is stripped entirely has start == length by now, so this loop is skipped and the
    // view is empty.
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, start, previous, c);
        if (c < 0 || !strip(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

std::string_view trimmed(std::string_view text) {
    return trimmedWhile(text, [](UChar32 c) { return u_isUWhiteSpace(c); });
}

std::string_view trimmedBlanks(std::string_view text) {
    // Line feeds are control characters and U+2028 is a line separator, so neither falls in the
    // space category and both stay.
    return trimmedWhile(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

}  // namespace quill::unicode
