/*
 * Checks what AppState does without a sync run: marking the active account, choosing the sender
 * name, raising action errors, passing on persisted codes, handling notification taps and offering
 * undo. Each harness holds the services a state borrows, and AppStateFixture builds the state over
 * them. Tests that need a store configure the state before acting on it, and those that depend on
 * a signed-in user set that user before the call under test. Results are read from the state's
 * observable values, the fixture's fakes or the store, and work left to the main loop is run
 * before it is checked.
 */
#include <gtest/gtest.h>

#include <map>

#include "App/AppStateFixture.hpp"
#include "Data/Account.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// Member order matters: later members take references to earlier ones, and destruction runs in
// reverse, so the folder outlives everything built on it. The state is not a member, because a
// test first has to prepare its container or decide to give none.
struct AppStateHarness {
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    AppInfo appInfo;
    CurlHttpTransport transport;
    OAuthSignIn oauth{appInfo, transport};
    AuthService auth{defaults, appInfo, transport, oauth};

    // Saves before returning, so the rows are already stored when a state is configured with the
    // container. The file name is fixed, so a second call on the same harness would open the same
    // store and add to it.
    std::shared_ptr<ModelContainer> storeWith(const std::vector<Account>& rows) {
        auto container = ModelContainer::open(dir / "store.sqlite", mailStoreSchema());
        for (Account row : rows) container->mainContext().insert(row);
        container->mainContext().save();
        return container;
    }
};

// address → (display name, active)
std::map<std::string, std::pair<std::string, bool>> rowsOf(ModelContainer& container) {
    std::map<std::string, std::pair<std::string, bool>> rows;
    for (const Account& a : container.mainContext().fetch<Account>()) rows[a.emailAddress] = {a.displayName, a.isActive};
    return rows;
}

}  // namespace

TEST(AppState, SetActiveAccountMarksExactlyOneRowActive) {
    using Rows = std::map<std::string, std::pair<std::string, bool>>;
    struct Case {
        const char* name;
        std::string email, displayName;
        Rows expected;
    };
    std::vector<Case> cases = {
        {"existing row, name refreshed", "b@example.com", "Bee",
         {{"a@example.com", {"A", false}}, {"b@example.com", {"Bee", true}}}},
        {"missing row inserted", "c@example.com", "C",
         {{"a@example.com", {"A", false}}, {"b@example.com", {"B", false}}, {"c@example.com", {"C", true}}}},
        {"letter case matters", "A@example.com", "Big A",
         {{"A@example.com", {"Big A", true}}, {"a@example.com", {"A", false}}, {"b@example.com", {"B", false}}}},
    };
    for (const auto& c : cases) {
        // A new folder and store for each case, so the rows one case changes or inserts never
        // reach the next. The harness is declared before the state that borrows from it and so is
        // destroyed after it.
        AppStateHarness h;
        auto container = h.storeWith({Account("a@example.com", "A", std::nullopt, true),
                                      Account("b@example.com", "B", std::string("77"), false)});
        test::AppStateFixture state(h.defaults, h.appInfo, h.transport, h.oauth, &h.auth, container, h.dir / "codes");
        test::runTask(state->setActiveAccount(c.email, c.displayName));
        EXPECT_EQ(rowsOf(*container), c.expected) << c.name;
        // Saved: a fresh context of another connection reads the same.
        ModelContext other(*container);
        // The count of exactly one also rules out a second row for the same address, which rowsOf
        // would hide.
        EXPECT_EQ(other.fetchCount<Account>(Account::withEmailAddress(c.email)), 1) << c.name;
    }
}

// With a null container the fixture skips configure, so the call finds no store to write to and
// must return without throwing.
TEST(AppState, SetActiveAccountWithoutAStoreDoesNothing) {
    AppStateHarness h;
    test::AppStateFixture state(h.defaults, h.appInfo, h.transport, h.oauth, &h.auth, nullptr, h.dir / "codes");
    EXPECT_NO_THROW(test::runTask(state->setActiveAccount("a@example.com", "A")));
}

namespace {

// A state without a store: nothing touches the secret store or the network.
struct BareState {
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    AppInfo appInfo;
    CurlHttpTransport transport;
    OAuthSignIn oauth{appInfo, transport};
    FakeClock clock;
    // The two nulls make the state create its own sign-in service and stay unconfigured until a
    // test calls configure. The clock is the one for undo offers, so they expire only when a test
    // advances it; it is declared first because the state keeps using it.
    test::AppStateFixture app{defaults, appInfo, transport, oauth, nullptr, nullptr, dir / "codes", &clock};

    // Names the signed-in user without the secret store.
    void signedInAs(std::optional<std::string> email, std::optional<std::string> name) {
        app->authService().currentUserEmail = std::move(email);
        app->authService().currentUserName = std::move(name);
    }
};

VerificationCode codeFor(const std::string& account, const std::string& messageId) {
    return VerificationCode(account + ":" + messageId, "123456", account, "Example", "example.com", 800000000.0);
}

}  // namespace

TEST(AppState, StartsUnconfiguredAndConfiguresOnce) {
    BareState s;
    EXPECT_TRUE(s.app->isCheckingSession.get());
    EXPECT_FALSE(s.app->isConfigured());
    EXPECT_EQ(s.app->apiClient(), nullptr);
    EXPECT_FALSE(s.app->notificationService().onOpenThread);

    // Both containers are valid and use different files, so keeping the first one can only come
    // from the state being configured already.
    auto first = ModelContainer::open(s.dir / "one.sqlite", mailStoreSchema());
    auto second = ModelContainer::open(s.dir / "two.sqlite", mailStoreSchema());
    s.app->configure(first);
    GmailAPIClient* client = s.app->apiClient();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(s.app->notificationService().onOpenThread);
    // A later call, with another container, keeps the first container and client.
    s.app->configure(second);
    EXPECT_EQ(s.app->modelContainer(), first);
    EXPECT_EQ(s.app->apiClient(), client);
}

TEST(AppState, SenderDisplayName) {
    struct Case {
        const char* name;
        std::optional<std::string> email, userName, expected;
    } cases[] = {
        {"plain name", "ann@example.com", "Ann Lee", "Ann Lee"},
        {"blanks and a newline trimmed", "ann@example.com", "  Ann Lee \n", "Ann Lee"},
        {"only blanks", "ann@example.com", "   ", std::nullopt},
        {"the address in other letter case", "ann@example.com", "ANN@Example.com", std::nullopt},
        {"Unicode blanks and line breaks trimmed", "ann@example.com", "\u3000Ann Lee\u00A0\u2028", "Ann Lee"},
        {"only Unicode blanks", "ann@example.com", "\u2003\u3000\u0085", std::nullopt},
        {"the address in other letter case beyond ASCII", "j\u00F6rg@example.com", "J\u00D6RG@EXAMPLE.COM",
         std::nullopt},
        {"the address under case folding: sharp s", "strasse@example.com", "STRA\u00DFE@example.com", std::nullopt},
        {"a name that only looks alike stays", "ann@example.com", "ann@example.co", "ann@example.co"},
        {"no name", "ann@example.com", std::nullopt, std::nullopt},
        {"nobody signed in, a name stored", std::nullopt, "Ann Lee", std::nullopt},
    };
    // One state serves all cases because signedInAs overwrites both the address and the name,
    // leaving nothing from the case before.
    BareState s;
    for (const auto& c : cases) {
        s.signedInAs(c.email, c.userName);
        EXPECT_EQ(s.app->currentSenderDisplayName(), c.expected) << c.name;
    }
}

TEST(AppState, EveryActionErrorIsANewOneAndSyncErrorsWithoutAnEngineKeepTheSentence) {
    BareState s;
    std::vector<std::string> shown;
    // Records the id together with the message. Both messages below are the same, so the two
    // entries can differ only by id.
    Subscription watch = s.app->actionError.observe([&](const auto& e) {
        if (e) shown.push_back(e->id + "|" + e->message);
    });
    s.app->presentActionError("Could not archive.");
    s.app->presentActionError("Could not archive.");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0], shown[1]);
    // With no engine there is no recorded cause to append, so the sentence must come out
    // unchanged, without a trailing blank.
    s.app->presentSyncError("Could not move the thread to Trash.");
    EXPECT_EQ(s.app->actionError.get()->message, "Could not move the thread to Trash.");
}

// Signing out could not remove the saved sign-in from the keyring: the sign-in service
// records it, and the application shows it in the "Action Failed" alert.
TEST(AppState, AFailedTokenRemovalAtSignOutIsShownAsTheActionError) {
    BareState s;
    const std::string failure = "Signing out could not remove the saved sign-in from the keyring: no keyring";
    // Setting the service's value directly takes the place of a real failed sign-out. The check
    // follows without a turn of the main loop, so the state has to react during the assignment
    // itself.
    s.app->authService().signOutFailure = failure;
    ASSERT_TRUE(s.app->actionError.get());
    EXPECT_EQ(s.app->actionError.get()->message, failure);

    // The next sign-out clears the record: nothing new is shown for that.
    s.app->actionError = std::nullopt;
    s.app->authService().signOutFailure = std::nullopt;
    EXPECT_FALSE(s.app->actionError.get());
    // The same failure again is shown again.
    s.app->authService().signOutFailure = failure;
    ASSERT_TRUE(s.app->actionError.get());
    EXPECT_EQ(s.app->actionError.get()->message, failure);
}

TEST(AppState, PersistedCodesReachThePublisherOnlyForTheExactSignedInAddress) {
    struct Case {
        const char* name;
        std::optional<std::string> signedIn;
        std::string updateAccount;
        bool passed;
    } cases[] = {
        {"same address", "me@example.com", "me@example.com", true},
        {"letter case differs", "me@example.com", "Me@example.com", false},
        {"another account", "me@example.com", "other@example.com", false},
        {"nobody signed in", std::nullopt, "me@example.com", false},
    };
    for (const auto& c : cases) {
        BareState s;
        s.app->configure(ModelContainer::open(s.dir / "store.sqlite", mailStoreSchema()));
        s.signedInAs(c.signedIn, std::nullopt);
        VerificationCodeUpdate update;
        update.accountEmail = c.updateAccount;
        update.codes = {codeFor(c.updateAccount, "m1")};
        update.replacedIDs = {update.codes[0].id()};
        test::runTask(s.app->receivePersistedCodes(update));
        EXPECT_EQ(s.app->verificationCodeAutoFill().availableCodes.get().size(), c.passed ? 1u : 0u) << c.name;
        // A passed code is new, so it is announced once.
        EXPECT_EQ(s.app.center.added.size(), c.passed ? 1u : 0u) << c.name;
    }
}

TEST(AppState, NotificationThreadTapSetsThePendingThreadInALaterTurn) {
    BareState s;
    auto container = ModelContainer::open(s.dir / "store.sqlite", mailStoreSchema());
    s.app->configure(container);
    // The callback only schedules the change. The check right after it runs before any turn of the
    // main loop, so the value must still be empty there.
    s.app->notificationService().onOpenThread("thread-1");
    EXPECT_FALSE(s.app->pendingThreadId.get());
    test::runMainLoopUntil([&] { return s.app->pendingThreadId.get().has_value(); });
    EXPECT_EQ(s.app->pendingThreadId.get(), "thread-1");
}

TEST(AppState, CopyingACodeThatIsGoneRefreshesAndThenReports) {
    BareState s;
    auto container = ModelContainer::open(s.dir / "store.sqlite", mailStoreSchema());
    s.app->configure(container);
    s.signedInAs("me@example.com", std::nullopt);
    // A code on offer whose mail is not in the store: the refresh takes it away.
    VerificationCodeUpdate update;
    update.accountEmail = "me@example.com";
    update.codes = {codeFor("me@example.com", "m1")};
    // The code is offered on the strength of the update alone, as the store holds no mail. That
    // gives the later refresh something to remove.
    test::runTask(s.app->receivePersistedCodes(update));
    ASSERT_EQ(s.app->verificationCodeAutoFill().availableCodes.get().size(), 1u);
    // Stays -1 until an alert appears, then takes the number of list changes seen by that moment.
    // A final value of 0 would mean the alert came before the refresh, and -1 that there was no
    // alert, so requiring at least 1 catches both.
    int refreshesBeforeAlert = -1;
    int listChanges = 0;
    Subscription codes = s.app->verificationCodeAutoFill().availableCodes.observe([&](const auto&) { ++listChanges; });
    Subscription watch = s.app->actionError.observe([&](const auto& e) {
        if (e) refreshesBeforeAlert = listChanges;
    });
    // The code asked for belongs to message "gone", not to the offered "m1", so the emptied list
    // comes from the refresh and not from using up the copied code.
    test::runTask(s.app->copyVerificationCode(codeFor("me@example.com", "gone")));
    ASSERT_TRUE(s.app->actionError.get());
    EXPECT_EQ(s.app->actionError.get()->message, "This code was already used or is no longer available.");
    // Refreshed before the alert.
    EXPECT_GE(refreshesBeforeAlert, 1);
    EXPECT_TRUE(s.app->verificationCodeAutoFill().availableCodes.get().empty());
    EXPECT_EQ(s.app.pasteboard.writes, 0);
}

TEST(AppState, UndoOffersAreFifteenSecondsAndAnEmptyListLeavesTheOfferShown) {
    BareState s;
    s.app->registerUndo("Archived", "Could not undo.", {ThreadUndoSnapshot{"t1", {"INBOX"}}});
    ASSERT_TRUE(s.app->undoCenter().currentItem.get());
    std::string id = s.app->undoCenter().currentItem.get()->id;
    // An empty list has nothing to restore, so it must neither replace nor dismiss the current
    // offer; the unchanged id shows that it is still the first one.
    s.app->registerUndo("Nothing", "Could not undo.", {});
    ASSERT_TRUE(s.app->undoCenter().currentItem.get());
    EXPECT_EQ(s.app->undoCenter().currentItem.get()->id, id);
    // One millisecond short of the limit: 14999 ms keeps the offer, and the single millisecond
    // added below makes 15000 and ends it. Draining the loop in between gives an expiry that came
    // too early the chance to show.
    s.clock.advance(std::chrono::milliseconds(14999));
    test::drainMainLoop();
    EXPECT_TRUE(s.app->undoCenter().currentItem.get());
    s.clock.advance(std::chrono::milliseconds(1));
    test::runMainLoopUntil([&] { return !s.app->undoCenter().currentItem.get(); });
}
