// The main window's root content over a real application state, store file and secret store.

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <unistd.h>

#include "App/AppStateFixture.hpp"
#include "App/MailboxPlaceholderView.hpp"
#include "App/RootView.hpp"
#include "App/SessionRestoreErrorView.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/SignInView.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// Members are built in the order they are declared and destroyed in reverse. The defaults,
// transport, sign-in and container therefore exist before `app`, which is handed them, and outlast
// it. Keep that order when adding a member.
struct RootHarness {
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    AppInfo appInfo;
    CurlHttpTransport transport;
    // The process id keeps parallel runs apart and the counter keeps the harnesses of one run
    // apart: the second harness of process 4242 gets "4242-2". It stands before `oauth`, whose
    // entry name is built from it.
    std::string suffix = std::to_string(getpid()) + "-" + std::to_string(++counter());
    OAuthSignIn oauth{appInfo, transport, "oauthSignIn.root-test." + suffix};
    std::shared_ptr<ModelContainer> container = ModelContainer::open(dir / "store.sqlite", mailStoreSchema());
    test::AppStateFixture app{defaults, appInfo, transport, oauth, nullptr, container, dir / "codes"};
    std::vector<ComposeWindowRequest> opened;
    Gtk::Window* window = nullptr;
    RootView* root = nullptr;
    std::vector<std::string> touched;

    static int& counter() {
        static int c = 0;
        return c;
    }

    // GTK has to be initialised before the first widget is made. The lambdas capture `this`, so
    // the harness must stay where it was built.
    RootHarness() {
        test::ensureGtk();
        window = new Gtk::Window();
        window->set_default_size(900, 450);
        // Requests to compose are only recorded, so a test can read what would have opened without
        // a second window appearing.
        auto open = [this](ComposeWindowRequest r) { opened.push_back(std::move(r)); };
        // The root is managed, so the window owns it once it is set as its child; `root` is only a
        // way to look at it. The factory supplies a placeholder in the mailbox's place.
        root = Gtk::make_managed<RootView>(*app, open, [this, open]() -> std::unique_ptr<Gtk::Widget> {
            return std::make_unique<MailboxPlaceholderView>(*app, open);
        });
        window->set_child(*root);
    }
    // The widgets go first, while the application state they were built on is still alive, since
    // members are destroyed only after this body. Draining then lets work already queued on the
    // main loop run before those members go.
    ~RootHarness() {
        window->unset_child();
        delete window;
        test::drainMainLoop();
        // Stored secrets outlive the process, so every address handed out is cleared here, whether
        // or not it was ever signed in.
        for (const auto& e : touched)
            for (const char* prefix : {"accessToken.", "refreshToken.", "tokenExpiry."}) KeychainHelper::remove(prefix + e);
        KeychainHelper::remove("oauthSignIn.root-test." + suffix);
    }
    std::string address(const std::string& local) {
        std::string email = local + "." + suffix + "@example.com";
        touched.push_back(email);
        return email;
    }
    // Waits for the session check as well as the mapping: a mapped window may still be on the
    // checking route, and what a test reads next would depend on timing.
    void show() {
        window->present();
        test::runMainLoopUntil([&] { return window->get_mapped() && !app->isCheckingSession.get(); });
    }
    // Signs in by switching to an account built here, so no browser takes part. The drain lets the
    // root react to the change before a test reads its route.
    void signInAs(const std::string& email, const std::string& name) {
        test::runTask(app->switchAccount(Account(email, name, std::nullopt, false)));
        test::drainMainLoop();
    }
};

}  // namespace

TEST(RootView, RoutesBetweenCheckingRestoreErrorMailboxAndSignIn) {
    RootHarness h;
    // Before the restore has run: blank.
    EXPECT_EQ(h.root->route(), RootView::Route::checking);
    h.show();
    EXPECT_EQ(h.root->route(), RootView::Route::signIn);
    ASSERT_NE(h.root->signInView(), nullptr);
    EXPECT_FALSE(h.root->signInView()->isSigningIn());
    EXPECT_TRUE(test::saveScreenshot(*h.window, test::screenshotFolder() / "root-signed-out.png"));
    // Nothing is requested while signed out; the count goes to one only after the sign-in below.
    EXPECT_EQ(h.app.center.authorizationRequests, 0);

    std::string ann = h.address("ann");
    h.signInAs(ann, "Ann Lee");
    EXPECT_EQ(h.root->route(), RootView::Route::mailbox);
    Gtk::Widget* mailbox = h.root->mailbox();
    ASSERT_NE(mailbox, nullptr);
    // The request comes after the route has changed, so it is waited for and not read at once.
    test::runMainLoopUntil([&] { return h.app.center.authorizationRequests == 1; });
    EXPECT_TRUE(test::saveScreenshot(*h.window, test::screenshotFolder() / "root-signed-in.png"));

    // A switch keeps the mailbox and asks for nothing: the flag stays true.
    std::string bo = h.address("bo");
    h.signInAs(bo, "Bo");
    // Compares pointers: the very same widget has to survive the switch, not a new one of the same
    // kind.
    EXPECT_EQ(h.root->mailbox(), mailbox);
    EXPECT_EQ(h.app.center.authorizationRequests, 1);

    // A restore error hides the signed-in state until a retry succeeds.
    h.app->sessionRestorationError = AppState::SessionRestorationError{"e1", "The store said no."};
    test::drainMainLoop();
    EXPECT_EQ(h.root->route(), RootView::Route::restoreError);
    ASSERT_NE(h.root->restoreErrorView(), nullptr);
    EXPECT_EQ(h.root->restoreErrorView()->titleLabel().get_text(), "Couldn\u2019t Restore Session");
    EXPECT_EQ(h.root->restoreErrorView()->messageLabel().get_text(), "The store said no.");
    EXPECT_TRUE(test::saveScreenshot(*h.window, test::screenshotFolder() / "root-restore-error.png"));
    // Emits the signal on the underlying GTK object, which runs the button's handlers without
    // pointer input.
    g_signal_emit_by_name(h.root->restoreErrorView()->retryButton().gobj(), "clicked");
    test::runMainLoopUntil([&] { return h.root->route() == RootView::Route::mailbox; });
    // The retry has to bring back the account last switched to, not the first one signed in.
    EXPECT_EQ(h.app->authService().currentUserEmail.get(), bo);

    // Removing the last accounts leads back to a fresh sign-in view.
    test::runTask(h.app->removeAccount(bo));
    test::runTask(h.app->removeAccount(ann));
    test::drainMainLoop();
    EXPECT_EQ(h.root->route(), RootView::Route::signIn);
    EXPECT_EQ(h.root->mailbox(), nullptr);
}

TEST(RootView, KeepsTheLastMailtoLinkUntilSomeoneIsSignedIn) {
    RootHarness h;
    h.show();
    h.root->handleOpenURL("mailto:a@x.org");
    h.root->handleOpenURL("mailto:b@y.org,%20c@z.org");
    // Neither a link without recipients nor another scheme replaces the pending one.
    h.root->handleOpenURL("mailto:%20,%20");
    h.root->handleOpenURL("https://example.com/");
    // Stops the test here if nothing is pending, since the next line dereferences it.
    ASSERT_TRUE(h.root->pendingMailtoURL());
    EXPECT_EQ(h.root->pendingMailtoURL()->recipients, (std::vector<std::string>{"b@y.org", "c@z.org"}));
    EXPECT_TRUE(h.opened.empty());

    std::string ann = h.address("ann");
    h.signInAs(ann, "Ann Lee");
    // The sign-in alone opens the kept link, with the new account as sender. The size is asserted
    // because the element is read next.
    ASSERT_EQ(h.opened.size(), 1u);
    EXPECT_EQ(h.opened[0].toRecipients, (std::vector<std::string>{"b@y.org", "c@z.org"}));
    EXPECT_EQ(h.opened[0].fromEmail, ann);
    EXPECT_EQ(h.opened[0].fromDisplayName, "Ann Lee");
    EXPECT_EQ(h.opened[0].mode, ComposeMode::new_);
    EXPECT_FALSE(h.root->pendingMailtoURL());

    // A switch does not reopen a handled link; a link while signed in opens at once.
    h.signInAs(h.address("bo"), "Bo");
    EXPECT_EQ(h.opened.size(), 1u);
    // The account is already there, so the request is recorded during this call and no main loop
    // run is needed.
    h.root->handleOpenURL("mailto:d@w.org");
    ASSERT_EQ(h.opened.size(), 2u);
    EXPECT_EQ(h.opened[1].toRecipients, std::vector<std::string>{"d@w.org"});
}

TEST(RootView, ShowsTheUndoOfferAboveTheContent) {
    RootHarness h;
    h.show();
    h.signInAs(h.address("ann"), "Ann");
    // The snapshot pairs a thread with the labels to put back, here t1 with INBOX.
    h.app->registerUndo("Archived", "Could not undo.", {ThreadUndoSnapshot{"t1", {"INBOX"}}});
    test::drainMainLoop();
    EXPECT_NE(h.root->undoBanners().currentBanner(), nullptr);
}

// A saved sign-in refused for good leaves the mailbox for the sign-in view, which says why;
// signing in again is up to the user. A refusal for another account than the signed-in one
// changes nothing.
TEST(RootView, ARefusedSignInShowsTheSignInViewSayingWhy) {
    RootHarness h;
    h.show();
    std::string ann = h.address("ann");
    h.signInAs(ann, "Ann Lee");
    ASSERT_EQ(h.root->route(), RootView::Route::mailbox);

    // This address was never signed in, so refusing it must leave ann's mailbox in place.
    h.app->authService().endRefusedSession(h.address("other"));
    test::drainMainLoop();
    EXPECT_EQ(h.root->route(), RootView::Route::mailbox);

    h.app->authService().endRefusedSession(ann);
    test::drainMainLoop();
    EXPECT_EQ(h.root->route(), RootView::Route::signIn);
    ASSERT_NE(h.root->signInView(), nullptr);
    EXPECT_TRUE(h.root->signInView()->errorLabel().get_visible());
    EXPECT_EQ(h.root->signInView()->errorLabel().get_text(), "Authentication expired. Please sign in again.");
    EXPECT_TRUE(h.root->signInView()->signInButton().get_sensitive());
    EXPECT_TRUE(test::saveScreenshot(*h.window, test::screenshotFolder() / "root-sign-in-refused.png"));
    // The refusal ends the session but keeps the account in the saved list.
    ASSERT_EQ(h.app->authService().savedAccounts.get().size(), 1u);
    EXPECT_EQ(h.app->authService().savedAccounts.get()[0].email, ann);

    // Signed in again (here by a switch to the account): the next sign-in view says nothing.
    h.signInAs(ann, "Ann Lee");
    EXPECT_EQ(h.root->route(), RootView::Route::mailbox);
    EXPECT_EQ(h.app->authService().signInRefusal.get(), std::nullopt);
    // Signing out is not run as a task here, so the route is waited for. The view that follows
    // must not repeat the earlier refusal.
    h.app->signOut(ann);
    test::runMainLoopUntil([&] { return h.root->route() == RootView::Route::signIn; });
    ASSERT_NE(h.root->signInView(), nullptr);
    EXPECT_FALSE(h.root->signInView()->errorLabel().get_visible());
}
