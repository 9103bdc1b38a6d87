#pragma once

// The system's address book as the contacts search sees it. Implementations block: they are
// called on the worker pool only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quill {

struct SystemContact {
    // The full name as the address book writes it; nothing when it has none.
    std::optional<std::string> fullName;
    std::string nickname;
    std::string organizationName;
    // In the contact's order.
    std::vector<std::string> emailAddresses;
};

class ContactSource {
public:
    enum class Access { authorized, denied };

    virtual ~ContactSource() = default;
    // Authorized while the address book answers.
    virtual Access access() = 0;
    // Calls `visit` for the contacts in the store's order, at least every one that has an
    // address and whose name, nickname and organisation read as one text (a space between
    // them), or one of whose addresses, contains `query` ignoring case (it may offer more);
    // stops when `visit` answers false. Throws when the store fails.
    virtual void enumerateContacts(const std::string& query, const std::function<bool(const SystemContact&)>& visit) = 0;
};

}  // namespace quill
