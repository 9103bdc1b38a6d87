#pragma once

// Text carried into the browser engine a chunk per main-loop turn, so that no turn converts
// more than a chunk's worth whatever the text's size: valid UTF-8 (each ill-formed sequence
// as U+FFFD) without NUL bytes, as the engine's string arguments take it, cut only between
// characters.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct TextChunks {
    // At least one chunk (an empty text is one empty chunk), each of at most `limit` bytes
    // (at least 4, the longest character).
    static std::vector<std::string> of(std::string_view text, std::size_t limit);
};

}  // namespace quill
