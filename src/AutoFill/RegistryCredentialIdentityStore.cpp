#include "AutoFill/RegistryCredentialIdentityStore.hpp"

#include <exception>

namespace quill {

bool RegistryCredentialIdentityStore::isEnabled() {
    try {
        const CredentialIdentityRegistry file = registry();
        if (!switchedOn_) {
            file.setEnabled(true);
            switchedOn_ = true;
        }
        return file.isEnabled();
    } catch (const std::exception&) {
        // A registry that cannot be read or written offers nothing to the helper.
        return false;
    }
}

void RegistryCredentialIdentityStore::replaceCredentialIdentityEntries(const std::vector<CredentialIdentity>& identities) {
    registry().replaceAll(identities);
}

void RegistryCredentialIdentityStore::removeAllCredentialIdentities() { registry().removeAll(); }

}  // namespace quill
