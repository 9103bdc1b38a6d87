/*
 * Checks how the token endpoint's address, its form requests and its replies are worked out,
 * without sending anything. The configuration is an AppInfo filled from a map, so a test states
 * exactly which keys exist. Requests are compared as finished HttpRequest values, and replies are
 * given to decode as literal text.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "Auth/OAuthTokenEndpoint.hpp"

using namespace quill;

namespace {

AppInfo appInfoWith(std::map<std::string, AppInfo::Value> values) { return AppInfo(std::move(values)); }

}  // namespace

// The code exchange and the renewal go to one place: the configured endpoint, or the
// provider's when the key is missing or empty.
TEST(OAuthTokenEndpoint, TheConfiguredEndpointOrTheProvidersOwn) {
    EXPECT_EQ(OAuthTokenEndpoint::url(appInfoWith({})), OAuthTokenEndpoint::kDefaultURL);
    EXPECT_EQ(OAuthTokenEndpoint::url(appInfoWith({{"OAuthTokenEndpoint", std::string()}})),
              OAuthTokenEndpoint::kDefaultURL);
    EXPECT_EQ(OAuthTokenEndpoint::url(appInfoWith({{"OAuthTokenEndpoint", std::string("http://127.0.0.1:9/token")}})),
              "http://127.0.0.1:9/token");
    EXPECT_EQ(std::string(OAuthTokenEndpoint::kDefaultURL), "https://oauth2.googleapis.com/token");
}

TEST(OAuthTokenEndpoint, RequestsAreOneFormEncodingWithTheSecretLast) {
    HttpRequest plain = OAuthTokenEndpoint::request(appInfoWith({}), {{"client_id", "id 1"}, {"refresh_token", "1/x*~+"}});
    EXPECT_EQ(plain.method, "POST");
    EXPECT_EQ(plain.url, OAuthTokenEndpoint::kDefaultURL);
    EXPECT_EQ(plain.headers, (HttpHeaders{{"Content-Type", "application/x-www-form-urlencoded"},
                                          {"Accept", "application/json"}}));
    // A space becomes %20 rather than a plus, and a literal plus must be escaped because form
    // decoding reads it as a space. The token 1/x*~+ therefore goes out as 1%2Fx%2A~%2B, with only
    // the tilde of its punctuation left alone.
    EXPECT_EQ(plain.body, "client_id=id%201&refresh_token=1%2Fx%2A~%2B");

    HttpRequest withSecret =
        OAuthTokenEndpoint::request(appInfoWith({{"OAuthClientSecret", std::string("s3cret&=")}}), {{"code", "c"}});
    // The secret follows the caller's own fields and is escaped like them, or its ampersand would
    // start a new field.
    EXPECT_EQ(withSecret.body, "code=c&client_secret=s3cret%26%3D");
    // An empty secret counts as none: the field is left out, not sent with an empty value.
    HttpRequest emptySecret = OAuthTokenEndpoint::request(appInfoWith({{"OAuthClientSecret", std::string()}}), {{"code", "c"}});
    EXPECT_EQ(emptySecret.body, "code=c");
}

TEST(OAuthTokenEndpoint, RepliesDecodeOneWayForBothUsers) {
    // The second argument says whether a lifetime is required.
    auto full = OAuthTokenEndpoint::decode(
        R"({"access_token":"a","expires_in":3599,"refresh_token":"r","id_token":"i","token_type":"Bearer","scope":"x"})",
        true);
    EXPECT_EQ(full.accessToken, "a");
    EXPECT_EQ(full.expiresIn, 3599);
    EXPECT_EQ(full.refreshToken, "r");
    EXPECT_EQ(full.idToken, "i");

    // The code exchange may do without a lifetime; a renewal may not.
    auto bare = OAuthTokenEndpoint::decode(R"({"access_token":"a","refresh_token":null})", false);
    EXPECT_EQ(bare.expiresIn, std::nullopt);
    // An explicit null reads the same as a missing member.
    EXPECT_EQ(bare.refreshToken, std::nullopt);
    EXPECT_THROW(OAuthTokenEndpoint::decode(R"({"access_token":"a"})", true), nlohmann::json::exception);

    // These fail even with the lifetime optional: a member that is present with the wrong type is
    // an error, not an absence. An empty access token is refused like a missing one. Wrong content
    // and broken syntax surface as the same exception family, so one handler covers both.
    for (const char* body : {"", "not json", "[]", R"("a")", R"({"expires_in":1})", R"({"access_token":""})",
                             R"({"access_token":7})", R"({"access_token":"a","expires_in":"1"})",
                             R"({"access_token":"a","expires_in":true})", R"({"access_token":"a","refresh_token":5})",
                             R"({"access_token":"a","id_token":{}})"}) {
        EXPECT_THROW(OAuthTokenEndpoint::decode(body, false), nlohmann::json::exception) << body;
    }
}

TEST(OAuthTokenEndpoint, LifetimesBeyondTheClocksRangeAreHeldAtItsEnd) {
    auto now = std::chrono::system_clock::now();
    for (double seconds : {1e300, -1e300, 4e9}) {
        // The sum is what has to stay in range. A lifetime cut to the largest duration the clock
        // can hold would still overflow once the present time is added, and the expiry would land
        // in the past.
        auto expiry = now + OAuthTokenEndpoint::lifetime(seconds);
        EXPECT_EQ(expiry > now, seconds > 0) << seconds;
    }
    EXPECT_EQ(OAuthTokenEndpoint::lifetime(60), std::chrono::seconds(60));
}
