// Session restore and the account operations over the real sign-in service, with the tokens
// in the Secret Service of the test session and the accounts in a real store file.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <map>

#include "App/AppStateFixture.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Data/Account.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "support/AccountMail.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// Builds a suffix such as "4711-1", then "4711-2": the process id separates test processes that
// run at once, the counter separates fixtures within one process. Both are needed because the
// secret store is shared by the whole session, unlike the temporary directory.
std::string uniqueSuffix() {
    static int counter = 0;
    return std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// One complete app state per test. The members are built from top to bottom and destroyed in
// reverse, so their order matters: the directory must exist before the defaults and the store that
// live in it, and `suffix` must be set before `oauth` uses it in its key.
struct Accounts {
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    AppInfo appInfo;
    CurlHttpTransport transport;
    std::string suffix = uniqueSuffix();
    OAuthSignIn oauth{appInfo, transport, "oauthSignIn.app-test." + suffix};
    std::shared_ptr<ModelContainer> container = ModelContainer::open(dir / "store.sqlite", mailStoreSchema());
    FakeClock clock;
    // No sign-in service is passed in here. The tests reach the one the app state works with
    // through auth(), so that both sides see the same signed-in account.
    test::AppStateFixture app{defaults, appInfo, transport, oauth, nullptr, container, dir / "codes", &clock};
    std::vector<std::string> touched;

    // The temporary directory does not cover the secret store, so its items are removed by hand:
    // three for each address handed out, plus the one named after the suffix. This body runs
    // before any member is destroyed, so `touched` and `suffix` are still valid.
    ~Accounts() {
        for (const auto& e : touched)
            for (const char* prefix : {"accessToken.", "refreshToken.", "tokenExpiry."}) KeychainHelper::remove(prefix + e);
        KeychainHelper::remove("oauthSignIn.app-test." + suffix);
    }

    AuthService& auth() { return app->authService(); }

    // An address of this test's own, so that parallel tests never share secret-store items.
    std::string address(const std::string& local, const std::string& domain = "example.com") {
        std::string email = local + "." + suffix + "@" + domain;
        touched.push_back(email);
        return email;
    }
    // An account signed in on this computer before: a stored row and, when `withTokens`, its
    // saved sign-in in the secret store.
    void known(const std::string& email, const std::string& name, bool withTokens = true) {
        // With `withTokens` false the account has a row but no saved sign-in, which is how the
        // removal test makes an account that must be passed over as a fallback.
        if (withTokens) test::runTask(auth().tokenProvider().storeTokens("at-" + email, "rt-" + email, 3600, email));
        ModelContext& context = container->mainContext();
        // The row starts inactive; a later signInAs() is what marks an account active.
        Account row(email, name, std::nullopt, false);
        context.insert(row);
        context.save();
    }
    // Goes through the app state and not straight to the sign-in service, so the stored rows and
    // the signed-in account change together. runTask() waits for the switch to end, and an
    // exception from it reaches the test.
    void signInAs(const std::string& email, const std::string& name) {
        test::runTask(app->switchAccount(Account(email, name, std::nullopt, false)));
    }
    // address → active
    std::map<std::string, bool> rows() {
        // Keyed by address, so comparisons do not depend on the order in which the rows are
        // fetched. Two rows with the same address would show up as one entry here.
        std::map<std::string, bool> result;
        for (const Account& a : container->mainContext().fetch<Account>()) result[a.emailAddress] = a.isActive;
        return result;
    }
    // Keeps the service's own order and any duplicates, so a comparison with a one-element list
    // also proves that nothing was left over or listed twice.
    std::vector<std::string> savedEmails() {
        std::vector<std::string> emails;
        for (const auto& a : auth().savedAccounts.get()) emails.push_back(a.email);
        return emails;
    }
    bool hasTokens(const std::string& email) { return test::runTask(auth().tokenProvider().hasSavedSignIn(email)); }
};

// Makes every write to the account rows fail, as a damaged or read-only store would.
void refuseAccountWrites(const std::filesystem::path& store) {
    // Triggers are part of the database file, so those created on this connection also act on the
    // app's connection. Call this after the test has stored its own rows, since later inserts and
    // updates fail too. Deleting is still possible.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    // Both events are needed: restoring a session with no row has to insert one, while switching
    // between known accounts has to change rows that exist. RAISE(ABORT) undoes the statement and
    // hands its text to the caller as the error message, which RestoreSession looks for.
    for (const char* event : {"INSERT", "UPDATE"}) {
        std::string sql = std::string("CREATE TRIGGER refuse_") + event + " BEFORE " + event +
                          " ON Account BEGIN SELECT RAISE(ABORT, 'account rows are read-only'); END;";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    sqlite3_close(db);
}

// The rows of an account's mail, counted on a connection of the test's own.
std::map<std::string, std::int64_t> mailRows(sqlite3* db, const std::string& owner, std::int64_t accountRowId) {
    // The row id is passed in and not looked up, because the labels must still be countable after
    // the account's own row has been deleted.
    std::map<std::string, std::int64_t> counts;
    // Runs one counting query with a single bound value. A non-empty `text` is bound as text; an
    // empty one means that `number` is bound instead, which the labels query uses.
    auto count = [&](const char* table, const char* sql, const std::string& text, std::int64_t number) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        if (text.empty())
            sqlite3_bind_int64(stmt, 1, number);
        else
            sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        // A query that yields no row is recorded as -1, so that it cannot pass for the 0 that
        // means "all deleted".
        counts[table] = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
    };
    // instr(...) = 1 means that the id starts with the owner's address. Unlike LIKE it respects
    // letter case and has no wildcards, so an underscore in an address would match just itself.
    // The slash ends the address, so a longer one with the same beginning is not counted.
    count("threads", "SELECT count(*) FROM GmailThread WHERE instr(threadId, ?) = 1", owner + "/", 0);
    count("messages", "SELECT count(*) FROM GmailMessage WHERE instr(messageId, ?) = 1", owner + "/", 0);
    count("attachments", "SELECT count(*) FROM MessageAttachment WHERE instr(attachmentId, ?) = 1",
          "attachment-" + owner + "/", 0);
    count("labels", "SELECT count(*) FROM GmailLabel WHERE account = ?", "", accountRowId);
    count("drafts", "SELECT count(*) FROM Draft WHERE draftId = ?", "draft-" + owner, 0);
    count("account", "SELECT count(*) FROM Account WHERE emailAddress = ?", owner, 0);
    return counts;
}

}  // namespace

// Each round starts with a fresh fixture, so the four starting states cannot influence each other.
TEST(AppStateAccounts, RestoreSession) {
    enum class Saved { nothing, namedAccount, unnamedAccount, refusingStore };
    for (Saved saved : {Saved::nothing, Saved::namedAccount, Saved::unnamedAccount, Saved::refusingStore}) {
        Accounts a;
        std::string ann = a.address("ann");
        if (saved != Saved::nothing) {
            // Tokens alone are stored, with no account row and no sign-in during this run. The
            // restore therefore has to find the account by its saved sign-in and create the active
            // row itself.
            test::runTask(a.auth().tokenProvider().storeTokens("at", "rt", 3600, ann));
            if (saved != Saved::unnamedAccount) a.defaults.set(AuthService::accountNamePrefix + ann, std::string("Ann Lee"));
        }
        // Done after the container has opened the store, since a trigger can be created only on a
        // table that exists, and before the restore makes its first write.
        if (saved == Saved::refusingStore) refuseAccountWrites(a.dir / "store.sqlite");
        std::vector<bool> checking;
        Subscription watch = a.app->isCheckingSession.observe([&](bool c) { checking.push_back(c); });

        test::runTask(a.app->restoreSession());

        int step = static_cast<int>(saved);
        // Holds in all four states: a failed restore must also end the checking phase.
        EXPECT_FALSE(a.app->isCheckingSession.get()) << step;
        switch (saved) {
            case Saved::nothing:
                EXPECT_FALSE(a.app->isAuthenticated()) << step;
                EXPECT_FALSE(a.app->sessionRestorationError.get()) << step;
                EXPECT_TRUE(a.rows().empty()) << step;
                break;
            case Saved::namedAccount:
            case Saved::unnamedAccount: {
                EXPECT_TRUE(a.app->isAuthenticated()) << step;
                EXPECT_FALSE(a.app->sessionRestorationError.get()) << step;
                EXPECT_EQ(a.rows(), (std::map<std::string, bool>{{ann, true}})) << step;
                auto stored = a.container->mainContext().fetch<Account>();
                // Without a saved name the address itself becomes the display name.
                EXPECT_EQ(stored[0].displayName, saved == Saved::namedAccount ? "Ann Lee" : ann) << step;
                break;
            }
            case Saved::refusingStore:
                ASSERT_TRUE(a.app->sessionRestorationError.get()) << step;
                // rfind() with position 0 can match only at the very start, so this is a "starts
                // with" test. The next check finds the trigger's text, which shows that the
                // store's own reason is kept in the message.
                EXPECT_EQ(a.app->sessionRestorationError.get()->message.rfind(AppState::kRestoreErrorPrefix, 0), 0u);
                EXPECT_NE(a.app->sessionRestorationError.get()->message.find("account rows are read-only"),
                          std::string::npos)
                    << a.app->sessionRestorationError.get()->message;
                // The sign-in service is signed in; the error hides that until a retry works.
                EXPECT_TRUE(a.app->isAuthenticated());
                break;
        }
    }
}

TEST(AppStateAccounts, RemovingTheSignedInAccountFallsBackToTheFirstOtherWithASavedSignIn) {
    struct Case {
        const char* name;
        bool capitalHasTokens;
        bool smallHasTokens;
        // 0: the capital-A account, 1: the small-b one, -1: nobody
        int expectedFallback;
    } cases[] = {
        {"both saved: letter case is ignored in the order", true, true, 0},
        {"the first has no saved sign-in", false, true, 1},
        {"neither has one: signed out", false, false, -1},
    };
    for (const auto& c : cases) {
        Accounts a;
        std::string current = a.address("zed");
        std::string capital = a.address("Amy");
        std::string small = a.address("bob");
        a.known(capital, "Amy", c.capitalHasTokens);
        a.known(small, "Bob", c.smallHasTokens);
        a.known(current, "Zed");
        a.signInAs(current, "Zed");
        // Drops whatever the set-up recorded, so that the single 0 expected at the end comes from
        // the removal.
        a.app.badgeCounts.clear();

        // The window between forgetting and switching: signed out, then signed in again.
        std::vector<bool> authenticated;
        bool removedRowPresentAtSwitch = false;
        Subscription watch = a.auth().isAuthenticated.observe([&](bool signedIn) {
            authenticated.push_back(signedIn);
            // Reads the store at the very moment the fallback is signed in. The removed account's
            // row must still be there, which pins the order: forget the sign-in, switch to the
            // fallback, then delete the stored data.
            if (signedIn) removedRowPresentAtSwitch = a.rows().contains(current);
        });
        test::runTask(a.app->removeAccount(current));

        // An empty string stands for "nobody", since no account has an empty address.
        std::string expected = c.expectedFallback == 0 ? capital : c.expectedFallback == 1 ? small : "";
        if (expected.empty()) {
            EXPECT_EQ(authenticated, std::vector<bool>{false}) << c.name;
            EXPECT_FALSE(a.auth().currentUserEmail.get()) << c.name;
        } else {
            // Observing does not report the current value first; otherwise these lists would begin
            // with the true of the account signed in before the removal.
            EXPECT_EQ(authenticated, (std::vector<bool>{false, true})) << c.name;
            EXPECT_EQ(a.auth().currentUserEmail.get(), expected) << c.name;
            EXPECT_TRUE(removedRowPresentAtSwitch) << c.name;
            EXPECT_TRUE(a.rows().at(expected)) << c.name;
        }
        EXPECT_FALSE(a.rows().contains(current)) << c.name;
        EXPECT_FALSE(a.hasTokens(current)) << c.name;
        std::vector<std::string> saved = a.savedEmails();
        EXPECT_EQ(std::count(saved.begin(), saved.end(), current), 0) << c.name;
        EXPECT_EQ(a.app.badgeCounts, std::vector<std::int64_t>{0}) << c.name;
    }
}

TEST(AppStateAccounts, RemovingAnotherAccountLeavesTheSignedInOneAndItsUndoOffer) {
    Accounts a;
    std::string current = a.address("ann");
    std::string other = a.address("bo");
    a.known(other, "Bo");
    a.known(current, "Ann");
    a.signInAs(current, "Ann");
    a.app->registerUndo("Archived", "Could not undo.", {ThreadUndoSnapshot{"t1", {"INBOX"}}});
    std::vector<bool> authenticated;
    Subscription watch = a.auth().isAuthenticated.observe([&](bool s) { authenticated.push_back(s); });

    // signOut() starts the removal and returns without a task to wait for, unlike removeAccount().
    // The test therefore turns the main loop until the row is gone, and looks for a failure in
    // `actionError`.
    a.app->signOut(other);
    test::runMainLoopUntil([&] { return !a.rows().contains(other); });

    // No event at all means that the service did not pass through a signed-out state, not even
    // briefly.
    EXPECT_TRUE(authenticated.empty());
    EXPECT_EQ(a.auth().currentUserEmail.get(), current);
    EXPECT_TRUE(a.app->undoCenter().currentItem.get());
    EXPECT_TRUE(a.app.badgeCounts.empty());
    // Checked straight after the row has gone, without more waiting, so it relies on the tokens
    // being forgotten before the row is deleted.
    EXPECT_FALSE(a.hasTokens(other));
    EXPECT_FALSE(a.app->actionError.get());
}

// Two removals started at once run one after the other: the second sees the account the
// first fell back to, and never falls back to an account being removed.
TEST(AppStateAccounts, TwoQuickRemovalsRunOneAfterTheOther) {
    Accounts a;
    std::string first = a.address("ann");
    std::string second = a.address("bo");
    std::string third = a.address("cy");
    a.known(second, "Bo");
    a.known(third, "Cy");
    a.known(first, "Ann");
    a.signInAs(first, "Ann");

    // Both calls are made before the main loop turns again, so the second request arrives while
    // the first is still under way.
    a.app->signOut(first);
    a.app->signOut(second);
    // The row count alone does not show that the sign-in has settled, so the current address is
    // waited for as well.
    test::runMainLoopUntil([&] { return a.rows().size() == 1; });
    test::runMainLoopUntil([&] { return a.auth().currentUserEmail.get() == third; });

    EXPECT_EQ(a.rows(), (std::map<std::string, bool>{{third, true}}));
    EXPECT_TRUE(a.auth().isAuthenticated.get());
    EXPECT_EQ(a.savedEmails(), std::vector<std::string>{third});
    EXPECT_FALSE(a.app->actionError.get());
}

// An undo offer belongs to the account it was made for.
TEST(AppStateAccounts, AccountChangesDropTheUndoOffer) {
    enum class Change { switchAccount, removeCurrent };
    // Both ways of leaving Ann end at Bo: by an explicit switch, or because Bo is the one other
    // account with a saved sign-in. The same checks therefore fit both rounds.
    for (Change change : {Change::switchAccount, Change::removeCurrent}) {
        Accounts a;
        std::string ann = a.address("ann");
        std::string bo = a.address("bo");
        a.known(bo, "Bo");
        a.known(ann, "Ann");
        a.signInAs(ann, "Ann");
        a.app->registerUndo("Archived", "Could not undo.", {ThreadUndoSnapshot{"t1", {"INBOX"}}});
        ASSERT_TRUE(a.app->undoCenter().currentItem.get());

        if (change == Change::switchAccount)
            a.signInAs(bo, "Bo");
        else
            test::runTask(a.app->removeAccount(ann));

        EXPECT_FALSE(a.app->undoCenter().currentItem.get()) << static_cast<int>(change);
        // Besides the visible offer, its scheduled expiry must be gone, or it would stay pending
        // for an offer that no longer exists.
        EXPECT_EQ(a.app->undoCenter().pendingExpirations(), 0u) << static_cast<int>(change);
        EXPECT_EQ(a.auth().currentUserEmail.get(), bo) << static_cast<int>(change);
    }
}

TEST(AppStateAccounts, SwitchingWhenTheStoreRefusesLeavesTheSignInOnTheOldAccount) {
    Accounts a;
    std::string ann = a.address("ann");
    std::string bo = a.address("bo");
    a.known(bo, "Bo");
    a.known(ann, "Ann");
    a.signInAs(ann, "Ann");
    refuseAccountWrites(a.dir / "store.sqlite");
    // The caller waits for this switch, so the store's error reaches it as an exception. The
    // sign-in must not have moved by then; otherwise the service would name Bo while the store
    // still marks Ann active.
    EXPECT_ANY_THROW(test::runTask(a.app->switchAccount(Account(bo, "Bo", std::nullopt, false))));
    EXPECT_EQ(a.auth().currentUserEmail.get(), ann);
}

TEST(AppStateAccounts, RemovingAnAccountWithoutAStoredRowStillForgetsIt) {
    Accounts a;
    std::string ann = a.address("ann");
    test::runTask(a.auth().tokenProvider().storeTokens("at", "rt", 3600, ann));
    // Calls the sign-in service directly, past the app state, which is what leaves the account
    // signed in without a stored row.
    test::runTask(a.auth().switchAccount(ann, std::string("Ann")));
    ASSERT_TRUE(a.rows().empty());
    a.app->signOut(ann);
    test::runMainLoopUntil([&] { return !a.auth().isAuthenticated.get(); });
    test::runMainLoopUntil([&] { return a.savedEmails().empty(); });
    // The two waits above can end before the removal does. Draining the loop lets its remaining
    // steps run, so that a late error would be in `actionError` before it is checked.
    test::drainMainLoop();
    EXPECT_FALSE(a.app->actionError.get());
    EXPECT_FALSE(a.hasTokens(ann));
}

// Removing an account deletes every row of its mail (threads, messages, attachments, labels,
// drafts) in one transaction away from the main thread: the main loop keeps turning while the
// transaction holds the store's write lock, and another account's mail stays.
TEST(AppStateAccounts, RemovalDeletesAllTheAccountsMailWhileTheMainLoopTurns) {
    Accounts a;
    std::string ann = a.address("ann");
    std::string bo = a.address("bo");
    a.known(bo, "Bo");
    a.known(ann, "Ann");
    a.signInAs(ann, "Ann");
    std::map<std::string, std::int64_t> accountIds;
    ModelContext& main = a.container->mainContext();
    for (const Account& account : main.fetch<Account>()) {
        // Kept now because the labels are found by row id, and Ann's row will no longer exist when
        // they are counted again.
        accountIds[account.emailAddress] = account.id.rowId;
        test::runTask(main.beginWriting());
        test::storeAccountMail(main, account, account.emailAddress == ann ? 300 : 5);
    }

    // A connection apart from the app's. No busy timeout is set on it, so a request for a held
    // lock returns SQLITE_BUSY at once and does not stall the main loop being measured.
    sqlite3* probe = nullptr;
    ASSERT_EQ(sqlite3_open((a.dir / "store.sqlite").c_str(), &probe), SQLITE_OK);
    // Each thread's deletion is made slow, so that the transaction lasts long enough to watch.
    ASSERT_EQ(sqlite3_exec(probe,
                           "CREATE TRIGGER slow_delete AFTER DELETE ON GmailThread BEGIN "
                           "SELECT length(replace(hex(randomblob(20000)), 'A', 'BB')); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(probe);
    // Ann's 300 threads bring two messages and two attachments each, so 600 of both; labels and
    // drafts do not grow with the threads. Asserting this first keeps the zeros after the removal
    // from passing on mail that was never stored.
    const std::map<std::string, std::int64_t> annMail = {{"account", 1}, {"attachments", 600}, {"drafts", 1},
                                                        {"labels", 2},  {"messages", 600},    {"threads", 300}};
    ASSERT_EQ(mailRows(probe, ann, accountIds[ann]), annMail);

    // Every turn of the main loop: does a transaction hold the write lock now?
    struct Ticks {
        sqlite3* probe;
        int turnsWhileLocked = 0;
    } ticks{probe};
    // An idle source runs on turns of the main loop that have nothing more urgent to do. If the
    // deletion blocked the main thread, this callback could not run while the lock was held and
    // the count would stay low.
    guint ticker = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* t = static_cast<Ticks*>(data);
            // BEGIN IMMEDIATE asks for the write lock straight away, where a plain BEGIN would
            // wait for the first write. When it succeeds nobody held the lock, and the rollback
            // gives it back at once so that the removal is not kept out.
            if (sqlite3_exec(t->probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY)
                ++t->turnsWhileLocked;
            else
                sqlite3_exec(t->probe, "ROLLBACK", nullptr, nullptr, nullptr);
            return G_SOURCE_CONTINUE;
        },
        &ticks);

    test::runTask(a.app->removeAccount(ann));
    // The callback points at `ticks` and uses `probe`, so it has to be removed before either goes
    // away.
    g_source_remove(ticker);

    // A main-context transaction spans at most the turn it starts in and the next; the
    // removal's lasted many.
    EXPECT_GT(ticks.turnsWhileLocked, 10);
    for (const auto& [table, rows] : mailRows(probe, ann, accountIds[ann])) EXPECT_EQ(rows, 0) << table;
    const std::map<std::string, std::int64_t> boMail = {{"account", 1}, {"attachments", 10}, {"drafts", 1},
                                                       {"labels", 2},  {"messages", 10},    {"threads", 5}};
    // Bo's five threads give ten messages and ten attachments. Equal counts show that the deletion
    // matched Ann's rows and no others.
    EXPECT_EQ(mailRows(probe, bo, accountIds[bo]), boMail);
    EXPECT_EQ(a.auth().currentUserEmail.get(), bo);
    EXPECT_FALSE(a.app->actionError.get());
    sqlite3_close(probe);
}
