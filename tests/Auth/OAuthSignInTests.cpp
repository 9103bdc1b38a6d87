/*
 * Checks the two ends of the OAuth sign-in that need no server: the authorization URL sent to the
 * browser and the profile read from the ID token that comes back. The URL is taken apart again
 * with URLQuery::parse, so most expectations compare decoded pairs instead of escaped text. The
 * tokens are put together here from plain claims, so the profile cases differ in their payload or
 * their outer shape.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Auth/AuthService.hpp"
#include "Auth/OAuthSignIn.hpp"
#include "Auth/URLQuery.hpp"
#include "Shared/Base64URL.hpp"

using namespace quill;

namespace {

// Header, payload and an empty signature part joined by dots, the shape of an unsigned JWT. The
// closing dot matters: it keeps the three-part form although nothing follows it.
std::string idTokenWith(const nlohmann::json& claims) {
    return base64URLEncodedString(R"({"alg":"none"})") + "." + base64URLEncodedString(claims.dump()) + ".";
}

}  // namespace

TEST(OAuthSignIn, AuthorizationURLCarriesTheFlowParameters) {
    // The default scopes go first and the additional ones after them; the single space-separated
    // scope value expected below depends on that order.
    std::vector<std::string> scopes = OAuthSignIn::defaultScopes();
    for (const auto& s : AuthService::additionalScopes()) scopes.push_back(s);
    std::string url = OAuthSignIn::authorizationURL("https://accounts.example/o/auth", "client id&x",
                                                    "http://127.0.0.1:4711/oauth2redirect", scopes, "st&ate",
                                                    "challenge", std::nullopt);
    const std::string prefix = "https://accounts.example/o/auth?";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    // The prefix includes the question mark, so the parser gets the bare query. The client id and
    // the state both contain an ampersand, which would split them into extra pairs if the builder
    // left it unescaped.
    auto items = URLQuery::parse(url.substr(prefix.size()));
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, (URLQuery::Items{
                          {"response_type", "code"},
                          {"client_id", "client id&x"},
                          {"redirect_uri", "http://127.0.0.1:4711/oauth2redirect"},
                          {"scope",
                           "openid email profile https://www.googleapis.com/auth/gmail.modify "
                           "https://www.googleapis.com/auth/gmail.compose https://www.googleapis.com/auth/contacts.readonly "
                           "https://www.googleapis.com/auth/contacts.other.readonly"},
                          {"state", "st&ate"},
                          {"code_challenge", "challenge"},
                          {"code_challenge_method", "S256"},
                      }));
    // A login hint is added only when given; an endpoint with its own query keeps it.
    std::string hinted = OAuthSignIn::authorizationURL("https://a.example/auth?hd=x", "c", "r", {"openid"}, "s", "c",
                                                       std::string("ann@example.com"));
    // The endpoint already has a question mark, so the first parameter is joined with an
    // ampersand.
    EXPECT_TRUE(hinted.starts_with("https://a.example/auth?hd=x&response_type=code")) << hinted;
    EXPECT_TRUE(hinted.ends_with("&login_hint=ann%40example.com")) << hinted;
}

TEST(OAuthSignIn, ProfileComesFromTheIDTokenClaims) {
    const std::string client = "client-1";
    struct Case {
        const char* name;
        std::string token;
        std::optional<GoogleProfile> expected;
    };
    // The client may be the audience itself or one entry of an audience list. The address is
    // required and the name optional. Everything else, from a wrong type to a token that cannot be
    // split, yields no profile rather than an exception.
    std::vector<Case> cases = {
        {"address and name", idTokenWith({{"aud", client}, {"email", "ann@example.com"}, {"name", "Ann Lee"}}),
         GoogleProfile{"ann@example.com", "Ann Lee"}},
        {"no name", idTokenWith({{"aud", client}, {"email", "ann@example.com"}}),
         GoogleProfile{"ann@example.com", std::nullopt}},
        {"audience list", idTokenWith({{"aud", {"other", client}}, {"email", "a@b.c"}, {"name", "A"}}),
         GoogleProfile{"a@b.c", "A"}},
        {"other audience", idTokenWith({{"aud", "someone-else"}, {"email", "a@b.c"}}), std::nullopt},
        {"no audience", idTokenWith({{"email", "a@b.c"}, {"name", "A"}}), std::nullopt},
        {"audience not text", idTokenWith({{"aud", 7}, {"email", "a@b.c"}}), std::nullopt},
        {"no address", idTokenWith({{"aud", client}, {"name", "A"}}), std::nullopt},
        {"address not text", idTokenWith({{"aud", client}, {"email", 5}}), std::nullopt},
        {"payload not JSON", "e30." + base64URLEncodedString("not json") + ".", std::nullopt},
        {"payload not base64url", "e30.***.", std::nullopt},
        {"one part", "abc", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(OAuthSignIn::profileFromIDToken(c.token, client), c.expected) << c.name;
}
