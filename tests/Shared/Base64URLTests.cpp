/*
 * Checks decoding against a fixed table and encoding by a round trip over growing byte strings.
 */
#include <gtest/gtest.h>

#include "Shared/Base64URL.hpp"

using namespace quill;

TEST(Base64URL, DecodesPaddedUnpaddedAndStandardText) {
    struct Case {
        const char* text;
        // No value means the text is refused, which differs from an empty string, the successful
        // result for empty text.
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"YQ", std::string("a")},
        {"YQ==", std::string("a")},
        {"YWI", std::string("ab")},
        {"YWJj", std::string("abc")},
        {"-_8", std::string("\xfb\xff")},
        {"+/8=", std::string("\xfb\xff")},
        {"Y", std::nullopt},         // remainder of one never decodes
        {"YW\nJj", std::nullopt},    // line break
        {"YW Jj", std::nullopt},     // space
        {"YW*j", std::nullopt},      // outside the alphabet
        {"Y===", std::nullopt},
        {"YQ==YQ==", std::nullopt},  // padding inside
        {"YQ=a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dataFromBase64URLEncoded(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(Base64URL, EncodingRoundTripsEveryLengthWithoutUnsafeCharacters) {
    std::string bytes;
    // At each pass n is also the length of bytes, so all three remainders modulo 3 occur. The step
    // 37 is odd, so the first 256 bytes appended are all different and every byte value gets
    // encoded.
    for (int n = 0; n < 300; ++n) {
        std::string encoded = base64URLEncodedString(bytes);
        EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
        ASSERT_EQ(dataFromBase64URLEncoded(encoded), bytes) << n;
        bytes.push_back(static_cast<char>((n * 37 + 11) & 0xFF));
    }
    EXPECT_EQ(base64URLEncodedString("\xfb\xff"), "-_8");
}
