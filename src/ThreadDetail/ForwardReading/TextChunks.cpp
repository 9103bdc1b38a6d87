/*
 * Cleans a copy of the text, then slices it front to back, so the chunks joined in order give that
 * copy back.
 */
#include "ThreadDetail/ForwardReading/TextChunks.hpp"

#include <algorithm>

#include "Platform/Text/UTF8.hpp"

namespace quill {

std::vector<std::string> TextChunks::of(std::string_view text, std::size_t limit) {
    // With less than 4 the cut could step back to 0 inside a long character, and the loop would
    // never advance.
    limit = std::max<std::size_t>(limit, 4);
    std::string valid = validUTF8(text);
    std::erase(valid, '\0');
    std::vector<std::string> chunks;
    std::string_view rest = valid;
    do {
        std::size_t end = std::min(limit, rest.size());
        // Back to the start of the character the limit falls in.
        while (end < rest.size() && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80) --end;
        chunks.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end);
    } while (!rest.empty());
    return chunks;
}

}  // namespace quill
