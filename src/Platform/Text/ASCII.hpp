#pragma once

// ASCII character tests and case folding for protocol text (header names, schemes, hosts,
// escapes). Unlike <cctype> they ignore the locale and accept any char, negative ones too.

#include <string>
#include <string_view>

namespace quill {

constexpr bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isASCIIUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isASCIILower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isASCIIAlpha(char c) { return isASCIIUpper(c) || isASCIILower(c); }
constexpr bool isASCIIAlphanumeric(char c) { return isASCIIAlpha(c) || isASCIIDigit(c); }

constexpr char toASCIILower(char c) { return isASCIIUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toASCIIUpper(char c) { return isASCIILower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (isASCIIDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool isASCII(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The white space of the "C" locale: space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kASCIIWhiteSpace = " \t\n\v\f\r";
constexpr bool isASCIISpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `text` without any of `characters` at either end; only bytes, so no character of another
// script is ever cut.
constexpr std::string_view trimmedASCII(std::string_view text, std::string_view characters = kASCIIWhiteSpace) {
    auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

// Only the ASCII letters change; every other byte, UTF-8 included, stays as it is.
inline std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = toASCIILower(c);
    return out;
}

// Equal when they differ only in the letter case of ASCII letters (header names, schemes).
constexpr bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (toASCIILower(a[i]) != toASCIILower(b[i])) return false;
    return true;
}

constexpr bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringASCIICase(text.substr(0, prefix.size()), prefix);
}

}  // namespace quill
