#include "Data/Account.hpp"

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

Predicate belongsToAccount(std::string_view emailAddress) {
    return Predicate("\"account\" = (SELECT \"id\" FROM \"Account\" WHERE \"emailAddress\" = ?)", emailAddress);
}

}  // namespace quill
