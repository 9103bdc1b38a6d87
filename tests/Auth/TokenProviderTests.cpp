#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenError.hpp"
#include "Auth/TokenProvider.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using namespace std::chrono_literals;
using Keys = TokenProvider::Keys;

namespace {

// The identity provider's token endpoint: counts and records renewal requests and answers
// them from a script, by default with a fresh numbered token.
struct TokenEndpoint {
    struct Reply {
        int status = 200;
        std::string body;
    };
    struct Seen {
        std::string contentType;
        std::string body;
    };

    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::deque<Reply> script;
    std::vector<Seen> seen;
    std::atomic<int> posts{0};
    std::chrono::milliseconds latency{0};

    TokenEndpoint() {
        server.set_tcp_nodelay(true);
        server.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
            int n = ++posts;
            Reply reply{200, R"({"access_token":"fresh-)" + std::to_string(n) + R"(","expires_in":3600,"token_type":"Bearer"})"};
            std::chrono::milliseconds wait;
            {
                std::lock_guard lock(mutex);
                seen.push_back({req.get_header_value("Content-Type"), req.body});
                if (!script.empty()) {
                    reply = script.front();
                    script.pop_front();
                }
                wait = latency;
            }
            std::this_thread::sleep_for(wait);
            res.status = reply.status;
            res.set_content(reply.body, "application/json");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~TokenEndpoint() {
        server.stop();
        thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/token"; }
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex);
        script.push_back({status, std::move(body)});
    }
};

class TokenProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        prefix = std::string(info->name()) + "." + std::to_string(::getpid());
        defaults = std::make_unique<UserDefaults>(dir / "defaults.ini");
        appInfo = AppInfo({{"OAuthClientID", std::string("client-123.apps")}, {"OAuthTokenEndpoint", endpoint.url()}});
        provider = makeProvider(appInfo);
    }
    void TearDown() override {
        provider.reset();
        for (const auto& email : emails) {
            for (const auto& key : {Keys::accessToken(email), Keys::refreshToken(email), Keys::tokenExpiry(email)}) {
                try {
                    KeychainHelper::remove(key);
                } catch (...) {
                }
            }
        }
    }

    std::unique_ptr<TokenProvider> makeProvider(const AppInfo& info) {
        return std::make_unique<TokenProvider>(*defaults, info, transport, [this] { return now; });
    }

    std::string account(const std::string& name) {
        std::string email = name + "." + prefix + "@example.com";
        emails.push_back(email);
        return email;
    }

    template <class T>
    T run(Task<T> task) {
        return test::runTask(std::move(task));
    }

    test::TempDir dir;
    TokenEndpoint endpoint;
    CurlHttpTransport transport;
    std::unique_ptr<UserDefaults> defaults;
    AppInfo appInfo;
    AppInfo otherAppInfo;
    TokenProvider::TimePoint now = std::chrono::system_clock::from_time_t(1'800'000'000);
    std::unique_ptr<TokenProvider> provider;
    std::string prefix;
    std::vector<std::string> emails;
};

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
    run(provider->storeTokens("cached-61", "refresh-a", 61, a));
    EXPECT_EQ(run(provider->validAccessToken()), "cached-61");
    EXPECT_EQ(run(provider->validAccessToken(a)), "cached-61");
    EXPECT_EQ(endpoint.posts.load(), 0);

    run(provider->storeTokens("cached-60", std::nullopt, 60, a));
    EXPECT_EQ(run(provider->validAccessToken()), "fresh-1");
    EXPECT_EQ(endpoint.posts.load(), 1);
    // The renewal filled the cache.
    EXPECT_EQ(run(provider->validAccessToken()), "fresh-1");
    EXPECT_EQ(endpoint.posts.load(), 1);
}

TEST_F(TokenProviderTest, RenewalIsTheFormEncodedPostOfTheStoredRefreshToken) {
    std::string a = account("a");
    run(provider->storeTokens("old", "1//ref x+y", 0, a));
    EXPECT_EQ(run(provider->validAccessToken()), "fresh-1");
    ASSERT_EQ(endpoint.seen.size(), 1u);
    EXPECT_EQ(endpoint.seen[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(endpoint.seen[0].body, "client_id=client-123.apps&grant_type=refresh_token&refresh_token=1%2F%2Fref+x%2By");

    // The tokens and the expiry (seconds since 1970, shortest text) were stored.
    EXPECT_EQ(KeychainHelper::readString(Keys::accessToken(a)), "fresh-1");
    EXPECT_EQ(KeychainHelper::readString(Keys::tokenExpiry(a)), "1800003600");
}

TEST_F(TokenProviderTest, ConfiguredClientSecretIsSentAfterTheThreePairs) {
    otherAppInfo = AppInfo({{"OAuthClientID", std::string("client-123.apps")},
                            {"OAuthClientSecret", std::string("s3cret&=")},
                            {"OAuthTokenEndpoint", endpoint.url()}});
    provider = makeProvider(otherAppInfo);
    std::string a = account("a");
    run(provider->storeTokens("old", "r", 0, a));
    run(provider->validAccessToken());
    ASSERT_EQ(endpoint.seen.size(), 1u);
    EXPECT_EQ(endpoint.seen[0].body, "client_id=client-123.apps&grant_type=refresh_token&refresh_token=r&client_secret=s3cret%26%3D");
}

TEST_F(TokenProviderTest, ConcurrentCallersShareOneRenewal) {
    std::string a = account("a");
    run(provider->storeTokens("expired", "refresh-a", 0, a));
    endpoint.latency = 100ms;
    std::vector<std::string> tokens;
    int finished = 0;
    TaskScope scope;
    for (int i = 0; i < 2; ++i) {
        scope.spawn([&]() -> Task<void> {
            tokens.push_back(co_await provider->validAccessToken(a));
            ++finished;
        });
    }
    // A forced refresh arriving meanwhile joins the same renewal.
    scope.spawn([&]() -> Task<void> {
        co_await sleepFor(20ms);
        tokens.push_back(co_await provider->forceRefreshAccessToken());
        ++finished;
    });
    test::runMainLoopUntil([&] { return finished == 3; });
    EXPECT_EQ(endpoint.posts.load(), 1);
    EXPECT_EQ(tokens, (std::vector<std::string>{"fresh-1", "fresh-1", "fresh-1"}));
}

TEST_F(TokenProviderTest, RejectedTokenAlreadyReplacedIsNotRenewedAgain) {
    std::string a = account("a");
    run(provider->storeTokens("t1", "refresh-a", 3600, a));
    EXPECT_EQ(run(provider->renewRejectedToken(std::nullopt, "t1")), "fresh-1");
    // A later 401 for the same old token finds the replacement.
    EXPECT_EQ(run(provider->renewRejectedToken(std::nullopt, "t1")), "fresh-1");
    EXPECT_EQ(endpoint.posts.load(), 1);
    // A 401 for the replacement itself renews.
    EXPECT_EQ(run(provider->renewRejectedToken(std::nullopt, "fresh-1")), "fresh-2");
}

TEST_F(TokenProviderTest, RotatedRefreshTokenIsStoredAndAnAbsentOneKeepsTheOld) {
    std::string a = account("a");
    run(provider->storeTokens("old", "refresh-1", 0, a));
    endpoint.answer(200, R"({"access_token":"new-1","expires_in":0,"refresh_token":"refresh-2"})");
    EXPECT_EQ(run(provider->validAccessToken()), "new-1");
    EXPECT_EQ(KeychainHelper::readString(Keys::refreshToken(a)), "refresh-2");

    endpoint.answer(200, R"({"access_token":"new-2","expires_in":3600,"refresh_token":null})");
    EXPECT_EQ(run(provider->validAccessToken()), "new-2");
    EXPECT_EQ(KeychainHelper::readString(Keys::refreshToken(a)), "refresh-2");
    EXPECT_EQ(endpoint.seen.back().body.substr(endpoint.seen.back().body.find("refresh_token=")), "refresh_token=refresh-2");
}

TEST_F(TokenProviderTest, StatusOtherThan200FailsWithItsFixedTextAndKeepsTheTokens) {
    std::string a = account("a");
    run(provider->storeTokens("old", "refresh-1", 0, a));
    for (int status : {401, 201, 500}) {
        endpoint.answer(status, R"({"access_token":"nope","expires_in":3600})");
        auto error = errorOf<TokenError>([&] { run(provider->validAccessToken()); });
        EXPECT_EQ(error, TokenError::refreshFailed(status));
        EXPECT_STREQ(error.what(), ("Token refresh failed with status " + std::to_string(status)).c_str());
    }
    EXPECT_EQ(KeychainHelper::readString(Keys::accessToken(a)), "old");
    EXPECT_EQ(KeychainHelper::readString(Keys::refreshToken(a)), "refresh-1");
}

TEST_F(TokenProviderTest, UndecodableReplyFailsAndStoresNothing) {
    std::string a = account("a");
    run(provider->storeTokens("old", "refresh-1", 0, a));
    for (const char* body : {"not json", R"({"access_token":"x"})", R"({"expires_in":3600})",
                             R"({"access_token":"x","expires_in":"3600"})", R"({"access_token":"x","expires_in":true})",
                             R"({"access_token":7,"expires_in":3600})", R"({"access_token":"x","expires_in":1,"refresh_token":5})"}) {
        endpoint.answer(200, body);
        EXPECT_THROW(run(provider->validAccessToken()), nlohmann::json::exception) << body;
    }
    EXPECT_EQ(KeychainHelper::readString(Keys::accessToken(a)), "old");
    EXPECT_EQ(KeychainHelper::readString(Keys::refreshToken(a)), "refresh-1");
}

TEST_F(TokenProviderTest, FailuresBeforeSendingSendNothing) {
    // No active account anywhere.
    EXPECT_EQ(errorOf<TokenError>([&] { run(provider->validAccessToken()); }), TokenError::noActiveAccount());
    EXPECT_EQ(errorOf<TokenError>([&] { run(provider->forceRefreshAccessToken()); }), TokenError::noActiveAccount());

    // No refresh token stored.
    std::string a = account("a");
    run(provider->storeTokens("old", std::nullopt, 0, a));
    EXPECT_EQ(errorOf<KeychainHelper::KeychainError>([&] { run(provider->validAccessToken()); }).kind(),
              KeychainHelper::KeychainError::Kind::itemNotFound);

    // No client identifier configured.
    otherAppInfo = AppInfo({{"OAuthTokenEndpoint", endpoint.url()}});
    provider = makeProvider(otherAppInfo);
    std::string b = account("b");
    run(provider->storeTokens("old", "refresh-b", 0, b));
    auto error = errorOf<TokenError>([&] { run(provider->validAccessToken()); });
    EXPECT_EQ(error, TokenError::missingClientId());
    EXPECT_STREQ(error.what(), "Missing Google Client ID in the application configuration");
    EXPECT_EQ(endpoint.posts.load(), 0);
}

TEST_F(TokenProviderTest, AnotherAccountAlwaysRenewsAndLeavesTheActiveCacheAlone) {
    std::string a = account("a"), b = account("b");
    run(provider->storeTokens("b-token", "refresh-b", 3600, b));
    run(provider->storeTokens("a-token", "refresh-a", 3600, a));
    EXPECT_EQ(run(provider->validAccessToken(b)), "fresh-1");
    EXPECT_EQ(run(provider->validAccessToken(b)), "fresh-2");
    EXPECT_NE(endpoint.seen[0].body.find("refresh_token=refresh-b"), std::string::npos);
    EXPECT_EQ(KeychainHelper::readString(Keys::accessToken(b)), "fresh-2");
    EXPECT_EQ(run(provider->validAccessToken()), "a-token");
    EXPECT_EQ(endpoint.posts.load(), 2);
}

TEST_F(TokenProviderTest, ActiveAccountKnownOnlyFromTheDefaultsRenewsOnEveryCall) {
    std::string a = account("a");
    run(provider->storeTokens("a-token", "refresh-a", 3600, a));
    // A new process: the defaults remember the account, memory does not.
    provider = makeProvider(appInfo);
    EXPECT_EQ(run(provider->loadActiveAccountEmail()), a);
    EXPECT_EQ(run(provider->validAccessToken()), "fresh-1");
    EXPECT_EQ(run(provider->validAccessToken()), "fresh-2");
    // clearActiveTokens consults memory only: nothing is deleted.
    run(provider->clearActiveTokens());
    EXPECT_EQ(KeychainHelper::readString(Keys::refreshToken(a)), "refresh-a");
    EXPECT_EQ(defaults->string("activeAccountEmail"), a);
}

TEST_F(TokenProviderTest, SwitchingLoadsTheStoredTokenAndAnUnreadableExpiryRenews) {
    std::string a = account("a"), b = account("b");
    run(provider->storeTokens("b-token", "refresh-b", 3600, b));
    run(provider->storeTokens("a-token", "refresh-a", 3600, a));
    run(provider->switchAccount(b));
    EXPECT_EQ(defaults->string("activeAccountEmail"), b);
    EXPECT_EQ(run(provider->validAccessToken()), "b-token");
    EXPECT_EQ(endpoint.posts.load(), 0);

    KeychainHelper::saveString("soon", Keys::tokenExpiry(a));
    run(provider->switchAccount(a));
    EXPECT_EQ(run(provider->validAccessToken()), "fresh-1");
}

TEST_F(TokenProviderTest, ClearingAnAccountDeletesItsItemsAndForgetsItOnlyWhenActive) {
    std::string a = account("a"), b = account("b");
    run(provider->storeTokens("b-token", "refresh-b", 3600, b));
    run(provider->storeTokens("a-token", "refresh-a", 3600, a));
    run(provider->clearTokens(b));
    for (const auto& key : {Keys::accessToken(b), Keys::refreshToken(b), Keys::tokenExpiry(b)})
        EXPECT_THROW(KeychainHelper::read(key), KeychainHelper::KeychainError);
    EXPECT_EQ(run(provider->validAccessToken()), "a-token");

    run(provider->clearActiveTokens());
    EXPECT_THROW(KeychainHelper::read(Keys::refreshToken(a)), KeychainHelper::KeychainError);
    EXPECT_EQ(defaults->string("activeAccountEmail"), std::nullopt);
    EXPECT_EQ(run(provider->loadActiveAccountEmail()), std::nullopt);
    EXPECT_EQ(errorOf<TokenError>([&] { run(provider->validAccessToken()); }), TokenError::noActiveAccount());
}

TEST_F(TokenProviderTest, ClearingDuringARenewalCancelsItAndNothingIsStoredAfterwards) {
    std::string a = account("a");
    run(provider->storeTokens("old", "refresh-a", 0, a));
    endpoint.latency = 300ms;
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
    test::runMainLoopUntil([&] { return endpoint.posts.load() == 1; });
    run(provider->clearTokens(a));
    test::runMainLoopUntil([&] { return finished; });
    EXPECT_TRUE(cancelled);
    std::this_thread::sleep_for(400ms);
    test::drainMainLoop();
    EXPECT_THROW(KeychainHelper::read(Keys::accessToken(a)), KeychainHelper::KeychainError);
    EXPECT_THROW(KeychainHelper::read(Keys::refreshToken(a)), KeychainHelper::KeychainError);
}

TEST(TokenProviderFormEncoding, KeepsOnlyLettersDigitsAndFourMarks) {
    struct Case {
        std::string in, out;
    };
    for (const auto& c : std::vector<Case>{{"refresh_token", "refresh_token"},
                                           {"a b+c/d", "a+b%2Bc%2Fd"},
                                           {"-._*", "-._*"},
                                           {"~!'()=&?#%", "%7E%21%27%28%29%3D%26%3F%23%25"},
                                           {"\xc3\xa9", "%C3%A9"},
                                           {"", ""}})
        EXPECT_EQ(TokenProvider::formURLEncode(c.in), c.out) << c.in;
    EXPECT_EQ(TokenProvider::formURLEncodedBody({{"client_id", "id 1"}, {"grant_type", "refresh_token"}, {"refresh_token", "1/x"}}),
              "client_id=id+1&grant_type=refresh_token&refresh_token=1%2Fx");
}
