/*
 * Tests the settings model without a window: how account rows are merged, which account operations
 * may overlap, what follows a failure, and when the links and verification codes change. Most
 * tests build a Settings, put state into its fake services, call the model and then compare the
 * services' ordered call list. Account operations run on the main loop, so a test drains it before
 * reading their effects. With hold set, an operation stays unfinished until release() and another
 * drain.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeSettingsServices.hpp"
#include "Settings/SettingsModel.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

Account stored(const std::string& email, const std::string& name) {
    Account account(email, name, std::string("100"), false);
    account.id = PersistentID<Account>{static_cast<std::int64_t>(email.size())};
    return account;
}

// The order of the members matters: the model is built on services and defaults, so it comes after
// them and is destroyed before them.
struct Settings {
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    test::FakeSettingsServices services;
    SettingsModel model{services, defaults};
    ~Settings() {
        // Let held work finish before the services go.
        services.hold = false;
        // With hold already cleared, an operation that only starts during the drain does not go to
        // sleep on a clock nobody advances again.
        services.release();
        test::drainMainLoop();
    }
    // Finds the row by its exact address, letter case included, and returns a copy that stays
    // usable when the model's rows change. An unknown address throws, which ends the test with the
    // address in the message.
    SettingsAccountRow row(const std::string& email) {
        for (auto& r : model.accountRows())
            if (r.email == email) return r;
        throw std::runtime_error("no row " + email);
    }
};

std::vector<std::string> emails(const std::vector<SettingsAccountRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.email);
    return out;
}
std::vector<std::string> names(const std::vector<SettingsAccountRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

}  // namespace

TEST(SettingsModel, AccountRowMergeTable) {
    using Saved = AuthService::SavedAccount;
    // One merge with its inputs and the expected columns. Empty names beside non-empty emails mark
    // a case whose row order is not fully determined, and the loop compares that one differently.
    struct Case {
        const char* name;
        std::vector<Account> stored;
        std::vector<Saved> saved;
        std::optional<std::string> currentEmail, currentName;
        std::vector<std::string> emails, names;
        std::vector<bool> hasStored;
    };
    const Case cases[] = {
        {"nothing at all", {}, {}, std::nullopt, std::nullopt, {}, {}, {}},
        {"a saved account without a stored row shows the saved name",
         {}, {{"b@x.org", "Bea"}}, std::nullopt, std::nullopt, {"b@x.org"}, {"Bea"}, {false}},
        {"the saved name replaces the stored display name",
         {stored("a@x.org", "Stored A")}, {{"a@x.org", "Saved A"}}, std::nullopt, std::nullopt,
         {"a@x.org"}, {"Saved A"}, {true}},
        {"the signed-in name wins",
         {stored("a@x.org", "Stored A")}, {{"a@x.org", "Saved A"}}, "a@x.org", "Current A",
         {"a@x.org"}, {"Current A"}, {true}},
        {"signed in without a name keeps the saved or stored name",
         {stored("a@x.org", "Stored A")}, {}, "a@x.org", std::nullopt, {"a@x.org"}, {"Stored A"}, {true}},
        {"signed in, neither stored nor saved: the address is the name",
         {}, {}, "new@x.org", std::nullopt, {"new@x.org"}, {"new@x.org"}, {false}},
        {"sorted without regard to letter case; addresses differing in case are two rows",
         {stored("carl@x.org", "C"), stored("Bob@x.org", "B1")}, {{"bob@x.org", "B2"}, {"alice@x.org", "A"}},
         std::nullopt, std::nullopt, {"alice@x.org", "Bob@x.org", "bob@x.org", "carl@x.org"}, {}, {}},
        {"a capital first letter sorts among the lower-case ones",
         {}, {{"zed@x.org", "Z"}, {"Mia@x.org", "M"}, {"adam@x.org", "A"}}, std::nullopt, std::nullopt,
         {"adam@x.org", "Mia@x.org", "zed@x.org"}, {"A", "M", "Z"}, {false, false, false}},
    };
    // mergeAccountRows is static and works from its arguments alone, so no model or services are
    // needed here.
    for (const Case& c : cases) {
        auto rows = SettingsModel::mergeAccountRows(c.stored, c.saved, c.currentEmail, c.currentName);
        std::vector<std::string> got = emails(rows);
        if (c.names.empty() && !c.emails.empty()) {
            // Equal without case: their relative order is not fixed.
            std::ranges::sort(got);
            std::vector<std::string> want = c.emails;
            std::ranges::sort(want);
            EXPECT_EQ(got, want) << c.name;
            EXPECT_EQ(rows.front().email, "alice@x.org");
            EXPECT_EQ(rows.back().email, "carl@x.org");
            continue;
        }
        EXPECT_EQ(got, c.emails) << c.name;
        EXPECT_EQ(names(rows), c.names) << c.name;
        std::vector<bool> hasStored;
        for (const auto& r : rows) hasStored.push_back(r.storedAccount.has_value());
        EXPECT_EQ(hasStored, c.hasStored) << c.name;
    }
    // Rows that compare equal without case keep no fixed order between them; each keeps
    // its own name and stored account.
    auto rows = SettingsModel::mergeAccountRows(cases[6].stored, cases[6].saved, std::nullopt, std::nullopt);
    for (const auto& r : rows) {
        if (r.email == "Bob@x.org") EXPECT_EQ(r.name, "B1");
        if (r.email == "bob@x.org") EXPECT_EQ(r.name, "B2");
        EXPECT_EQ(r.storedAccount.has_value(), r.email == "Bob@x.org" || r.email == "carl@x.org") << r.email;
    }
    // A row takes 62, and an empty list keeps the height of one row. Three rows give 3 * 62 = 186.
    EXPECT_EQ(SettingsModel::listHeight(0), 62);
    EXPECT_EQ(SettingsModel::listHeight(1), 62);
    EXPECT_EQ(SettingsModel::listHeight(3), 186);
}

TEST(SettingsModel, EveryAccountButtonIsDisabledWhileAnAddSwitchOrRemovalRuns) {
    Settings s;
    s.services.saved = {{"a@x.org", "A"}, {"b@x.org", "B"}};
    s.services.email = std::string("a@x.org");
    s.services.hold = true;
    int announcements = 0;
    // Kept in a variable because the connection lasts only as long as its Subscription.
    Subscription watch = s.model.changed.connect([&] { ++announcements; });

    // Add.
    s.model.addAccount();
    // Checked before the main loop has run: the flag must be set within addAccount() itself, or a
    // second press in the same turn would still find the buttons enabled.
    EXPECT_TRUE(s.model.isAddingAccount());
    EXPECT_FALSE(s.model.accountButtonsEnabled());
    // Each kind of operation is tried while the add is held, and none may reach the services, now
    // or later.
    s.model.addAccount();
    s.model.switchAccount(s.row("b@x.org"));
    s.model.removeAccount(s.row("b@x.org"));
    test::drainMainLoop();
    // After the drain the list still holds just the first add, so the refused calls were dropped
    // and not queued.
    EXPECT_EQ(s.services.calls, std::vector<std::string>{"addAccount"});
    s.services.release();
    test::drainMainLoop();
    EXPECT_FALSE(s.model.isAddingAccount());
    EXPECT_TRUE(s.model.accountButtonsEnabled());
    // The sync comes after the add has ended; while the add was held, the list had no sync in it.
    EXPECT_EQ(s.services.calls, (std::vector<std::string>{"addAccount", "performFullSync"}));

    // Switch: the target row shows progress, even when it is also the signed-in row.
    s.services.calls.clear();
    // Row a is signed in already, which makes both signedIn and progress possible for it. Progress
    // has to win until the switch ends.
    s.model.switchAccount(s.row("a@x.org"));
    EXPECT_EQ(s.model.rowStatus(s.row("a@x.org")), SettingsModel::RowStatus::progress);
    EXPECT_EQ(s.model.rowStatus(s.row("b@x.org")), SettingsModel::RowStatus::switchButton);
    EXPECT_FALSE(s.model.accountButtonsEnabled());
    // An add during a switch is refused too, so the two kinds of operation share one lock.
    s.model.addAccount();
    test::drainMainLoop();
    EXPECT_EQ(s.services.calls, std::vector<std::string>{"switchAccount a@x.org"});
    s.services.release();
    test::drainMainLoop();
    // The address of the running switch is empty again, which returns row a to its signed-in mark.
    EXPECT_FALSE(s.model.switchingAccountEmail());
    EXPECT_EQ(s.model.rowStatus(s.row("a@x.org")), SettingsModel::RowStatus::signedIn);
    EXPECT_EQ(s.services.calls, (std::vector<std::string>{"switchAccount a@x.org", "performFullSync"}));
    EXPECT_GT(announcements, 0);
}

// Two quick removals: the second press finds the buttons disabled until the first removal
// has ended, so it can never pick the first one's account as its fallback mid-way.
TEST(SettingsModel, RemovalsRunOneAtATime) {
    Settings s;
    s.services.saved = {{"a@x.org", "A"}, {"b@x.org", "B"}, {"c@x.org", "C"}};
    s.services.email = std::string("a@x.org");
    s.services.hold = true;
    s.model.removeAccount(s.row("a@x.org"));  // the signed-in account: at once, no confirmation
    s.model.removeAccount(s.row("b@x.org"));
    test::drainMainLoop();
    // The first removal is asleep in the services, so its address is still the one reported and
    // the press for b has left no trace.
    EXPECT_EQ(s.model.removingAccountEmail(), "a@x.org");
    EXPECT_FALSE(s.model.accountButtonsEnabled());
    EXPECT_EQ(s.services.calls, std::vector<std::string>{"removeAccount a@x.org"});
    s.services.release();
    test::drainMainLoop();
    EXPECT_TRUE(s.model.accountButtonsEnabled());
    // The same request that was refused above is accepted once the first removal has ended.
    s.model.removeAccount(s.row("b@x.org"));
    test::drainMainLoop();
    // The hold still applies, so the second removal needs its own release. The drain before it
    // lets the removal reach its sleep; a clock advanced earlier would not wake it.
    s.services.release();
    test::drainMainLoop();
    // Each removal ends before the next begins, and unlike an add or a switch, a removal is
    // followed by no sync.
    EXPECT_EQ(s.services.calls, (std::vector<std::string>{"removeAccount a@x.org", "removed a@x.org",
                                                          "removeAccount b@x.org", "removed b@x.org"}));
}

TEST(SettingsModel, AFailedAddOrSwitchShowsTheErrorAndRunsNoSync) {
    Settings s;
    s.services.saved = {{"b@x.org", "Bea"}};
    // No hold is set here, so the operation fails as soon as the main loop runs it.
    s.services.failWith = "The sign-in was cancelled";
    s.model.addAccount();
    test::drainMainLoop();
    EXPECT_EQ(s.services.calls, (std::vector<std::string>{"addAccount", "presentActionError"}));
    EXPECT_EQ(s.services.errors, std::vector<std::string>{"The sign-in was cancelled"});
    // A failure must end the operation as a success does, or the buttons would stay disabled.
    EXPECT_TRUE(s.model.accountButtonsEnabled());

    // A saved account without a stored row is switched to as a new, unsaved, active account.
    s.services.calls.clear();
    s.services.failWith = "Keychain locked";
    s.model.switchAccount(s.row("b@x.org"));
    test::drainMainLoop();
    EXPECT_EQ(s.services.calls, (std::vector<std::string>{"switchAccount b@x.org", "presentActionError"}));
    // The fake notes the account before it throws, so the account can be examined although the
    // switch failed.
    ASSERT_EQ(s.services.switchedTo.size(), 1u);
    const Account& account = s.services.switchedTo[0];
    EXPECT_EQ(account.emailAddress, "b@x.org");
    EXPECT_EQ(account.displayName, "Bea");
    EXPECT_FALSE(account.lastSyncedHistoryId);
    EXPECT_TRUE(account.isActive);
    EXPECT_FALSE(account.id.isStored());
    EXPECT_FALSE(s.model.switchingAccountEmail());

    // Without a sync engine the add completes without a sync and without an error.
    s.services.calls.clear();
    s.services.failWith.reset();
    s.services.hasSyncEngine = false;
    s.model.addAccount();
    test::drainMainLoop();
    // The sync is still requested; its false result is accepted without a word to the user.
    EXPECT_EQ(s.services.calls, (std::vector<std::string>{"addAccount", "performFullSync"}));
    // The two errors are those of the failed add and the failed switch above.
    EXPECT_EQ(s.services.errors.size(), 2u);
}

// Turning the switch off clears the codes and then refreshes; turning it on, or opening the
// window, only refreshes. The exact lists also catch a doubled refresh.
TEST(SettingsModel, TheCodeSwitchClearsBeforeItRefreshes) {
    Settings s;
    // Nothing has been written to the defaults file yet, so these are the values used when a key
    // is absent.
    EXPECT_TRUE(s.model.verificationCodeAutoFillEnabled());
    EXPECT_TRUE(s.model.showImportant());
    EXPECT_TRUE(s.model.showStarred());
    test::drainMainLoop();
    EXPECT_TRUE(s.services.calls.empty());  // nothing at start

    s.model.setVerificationCodeAutoFillEnabled(false);
    test::drainMainLoop();
    EXPECT_EQ(s.services.calls, (std::vector<std::string>{"clearVerificationCodes", "refreshVerificationCodes"}));
    s.services.calls.clear();
    // Changed from elsewhere while the window is open: the same.
    s.defaults.set(SettingsModel::verificationCodeAutoFillEnabledKey, true);
    // The value was written to the defaults and not through the model, so the refresh shows that
    // the model observes the key.
    test::drainMainLoop();
    EXPECT_EQ(s.services.calls, std::vector<std::string>{"refreshVerificationCodes"});

    s.services.calls.clear();
    s.model.appeared();
    test::drainMainLoop();
    EXPECT_EQ(s.services.calls, std::vector<std::string>{"refreshVerificationCodes"});
}

// Each link into the desktop's settings shows under its own condition, and only when an
// installed settings program has the panel it opens.
TEST(SettingsModel, TheDesktopSettingsLinksShowOnlyWhereTheyLead) {
    using Panel = SystemSettingsLauncher::Panel;
    // Two conditions that do not depend on each other: the notification link needs a refused
    // permission and its panel, the AutoFill link needs the native mode and the keyboard shortcuts
    // panel.
    struct Case {
        const char* name;
        bool notificationsPermitted;
        bool nativeAutoFill;
        std::set<Panel> installed;
        bool showsNotificationLink;
        bool showsAutoFillLink;
    } cases[] = {
        {"permitted, no native mode: neither", true, false, {Panel::notifications, Panel::keyboardShortcuts}, false, false},
        {"not permitted, panel installed", false, false, {Panel::notifications, Panel::keyboardShortcuts}, true, false},
        {"not permitted, no settings program", false, false, {}, false, false},
        {"native mode, shortcut panel installed", true, true, {Panel::keyboardShortcuts}, false, true},
        {"native mode, no settings program", true, true, {}, false, false},
        {"both", false, true, {Panel::notifications, Panel::keyboardShortcuts}, true, true},
    };
    for (const auto& c : cases) {
        Settings s;
        s.services.notificationsPermitted = c.notificationsPermitted;
        s.services.nativeAutoFill = c.nativeAutoFill;
        s.services.launcher.installed = c.installed;
        EXPECT_EQ(s.model.showsNotificationSettingsLink(), c.showsNotificationLink) << c.name;
        EXPECT_EQ(s.model.showsAutoFillSettingsLink(), c.showsAutoFillLink) << c.name;
    }

    // The notification link follows the permission while the window is open.
    Settings s;
    s.services.launcher.installed = {Panel::notifications, Panel::keyboardShortcuts};
    int changes = 0;
    Subscription watch = s.model.changed.connect([&] { ++changes; });
    s.services.notificationsPermitted = false;
    // Counted without draining the main loop: the model announces the change during the
    // assignment, and exactly once.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(s.model.showsNotificationSettingsLink());
    s.services.notificationsPermitted = true;
    EXPECT_FALSE(s.model.showsNotificationSettingsLink());

    // Neither link would show now, as notifications are permitted and nativeAutoFill is false. The
    // open calls do not repeat those conditions; with both panels installed, each reaches the
    // launcher.
    s.model.openNotificationSettings();
    s.model.openAutoFillSettings();
    EXPECT_EQ(s.services.launcher.opened, (std::vector<Panel>{Panel::notifications, Panel::keyboardShortcuts}));
}
