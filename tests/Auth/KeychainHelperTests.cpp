/*
 * Runs KeychainHelper against the session's secret store and checks its results both through the
 * helper and directly through libsecret. Each test builds its keys with uniqueKey, saves and reads
 * through the helper, and turns expected exceptions into comparable kinds with failureOf.
 * itemCount looks at the store itself, so duplicates or leftovers show even where the helper's own
 * reads would look right. The store outlives the process, so tests must remove what they save.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include "Auth/KeychainHelper.hpp"

using namespace quill;
using KeychainError = KeychainHelper::KeychainError;

namespace {

// Keys of one test, unique across the test processes that share the session's keyring.
std::string uniqueKey(const std::string& name) {
    // Null outside a running test, so keys can only be built inside a test body.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return name + "." + info->name() + "." + std::to_string(::getpid()) + "@example.com";
}

// How many items the store holds for a key under the application's schema.
int itemCount(const std::string& key) {
    const SecretSchema schema = {KeychainHelper::kService, SECRET_SCHEMA_NONE,
                                 {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // The table has no destroy functions and only borrows its strings, so `key` must outlive it.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(key.c_str()));
    GError* error = nullptr;
    // SECRET_SEARCH_ALL matters: without it the search returns just the first match, and a
    // duplicate would still count as 1.
    GList* items = secret_service_search_sync(nullptr, &schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        // No real count is negative, so the caller's comparison fails too.
        return -1;
    }
    int count = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

// Runs `fn` and returns the kind of the KeychainError it throws; exceptions of other types pass
// through to the test.
template <class F>
KeychainError::Kind failureOf(F fn) {
    try {
        fn();
    } catch (const KeychainError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no keychain error";
    // A kind that no test here expects, so the caller's EXPECT_EQ fails as well.
    return KeychainError::Kind::duplicateEntry;
}

struct KeyCleanup {
    std::vector<std::string> keys;
    // Also runs when an ASSERT leaves the test early. Exceptions are swallowed because one
    // escaping a destructor would end the test process.
    ~KeyCleanup() {
        for (const auto& key : keys) {
            try {
                KeychainHelper::remove(key);
            } catch (...) {
            }
        }
    }
};

}  // namespace

TEST(KeychainHelper, SavingTwiceReplacesTheValueAndKeepsOneItem) {
    std::string key = uniqueKey("accessToken");
    KeyCleanup cleanup{{key}};
    KeychainHelper::saveString("first-token", key);
    EXPECT_EQ(KeychainHelper::readString(key), "first-token");
    KeychainHelper::saveString("second-token", key);
    EXPECT_EQ(KeychainHelper::readString(key), "second-token");
    EXPECT_EQ(itemCount(key), 1);
}

TEST(KeychainHelper, MissingItemIsItemNotFoundAndDeletingItIsNoError) {
    std::string key = uniqueKey("refreshToken");
    EXPECT_EQ(failureOf([&] { KeychainHelper::read(key); }), KeychainError::Kind::itemNotFound);
    EXPECT_EQ(failureOf([&] { KeychainHelper::readString(key); }), KeychainError::Kind::itemNotFound);
    EXPECT_NO_THROW(KeychainHelper::remove(key));

    KeychainHelper::saveString("x", key);
    KeychainHelper::remove(key);
    EXPECT_EQ(itemCount(key), 0);
    EXPECT_EQ(failureOf([&] { KeychainHelper::read(key); }), KeychainError::Kind::itemNotFound);
    EXPECT_NO_THROW(KeychainHelper::remove(key));
}

TEST(KeychainHelper, BytesThatAreNotUTF8ReadBackExactlyButNotAsText) {
    std::string key = uniqueKey("binary");
    KeyCleanup cleanup{{key}};
    // The explicit length keeps the embedded NUL: 2 bytes before it, then the NUL, "token" and
    // \x80 make 9. Without it the string would stop after \xfe.
    const std::string bytes("\xff\xfe\x00token\x80", 9);
    KeychainHelper::save(bytes, key);
    EXPECT_EQ(KeychainHelper::read(key), bytes);
    EXPECT_EQ(failureOf([&] { KeychainHelper::readString(key); }), KeychainError::Kind::encodingFailed);

    // Text that is not UTF-8 is refused before the store is touched.
    std::string textKey = uniqueKey("text");
    EXPECT_EQ(failureOf([&] { KeychainHelper::saveString(bytes, textKey); }), KeychainError::Kind::encodingFailed);
    EXPECT_EQ(itemCount(textKey), 0);

    // Non-ASCII text is fine.
    KeychainHelper::saveString("p\xc3\xa4ssw\xc3\xb6rd", textKey);
    cleanup.keys.push_back(textKey);
    EXPECT_EQ(KeychainHelper::readString(textKey), "p\xc3\xa4ssw\xc3\xb6rd");
}

TEST(KeychainHelper, KeysAreSeparateAndOtherApplicationsItemsAreNotRead) {
    std::string a = uniqueKey("accessToken.a");
    std::string b = uniqueKey("accessToken.b");
    KeyCleanup cleanup{{a, b}};
    KeychainHelper::saveString("token-a", a);
    KeychainHelper::saveString("token-b", b);
    // Also clears the way for the schema check below: with our own item still under `a`, the read
    // there would succeed.
    KeychainHelper::remove(a);
    EXPECT_EQ(KeychainHelper::readString(b), "token-b");

    // An item with the same account attribute under another schema is not ours.
    const SecretSchema other = {"org.example.OtherApp", SECRET_SCHEMA_NONE,
                                {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "other", "foreign", nullptr, &error,
                                           "account", a.c_str(), nullptr));
    EXPECT_EQ(failureOf([&] { KeychainHelper::read(a); }), KeychainError::Kind::itemNotFound);
    // Must leave the foreign item alone, which the lookup after it confirms.
    KeychainHelper::remove(a);
    gchar* foreign = secret_password_lookup_sync(&other, nullptr, &error, "account", a.c_str(), nullptr);
    EXPECT_STREQ(foreign, "foreign");
    secret_password_free(foreign);
    // KeyCleanup works through the helper, which does not reach this schema, so the foreign item
    // is cleared here.
    secret_password_clear_sync(&other, nullptr, &error, "account", a.c_str(), nullptr);
}
