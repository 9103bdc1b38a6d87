/*
 * Checks and repairs UTF-8 by walking it with ICU's U8_NEXT, which moves the index past one
 * sequence and gives a negative character for an ill-formed one. The repair runs the check first,
 * so valid input is copied as it is. Empty input counts as valid.
 */
#include "Platform/Text/UTF8.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace quill {

bool isValidUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        // Runs of ASCII, eight bytes at a time where possible: message bodies are mostly that.
        while (i + 8 <= length) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            // A set top bit marks a non-ASCII byte. The mask tests all eight bytes at once,
            // whatever the byte order; the single steps below then reach the byte that stopped the
            // run.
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

bool isValidUTF8WithoutNul(std::string_view bytes) {
    return bytes.find('\0') == std::string_view::npos && isValidUTF8(bytes);
}

std::string validUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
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

}  // namespace quill
