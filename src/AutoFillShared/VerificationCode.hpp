#pragma once

// One detected one-time code. The same record is read and written by the application and by the
// AutoFill helper, through the shared code file.

#include <optional>
#include <string>
#include <string_view>

#include "AutoFillShared/CredentialIdentity.hpp"

namespace quill {

class VerificationCode {
public:
    // `id` is the account address, ":" and the Gmail message id; `receivedAt` is in reference seconds.
    VerificationCode(std::string id, std::string code, std::string accountEmail, std::string sender,
                     std::string domain, double receivedAt);

    const std::string& id() const { return id_; }
    const std::string& code() const { return code_; }
    const std::string& accountEmail() const { return accountEmail_; }
    const std::string& sender() const { return sender_; }
    const std::string& domain() const { return domain_; }
    double receivedAt() const { return receivedAt_; }

    // The Gmail message id inside `id`; none when `id` does not start with this record's address
    // and a colon, or nothing follows them.
    std::optional<std::string> messageID() const;

    // The identity registered for this code: its domain, "<sender> · <account>", its id.
    CredentialIdentity identity() const;

    // Whether `domain` serves `serviceIdentifier` (a domain name or a URL): the domain itself or
    // any subdomain, in any letter case, trailing dots ignored. Text that is not one host name
    // after reading it as a URL matches nothing.
    bool matches(std::string_view serviceIdentifier) const;

    bool operator==(const VerificationCode&) const = default;

private:
    std::string id_;
    std::string code_;
    std::string accountEmail_;
    std::string sender_;
    std::string domain_;
    double receivedAt_;
};

}  // namespace quill
