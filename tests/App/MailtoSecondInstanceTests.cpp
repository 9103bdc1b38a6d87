// A second launch with a mailto link reaches the running application, which opens one
// compose window for it once someone has signed in: the real program as the second
// instance, the session bus of the test session, the local fake server for the sign-in.

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <unistd.h>

#include "App/MailboxFrame.hpp"
#include "App/MainWindow.hpp"
#include "App/QuillpostApplication.hpp"
#include "App/RootView.hpp"
#include "App/StoreGatedWindow.hpp"
#include "Auth/FollowingBrowser.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/SignInView.hpp"
#include "Compose/ComposeWindow.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// Runs the program with `arguments` while the main loop runs; answers its exit status.
int runProgram(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
        ADD_FAILURE() << error->message;
        return -1;
    }
    struct Exit {
        bool done = false;
        int status = 0;
    } exit;
    g_child_watch_add(
        pid, [](GPid child, gint status, gpointer data) {
            g_spawn_close_pid(child);
            auto* e = static_cast<Exit*>(data);
            e->status = status;
            e->done = true;
        },
        &exit);
    test::runMainLoopUntil([&] { return exit.done; });
    return exit.status;
}

}  // namespace

// One application per process: its registration outlives the object.
TEST(MailtoSecondInstance, ALinkBeforeSignInOpensOneComposeWindowAfterIt) {
    test::ensureGtk();
    test::FakeGmailServer server;
    std::string email = "mailto." + std::to_string(getpid()) + "@example.com";
    server.addAccount(email, "Mia Lee");
    server.setConsentAccount(email);
    AppInfo appInfo = server.appInfo();
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    test::FollowingBrowser browser;
    QuillpostApplication::Options options;
    options.defaults = &defaults;
    options.storeURL = dir / "Mail.store";
    options.appInfo = &appInfo;
    options.browserLauncher = browser.launcher();
    auto app = QuillpostApplication::create(options);
    // An id of this test's own, so that nothing else on the bus answers for it.
    std::string id = std::string(QuillpostApplication::applicationId) + ".Test" + std::to_string(getpid());
    app->set_id(id);
    app->register_application();
    ASSERT_FALSE(app->is_remote());
    app->activate();
    test::runMainLoopUntil([&] { return app->rootView() && app->rootView()->route() == RootView::Route::signIn; });

    EXPECT_EQ(runProgram({QUILL_APPLICATION_PATH, "--gapplication-app-id=" + id, "mailto:a@x.org,b@y.org"}), 0);
    test::runMainLoopUntil([&] { return app->rootView()->pendingMailtoURL().has_value(); });
    EXPECT_TRUE(app->composeWindows().empty());

    g_signal_emit_by_name(app->rootView()->signInView()->signInButton().gobj(), "clicked");
    test::runMainLoopUntil([&] { return !app->composeWindows().empty(); });
    test::drainMainLoop();
    ASSERT_EQ(app->composeWindows().size(), 1u);
    auto* compose = dynamic_cast<ComposeWindow*>(app->composeWindows()[0]);
    ASSERT_NE(compose, nullptr);
    EXPECT_EQ(compose->state().toRecipients.get(), (std::vector<std::string>{"a@x.org", "b@y.org"}));
    EXPECT_EQ(compose->state().fromEmail(), email);
    EXPECT_EQ(compose->state().fromDisplayName(), "Mia Lee");
    EXPECT_EQ(compose->get_title(), "New Message");
    EXPECT_EQ(app->rootView()->route(), RootView::Route::mailbox);

    // A mailto link clicked in a message body opens a new message the same way; the mailbox
    // carries the in-app browser for the bodies' other links.
    EXPECT_NE(dynamic_cast<MailboxFrame*>(app->rootView()->mailbox()), nullptr);
    app->messageLinkRouting().openMailto("mailto:c@z.org");
    test::runMainLoopUntil([&] { return app->composeWindows().size() == 2; });
    auto* fromBody = dynamic_cast<ComposeWindow*>(app->composeWindows()[1]);
    ASSERT_NE(fromBody, nullptr);
    EXPECT_EQ(fromBody->state().toRecipients.get(), std::vector<std::string>{"c@z.org"});
    EXPECT_EQ(fromBody->state().fromEmail(), email);
    app->messageLinkRouting().openMailto("mailto:?subject=nobody");  // no recipient: nothing opens
    test::drainMainLoop();
    EXPECT_EQ(app->composeWindows().size(), 2u);

    for (const char* prefix : {"accessToken.", "refreshToken.", "tokenExpiry."}) KeychainHelper::remove(prefix + email);
    KeychainHelper::remove(OAuthSignIn::defaultStoredUserKey);
    for (auto* window : app->composeWindows()) window->close();
    app->mainWindow()->close();
    test::drainMainLoop();
    app->quit();
}
