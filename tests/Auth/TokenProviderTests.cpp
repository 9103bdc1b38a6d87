/*
 * Runs a TokenProvider against a fake identity provider over HTTP and counts the POSTs to /token,
 * which shows whether a token came from the cache or from a renewal. A test usually seeds an
 * account with storeTokens, asks for a token, then checks the count and the items in the keyring.
 * The clock is a fixed value, so the lifetime given to storeTokens alone decides whether a token
 * has expired. Tests of overlapping calls hold the server's reply at a gate, or the provider
 * inside its clock, and pump the main loop to a known point before taking the next step.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenError.hpp"
#include "Auth/TokenProvider.hpp"
#include "Auth/URLQuery.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Http/TransportError.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using namespace std::chrono_literals;
using Keys = TokenProvider::Keys;

namespace {

using test::FakeGmailServer;
using test::ScriptedReply;

// The content type stays at ScriptedReply's default; a test that needs another one sets it on the
// result.
ScriptedReply tokenReply(int status, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// A test may replace `provider` halfway through to imitate a new process: what the old one held in
// memory is gone, while the defaults and the keyring items remain. The objects handed to the
// provider are declared before it, so they are destroyed after it.
class TokenProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        prefix = std::string(info->name()) + "." + std::to_string(::getpid());
        defaults = std::make_unique<UserDefaults>(dir / "defaults.ini");
        appInfo = server.appInfo();
        provider = makeProvider(appInfo);
    }
    void TearDown() override {
        // The provider goes first, so that it is no longer there to store an item after the loop
        // below has deleted it.
        provider.reset();
        for (const auto& email : emails) {
            for (const auto& key : {Keys::accessToken(email), Keys::refreshToken(email), Keys::tokenExpiry(email)}) {
                // Each key has its own try: a test may have deleted an item or never stored it,
                // and one failed removal must not leave the others behind.
                try {
                    KeychainHelper::remove(key);
                } catch (...) {
                }
            }
        }
    }

    // The clock reads the fixture's `now` at the time of each call, not a copy taken here. Pass an
    // AppInfo that lives as long as the provider, such as one of the fixture's members.
    std::unique_ptr<TokenProvider> makeProvider(const AppInfo& info) {
        return std::make_unique<TokenProvider>(*defaults, info, transport, [this] { return now; });
    }

    // An account of the fake identity provider, unique to this test process, with the
    // tokens a sign-in would have handed out.
    std::string account(const std::string& name) {
        std::string email = name + "." + prefix + "@example.com";
        // Recorded for TearDown, which deletes the keyring items of the addresses listed here.
        emails.push_back(email);
        server.addAccount(email, name);
        // The tokens are valid at the server but not yet known to the provider; a test passes them
        // to storeTokens itself, with the lifetime it needs. That call also makes the account the
        // active one.
        issued[email] = server.issueTokens(email);
        return email;
    }

    // An exception thrown inside the task comes out of this call, which EXPECT_THROW and errorOf
    // depend on.
    template <class T>
    T run(Task<T> task) {
        return test::runTask(std::move(task));
    }

    // Counts requests that reached the fixture's own server. A test that starts a second server
    // has to ask that one instead.
    std::size_t posts() const { return server.requestCount("POST", "/token"); }
    std::vector<test::RecordedRequest> renewals() const { return server.requests("POST", "/token"); }

    FakeGmailServer server;
    test::TempDir dir;
    CurlHttpTransport transport;
    std::unique_ptr<UserDefaults> defaults;
    AppInfo appInfo;
    // Configuration for tests that need a different one. It is a member because the provider lives
    // until TearDown, when the locals of the test body are already gone.
    AppInfo otherAppInfo;
    // A whole number of seconds, so the stored expiry can be predicted as text.
    TokenProvider::TimePoint now = std::chrono::system_clock::from_time_t(1'800'000'000);
    std::unique_ptr<TokenProvider> provider;
    std::string prefix;
    std::vector<std::string> emails;
    std::map<std::string, test::IssuedTokens> issued;
};

// Returns a copy of the thrown error so that a test can compare its value or kind. An exception of
// another type passes through, and a call that throws nothing ends in the runtime_error below;
// both make the test fail.
template <class E, class F>
E errorOf(F fn) {
    try {
        fn();
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("the expected error was not thrown");
}

}  // namespace

TEST_F(TokenProviderTest, CachedTokenServesWhileMoreThanSixtySecondsRemain) {
    std::string a = account("a");
    // With the clock standing still, 61 seconds remain at each call below, just over the limit.
    // The second half stores 60, which is no longer more than sixty, and so renews.
    run(provider->storeTokens(issued[a].accessToken, issued[a].refreshToken, 61, a));
    EXPECT_EQ(run(provider->validAccessToken()), issued[a].accessToken);
    EXPECT_EQ(run(provider->validAccessToken(a)), issued[a].accessToken);
    EXPECT_EQ(posts(), 0u);

    // Passing no refresh token keeps the one stored above, which the renewal then uses.
    run(provider->storeTokens(issued[a].accessToken, std::nullopt, 60, a));
    std::string renewed = run(provider->validAccessToken());
    EXPECT_NE(renewed, issued[a].accessToken);
    EXPECT_EQ(posts(), 1u);
    // The renewal filled the cache.
    EXPECT_EQ(run(provider->validAccessToken()), renewed);
    EXPECT_EQ(posts(), 1u);
}

TEST_F(TokenProviderTest, RenewalIsTheFormEncodedPostOfTheStoredRefreshToken) {
    std::string a = account("a");
    // The token has characters that form encoding must change: "/" becomes %2F, "+" becomes %2B
    // and the space becomes %20 rather than "+". The fake server never issued it, so the reply is
    // scripted.
    run(provider->storeTokens("old", "1//ref x+y", 0, a));
    server.script("POST", "/token", {tokenReply(200, R"({"access_token":"fresh","expires_in":3600,"token_type":"Bearer"})")});
    EXPECT_EQ(run(provider->validAccessToken()), "fresh");
    auto sent = renewals();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // Compared as text, so the order of the pairs is fixed as well as their encoding.
    EXPECT_EQ(sent[0].body, "client_id=" + server.clientID() + "&grant_type=refresh_token&refresh_token=1%2F%2Fref%20x%2By");
    EXPECT_EQ(sent[0].formValue("refresh_token"), "1//ref x+y");

    // The tokens and the expiry (seconds since 1970, shortest text) were stored.
    EXPECT_EQ(KeychainHelper::readString(Keys::accessToken(a)), "fresh");
    // 1,800,000,000 from the fixed clock plus the reply's 3600, written without a decimal point.
    EXPECT_EQ(KeychainHelper::readString(Keys::tokenExpiry(a)), "1800003600");
}

TEST_F(TokenProviderTest, ConfiguredClientSecretIsSentAfterTheThreePairs) {
    FakeGmailServer::Options options;
    // Unencoded, the "&" and "=" would break up the form body; the expected text ends in
    // s3cret%26%3D.
    options.clientSecret = "s3cret&=";
    FakeGmailServer strict(options);
    otherAppInfo = strict.appInfo();
    provider = makeProvider(otherAppInfo);
    // This gives a unique address and its cleanup, but registers it with the fixture's server. The
    // strict server needs its own account and tokens, made in the next lines.
    std::string a = account("a");
    strict.addAccount(a);
    test::IssuedTokens tokens = strict.issueTokens(a);
    run(provider->storeTokens("old", tokens.refreshToken, 0, a));
    EXPECT_NE(run(provider->validAccessToken()), "old");
    auto sent = strict.requests("POST", "/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "client_id=" + strict.clientID() + "&grant_type=refresh_token&refresh_token=" +
                                URLQuery::encodeComponent(tokens.refreshToken) + "&client_secret=s3cret%26%3D");
}

TEST_F(TokenProviderTest, ConcurrentCallersShareOneRenewal) {
    std::string a = account("a");
    run(provider->storeTokens("expired", issued[a].refreshToken, 0, a));
    // Set before the calls start, so that the first renewal is caught. While its reply is held,
    // the later callers have something to join.
    auto gate = server.gate("POST", "/token");
    std::vector<std::string> tokens;
    int finished = 0;
    // Declared after the variables its tasks write to, so it is destroyed before them.
    TaskScope scope;
    for (int i = 0; i < 2; ++i) {
        scope.spawn([&]() -> Task<void> {
            tokens.push_back(co_await provider->validAccessToken(a));
            ++finished;
        });
    }
    // One held request proves that a renewal is under way, not that the second caller has reached
    // it yet. The serial call further down settles that for both later callers.
    test::runMainLoopUntil([&] { return gate->heldCount() == 1; });
    // A forced refresh arriving meanwhile joins the same renewal.
    scope.spawn([&]() -> Task<void> {
        // Without an address this means the active account, which is `a`, the same one the two
        // other callers name. A forced refresh would otherwise send a request of its own.
        tokens.push_back(co_await provider->forceRefreshAccessToken());
        ++finished;
    });
    // The actor is serial: once a later call has passed it, the refresh has joined.
    run(provider->loadActiveAccountEmail());
    gate->release();
    test::runMainLoopUntil([&] { return finished == 3; });
    EXPECT_EQ(posts(), 1u);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_NE(tokens[0], "expired");
    EXPECT_EQ(tokens[1], tokens[0]);
    EXPECT_EQ(tokens[2], tokens[0]);
}

TEST_F(TokenProviderTest, RejectedTokenAlreadyReplacedIsNotRenewedAgain) {
    std::string a = account("a");
    const std::string first = issued[a].accessToken;
    run(provider->storeTokens(first, issued[a].refreshToken, 3600, a));
    // The caller names the token that was rejected. If it is still the current one, it is renewed;
    // if the current one already differs, that one is returned without a request. The lifetime of
    // 3600 seconds rules out expiry as the cause of a renewal here.
    std::string second = run(provider->renewRejectedToken(std::nullopt, first));
    EXPECT_NE(second, first);
    // A later 401 for the same old token finds the replacement.
    EXPECT_EQ(run(provider->renewRejectedToken(std::nullopt, first)), second);
    EXPECT_EQ(posts(), 1u);
    // A 401 for the replacement itself renews.
    EXPECT_NE(run(provider->renewRejectedToken(std::nullopt, second)), second);
    EXPECT_EQ(posts(), 2u);
}

TEST_F(TokenProviderTest, RotatedRefreshTokenIsStoredAndAnAbsentOneKeepsTheOld) {
    std::string a = account("a");
    const std::string original = issued[a].refreshToken;
    run(provider->storeTokens("old", original, 0, a));
    // Renewed tokens now expire at once, so the next validAccessToken has to renew again instead
    // of using the cache.
    server.setAccessTokenLifetime(0s);
    server.setRotateRefreshTokens(true);
    run(provider->validAccessToken());
    std::string rotated = KeychainHelper::readString(Keys::refreshToken(a));
    EXPECT_NE(rotated, original);
    // Rotation ends the original token at the server, so a provider that failed to store the new
    // one could not renew again.
    EXPECT_TRUE(server.isRefreshTokenValid(rotated));
    EXPECT_FALSE(server.isRefreshTokenValid(original));

    // The next renewal presents the rotated token; a reply without one keeps it.
    server.setRotateRefreshTokens(false);
    run(provider->validAccessToken());
    EXPECT_EQ(renewals().back().formValue("refresh_token"), rotated);
    EXPECT_EQ(KeychainHelper::readString(Keys::refreshToken(a)), rotated);
    EXPECT_EQ(posts(), 2u);
}

TEST_F(TokenProviderTest, ExtremeLifetimesStayUsable) {
    std::string a = account("a");
    // A negative lifetime counts as already expired, so the first call renews.
    run(provider->storeTokens("old", issued[a].refreshToken, -5, a));
    // 1e300 seconds is far more than a system_clock time point can represent. Added unchecked to
    // the current time it would give a meaningless expiry; the second call below shows that the
    // token still counts as fresh.
    server.script("POST", "/token", {tokenReply(200, R"({"access_token":"long","expires_in":1e300})")});
    EXPECT_EQ(run(provider->validAccessToken()), "long");
    EXPECT_EQ(run(provider->validAccessToken()), "long");
    EXPECT_EQ(posts(), 1u);
    // The stored expiry reads back, so a new process keeps the cache too.
    provider = makeProvider(appInfo);
    // switchAccount loads the token and its expiry from the keyring into the new provider, so the
    // last call needs no request.
    run(provider->switchAccount(a));
    EXPECT_EQ(run(provider->validAccessToken()), "long");
    EXPECT_EQ(posts(), 1u);
}

// Only the identity provider's OAuth error answer refusing the grant or the client is a refusal
// for good. Anything else a renewal meets on the way (a proxy's or captive portal's page, an
// empty or foreign body, another OAuth error, a server error) fails that attempt as the network
// would, and the next attempt asks again. The tokens are kept either way.
TEST_F(TokenProviderTest, OnlyTheProvidersOAuthRefusalIsARefusal) {
    const std::string html = "<!DOCTYPE html><html><body><h1>Sign in to the network</h1></body></html>";
    auto page = [&](int status) {
        ScriptedReply reply = tokenReply(status, html);
        reply.contentType = "text/html; charset=utf-8";
        return reply;
    };
    // The code is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    auto oauth = [](int status, const char* error) {
        return tokenReply(status, std::string(R"({"error":")") + error + R"(","error_description":"Bad Request"})");
    };
    // `refusal` selects the expected type: true for a TokenError whose isRefusal() holds, false
    // for a TransportError.
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool refusal;
    };
    // Status and error code decide together. "invalid_grant" is a refusal with 400 but not with
    // 503, and it does not count inside an array, under "message" or nested in an object. A 201
    // fails even though it carries complete tokens.
    const std::vector<Case> cases = {
        {"HTML page with 400", page(400), false},
        {"HTML page with 401", page(401), false},
        {"empty 400", tokenReply(400, ""), false},
        {"empty 401", tokenReply(401, ""), false},
        {"text 400", tokenReply(400, "Bad Request"), false},
        {"JSON array 400", tokenReply(400, R"(["invalid_grant"])"), false},
        {"JSON without an error", tokenReply(400, R"({"message":"invalid_grant"})"), false},
        {"error that is not text", tokenReply(400, R"({"error":{"code":"invalid_grant"}})"), false},
        {"invalid_request", oauth(400, "invalid_request"), false},
        {"temporarily_unavailable", oauth(400, "temporarily_unavailable"), false},
        {"invalid_grant with 503", oauth(503, "invalid_grant"), false},
        {"503", tokenReply(503, ""), false},
        {"500 with its OAuth error", oauth(500, "internal_failure"), false},
        {"201 with tokens", tokenReply(201, R"({"access_token":"nope","expires_in":3600})"), false},
        {"invalid_grant", oauth(400, "invalid_grant"), true},
        {"invalid_client", oauth(401, "invalid_client"), true},
        {"unauthorized_client", oauth(400, "unauthorized_client"), true},
        {"invalid_client with 400", oauth(400, "invalid_client"), true},
        // The client was deleted from its project: no renewal of it can ever succeed.
        {"deleted_client", oauth(401, "deleted_client"), true},
    };
    std::string a = account("a");
    // Stored once for the whole table: a failed renewal leaves the expired token and the refresh
    // token in place, so each case starts from the same state.
    run(provider->storeTokens("old", issued[a].refreshToken, 0, a));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = posts();
        server.script("POST", "/token", {c.reply});
        // Caught first and sorted afterwards, so that a call which returns normally stops the test
        // at the ASSERT below.
        std::exception_ptr error;
        try {
            run(provider->validAccessToken());
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_NE(error, nullptr);
        try {
            std::rethrow_exception(error);
        } catch (const TokenError& tokenError) {
            EXPECT_TRUE(c.refusal) << tokenError.what();
            EXPECT_TRUE(tokenError.isRefusal());
        } catch (const TransportError& transportError) {
            // Said as any other failure on the way to the server.
            EXPECT_FALSE(c.refusal) << transportError.what();
        } catch (const std::exception& other) {
            ADD_FAILURE() << "neither a refusal nor the network's failure: " << other.what();
        }
        // Exactly one request per case: the provider does not retry within the call. A retry would
        // also get past the single scripted reply and reach the server's own answer.
        EXPECT_EQ(posts(), before + 1);
        EXPECT_EQ(KeychainHelper::readString(Keys::accessToken(a)), "old");
        EXPECT_EQ(KeychainHelper::readString(Keys::refreshToken(a)), issued[a].refreshToken);
    }
    // After any of them the next attempt asks again, and the server's answer stands.
    std::size_t before = posts();
    // The scripted replies are used up, so the fake server answers by itself. Success here shows
    // that the earlier refusals were not remembered.
    std::string renewed = run(provider->validAccessToken());
    EXPECT_NE(renewed, "old");
    EXPECT_EQ(posts(), before + 1);

    // A revoked refresh token: the fake identity provider's own invalid_grant.
    run(provider->storeTokens("old", issued[a].refreshToken, 0, a));
    server.revokeRefreshToken(issued[a].refreshToken);
    auto revoked = errorOf<TokenError>([&] { run(provider->validAccessToken()); });
    EXPECT_TRUE(revoked.isRefusal());
    EXPECT_STREQ(revoked.what(), "Token refresh failed with status 400");
}

TEST_F(TokenProviderTest, UndecodableReplyFailsAndStoresNothing) {
    std::string a = account("a");
    run(provider->storeTokens("old", issued[a].refreshToken, 0, a));
    // All of these come with status 200: broken JSON, a required field missing, a field of the
    // wrong type, or an empty access token. A lifetime given as text or as a boolean is not
    // converted.
    for (const char* body : {"not json", R"({"access_token":"x"})", R"({"expires_in":3600})",
                             R"({"access_token":"x","expires_in":"3600"})", R"({"access_token":"x","expires_in":true})",
                             R"({"access_token":7,"expires_in":3600})", R"({"access_token":"x","expires_in":1,"refresh_token":5})",
                             R"({"access_token":"","expires_in":3600})"}) {
        server.script("POST", "/token", {tokenReply(200, body)});
        EXPECT_THROW(run(provider->validAccessToken()), nlohmann::json::exception) << body;
    }
    // The whole reply is checked before anything is stored. The body with refresh_token 5 has a
    // usable access token "x", which would be in the keyring now if the fields were stored one by
    // one.
    EXPECT_EQ(KeychainHelper::readString(Keys::accessToken(a)), "old");
    EXPECT_EQ(KeychainHelper::readString(Keys::refreshToken(a)), issued[a].refreshToken);
}

TEST_F(TokenProviderTest, FailuresBeforeSendingSendNothing) {
    // No active account anywhere.
    EXPECT_EQ(errorOf<TokenError>([&] { run(provider->validAccessToken()); }), TokenError::noActiveAccount());
    EXPECT_EQ(errorOf<TokenError>([&] { run(provider->forceRefreshAccessToken()); }), TokenError::noActiveAccount());

    // No refresh token stored.
    std::string a = account("a");
    // The access token has expired and no refresh token exists for this new address, so the
    // keyring's own itemNotFound error reaches the caller.
    run(provider->storeTokens("old", std::nullopt, 0, a));
    EXPECT_EQ(errorOf<KeychainHelper::KeychainError>([&] { run(provider->validAccessToken()); }).kind(),
              KeychainHelper::KeychainError::Kind::itemNotFound);

    // No client identifier configured.
    otherAppInfo = AppInfo({{"OAuthTokenEndpoint", server.tokenEndpoint()}});
    provider = makeProvider(otherAppInfo);
    std::string b = account("b");
    run(provider->storeTokens("old", issued[b].refreshToken, 0, b));
    auto error = errorOf<TokenError>([&] { run(provider->validAccessToken()); });
    EXPECT_EQ(error, TokenError::missingClientId());
    EXPECT_STREQ(error.what(), "Missing Google Client ID in the application configuration");
    EXPECT_EQ(posts(), 0u);
}

TEST_F(TokenProviderTest, AnotherAccountAlwaysRenewsAndLeavesTheActiveCacheAlone) {
    std::string a = account("a"), b = account("b");
    // The order matters: the account stored last is the active one, so `b` goes first and `a` ends
    // up active.
    run(provider->storeTokens(issued[b].accessToken, issued[b].refreshToken, 3600, b));
    run(provider->storeTokens(issued[a].accessToken, issued[a].refreshToken, 3600, a));
    std::string first = run(provider->validAccessToken(b));
    std::string second = run(provider->validAccessToken(b));
    // The token of `b` has 3600 seconds left and is renewed all the same, because the cache serves
    // the active account.
    EXPECT_NE(first, issued[b].accessToken);
    EXPECT_NE(second, first);
    for (const auto& renewal : renewals()) EXPECT_EQ(renewal.formValue("refresh_token"), issued[b].refreshToken);
    EXPECT_EQ(KeychainHelper::readString(Keys::accessToken(b)), second);
    // Still the token `a` was given at the start, and the count stays at the two renewals of `b`.
    EXPECT_EQ(run(provider->validAccessToken()), issued[a].accessToken);
    EXPECT_EQ(posts(), 2u);
}

TEST_F(TokenProviderTest, ActiveAccountKnownOnlyFromTheDefaultsRenewsOnEveryCall) {
    std::string a = account("a");
    run(provider->storeTokens(issued[a].accessToken, issued[a].refreshToken, 3600, a));
    // A new process: the defaults remember the account, memory does not.
    provider = makeProvider(appInfo);
    // This finds the address in the defaults but does not load the stored token, unlike
    // switchAccount. The cache stays empty, so the two calls below send two requests although the
    // token has 3600 seconds left.
    EXPECT_EQ(run(provider->loadActiveAccountEmail()), a);
    run(provider->validAccessToken());
    run(provider->validAccessToken());
    EXPECT_EQ(posts(), 2u);
    // clearActiveTokens consults memory only: nothing is deleted.
    run(provider->clearActiveTokens());
    EXPECT_EQ(KeychainHelper::readString(Keys::refreshToken(a)), issued[a].refreshToken);
    EXPECT_EQ(defaults->string("activeAccountEmail"), a);
}

TEST_F(TokenProviderTest, SwitchingLoadsTheStoredTokenAndAnUnreadableExpiryRenews) {
    std::string a = account("a"), b = account("b");
    run(provider->storeTokens(issued[b].accessToken, issued[b].refreshToken, 3600, b));
    run(provider->storeTokens(issued[a].accessToken, issued[a].refreshToken, 3600, a));
    // The provider's cached token was that of `a`; switching replaces it with what the keyring
    // holds for `b`, including the expiry, so no renewal is needed.
    run(provider->switchAccount(b));
    EXPECT_EQ(defaults->string("activeAccountEmail"), b);
    EXPECT_EQ(run(provider->validAccessToken()), issued[b].accessToken);
    EXPECT_EQ(posts(), 0u);

    // The value comes first, then the key. Text that is not a number makes the stored token count
    // as expired instead of making the switch fail.
    KeychainHelper::saveString("soon", Keys::tokenExpiry(a));
    run(provider->switchAccount(a));
    EXPECT_NE(run(provider->validAccessToken()), issued[a].accessToken);
    EXPECT_EQ(posts(), 1u);
}

TEST_F(TokenProviderTest, ClearingAnAccountDeletesItsItemsAndForgetsItOnlyWhenActive) {
    std::string a = account("a"), b = account("b");
    run(provider->storeTokens(issued[b].accessToken, issued[b].refreshToken, 3600, b));
    run(provider->storeTokens(issued[a].accessToken, issued[a].refreshToken, 3600, a));
    // `b` is not the active account, so its three items go while the cached token of `a` goes on
    // being served.
    run(provider->clearTokens(b));
    for (const auto& key : {Keys::accessToken(b), Keys::refreshToken(b), Keys::tokenExpiry(b)})
        EXPECT_THROW(KeychainHelper::read(key), KeychainHelper::KeychainError);
    EXPECT_EQ(run(provider->validAccessToken()), issued[a].accessToken);

    // `a` is held in memory as the active account here, so its items are deleted and its address
    // leaves the defaults too.
    run(provider->clearActiveTokens());
    EXPECT_THROW(KeychainHelper::read(Keys::refreshToken(a)), KeychainHelper::KeychainError);
    EXPECT_EQ(defaults->string("activeAccountEmail"), std::nullopt);
    EXPECT_EQ(run(provider->loadActiveAccountEmail()), std::nullopt);
    EXPECT_EQ(errorOf<TokenError>([&] { run(provider->validAccessToken()); }), TokenError::noActiveAccount());
}

TEST_F(TokenProviderTest, ClearingDuringARenewalCancelsItAndNothingIsStoredAfterwards) {
    std::string a = account("a");
    run(provider->storeTokens("old", issued[a].refreshToken, 0, a));
    auto gate = server.gate("POST", "/token");
    bool cancelled = false, finished = false;
    TaskScope scope;
    scope.spawn([&]() -> Task<void> {
        try {
            co_await provider->validAccessToken();
        } catch (const Cancelled&) {
            cancelled = true;
        }
        finished = true;
    });
    // The clear must meet a renewal that has already been sent; before this point there might be
    // nothing to cancel.
    test::runMainLoopUntil([&] { return gate->heldCount() == 1; });
    run(provider->clearTokens(a));
    // The reply is still held, so the caller is released by the cancellation and not by an answer.
    test::runMainLoopUntil([&] { return finished; });
    EXPECT_TRUE(cancelled);
    gate->release();
    // Waits until the server has either answered the request or seen it dropped. Without this, the
    // checks below could pass merely because a late reply had not arrived yet.
    test::runMainLoopUntil([&] { return renewals().back().status != 0 || renewals().back().dropped; });
    test::drainMainLoop();
    EXPECT_THROW(KeychainHelper::read(Keys::accessToken(a)), KeychainHelper::KeychainError);
    EXPECT_THROW(KeychainHelper::read(Keys::refreshToken(a)), KeychainHelper::KeychainError);
}

TEST_F(TokenProviderTest, DestroyedWithCallsQueuedOnItsActorItRefusesThemAndEndsInOrder) {
    std::string a = account("a");
    run(provider->storeTokens("old", issued[a].refreshToken, 0, a));
    // A provider whose actor is held inside its clock while more calls queue behind.
    std::atomic<bool> holdNext{false}, entered{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto held = std::make_unique<TokenProvider>(*defaults, appInfo, transport, [&, released] {
        // The exchange lets one call block and clears the flag, so later readings of the clock
        // pass straight through.
        if (holdNext.exchange(false)) {
            entered = true;
            released.wait();
        }
        return now;
    });
    holdNext = true;
    std::vector<std::string> outcomes;
    TaskScope scope;
    // `op` is copied into the coroutine's closure because the parameter is gone when `call`
    // returns; the rest is captured by reference and outlives the scope. Outcomes are appended as
    // calls end, so their order can be checked.
    auto call = [&](std::function<Task<std::string>()> op) {
        scope.spawn([&, op]() -> Task<void> {
            try {
                outcomes.push_back(co_await op());
            } catch (const Cancelled&) {
                outcomes.push_back("Cancelled");
            }
        });
    };
    call([&]() -> Task<std::string> {
        co_await held->storeTokens(issued[a].accessToken, issued[a].refreshToken, 3600, a);
        co_return "stored";
    });
    // The actor is now blocked inside storeTokens, so the next two calls can only queue behind it.
    test::runMainLoopUntil([&] { return entered.load(); });
    call([&] { return held->forceRefreshAccessToken(a); });
    call([&] { return held->validAccessToken(a); });
    test::drainMainLoop();  // both hops are queued on the held actor now

    std::atomic<bool> destroying{false};
    // By the time the clock is to be released, this thread is on its way into the destructor and
    // cannot do it, so a second thread waits for the flag. Releasing earlier could let the queued
    // calls run as usual.
    std::thread releaser([&] {
        while (!destroying) std::this_thread::yield();
        release.set_value();
    });
    destroying = true;
    held.reset();
    releaser.join();
    test::runMainLoopUntil([&] { return outcomes.size() == 3; });
    // The call already running finishes its work, while the two still queued are refused with
    // Cancelled, in the order they were made.
    EXPECT_EQ(outcomes[0], "stored");
    EXPECT_EQ(outcomes[1], "Cancelled");
    EXPECT_EQ(outcomes[2], "Cancelled");
}

TEST_F(TokenProviderTest, CloseCancelsRenewalsAndRefusesLaterCallsWhileTheLoopRuns) {
    std::string a = account("a");
    run(provider->storeTokens("old", issued[a].refreshToken, 0, a));
    auto gate = server.gate("POST", "/token");
    bool renewalCancelled = false, renewalFinished = false, closed = false;
    TaskScope scope;
    scope.spawn([&]() -> Task<void> {
        try {
            co_await provider->validAccessToken();
        } catch (const Cancelled&) {
            renewalCancelled = true;
        }
        renewalFinished = true;
    });
    test::runMainLoopUntil([&] { return gate->heldCount() == 1; });
    // Spawned beside the renewal, so that one wait can follow both of them to their end on the
    // running loop.
    scope.spawn([&]() -> Task<void> {
        co_await provider->close();
        closed = true;
    });
    // The reply is still held at the gate: the close ends the renewal itself.
    test::runMainLoopUntil([&] { return closed && renewalFinished; });
    EXPECT_TRUE(renewalCancelled);
    // After the close, reads, stores and clears alike throw Cancelled instead of starting work.
    EXPECT_THROW(run(provider->validAccessToken()), Cancelled);
    EXPECT_THROW(run(provider->storeTokens("new", std::nullopt, 3600, a)), Cancelled);
    EXPECT_THROW(run(provider->clearTokens(a)), Cancelled);
    gate->release();
    provider.reset();  // closed: nothing left to wait for
    // Neither the refused store of "new" nor the reply let through at the gate has replaced the
    // old token, and the refused clear has not deleted it.
    EXPECT_EQ(KeychainHelper::readString(Keys::accessToken(a)), "old");
}

