/*
 * Checks the PKCE verifier and challenge pair and the query codec that the sign-in URLs are built
 * on. Generated values are checked by their properties, since they differ from run to run, while
 * the codec is checked against fixed text in both directions.
 */
#include <gtest/gtest.h>

#include <set>

#include "Auth/PKCE.hpp"
#include "Auth/URLQuery.hpp"

using namespace quill;

TEST(PKCE, ChallengeIsTheS256OfTheVerifier) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(PKCE::challengeFor("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCE, VerifiersAreFreshUnreservedAndOfAllowedLength) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        PKCE pkce = PKCE::generate();
        // RFC 7636 allows 43 to 128 characters, so this is the shortest permitted length and one
        // character less would be refused.
        EXPECT_EQ(pkce.verifier.size(), 43u);
        EXPECT_EQ(pkce.verifier.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
                  std::string::npos);
        EXPECT_EQ(pkce.challenge, PKCE::challengeFor(pkce.verifier));
        seen.insert(pkce.verifier);
    }
    // A set drops duplicates, so 50 entries mean that no verifier came up twice.
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_NE(randomURLSafeToken(), randomURLSafeToken());
}

TEST(URLQuery, EncodesEverythingButUnreservedCharacters) {
    struct Case {
        std::string in, out;
    };
    // Escaping works on bytes: the accented letter is two bytes in UTF-8 and gives two escapes.
    // The last input states its length because a plain literal would end at the zero byte.
    for (const auto& c : std::vector<Case>{{"abcXYZ019-._~", "abcXYZ019-._~"},
                                           {"a b+c/d", "a%20b%2Bc%2Fd"},
                                           {"http://127.0.0.1:5/x?y=1&z", "http%3A%2F%2F127.0.0.1%3A5%2Fx%3Fy%3D1%26z"},
                                           {"é", "%C3%A9"},
                                           {std::string("\0%", 2), "%00%25"}})
        EXPECT_EQ(URLQuery::encodeComponent(c.in), c.out) << c.in;
}

TEST(URLQuery, ParsesAndRoundTrips) {
    URLQuery::Items items = {{"code", "4/0A b+c"}, {"state", "x&y=z"}, {"empty", ""}};
    auto parsed = URLQuery::parse(URLQuery::build(items));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, items);

    // A plus reads as a space, the empty piece between two ampersands is skipped, a name without
    // an equals sign gets an empty value, and %41 becomes A.
    auto plus = URLQuery::parse("a=1+2&&b&c=%41");
    ASSERT_TRUE(plus);
    EXPECT_EQ(*plus, (URLQuery::Items{{"a", "1 2"}, {"b", ""}, {"c", "A"}}));

    // One cut-off or non-hexadecimal escape, in a name or a value, rejects the whole query.
    for (const char* bad : {"a=%", "a=%4", "a=%G1", "%zz=1"}) EXPECT_FALSE(URLQuery::parse(bad)) << bad;
}

TEST(URLQuery, UniqueValueRefusesRepeatedNames) {
    URLQuery::Items items = {{"state", "a"}, {"code", "c"}, {"state", "a"}};
    // Both values are the same here, and the name is still refused because it occurs twice.
    EXPECT_FALSE(URLQuery::uniqueValue(items, "state"));
    EXPECT_EQ(URLQuery::uniqueValue(items, "code"), "c");
    EXPECT_FALSE(URLQuery::uniqueValue(items, "error"));
}
