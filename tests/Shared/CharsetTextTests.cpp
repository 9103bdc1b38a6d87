#include <gtest/gtest.h>

#include "Shared/CharsetText.hpp"

using namespace quill;

// The charset table itself is shown through the reader's decoding (EmailDocument tests); here
// the fallback a caller names for text that names no charset it can be read in.
TEST(CharsetText, FallbackCharsetForTextWithoutAKnownCharset) {
    struct Case {
        const char* name;
        std::optional<std::string> charset;
        std::string bytes;
        const char* fallback;
        std::string text;
    } cases[] = {
        {"no charset, Windows-1252 bytes", std::nullopt, "caf\xe9 \x93q\x94", "windows-1252", "café “q”"},
        {"no charset, no fallback", std::nullopt, "caf\xe9", nullptr, "caf\xef\xbf\xbd"},
        {"unknown charset", std::string("x-unknown"), "caf\xe9", "windows-1252", "café"},
        {"valid UTF-8 stays UTF-8", std::nullopt, "caf\xc3\xa9", "windows-1252", "café"},
        // A named, known charset decides over the fallback.
        {"named UTF-8", std::string("UTF-8"), "caf\xe9", "windows-1252", "caf\xef\xbf\xbd"},
        {"named koi8-r", std::string("koi8-r"), "\xf0\xd2", "windows-1252", "Пр"},
        {"an unknown fallback", std::nullopt, "caf\xe9", "x-nothing", "caf\xef\xbf\xbd"},
        // NUL bytes are text like any other here; what a view cannot hold is its own concern.
        {"NUL kept", std::nullopt, std::string("a\0b", 3), "windows-1252", std::string("a\0b", 3)},
        {"empty", std::string("big5"), "", "windows-1252", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decodedCharsetText(c.bytes, c.charset, c.fallback), c.text) << c.name;
}
