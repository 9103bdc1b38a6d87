#include <gtest/gtest.h>

#include <map>

#include "App/AppState.hpp"
#include "Data/Account.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

struct AppStateHarness {
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    AppInfo appInfo;
    CurlHttpTransport transport;
    OAuthSignIn oauth{appInfo, transport};
    AuthService auth{defaults, appInfo, transport, oauth};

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
        AppStateHarness h;
        auto container = h.storeWith({Account("a@example.com", "A", std::nullopt, true),
                                      Account("b@example.com", "B", std::string("77"), false)});
        AppState state(h.auth, container);
        test::runTask(state.setActiveAccount(c.email, c.displayName));
        EXPECT_EQ(rowsOf(*container), c.expected) << c.name;
        // Saved: a fresh context of another connection reads the same.
        ModelContext other(*container);
        EXPECT_EQ(other.fetchCount<Account>(Account::withEmailAddress(c.email)), 1) << c.name;
    }
}

TEST(AppState, SetActiveAccountWithoutAStoreDoesNothing) {
    AppStateHarness h;
    AppState state(h.auth, nullptr);
    EXPECT_NO_THROW(test::runTask(state.setActiveAccount("a@example.com", "A")));
}
