#pragma once

// Addresses from the desktop's address book that match the text typed into a recipient
// field. Never fails: every problem gives fewer suggestions or none.

#include <optional>
#include <string>
#include <vector>

#include "API/ContactSuggestion.hpp"
#include "Compose/ContactSource.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quill {

class SystemContactSuggestionProvider {
public:
    static constexpr int kMinimumQueryLength = 2;

    explicit SystemContactSuggestionProvider(ContactSource& source) : source_(source) {}

    // At most `limit` suggestions in the store's order, each address in lower case with its
    // contact's display name, each address once. The store is read on the worker pool,
    // outside the caller's cancellation.
    Task<std::vector<ContactSuggestion>> search(std::string query, int limit);

    // The enumeration itself (any thread, blocking): `query` is already trimmed.
    static std::vector<ContactSuggestion> searchAuthorizedContacts(ContactSource& source, const std::string& query, int limit);
    // The full name when not empty, else the organisation when not empty, else nothing.
    static std::optional<std::string> displayName(const SystemContact& contact);

private:
    ContactSource& source_;
};

}  // namespace quill
