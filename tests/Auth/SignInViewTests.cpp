#include <gtest/gtest.h>
#include <gtkmm.h>

#include <unistd.h>

#include <filesystem>

#include "App/AppStateFixture.hpp"
#include "Auth/AuthService.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/OAuthSignIn.hpp"
#include "Auth/SignInView.hpp"
#include "Auth/URLQuery.hpp"
#include "FollowingBrowser.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// Sign-in with a browser that never comes back by itself: the test answers the redirect.
struct HeldSignIn {
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    AppInfo appInfo{std::map<std::string, AppInfo::Value>{
        {"OAuthClientID", std::string("client-1")},
        {"OAuthAuthorizationEndpoint", std::string("https://accounts.example/o/oauth2/auth")},
        {"OAuthTokenEndpoint", std::string("http://127.0.0.1:9/token")}}};
    CurlHttpTransport transport;
    OAuthSignIn oauth{appInfo, transport};
    AuthService auth{defaults, appInfo, transport, oauth};
    test::AppStateFixture appState{defaults, appInfo, transport, oauth, &auth, nullptr, dir / "codes"};
    std::vector<std::string> launched;

    HeldSignIn() {
        oauth.setBrowserLauncher([this](const std::string& url) { launched.push_back(url); });
    }

    // Answers the last launched sign-in's redirect with an error from the provider.
    void answerWithError(const std::string& error) {
        const std::string& url = launched.back();
        auto items = URLQuery::parse(url.substr(url.find('?') + 1));
        ASSERT_TRUE(items);
        std::string redirect = *URLQuery::uniqueValue(*items, "redirect_uri");
        std::string state = *URLQuery::uniqueValue(*items, "state");
        ASSERT_TRUE(auth.handleOpenURL(redirect + "?error=" + error + "&state=" + state));
    }
};

}  // namespace

TEST(SignInView, ShowsProgressWhileSigningInAndTheErrorAfterAFailure) {
    test::ensureGtk();
    HeldSignIn flow;
    auto* window = new Gtk::Window();
    window->set_default_size(520, 600);
    auto* view = Gtk::make_managed<SignInView>([&flow] { return flow.appState->signIn(); });
    window->set_child(*view);
    window->present();
    test::runMainLoopUntil([&] { return window->get_mapped(); });

    // Idle.
    EXPECT_TRUE(view->signInButton().get_sensitive());
    EXPECT_FALSE(view->spinner().get_visible());
    EXPECT_FALSE(view->errorLabel().get_visible());

    // Signing in: disabled, spinner, no error; further presses start nothing.
    g_signal_emit_by_name(view->signInButton().gobj(), "clicked");
    EXPECT_TRUE(view->isSigningIn());
    test::runMainLoopUntil([&] { return !flow.launched.empty(); });
    test::drainMainLoop();
    EXPECT_FALSE(view->signInButton().get_sensitive());
    EXPECT_TRUE(view->spinner().get_visible());
    EXPECT_TRUE(view->spinner().get_spinning());
    EXPECT_FALSE(view->errorLabel().get_visible());
    // (Not gtk_widget_activate: a button emits "clicked" for it only after a 250 ms timer,
    // which could then land after the failure below and start a new sign-in.)
    g_signal_emit_by_name(view->signInButton().gobj(), "clicked");
    g_signal_emit_by_name(view->signInButton().gobj(), "clicked");
    test::drainMainLoop();
    EXPECT_EQ(flow.launched.size(), 1u);
    EXPECT_TRUE(test::saveScreenshot(*window, test::screenshotFolder() / "signin-view-progress.png"));

    // The user declines in the browser: the error text shows and the button is back.
    flow.answerWithError("access_denied");
    test::runMainLoopUntil([&] { return !view->isSigningIn(); });
    test::drainMainLoop();
    EXPECT_TRUE(view->signInButton().get_sensitive());
    EXPECT_FALSE(view->spinner().get_visible());
    EXPECT_TRUE(view->errorLabel().get_visible());
    EXPECT_EQ(view->errorLabel().get_text(), "The sign-in was cancelled");
    EXPECT_TRUE(test::saveScreenshot(*window, test::screenshotFolder() / "signin-view.png"));

    // The next press clears the error at once, before the new attempt has an outcome.
    g_signal_emit_by_name(view->signInButton().gobj(), "clicked");
    EXPECT_FALSE(view->errorLabel().get_visible());
    EXPECT_EQ(view->errorLabel().get_text(), "");
    EXPECT_FALSE(view->signInButton().get_sensitive());
    test::runMainLoopUntil([&] { return flow.launched.size() == 2; });
    flow.answerWithError("server_error");
    test::runMainLoopUntil([&] { return !view->isSigningIn(); });
    EXPECT_EQ(view->errorLabel().get_text(), "Google did not complete the sign-in (server_error)");
    EXPECT_TRUE(view->signInButton().get_sensitive());

    window->destroy();
    test::drainMainLoop();
}

// A successful sign-in makes the root view replace this view, and it may do so while the
// view's own sign-in task is still running (the change of `isAuthenticated` is announced
// from inside it). The rest of the sign-in must still happen, and nothing may touch the
// view afterwards.
TEST(SignInView, TheRootViewMayReplaceItTheMomentTheSignInSucceeds) {
    test::ensureGtk();
    test::FakeGmailServer server;
    const std::string email = "view." + std::to_string(getpid()) + "@example.com";
    const std::string libraryKey = "oauthSignIn.view-test." + std::to_string(getpid());
    server.addAccount(email, "Ann Lee");
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    AppInfo appInfo = server.appInfo();
    CurlHttpTransport transport;
    OAuthSignIn oauth(appInfo, transport, libraryKey);
    test::FollowingBrowser browser;
    oauth.setBrowserLauncher(browser.launcher());
    AuthService auth(defaults, appInfo, transport, oauth);
    test::AppStateFixture appState(defaults, appInfo, transport, oauth, &auth, nullptr, dir / "codes");

    auto* window = new Gtk::Window();
    auto* view = Gtk::make_managed<SignInView>([&appState] { return appState->signIn(); });
    window->set_child(*view);
    window->present();
    Subscription rootView = auth.isAuthenticated.observe([&](bool signedIn) {
        if (signedIn) window->unset_child();  // the mailbox takes its place
    });
    g_signal_emit_by_name(view->signInButton().gobj(), "clicked");
    test::runMainLoopUntil([&] { return auth.isAuthenticated.get(); });
    test::drainMainLoop();
    EXPECT_EQ(window->get_child(), nullptr);
    EXPECT_EQ(auth.currentUserEmail.get(), email);

    window->destroy();
    test::drainMainLoop();
    for (const char* prefix : {"accessToken.", "refreshToken.", "tokenExpiry."}) KeychainHelper::remove(prefix + email);
    KeychainHelper::remove(libraryKey);
}
