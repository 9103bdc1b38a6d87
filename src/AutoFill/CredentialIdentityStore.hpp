#pragma once

// Where the application tells the one-time-code helper which codes it can offer: one
// identity (service domain, label, record id) per stored code. The calls do file I/O and
// block: run them off the main actor.

#include <vector>

#include "AutoFillShared/VerificationCode.hpp"

namespace quill {

class CredentialIdentityStore {
public:
    virtual ~CredentialIdentityStore() = default;

    // Whether this application's AutoFill provider is switched on. Never fails: a store
    // that cannot be read counts as switched off.
    virtual bool isEnabled() = 0;
    // Afterwards exactly these identities are known (none for an empty list). Throws on failure.
    virtual void replaceCredentialIdentityEntries(const std::vector<CredentialIdentity>& identities) = 0;
    // Afterwards no identity of this application is known. Throws on failure.
    virtual void removeAllCredentialIdentities() = 0;
};

}  // namespace quill
