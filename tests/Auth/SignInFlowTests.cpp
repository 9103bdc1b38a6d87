// The sign-in against the local fake identity provider over real HTTP, with the tokens in
// the real Secret Service of the test session and the accounts in a real store file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "App/AppStateFixture.hpp"
#include "Auth/AuthService.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/OAuthSignIn.hpp"
#include "Auth/OAuthSignInError.hpp"
#include "Auth/PKCE.hpp"
#include "Data/Account.hpp"
#include "Data/MailStoreSchema.hpp"
#include "FollowingBrowser.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Shared/Base64URL.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using namespace std::chrono_literals;

namespace {

// The secret store is shared by everything in the session, so keys need to differ between
// processes as well as between tests. The process id gives the first and the counter the second:
// 4242-1, then 4242-2 in the same run.
std::string uniqueSuffix() {
    static int counter = 0;
    return std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// A KeychainError is turned into an empty result, so tests can check or poll for an item's absence
// with a plain condition.
std::optional<std::string> keychainText(const std::string& key) {
    try {
        return KeychainHelper::readString(key);
    } catch (const KeychainHelper::KeychainError&) {
        return std::nullopt;
    }
}

// One complete sign-in environment per test. Members are initialised in the order they are
// declared, and later ones use earlier ones: the address needs the suffix, the sign-in needs the
// configuration and transport, and the service needs the sign-in. Moving a member up past
// something it uses would read it before it exists.
struct SignInHarness {
    test::FakeGmailServer server;
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    AppInfo appInfo = server.appInfo();
    CurlHttpTransport transport;
    std::string suffix = uniqueSuffix();
    std::string email = "ann." + suffix + "@example.com";
    // The last argument is the secret store key under which the browser sign-in keeps its last
    // user. The suffix keeps one test from restoring another's sign-in.
    OAuthSignIn oauth{appInfo, transport, "oauthSignIn.test." + suffix};
    AuthService auth{defaults, appInfo, transport, oauth};
    std::shared_ptr<ModelContainer> container = ModelContainer::open(dir / "store.sqlite", mailStoreSchema());
    test::AppStateFixture appState{defaults, appInfo, transport, oauth, &auth, container, dir / "codes"};
    test::FollowingBrowser browser;

    SignInHarness() {
        // The provider must know the account before a test signs in, and the launcher replaces a
        // real browser with one that follows the redirects itself.
        server.addAccount(email, "Ann Lee");
        oauth.setBrowserLauncher(browser.launcher());
    }
    // The temporary directory does not cover the secret store, so its items are removed by hand:
    // three per touched address plus the browser sign-in's own.
    ~SignInHarness() {
        for (const auto& e : touched) {
            for (const char* prefix : {"accessToken.", "refreshToken.", "tokenExpiry."}) KeychainHelper::remove(prefix + e);
        }
        KeychainHelper::remove("oauthSignIn.test." + suffix);
    }
    // Addresses whose tokens are cleaned up at the end. A test that signs in or switches to
    // another address adds it here, or its items would stay in the session's secret store.
    std::vector<std::string> touched{email};

    std::vector<Account> accounts() { return container->mainContext().fetch<Account>(); }
    // Reads the list straight from the defaults, past AuthService, so a test can tell what was
    // persisted from what is merely held in memory. A missing key gives an empty list; malformed
    // JSON throws and fails the test.
    std::vector<AuthService::SavedAccount> storedSavedAccounts() {
        auto data = defaults.data(AuthService::savedAccountsKey);
        std::vector<AuthService::SavedAccount> list;
        if (!data) return list;
        for (const auto& e : nlohmann::json::parse(data->begin(), data->end())) list.push_back({e["email"], e["name"]});
        return list;
    }
    // The harness's own service is already built by the time this can be called, so tests that
    // seed a list create another AuthService afterwards to load it.
    void storeSavedAccounts(const std::string& json) {
        defaults.set(AuthService::savedAccountsKey, UserDefaults::Bytes(json.begin(), json.end()));
    }
    // Signs in a second account, Bo, and then Ann, who ends up current and is the browser
    // sign-in's last user. Answers Bo's address.
    std::string signInOtherThenAnn() {
        std::string other = "bo." + suffix + "@example.org";
        // Noted before the sign-in, so cleanup covers Bo even if a later step throws.
        touched.push_back(other);
        server.addAccount(other, "Bo");
        // The consent account decides whom the provider signs in, and it stays set, hence the
        // switch back to Ann before the second sign-in.
        server.setConsentAccount(other);
        test::runTask(auth.signIn());
        server.setConsentAccount(email);
        test::runTask(auth.signIn());
        return other;
    }
    std::string idToken(const nlohmann::json& claims) {
        return base64URLEncodedString(R"({"alg":"none"})") + "." + base64URLEncodedString(claims.dump()) + ".";
    }
    // The code exchange answers access token "at-1", refresh token "rt-1", an ID token for
    // Ann, and `members` on top.
    void scriptCodeExchangeReply(const nlohmann::json& members = nlohmann::json::object()) {
        // There is no expires_in here, so a call without arguments tests the missing lifetime and
        // a caller can add one through the parameter.
        nlohmann::json body = {{"access_token", "at-1"},
                               {"refresh_token", "rt-1"},
                               {"id_token", idToken({{"aud", server.clientID()}, {"email", email}, {"name", "Ann Lee"}})}};
        // Members given by the caller replace those of the same name and add the rest.
        body.update(members);
        server.script("POST", "/token", {{.status = 200, .body = body.dump()}});
    }
};

}  // namespace

TEST(SignInFlow, EndToEndStoresTokensActivatesAndSavesTheAccount) {
    SignInHarness h;
    h.storeSavedAccounts(R"([{"email":"zed@example.com","name":"Zed"},{"email":"Bob@example.com","name":"Bob"}])");
    AuthService auth2(h.defaults, h.appInfo, h.transport, h.oauth);  // loads the list as a new process would
    {
        // A row for Zed exists beforehand, so the sign-in has an earlier account to deactivate and
        // not just a first one to add.
        ModelContext& context = h.container->mainContext();
        Account other("zed@example.com", "Zed", std::nullopt, true);
        context.insert(other);
        context.save();
    }
    // The harness's own fixture is tied to its own service, so this test needs one around the
    // service that loaded the seeded list, with a directory of its own.
    test::AppStateFixture appState(h.defaults, h.appInfo, h.transport, h.oauth, &auth2, h.container, h.dir / "codes2");

    test::runTask(appState->signIn());

    // Tokens in the secret store, usable at the provider.
    auto refresh = keychainText("refreshToken." + h.email);
    ASSERT_TRUE(refresh);
    EXPECT_TRUE(h.server.isRefreshTokenValid(*refresh));
    auto access = keychainText("accessToken." + h.email);
    ASSERT_TRUE(access);
    EXPECT_TRUE(keychainText("tokenExpiry." + h.email));
    // The token provider serves the new token from its cache.
    std::size_t tokenPosts = h.server.requestCount("POST", "/token");
    EXPECT_EQ(test::runTask(auth2.tokenProvider().validAccessToken()), *access);
    EXPECT_EQ(h.server.requestCount("POST", "/token"), tokenPosts);

    EXPECT_EQ(h.defaults.string("activeAccountEmail"), h.email);
    EXPECT_EQ(h.defaults.string("accountName." + h.email), "Ann Lee");
    EXPECT_TRUE(auth2.isAuthenticated.get());
    EXPECT_EQ(auth2.currentUserEmail.get(), h.email);
    EXPECT_EQ(auth2.currentUserName.get(), "Ann Lee");
    // Stored as Zed, Bob; with Ann added and letter case ignored the order becomes ann, Bob, zed.
    std::vector<AuthService::SavedAccount> expected = {
        {h.email, "Ann Lee"}, {"Bob@example.com", "Bob"}, {"zed@example.com", "Zed"}};
    EXPECT_EQ(auth2.savedAccounts.get(), expected);
    EXPECT_EQ(h.storedSavedAccounts(), expected);

    // The account is the one active row of the store.
    for (const Account& a : h.accounts()) {
        // Comparing the flag with the condition checks both directions: Ann's row must be active
        // and Zed's must not.
        EXPECT_EQ(a.isActive, a.emailAddress == h.email) << a.emailAddress;
        if (a.emailAddress == h.email) EXPECT_EQ(a.displayName, "Ann Lee");
    }
    EXPECT_EQ(h.accounts().size(), 2u);

    // The flow: PKCE S256 with the verifier in the token request, the scopes, one redirect.
    EXPECT_EQ(h.browser.parameter("code_challenge_method"), "S256");
    EXPECT_EQ(h.browser.parameter("scope"),
              "openid email profile https://www.googleapis.com/auth/gmail.modify "
              "https://www.googleapis.com/auth/gmail.compose https://www.googleapis.com/auth/contacts.readonly "
              "https://www.googleapis.com/auth/contacts.other.readonly");
    auto exchanges = h.server.requests("POST", "/token");
    // Fatal on purpose, since the first element is used below. The count of one also covers the
    // token provider call above.
    ASSERT_EQ(exchanges.size(), 1u);
    auto verifier = exchanges[0].formValue("code_verifier");
    ASSERT_TRUE(verifier);
    // The verifier is absent from the browser's URL check and appears in the token request;
    // hashing it must give the challenge sent earlier, or the provider could not link the two.
    EXPECT_EQ(PKCE::challengeFor(*verifier), h.browser.parameter("code_challenge"));
    EXPECT_EQ(exchanges[0].formValue("grant_type"), "authorization_code");
    // The authorization code grant expects the same redirect address in both requests.
    EXPECT_EQ(exchanges[0].formValue("redirect_uri"), h.browser.parameter("redirect_uri"));
    EXPECT_EQ(h.browser.redirectStatuses(), std::vector<int>{200});
}

TEST(SignInFlow, SigningInAgainRefreshesTheSavedNameWithoutASecondEntry) {
    SignInHarness h;
    // The raw string is closed and reopened around the address, which is known only at run time.
    h.storeSavedAccounts(R"([{"email":")" + h.email + R"(","name":"Old Name"},{"email":"a@example.com","name":"A"}])");
    AuthService auth(h.defaults, h.appInfo, h.transport, h.oauth);
    auto result = test::runTask(auth.signIn());
    EXPECT_EQ(result.email, h.email);
    EXPECT_EQ(result.name, "Ann Lee");
    // The entry for Ann is matched by address and takes the name from the ID token, so two entries
    // remain; a@ sorts before ann.
    std::vector<AuthService::SavedAccount> expected = {{"a@example.com", "A"}, {h.email, "Ann Lee"}};
    EXPECT_EQ(auth.savedAccounts.get(), expected);
}

TEST(SignInFlow, FailedSignInsActivateNothing) {
    // The arrange step prepares the provider for one kind of failure, and check examines the
    // exception that results. A null arrange stands for the case where the configuration itself
    // lacks the client id.
    struct Case {
        const char* name;
        std::function<void(SignInHarness&)> arrange;
        std::function<void(const std::exception&)> check;
    };
    // Builds a checker for one error code. The cast is asserted first because the pointer is used
    // right after; on a mismatch the message shows which exception came instead. A fatal assertion
    // leaves just this lambda, so the state checks after the catch still run.
    auto oauthCode = [](OAuthSignInError::Code code) {
        return [code](const std::exception& e) {
            auto* error = dynamic_cast<const OAuthSignInError*>(&e);
            ASSERT_NE(error, nullptr) << e.what();
            EXPECT_EQ(error->code(), code) << e.what();
        };
    };
    auto authCase = [](AuthError::Case c) {
        return [c](const std::exception& e) {
            auto* error = dynamic_cast<const AuthError*>(&e);
            ASSERT_NE(error, nullptr) << e.what();
            EXPECT_EQ(error->errorCase(), c);
        };
    };
    auto tokenReply = [](SignInHarness& h, nlohmann::json body) {
        h.server.script("POST", "/token", {{.status = 200, .body = body.dump()}});
    };
    std::vector<Case> cases = {
        {"the user declines", [](SignInHarness& h) { h.server.setAuthorizationError("access_denied"); },
         oauthCode(OAuthSignInError::Code::cancelled)},
        {"the code exchange is refused", [](SignInHarness& h) { h.server.script("POST", "/token", {{.status = 400}}); },
         oauthCode(OAuthSignInError::Code::tokenExchangeFailed)},
        {"the token reply is not JSON",
         [](SignInHarness& h) { h.server.script("POST", "/token", {{.status = 200, .body = "<html>"}}); },
         oauthCode(OAuthSignInError::Code::invalidTokenResponse)},
        {"no ID token",
         [&](SignInHarness& h) { tokenReply(h, {{"access_token", "at"}, {"refresh_token", "rt"}, {"expires_in", 3600}}); },
         authCase(AuthError::Case::missingIdToken)},
        {"ID token without an address",
         [&](SignInHarness& h) {
             tokenReply(h, {{"access_token", "at"},
                            {"refresh_token", "rt"},
                            {"id_token", h.idToken({{"aud", h.server.clientID()}, {"name", "Ann"}})}});
         },
         authCase(AuthError::Case::missingEmail)},
        {"ID token for another client",
         [&](SignInHarness& h) {
             // The address is present, but the audience is another client, so the token yields no
             // profile. The sign-in reports that as a missing address, and missingIdToken is kept
             // for a reply without an ID token.
             tokenReply(h, {{"access_token", "at"},
                            {"refresh_token", "rt"},
                            {"id_token", h.idToken({{"aud", "another-client"}, {"email", h.email}})}});
         },
         authCase(AuthError::Case::missingEmail)},
        {"no client id configured", nullptr, oauthCode(OAuthSignInError::Code::missingClientId)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignInHarness h;
        // Declared in order of use, because destruction runs backwards: the service goes before
        // the sign-in it refers to, and the sign-in before its configuration.
        std::optional<AppInfo> noClient;
        std::optional<OAuthSignIn> oauth;
        std::optional<AuthService> auth;
        if (c.arrange) {
            c.arrange(h);
            oauth.emplace(h.appInfo, h.transport, "oauthSignIn.test." + h.suffix);
        } else {
            // Starts from the provider's full configuration and removes one key, so the failure
            // can be put down to the missing client id alone.
            auto values = h.server.appInfoValues();
            values.erase("OAuthClientID");
            noClient.emplace(values);
            oauth.emplace(*noClient, h.transport, "oauthSignIn.test." + h.suffix);
        }
        oauth->setBrowserLauncher(h.browser.launcher());
        auth.emplace(h.defaults, h.appInfo, h.transport, *oauth);
        test::AppStateFixture appState(h.defaults, h.appInfo, h.transport, *oauth, &*auth, h.container, h.dir / "codes2");
        try {
            test::runTask(appState->signIn());
            // Records a failure without throwing, so the state checks below still run.
            ADD_FAILURE() << "signed in";
        } catch (const std::exception& e) {
            c.check(e);
        }
        // The same end state is required whatever step failed: nothing in memory, the saved list,
        // the account store, the defaults or the secret store.
        EXPECT_FALSE(auth->isAuthenticated.get());
        EXPECT_FALSE(auth->currentUserEmail.get());
        EXPECT_TRUE(auth->savedAccounts->empty());
        EXPECT_TRUE(h.accounts().empty());
        EXPECT_FALSE(h.defaults.string("activeAccountEmail"));
        // Some cases do receive an access token before failing on the ID token, so this shows that
        // tokens are not stored ahead of a usable profile.
        EXPECT_FALSE(keychainText("accessToken." + h.email));
    }
}

TEST(SignInFlow, WithoutAnExpiryTheTokenProviderIsToldAnHour) {
    SignInHarness h;
    h.scriptCodeExchangeReply();
    test::runTask(h.auth.signIn());
    auto expiry = keychainText("tokenExpiry." + h.email);
    ASSERT_TRUE(expiry);
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The expiry is stored as text in seconds since the epoch. The scripted reply names no
    // lifetime, so 3600 seconds are assumed; the 30 seconds of tolerance cover the time the test
    // itself takes.
    EXPECT_NEAR(std::stod(*expiry), now + 3600, 30);
    EXPECT_EQ(keychainText("refreshToken." + h.email), "rt-1");
}

// The provider may state any lifetime; one beyond what the clock can hold is held at the
// far end instead of wrapping round into the past.
TEST(SignInFlow, AnEnormousTokenLifetimeKeepsTheTokenValid) {
    SignInHarness h;
    h.scriptCodeExchangeReply({{"expires_in", 1e300}});
    test::runTask(h.auth.signIn());
    auto expiry = keychainText("tokenExpiry." + h.email);
    ASSERT_TRUE(expiry);
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A billion seconds is over 31 years, far beyond an ordinary lifetime, while a wrapped value
    // would lie before the present.
    EXPECT_GT(std::stod(*expiry), now + 1e9);
    std::size_t tokenPosts = h.server.requestCount("POST", "/token");
    // Had the expiry ended up in the past, this call would have to renew the token and the request
    // count would rise.
    EXPECT_EQ(test::runTask(h.auth.tokenProvider().validAccessToken()), "at-1");
    EXPECT_EQ(h.server.requestCount("POST", "/token"), tokenPosts);
}

TEST(SignInFlow, RestoreWithAStoredActiveAccountMakesNoNetworkCall) {
    struct Case {
        std::optional<std::string> storedName;
        std::string expectedName;
    };
    for (const auto& c : std::vector<Case>{{"Ann Lee", "Ann Lee"}, {std::nullopt, ""}}) {
        SignInHarness h;
        // The address differs per harness, so the table cannot hold it; without a stored name the
        // address itself stands in as the name.
        std::string expectedName = c.storedName ? c.expectedName : h.email;
        h.defaults.set("activeAccountEmail", h.email);
        if (c.storedName) h.defaults.set("accountName." + h.email, *c.storedName);
        // Built after the defaults are filled, as at an application start.
        AuthService auth(h.defaults, h.appInfo, h.transport, h.oauth);
        test::runTask(auth.restorePreviousSignIn());
        EXPECT_TRUE(auth.isAuthenticated.get());
        EXPECT_EQ(auth.currentUserEmail.get(), h.email);
        EXPECT_EQ(auth.currentUserName.get(), expectedName);
        EXPECT_TRUE(h.server.requests().empty());
        EXPECT_TRUE(h.browser.opened().empty());
    }
}

TEST(SignInFlow, RestoreWithoutAPreviousSignInEndsSignedOut) {
    SignInHarness h;
    // With neither an active address in the defaults nor a stored browser sign-in, restoring is
    // not an error: it returns normally and does not open the browser to ask.
    test::runTask(h.auth.restorePreviousSignIn());
    EXPECT_FALSE(h.auth.isAuthenticated.get());
    EXPECT_FALSE(h.auth.currentUserEmail.get());
    EXPECT_TRUE(h.browser.opened().empty());
}

TEST(SignInFlow, RestoreFromTheSignInLibraryRenewsItsToken) {
    SignInHarness h;
    test::runTask(h.auth.signIn());
    // A new process whose defaults lost the active account, with the same secret store.
    test::TempDir otherDir;
    UserDefaults otherDefaults(otherDir / "defaults.ini");
    // Shares the sign-in object, and with it the secret store key, while its defaults are empty.
    // That leaves the stored browser sign-in as the source to restore from.
    AuthService restored(otherDefaults, h.appInfo, h.transport, h.oauth);
    // Drops the code exchange of the first sign-in from the record, so the one request counted
    // below must be the renewal.
    h.server.clearRequests();
    test::runTask(restored.restorePreviousSignIn());
    EXPECT_TRUE(restored.isAuthenticated.get());
    EXPECT_EQ(restored.currentUserEmail.get(), h.email);
    EXPECT_EQ(restored.currentUserName.get(), "Ann Lee");
    auto posts = h.server.requests("POST", "/token");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].formValue("grant_type"), "refresh_token");
    // The single opening belongs to the first sign-in; restoring added none.
    EXPECT_TRUE(h.browser.opened().size() == 1u);

    // After sign-out there is nothing to restore.
    restored.signOut();
    // Sign-out finishes its removals in the background. Building the next service before both
    // traces are gone could still find something to restore.
    test::runMainLoopUntil([&] {
        return !keychainText("oauthSignIn.test." + h.suffix) && !otherDefaults.string("activeAccountEmail");
    });
    AuthService again(otherDefaults, h.appInfo, h.transport, h.oauth);
    test::runTask(again.restorePreviousSignIn());
    EXPECT_FALSE(again.isAuthenticated.get());
}

TEST(SignInFlow, SwitchUsesTheNameFallbackChain) {
    // The address is generated per harness, so a flag marks the row that expects it instead of a
    // fixed text.
    struct Case {
        const char* name;
        std::optional<std::string> given;
        std::optional<std::string> stored;
        bool expectAddress;
        std::string expected;
    };
    // The order is the given name, then the stored one, then the address. The first row supplies
    // both names, so it shows which one wins.
    for (const auto& c : std::vector<Case>{{"given name", "Given", "Stored", false, "Given"},
                                           {"stored name", std::nullopt, "Stored", false, "Stored"},
                                           {"no name", std::nullopt, std::nullopt, true, ""}}) {
        SCOPED_TRACE(c.name);
        SignInHarness h;
        if (c.stored) h.defaults.set("accountName." + h.email, *c.stored);
        test::runTask(h.auth.switchAccount(h.email, c.given));
        std::string expected = c.expectAddress ? h.email : c.expected;
        EXPECT_TRUE(h.auth.isAuthenticated.get());
        EXPECT_EQ(h.auth.currentUserEmail.get(), h.email);
        EXPECT_EQ(h.auth.currentUserName.get(), expected);
        // Switching also enters the account in the saved list, under the name that was settled on.
        EXPECT_EQ(h.auth.savedAccounts.get(), (std::vector<AuthService::SavedAccount>{{h.email, expected}}));
        EXPECT_EQ(h.defaults.string("activeAccountEmail"), h.email);
        // Switching works from local data alone and asks the provider for nothing, even though no
        // tokens were stored for this account.
        EXPECT_TRUE(h.server.requests().empty());
    }
}

TEST(SignInFlow, ForgettingAnotherAccountKeepsTheCurrentOne) {
    SignInHarness h;
    std::string other = h.signInOtherThenAnn();
    // Establishes that both accounts and Bo's token exist first; otherwise the absence checks
    // below would pass without anything having been removed.
    ASSERT_EQ(h.auth.savedAccounts->size(), 2u);
    ASSERT_TRUE(keychainText("refreshToken." + other));

    test::runTask(h.auth.forgetAccount(other));
    EXPECT_EQ(h.auth.currentUserEmail.get(), h.email);
    EXPECT_TRUE(h.auth.isAuthenticated.get());
    EXPECT_EQ(h.auth.savedAccounts.get(), (std::vector<AuthService::SavedAccount>{{h.email, "Ann Lee"}}));
    // Forgetting drops the stored name too, unlike signing out, which keeps it for the saved list.
    EXPECT_FALSE(h.defaults.string("accountName." + other));
    for (const char* prefix : {"accessToken.", "refreshToken.", "tokenExpiry."})
        EXPECT_FALSE(keychainText(prefix + other)) << prefix;
    EXPECT_TRUE(keychainText("refreshToken." + h.email));

    // Forgetting the current one signs out.
    test::runTask(h.auth.forgetAccount(h.email));
    EXPECT_FALSE(h.auth.isAuthenticated.get());
    EXPECT_FALSE(h.auth.currentUserEmail.get());
    EXPECT_TRUE(h.auth.savedAccounts->empty());
    EXPECT_FALSE(keychainText("refreshToken." + h.email));
}

// The browser sign-in keeps the last signed-in user for a restore; forgetting that account
// must not leave its refresh token there to be restored at the next launch.
TEST(SignInFlow, AForgottenAccountIsNotRestoredAtTheNextLaunch) {
    SignInHarness h;
    std::string other = h.signInOtherThenAnn();
    const std::string libraryKey = "oauthSignIn.test." + h.suffix;

    // Ann signed in last, so the stored browser sign-in is hers and removing Bo must leave it in
    // place.
    test::runTask(h.auth.forgetAccount(other));
    EXPECT_TRUE(keychainText(libraryKey)) << "forgetting another account removed the last sign-in";

    test::runTask(h.auth.forgetAccount(h.email));
    // Checked straight after the task ends, with no further waiting: forgetting has to complete
    // this removal before it returns.
    EXPECT_FALSE(keychainText(libraryKey));
    EXPECT_FALSE(h.defaults.string("activeAccountEmail"));
    h.server.clearRequests();
    AuthService nextLaunch(h.defaults, h.appInfo, h.transport, h.oauth);
    test::runTask(nextLaunch.restorePreviousSignIn());
    EXPECT_FALSE(nextLaunch.isAuthenticated.get());
    EXPECT_TRUE(nextLaunch.savedAccounts->empty());
    // No renewal was even tried, so nothing was left to try it with.
    EXPECT_TRUE(h.server.requests("POST", "/token").empty());
}

TEST(SignInFlow, SignOutIsImmediateKeepsTheSavedListAndClearsTheTokens) {
    SignInHarness h;
    test::runTask(h.auth.signIn());
    // A copy taken before signing out, to compare both the list in memory and the stored one with
    // it later.
    auto saved = h.auth.savedAccounts.get();
    h.auth.signOut();
    // No main loop runs between the call and these checks, so the visible state must be cleared
    // before signOut returns.
    EXPECT_FALSE(h.auth.isAuthenticated.get());
    EXPECT_FALSE(h.auth.currentUserEmail.get());
    EXPECT_FALSE(h.auth.currentUserName.get());
    // The three items and the active account's default go in the background, the default last.
    test::runMainLoopUntil([&] {
        return !keychainText("refreshToken." + h.email) && !keychainText("accessToken." + h.email) &&
               !keychainText("tokenExpiry." + h.email) && !h.defaults.string("activeAccountEmail");
    });
    // Not part of the wait above, so the browser sign-in's own item must be gone by the time the
    // active account's default is.
    EXPECT_FALSE(keychainText("oauthSignIn.test." + h.suffix));
    EXPECT_EQ(h.auth.savedAccounts.get(), saved);
    EXPECT_EQ(h.storedSavedAccounts(), saved);
    EXPECT_EQ(h.defaults.string("accountName." + h.email), "Ann Lee");
    // Stays empty when the background removals succeed.
    EXPECT_FALSE(h.auth.signOutFailure.get());
}

TEST(SignInFlow, OpenedURLsThatAreNotTheRedirectAreNotConsumed) {
    SignInHarness h;
    EXPECT_FALSE(h.auth.handleOpenURL("mailto:ann@example.com"));
    // The path and parameters look like a redirect, but no sign-in is waiting for one, so the URL
    // is left to other handlers.
    EXPECT_FALSE(h.auth.handleOpenURL("http://127.0.0.1:1/oauth2redirect?code=x&state=y"));
}

TEST(SignInFlow, AddressesDifferingInLetterCaseAreKeptInTheOrderSaved) {
    SignInHarness h;
    // Ann is saved before ann. The two are separate entries although they sort as equal, so the
    // later one must land behind the earlier one, and both before bob and zed.
    for (const char* email : {"zed@example.com", "Ann@example.com", "bob@example.com", "ann@example.com"}) {
        h.touched.push_back(email);
        test::runTask(h.auth.switchAccount(email, std::string("N")));
    }
    std::vector<std::string> order;
    for (const auto& a : h.auth.savedAccounts.get()) order.push_back(a.email);
    EXPECT_EQ(order, (std::vector<std::string>{"Ann@example.com", "ann@example.com", "bob@example.com",
                                               "zed@example.com"}));
}

TEST(SignInFlow, ANewSignInReplacesOneStillWaitingForItsRedirect) {
    SignInHarness h;
    int launches = 0;
    // The following launcher is kept aside before it is replaced, so the second launch can still
    // be passed on to it.
    auto follow = h.browser.launcher();
    h.oauth.setBrowserLauncher([&](const std::string& url) {
        // The first launch is counted but not followed, which leaves that sign-in waiting for a
        // redirect that does not come.
        if (++launches > 1) follow(url);  // the first browser window is left alone
    });
    std::optional<std::string> firstError;
    TaskScope scope;
    scope.spawn([&]() -> Task<void> {
        // The error is caught inside the spawned task and kept as text, so the test body can check
        // it after the second sign-in.
        try {
            co_await h.oauth.signIn({});
        } catch (const OAuthSignInError& e) {
            firstError = e.what();
        }
    });
    // The second sign-in must not start until the first has reached its browser step, or there
    // would be nothing waiting to replace.
    test::runMainLoopUntil([&] { return launches == 1; });
    SignedInUser user = test::runTask(h.oauth.signIn({}));
    // The first task may not have run its handler yet when the second sign-in returns, so the loop
    // runs until the error is recorded; reading it earlier could find it empty.
    test::runMainLoopUntil([&] { return firstError.has_value(); });
    EXPECT_EQ(*firstError, "The sign-in was cancelled");
    ASSERT_TRUE(user.profile);
    EXPECT_EQ(user.profile->email, h.email);
}

TEST(SignInFlow, WithoutAWindowNothingStarts) {
    SignInHarness h;
    // A completed sign-in first, so that the refused attempt has an existing session and a stored
    // item it could wrongly disturb.
    test::runTask(h.auth.signIn());
    h.auth.setPresentingWindowCheck([] { return false; });
    try {
        test::runTask(h.auth.signIn());
        ADD_FAILURE() << "signed in";
    } catch (const AuthError& e) {
        EXPECT_EQ(e.errorCase(), AuthError::Case::noPresentingWindow);
    }
    // The one opening is from the first sign-in; the window check stops the second before it gets
    // to the browser.
    EXPECT_EQ(h.browser.opened().size(), 1u);
    // The sign-in library was not signed out: its stored sign-in is still there.
    EXPECT_TRUE(keychainText("oauthSignIn.test." + h.suffix));
    // The refusal leaves the earlier session as it was.
    EXPECT_TRUE(h.auth.isAuthenticated.get());
}
