#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Store/PersistentModel.hpp"

namespace quill {

class ModelContext;

// One signed-in Gmail mailbox; every other row hangs from one. Its threads, messages,
// labels and drafts are the rows whose `account` link names it, deleted with it.
struct Account {
    // Raised with every change to how fetched mail is decoded into the store (charsets, which
    // body parts are shown, address headers): mail stored under an older version is fetched
    // again (DecodingRulesUpgrade). 2: several HTML parts are kept apart, whole, instead of
    // closed off and joined. 3: a sender at the null address ("MAILER DAEMON <>") keeps its
    // name.
    static constexpr std::int64_t currentDecodingRulesVersion = 3;

    PersistentID<Account> id;
    std::string emailAddress;  // exactly as given: no trimming, no case folding
    std::string displayName;
    std::optional<std::string> lastSyncedHistoryId;
    bool isActive = false;
    // The decoding rules the account's stored mail was decoded under; 0 for a store of a
    // build that kept none.
    std::int64_t decodingRulesVersion = currentDecodingRulesVersion;

    Account() = default;
    Account(std::string emailAddress, std::string displayName, std::optional<std::string> lastSyncedHistoryId,
            bool isActive);

    // The account with this address (exact comparison).
    static Predicate withEmailAddress(std::string_view emailAddress);
    // The active account's address; none when no account is active or the read fails.
    static std::optional<std::string> activeEmailAddress(ModelContext& context);
};

// The rows of the account with this address, for any table with an `account` link. A row
// whose link is empty matches no address.
Predicate belongsToAccount(std::string_view emailAddress);

template <>
struct ModelTraits<Account> {
    static constexpr std::string_view entityName = "Account";
    static constexpr auto fields = std::make_tuple(field("emailAddress", &Account::emailAddress),
                                                   field("displayName", &Account::displayName),
                                                   field("lastSyncedHistoryId", &Account::lastSyncedHistoryId),
                                                   field("isActive", &Account::isActive),
                                                   field("decodingRulesVersion", &Account::decodingRulesVersion, "0"));
    static EntityOptions options() { return {.uniques = {{"emailAddress"}}, .indexes = {"emailAddress"}}; }
};

}  // namespace quill
