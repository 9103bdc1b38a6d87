/*
 * Escapes and unescapes text byte by byte, so a multi-byte UTF-8 character becomes one escape per
 * byte.
 */
#include "Platform/Text/PercentEncoding.hpp"

namespace quill {

void appendPercentEscape(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    // High four bits first: 0x2F gives "%2F".
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

std::string percentEncoded(std::string_view text, std::string_view alsoAllowed) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isURLUnreserved(c) || alsoAllowed.find(c) != std::string_view::npos)
            out += c;
        else
            appendPercentEscape(out, static_cast<unsigned char>(c));
    }
    return out;
}

std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plusIsSpace) {
            out += ' ';
        } else if (c == '%') {
            // Both digits must be there: "%4" has size 2, and 0 + 2 >= 2 refuses it, while "%41"
            // passes.
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hexDigitValue(text[i + 1]);
            int lo = hexDigitValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            // Steps over the digits, so decoded output is not decoded again: "%2541" gives "%41",
            // and "%2B" stays a plus even when `plusIsSpace`.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace quill
