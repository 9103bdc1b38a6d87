// With no Secret Service reachable every secret-store call fails. Kept in an executable of
// its own: the broken session bus must be in place before the process first talks to it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "Auth/AuthService.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

TEST(SignOutWithoutSecretStore, AFailedTokenClearIsReportedAndForgetKeepsTheAccount) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillpost-test-bus", 1);
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    AppInfo appInfo;
    CurlHttpTransport transport;
    OAuthSignIn oauth(appInfo, transport, "oauthSignIn.failure-test");
    AuthService auth(defaults, appInfo, transport, oauth);

    const std::string email = "ann@example.com";
    test::runTask(auth.switchAccount(email, std::string("Ann")));
    ASSERT_TRUE(auth.isAuthenticated.get());

    auth.signOut();
    EXPECT_FALSE(auth.isAuthenticated.get());
    test::runMainLoopUntil([&] { return auth.signOutFailure->has_value(); });
    EXPECT_TRUE(auth.signOutFailure->value().starts_with(
        "Signing out could not remove the saved sign-in from the keyring: "))
        << auth.signOutFailure->value();
    // The saved list stays, as after any sign-out.
    EXPECT_EQ(auth.savedAccounts.get(), (std::vector<AuthService::SavedAccount>{{email, "Ann"}}));

    test::runTask(auth.switchAccount(email, std::nullopt));
    EXPECT_THROW(test::runTask(auth.forgetAccount(email)), KeychainHelper::KeychainError);
    EXPECT_TRUE(auth.isAuthenticated.get());
    EXPECT_EQ(auth.currentUserEmail.get(), email);
    EXPECT_EQ(auth.savedAccounts->size(), 1u);

    // A new sign-out starts without the old report.
    auth.signOut();
    EXPECT_FALSE(auth.signOutFailure->has_value());
}
