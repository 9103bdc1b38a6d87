/*
 * Checks how the saved account list is read back from the defaults, how its entries are ordered,
 * and the texts of AuthError. Stored bytes go in through a real defaults file, and the list is
 * observed on a newly built AuthService.
 */
#include <gtest/gtest.h>

#include "Auth/AuthService.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// The bytes are written before the AuthService is built, because the list is read right after
// construction with no load call in between. The result is returned by value, as the service and
// its directory end with this function.
std::vector<AuthService::SavedAccount> loadedFrom(const std::optional<std::string>& stored) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    if (stored) defaults.set(AuthService::savedAccountsKey, UserDefaults::Bytes(stored->begin(), stored->end()));
    AppInfo appInfo;
    CurlHttpTransport transport;
    OAuthSignIn oauth(appInfo, transport);
    AuthService auth(defaults, appInfo, transport, oauth);
    return auth.savedAccounts.get();
}

}  // namespace

TEST(SavedAccounts, LoadKeepsAWellFormedListSortedAndDropsAnyDamagedOne) {
    using List = std::vector<AuthService::SavedAccount>;
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        List expected;
    };
    // Damage is not repaired element by element: with three entries of which the middle one lacks
    // a name, the result is empty, not the two good ones. Ann and ann compare equal, so they must
    // keep their stored order, which calls for a stable sort.
    std::vector<Case> cases = {
        {"nothing stored", std::nullopt, {}},
        {"not JSON", "[{\"email\":", {}},
        {"not an array", R"({"email":"a@x","name":"A"})", {}},
        {"one element without name",
         R"([{"email":"a@x.com","name":"A"},{"email":"b@x.com"},{"email":"c@x.com","name":"C"}])", {}},
        {"one name not text", R"([{"email":"a@x.com","name":"A"},{"email":"b@x.com","name":7}])", {}},
        {"one element not an object", R"([{"email":"a@x.com","name":"A"},"b@x.com"])", {}},
        {"extra members ignored", R"([{"email":"a@x.com","name":"A","photo":"p"}])", {{"a@x.com", "A"}}},
        {"sorted ignoring letter case, equal ones in stored order",
         R"([{"email":"b@x.com","name":"B"},{"email":"Ann@x.com","name":"1"},{"email":"ann@x.com","name":"2"},{"email":"Zoe@x.com","name":"Z"}])",
         {{"Ann@x.com", "1"}, {"ann@x.com", "2"}, {"b@x.com", "B"}, {"Zoe@x.com", "Z"}}},
        {"empty array", "[]", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(loadedFrom(c.stored), c.expected) << c.name;
}

TEST(SavedAccounts, OrderIsLocalisedAndCaseInsensitive) {
    // By byte value B (66) comes before a (97), so a plain string comparison would fail here.
    EXPECT_TRUE(AuthService::emailOrderedBefore("alice@x.com", "Bob@x.com"));
    EXPECT_FALSE(AuthService::emailOrderedBefore("Bob@x.com", "alice@x.com"));
    // Neither address comes before the other in either direction, which is how a sort recognises
    // equal entries.
    EXPECT_FALSE(AuthService::emailOrderedBefore("ANN@x.com", "ann@x.com"));
    EXPECT_FALSE(AuthService::emailOrderedBefore("ann@x.com", "ANN@x.com"));
    // The @ sign has to count. If the collation skipped punctuation, the x of the domain would
    // meet the e of anne and the order would turn round.
    EXPECT_TRUE(AuthService::emailOrderedBefore("ann@x.com", "anne@x.com"));
}

TEST(AuthError, DescriptionsAreTheFixedTexts) {
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(AuthError(AuthError::Case::noPresentingWindow).what(), "Unable to find a window for sign-in");
    EXPECT_STREQ(AuthError(AuthError::Case::missingIdToken).what(), "Sign-in succeeded but no ID token was received");
    EXPECT_STREQ(AuthError(AuthError::Case::missingEmail).what(),
                 "Sign-in succeeded but no email address was received");
}
