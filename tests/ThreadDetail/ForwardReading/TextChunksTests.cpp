#include <gtest/gtest.h>

#include "Platform/Text/UTF8.hpp"
#include "ThreadDetail/ForwardReading/TextChunks.hpp"

namespace quill {
namespace {

std::string joined(const std::vector<std::string>& chunks) {
    std::string text;
    for (const std::string& chunk : chunks) text += chunk;
    return text;
}

// Each chunk is valid UTF-8 without NUL bytes and within the limit, cut only between
// characters; together they are the text, made valid and without its NUL bytes.
TEST(TextChunks, CutBetweenCharactersWithinTheLimit) {
    const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string whole;
        std::size_t chunks;
    } cases[] = {
        {"empty", "", 8, "", 1},
        {"within the limit", "abc", 8, "abc", 1},
        {"exactly the limit", "abcdefgh", 8, "abcdefgh", 1},
        {"one past the limit", "abcdefghi", 8, "abcdefghi", 2},
        {"a two-byte character across the cut", "abcdefg\xC3\xA9", 8, "abcdefg\xC3\xA9", 2},
        {"four-byte characters across every cut", "a" + astral + astral + astral, 6, "a" + astral + astral + astral, 3},
        {"NUL bytes dropped", std::string("ab\0c\0\0de", 8), 4, "abcde", 2},
        {"ill-formed bytes as U+FFFD", "a\xFF" "b\xC3", 4, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", 2},
        {"a limit below the longest character", astral + astral, 1, astral + astral, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> chunks = TextChunks::of(c.text, c.limit);
        EXPECT_EQ(joined(chunks), c.whole);
        EXPECT_EQ(chunks.size(), c.chunks);
        for (const std::string& chunk : chunks) {
            EXPECT_TRUE(isValidUTF8WithoutNul(chunk)) << chunk;
            EXPECT_LE(chunk.size(), std::max<std::size_t>(c.limit, 4));
        }
    }
}

}  // namespace
}  // namespace quill
