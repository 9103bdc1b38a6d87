#pragma once

// The address search of a recipient field: the account's People contacts on the server and
// the desktop's address book, queried side by side, server first, each address once, at
// most twenty.

#include <optional>
#include <string>
#include <vector>

#include "API/ContactSuggestion.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quill {

class GmailAPIClient;
class SystemContactSuggestionProvider;

class AddressSuggestionSearch {
public:
    static constexpr int kContactsLimit = 10;
    static constexpr std::size_t kMaximumSuggestions = 20;

    // Without a client only the address book answers; the server is asked with the token of
    // `accountEmail` (the window's account).
    AddressSuggestionSearch(GmailAPIClient* client, std::optional<std::string> accountEmail,
                            SystemContactSuggestionProvider& contacts)
        : client_(client), accountEmail_(std::move(accountEmail)), contacts_(contacts) {}

    // Never fails.
    Task<std::vector<ContactSuggestion>> searchSuggestions(std::string query);

    // The server's list, then the address book's, each address once (the first wins), capped.
    static std::vector<ContactSuggestion> merged(const std::vector<ContactSuggestion>& server,
                                                 const std::vector<ContactSuggestion>& contacts);

private:
    GmailAPIClient* client_;
    std::optional<std::string> accountEmail_;
    SystemContactSuggestionProvider& contacts_;
};

}  // namespace quill
