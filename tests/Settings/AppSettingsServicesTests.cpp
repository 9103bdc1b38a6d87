#include <gtest/gtest.h>

#include "App/AppStateFixture.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Settings/AppSettingsServices.hpp"
#include "Settings/SettingsModel.hpp"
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
    AppSettingsServices services{*appState};

    void store(std::vector<Account> rows) {
        for (Account& row : rows) container->mainContext().insert(row);
        container->mainContext().save();
    }
};

}  // namespace

// The settings window over the real sign-in service and a real store file.
TEST(AppSettingsServices, ListsStoredAccountsAndSwitchesThroughStoreAndSignIn) {
    Services s;
    int notices = 0;
    Subscription watch = s.services.observeStoredAccounts([&] { ++notices; });
    s.store({Account("zoe@example.com", "Zoe", std::nullopt, true), Account("adam@example.com", "Adam", std::nullopt, false)});
    test::runMainLoopUntil([&] { return notices > 0; });
    std::vector<std::string> emails;
    for (const Account& a : s.services.storedAccounts()) emails.push_back(a.emailAddress);
    EXPECT_EQ(emails, (std::vector<std::string>{"adam@example.com", "zoe@example.com"}));

    // A switch to an account that is not stored yet: the store gets its row, marked active
    // alone, and the sign-in service names it.
    SettingsModel model(s.services, s.defaults);
    SettingsAccountRow row{"new@example.com", "New Person", std::nullopt};
    model.switchAccount(row);
    test::runMainLoopUntil([&] { return !model.switchingAccountEmail(); });
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.auth.currentUserEmail.get(), "new@example.com");
    EXPECT_EQ(s.auth.currentUserName.get(), "New Person");
    int active = 0;
    for (const Account& a : s.services.storedAccounts()) {
        if (a.isActive) ++active;
        if (a.emailAddress == "new@example.com") EXPECT_TRUE(a.isActive);
    }
    EXPECT_EQ(active, 1);
    auto rows = model.accountRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(model.rowStatus(rows[1]), SettingsModel::RowStatus::signedIn);

    // Removing the signed-in account forgets it in the sign-in service.
    model.removeAccount(rows[1]);
    test::runMainLoopUntil([&] { return model.accountButtonsEnabled(); });
    EXPECT_FALSE(s.auth.currentUserEmail.get());
    EXPECT_TRUE(s.auth.savedAccounts.get().empty());
    EXPECT_TRUE(s.errors.empty());
    // The state's sync engine runs the full sync (nobody is signed in: it stops at the
    // profile, which is logged, not thrown).
    EXPECT_TRUE(test::runTask(s.services.performFullSync()));
}
