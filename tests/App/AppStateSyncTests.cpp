// The application state's sync engine against the local fake Gmail server over real HTTP, with
// a real store file and the tokens in the test session's Secret Service: the codes found while
// saving mail, the notification actions, sync errors, undo and the account changes that end a
// session.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "App/SyncedAppState.hpp"

using namespace quill;
using namespace quill::test::synced;

TEST(AppStateSync, TheEngineIsMadeOnceByTheFirstConfigure) {
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    AppInfo appInfo;
    CurlHttpTransport transport;
    OAuthSignIn oauth{appInfo, transport, "oauthSignIn.app-sync-once." + std::to_string(getpid())};
    test::AppStateFixture app{defaults, appInfo, transport, oauth, nullptr, nullptr, dir / "codes"};
    EXPECT_EQ(app->syncEngine(), nullptr);
    app->configure(ModelContainer::open(dir / "one.sqlite", mailStoreSchema()));
    SyncEngine* engine = app->syncEngine();
    ASSERT_NE(engine, nullptr);
    app->configure(ModelContainer::open(dir / "two.sqlite", mailStoreSchema()));
    EXPECT_EQ(app->syncEngine(), engine);
}

TEST(AppStateSync, CodesInSyncedMailReachThePublisherAndCopyingTrashesTheirMessage) {
    SyncedState s;
    std::string email = s.signIn("ann");
    s.addThread(email, "code-1", {"INBOX", "UNREAD"}, "Your sign-in code",
                "Your verification code is 482913. It expires in 10 minutes.");
    test::runTask(s.engine().performFullSync());
    // The engine's persistence handed the code over before the sync ended.
    auto codes = s.app->verificationCodeAutoFill().availableCodes.get();
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].code(), "482913");
    EXPECT_EQ(s.app.center.added.size(), 1u);

    // The notification's copy ends in the code's mail moved to the trash by the engine.
    test::runTask(s.app->notificationService().onCodeCopied(codes[0]));
    EXPECT_TRUE(contains(s.server.messageLabelIds(email, "code-1"), "TRASH"));
    EXPECT_TRUE(contains(s.storedLabels("t-code-1"), "TRASH"));
    EXPECT_TRUE(s.app->verificationCodeAutoFill().availableCodes.get().empty());
}

TEST(AppStateSync, NotificationThreadActionsRunThroughTheEngineAndFailQuietly) {
    SyncedState s;
    std::string email = s.signIn("ann");
    s.addThread(email, "read-me", {"INBOX", "UNREAD"});
    s.addThread(email, "archive-me", {"INBOX", "UNREAD"});
    s.addThread(email, "refused", {"INBOX", "UNREAD"});
    test::runTask(s.engine().performFullSync());
    s.server.script("POST", threadPath("t-refused", "modify"), {failing(400)});

    s.app->notificationService().onMarkRead("t-read-me");
    s.app->notificationService().onArchive("t-archive-me");
    test::runMainLoopUntil([&] {
        return !contains(s.server.messageLabelIds(email, "read-me"), "UNREAD") &&
               !contains(s.server.messageLabelIds(email, "archive-me"), "INBOX");
    });
    test::runMainLoopUntil([&] { return !contains(s.storedLabels("t-archive-me"), "INBOX"); });
    EXPECT_FALSE(contains(s.storedLabels("t-read-me"), "UNREAD"));

    // A refused archive is put back and recorded by the engine; nothing is shown.
    s.app->notificationService().onArchive("t-refused");
    test::runMainLoopUntil([&] { return s.engine().lastError() != nullptr; });
    test::runMainLoopUntil([&] { return contains(s.storedLabels("t-refused"), "INBOX"); });
    EXPECT_FALSE(s.app->actionError.get());

    // The caller's sentence, one blank, then the engine's recorded failure.
    std::string cause = s.engine().lastErrorDescription();
    ASSERT_FALSE(cause.empty());
    s.app->presentSyncError("Could not archive the thread.");
    EXPECT_EQ(s.app->actionError.get()->message, "Could not archive the thread. " + cause);
}

TEST(AppStateSync, UndoRestoresThroughTheEngineAndReportsOnlyFailures) {
    SyncedState s;
    std::string email = s.signIn("ann");
    std::vector<std::string> ids = {s.addThread(email, "a", {"INBOX"}), s.addThread(email, "b", {"INBOX"}),
                                    s.addThread(email, "c", {"INBOX"})};
    test::runTask(s.engine().performFullSync());

    struct Case {
        const char* name;
        std::vector<std::string> refused;  // threads whose restore the server refuses
        std::optional<std::string> alert;
    } cases[] = {
        {"all restored", {}, std::nullopt},
        {"one of three refused", {"t-b"}, "Undid 2 of 3 threads. 1 failed."},
        {"all three refused", {"t-a", "t-b", "t-c"}, "Undid 0 of 3 threads. 3 failed."},
    };
    for (const auto& c : cases) {
        std::vector<ThreadUndoSnapshot> snapshots;
        for (const auto& id : ids) snapshots.push_back({id, {"INBOX"}});
        EXPECT_TRUE(test::runTask(s.engine().bulkArchive(ids)).isFullSuccess()) << c.name;
        for (const auto& id : c.refused) s.server.script("POST", threadPath(id, "modify"), {failing(400)});
        s.app->actionError = std::nullopt;
        s.app->registerUndo("Archived 3 threads", "Could not undo.", snapshots);
        s.app->undoCenter().undo(s.app->undoCenter().currentItem.get()->id);
        test::runMainLoopUntil([&] {
            std::size_t back = 0;
            for (const auto& id : ids) back += contains(s.server.messageLabelIds(email, id.substr(2)), "INBOX");
            return back == ids.size() - c.refused.size() && s.engine().isSyncing() == false &&
                   (!c.alert || s.app->actionError.get());
        });
        test::drainMainLoop();
        if (c.alert) {
            ASSERT_TRUE(s.app->actionError.get()) << c.name;
            EXPECT_EQ(s.app->actionError.get()->message, *c.alert) << c.name;
        } else {
            EXPECT_FALSE(s.app->actionError.get()) << c.name;
        }
        s.server.clearScripts();
        // Every thread back in the inbox for the next case.
        test::runTask(s.engine().restoreThreads(snapshots));
    }
}

TEST(AppStateSync, UndoFailureTexts) {
    auto refusal = std::make_exception_ptr(std::runtime_error("The server refused."));
    struct Case {
        const char* name;
        BulkOperationResult result;
        std::string expected;
    } cases[] = {
        {"one thread with its cause", {0, 1, {{"t1", refusal}}}, "Could not undo. The server refused."},
        {"one thread without a cause", {0, 1, {}}, "Could not undo."},
        {"one of three", {2, 1, {{"t2", refusal}}}, "Undid 2 of 3 threads. 1 failed."},
        {"two of two", {0, 2, {{"t1", refusal}, {"t2", refusal}}}, "Undid 0 of 2 threads. 2 failed."},
    };
    for (const auto& c : cases) EXPECT_EQ(AppState::undoFailureText(c.result, "Could not undo."), c.expected) << c.name;
}

TEST(AppStateSync, AccountChangesEndTheEnginesSessionButARestoreDoesNot) {
    SyncedState s;
    std::string ann = s.signIn("ann");
    std::string bob = s.signIn("bob");
    s.addThread(ann, "ann-1", {"INBOX"});
    s.addThread(bob, "bob-1", {"INBOX"});
    auto synced = [&] {
        test::runTask(s.engine().performFullSync());
        return !s.engine().threadPages().empty();
    };

    ASSERT_TRUE(synced());
    test::runTask(s.app->restoreSession());
    EXPECT_FALSE(s.engine().threadPages().empty()) << "a restore keeps the caches";

    test::runTask(s.app->switchAccount(Account(ann, "ann", std::nullopt, false)));
    EXPECT_TRUE(s.engine().threadPages().empty()) << "switch";

    ASSERT_TRUE(synced());
    // Removing the signed-in account falls back to the other and ends the session.
    test::runTask(s.app->removeAccount(ann));
    EXPECT_EQ(s.app->authService().currentUserEmail.get(), bob);
    EXPECT_TRUE(s.engine().threadPages().empty()) << "removal";
}

// The program quits with requests on their way, while the server still holds a thread change of
// the state's own and a window's incremental sync: the window's task goes first, as when the
// program quits, or right after the state with its engine. The answers come back to an engine
// that has gone and must resume nothing.
TEST(AppStateSync, TheStateGoesCleanlyWithRequestsOnTheirWay) {
    for (bool windowFirst : {true, false}) {
        SCOPED_TRACE(windowFirst ? "window first" : "state first");
        SyncedState s;
        std::string email = s.signIn("ann");
        s.addThread(email, "one", {"INBOX", "UNREAD"});
        test::runTask(s.engine().performFullSync());
        s.addThread(email, "two", {"INBOX", "UNREAD"});
        auto change = s.server.gate("POST", threadPath("t-one", "modify"));
        auto history = s.server.gate("GET", "/gmail/v1/users/me/history");

        s.app->notificationService().onArchive("t-one");
        auto window = std::make_unique<TaskScope>();
        window->spawn([&engine = s.engine(), email]() -> Task<void> { co_await engine.performPartialSync(email); });
        test::runMainLoopUntil([&] { return change->heldCount() == 1 && history->heldCount() == 1; });

        if (windowFirst) window.reset();
        s.app.state.reset();
        window.reset();
        change->release();
        history->release();
        test::runMainLoopUntil([] { return PendingWork::inFlight() == 0; });
        test::drainMainLoop();
    }
}

// At start the saved sign-in is first used by the full sync. When the identity provider refuses
// it for good (its grant revoked, or the client refused), the user is asked at once to sign in
// again, with the account, its tokens and its mail kept. Any other answer (a server error, a
// proxy's or captive portal's page, even with 401) leaves the session to the next sync. Every
// clock is frozen: nothing waits on a timer.
TEST(AppStateSync, ASignInRefusedAtStartAsksAtOnceToSignInAgain) {
    struct Case {
        const char* name;
        int status;
        std::optional<std::string> body;  // the fake identity provider's own error without one
        std::string contentType;
        bool refused;
    };
    const std::string page = "<!DOCTYPE html><html><body><h1>401 Authorization Required</h1></body></html>";
    const std::string json = "application/json; charset=UTF-8";
    for (const Case& c :
         {Case{"revoked grant", 400, std::nullopt, json, true}, Case{"client refused", 401, std::nullopt, json, true},
          Case{"server failure", 503, std::nullopt, json, false},
          Case{"proxy page with 401", 401, page, "text/html; charset=utf-8", false},
          Case{"empty 400", 400, "", "text/plain", false}}) {
        SCOPED_TRACE(c.name);
        FakeClock frozen;
        ClockOverride clocks(frozen);
        SyncedState s;
        std::string email = s.signIn("ann");
        s.addThread(email, "one", {"INBOX"});
        test::runTask(s.engine().performFullSync());
        ASSERT_EQ(s.container->mainContext().fetch<GmailThread>().size(), 1u);
        s.server.clearRequests();
        // The last run's access token has expired since.
        s.server.expireAccessTokens(email);
        if (c.status == 400 && !c.body)
            s.server.revokeRefreshToken(s.accounts.tokens(email).refreshToken);
        else
            s.server.scriptEvery("POST", "/token", {.status = c.status, .body = c.body, .contentType = c.contentType});
        test::runTask(s.app->restoreSession());
        ASSERT_TRUE(s.app->isAuthenticated());

        test::runTask(s.engine().performFullSync());
        EXPECT_EQ(s.server.requestCount("POST", "/token"), 1u) << "asked once";
        if (!c.refused) {
            test::drainMainLoop();
            EXPECT_TRUE(s.app->isAuthenticated());
            EXPECT_EQ(s.app->authService().signInRefusal.get(), std::nullopt);
            EXPECT_NE(s.engine().lastError(), nullptr);
            // The next sync, once the server is well again, goes on with the same session.
            s.server.clearScripts();
            test::runTask(s.engine().performFullSync());
            EXPECT_EQ(s.engine().lastError(), nullptr);
            continue;
        }
        test::runMainLoopUntil([&] { return !s.app->isAuthenticated(); });
        EXPECT_EQ(s.app->authService().signInRefusal.get(), "Authentication expired. Please sign in again.");
        EXPECT_EQ(s.app->authService().currentUserEmail.get(), std::nullopt);
        ASSERT_EQ(s.app->authService().savedAccounts.get().size(), 1u);
        EXPECT_EQ(s.app->authService().savedAccounts.get()[0].email, email);
        EXPECT_EQ(s.container->mainContext().fetch<GmailThread>().size(), 1u);
    }
}
