#include <gtest/gtest.h>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/PercentEncoding.hpp"

using namespace quill;

TEST(PercentEncoding, OnlyUnreservedCharactersStayAsTheyAre) {
    struct Case {
        std::string in, allowed, out;
    };
    for (const auto& c : std::vector<Case>{
             {"AZaz09-._~", "", "AZaz09-._~"},
             {"a b+c/d*", "", "a%20b%2Bc%2Fd%2A"},
             {"!'()=&?#%", "", "%21%27%28%29%3D%26%3F%23%25"},
             {"\xc3\xa9\xff", "", "%C3%A9%FF"},
             {"a:b@c/d", ":@", "a:b@c%2Fd"},
             {"", "", ""},
         })
        EXPECT_EQ(percentEncoded(c.in, c.allowed), c.out) << c.in;
    EXPECT_EQ(percentEncoded(std::string_view("\0", 1)), "%00");
}

TEST(PercentEncoding, DecodingRefusesMalformedEscapes) {
    struct Case {
        std::string in;
        bool plusIsSpace;
        std::optional<std::string> out;
    };
    for (const auto& c : std::vector<Case>{
             {"a%20b+c", true, "a b c"},
             {"a%20b+c", false, "a b+c"},
             {"%c3%A9", false, "\xc3\xa9"},
             {"%00", false, std::string("\0", 1)},
             {"%", false, std::nullopt},
             {"ab%4", false, std::nullopt},
             {"%g1", false, std::nullopt},
             {"%1g", false, std::nullopt},
             {"", true, ""},
         })
        EXPECT_EQ(percentDecoded(c.in, c.plusIsSpace), c.out) << c.in;
    for (std::string text : {"x y/z~*", "\xe2\x82\xac &=+%"})
        EXPECT_EQ(percentDecoded(percentEncoded(text), true), text) << text;
}

TEST(ASCII, CaseAndDigitsIgnoreEverythingOutsideASCII) {
    EXPECT_EQ(lowercasedASCII("Content-TYPE \xC3\x89t\xC3\xA9"), "content-type \xC3\x89t\xC3\xA9");
    EXPECT_TRUE(equalsIgnoringASCIICase("Bearer", "bEARER"));
    EXPECT_FALSE(equalsIgnoringASCIICase("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(equalsIgnoringASCIICase("ab", "abc"));
    EXPECT_TRUE(startsWithIgnoringASCIICase("HTTPS://x", "https://"));
    EXPECT_FALSE(startsWithIgnoringASCIICase("http", "https"));
    for (auto [c, value] : std::vector<std::pair<char, int>>{{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1},
                                                              {'/', -1}, {':', -1}, {'\xC3', -1}})
        EXPECT_EQ(hexDigitValue(c), value) << c;
    EXPECT_FALSE(isASCIIAlpha('\xE9'));
    EXPECT_FALSE(isASCIIDigit('\xB2'));
}
