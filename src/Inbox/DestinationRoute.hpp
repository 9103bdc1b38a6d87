#pragma once

// Which view the detail column shows for a destination, and its identity: a view is
// replaced exactly when the identity differs, so another account, label or search starts
// afresh.

#include <optional>
#include <string>

#include "Inbox/SidebarDestination.hpp"

namespace quill {

struct DestinationRoute {
    enum class Kind { placeholder, searchResults, threadList, drafts };

    Kind kind = Kind::placeholder;
    // Thread lists: the label id, none for All Mail.
    std::optional<std::string> labelId;
    std::string title;
    std::string query;         // search results
    std::string accountEmail;  // the signed-in address, empty when nobody is signed in
    // Empty for the placeholder; the search counter for search results; otherwise the key
    // ("INBOX", "ALL_MAIL", "DRAFT" or the label id), "-" and the address.
    std::string identity;

    static DestinationRoute route(const std::optional<SidebarDestination>& destination,
                                  const std::optional<std::string>& signedInEmail, int searchId);

    friend bool operator==(const DestinationRoute&, const DestinationRoute&) = default;
};

}  // namespace quill
