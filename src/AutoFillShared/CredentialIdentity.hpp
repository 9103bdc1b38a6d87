#pragma once

// What the credential identity registry knows of one stored code: the service it serves, the
// label shown for it and the record identifier under which the code file holds it.

#include <string>

namespace quill {

struct CredentialServiceIdentifier {
    enum class IdentifierType { domain, URL };
    std::string identifier;
    IdentifierType type = IdentifierType::domain;
    bool operator==(const CredentialServiceIdentifier&) const = default;
};

struct CredentialIdentity {
    CredentialServiceIdentifier serviceIdentifier;
    std::string label;
    std::string recordIdentifier;
    bool operator==(const CredentialIdentity&) const = default;
};

}  // namespace quill
