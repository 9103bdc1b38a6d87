#pragma once

// The shared folder as the application leaves it: codes on offer and their identities registered.

#include <filesystem>
#include <vector>

#include "AutoFillShared/CredentialIdentityRegistry.hpp"
#include "AutoFillShared/VerificationCodeStore.hpp"

namespace quill::test {

inline std::filesystem::path sharedFolder(const std::filesystem::path& dataHome) {
    return VerificationCodeStore::applicationGroupDirectory(dataHome);
}

// Stores `codes` in `folder`, registers their identities and switches the provider on.
inline void offerCodes(const std::filesystem::path& folder, const std::vector<VerificationCode>& codes) {
    VerificationCodeStore store(folder);
    CredentialIdentityRegistry registry(folder);
    std::vector<CredentialIdentity> identities;
    for (const auto& c : store.replace(codes)) identities.push_back(c.identity());
    registry.setEnabled(true);
    registry.replaceAll(identities);
}

}  // namespace quill::test
