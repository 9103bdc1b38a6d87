/*
 * Builds the queries that find an account by address, the active account's address, and the rows
 * belonging to an account. Addresses are bound as parameters, not written into the SQL.
 */
#include "Data/Account.hpp"

#include "Platform/Store/ModelContext.hpp"

namespace quill {

Account::Account(std::string emailAddress, std::string displayName, std::optional<std::string> lastSyncedHistoryId,
                 bool isActive)
    : emailAddress(std::move(emailAddress)),
      displayName(std::move(displayName)),
      lastSyncedHistoryId(std::move(lastSyncedHistoryId)),
      isActive(isActive) {}

Predicate Account::withEmailAddress(std::string_view emailAddress) {
    return Predicate("\"emailAddress\" = ?", emailAddress);
}

std::optional<std::string> Account::activeEmailAddress(ModelContext& context) {
    try {
        auto rows = context.fetch<Account>({Predicate("\"isActive\" = 1"), {}, 1});
        if (rows.empty()) return std::nullopt;
        return rows.front().emailAddress;
    } catch (...) {
        return std::nullopt;
    }
}

// For an unknown address the subquery yields NULL, and in SQL nothing equals NULL, so no row
// matches.
Predicate belongsToAccount(std::string_view emailAddress) {
    return Predicate("\"account\" = (SELECT \"id\" FROM \"Account\" WHERE \"emailAddress\" = ?)", emailAddress);
}

}  // namespace quill
