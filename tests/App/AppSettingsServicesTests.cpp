#include <gtest/gtest.h>

#include "App/AppStateFixture.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "App/AppSettingsServices.hpp"
#include "Settings/SettingsModel.hpp"
#include "Settings/RecordingSettingsLauncher.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

struct Services {
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    AppInfo appInfo;
    CurlHttpTransport transport;
    OAuthSignIn oauth{appInfo, transport, "oauthSignIn.settings-test." + std::to_string(getpid())};
    AuthService auth{defaults, appInfo, transport, oauth};
    std::shared_ptr<ModelContainer> container = ModelContainer::open(dir / "store.sqlite", mailStoreSchema());
    test::AppStateFixture appState{defaults, appInfo, transport, oauth, &auth, container, dir / "codes"};
    std::vector<std::string> errors;
    Subscription errorWatch = appState->actionError.observe([this](const auto& e) {
        if (e) errors.push_back(e->message);
    });
    test::RecordingSettingsLauncher systemSettings;
    AppSettingsServices services{*appState, appInfo, systemSettings};

    void store(std::vector<Account> rows) {
        for (Account& row : rows) container->mainContext().insert(row);
        container->mainContext().save();
    }
};

}  // namespace

// The window's list is read on a connection of its own off the main thread: a call returns the
// list last read, at once, and never sees the main thread's unsaved work.
TEST(AppSettingsServices, ReadsTheStoredAccountsOffTheMainThread) {
    Services s;
    s.store({Account("ann@example.com", "Ann", std::nullopt, true)});
    test::drainMainLoop();
    // Unsaved on the main thread's connection while the read runs.
    ModelContext& main = s.container->mainContext();
    test::runTask(main.beginWriting());
    Account unsaved("unsaved@example.com", "Unsaved", std::nullopt, false);
    main.insert(unsaved);

    int notices = 0;
    Subscription watch = s.services.observeStoredAccounts([&] { ++notices; });
    EXPECT_TRUE(s.services.storedAccounts().empty()) << "nothing is read on the calling thread";
    test::runMainLoopUntil([&] { return notices == 1; });
    std::vector<std::string> emails;
    for (const Account& a : s.services.storedAccounts()) emails.push_back(a.emailAddress);
    EXPECT_EQ(emails, std::vector<std::string>{"ann@example.com"});
    main.rollback();
}

// The settings window over the real sign-in service and a real store file.
TEST(AppSettingsServices, ListsStoredAccountsAndSwitchesThroughStoreAndSignIn) {
    Services s;
    int notices = 0;
    Subscription watch = s.services.observeStoredAccounts([&] { ++notices; });
    s.store({Account("zoe@example.com", "Zoe", std::nullopt, true), Account("adam@example.com", "Adam", std::nullopt, false)});
    auto emails = [&] {
        std::vector<std::string> list;
        for (const Account& a : s.services.storedAccounts()) list.push_back(a.emailAddress);
        return list;
    };
    test::runMainLoopUntil([&] { return emails().size() == 2; });
    EXPECT_EQ(emails(), (std::vector<std::string>{"adam@example.com", "zoe@example.com"}));
    EXPECT_GT(notices, 0);

    // A switch to an account that is not stored yet: the store gets its row, marked active
    // alone, and the sign-in service names it.
    SettingsModel model(s.services, s.defaults);
    SettingsAccountRow row{"new@example.com", "New Person", std::nullopt};
    model.switchAccount(row);
    test::runMainLoopUntil([&] { return !model.switchingAccountEmail(); });
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.auth.currentUserEmail.get(), "new@example.com");
    EXPECT_EQ(s.auth.currentUserName.get(), "New Person");
    test::runMainLoopUntil([&] { return emails().size() == 3; });
    int active = 0;
    for (const Account& a : s.services.storedAccounts()) {
        if (a.isActive) ++active;
        if (a.emailAddress == "new@example.com") EXPECT_TRUE(a.isActive);
    }
    EXPECT_EQ(active, 1);
    auto rows = model.accountRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(model.rowStatus(rows[1]), SettingsModel::RowStatus::signedIn);

    // Removing the signed-in account forgets it in the sign-in service; the account buttons
    // stay disabled until its stored mail is gone too.
    model.removeAccount(rows[1]);
    EXPECT_FALSE(model.accountButtonsEnabled());
    test::runMainLoopUntil([&] { return model.accountButtonsEnabled(); });
    EXPECT_EQ(s.container->mainContext().fetchCount<Account>(Account::withEmailAddress("new@example.com")), 0);
    EXPECT_FALSE(s.auth.currentUserEmail.get());
    EXPECT_TRUE(s.auth.savedAccounts.get().empty());
    EXPECT_TRUE(s.errors.empty());
    // The state's sync engine runs the full sync (nobody is signed in: it stops at the
    // profile, which is logged, not thrown).
    EXPECT_TRUE(test::runTask(s.services.performFullSync()));
}
