#pragma once

// The credential identity store of this platform: the registry file in the shared folder that
// the one-time-code helper reads.
//
// There is no system switch for an AutoFill provider here: the application running in the
// native AutoFill mode is the provider. So the first state query of a process run switches the
// registry's "enabled" on, and every query answers what the file then says (a later "off"
// written during the run is honoured). Turning the feature off in the settings does not touch
// "enabled": the clearing pass withdraws every identity instead. The file I/O blocks: the
// publisher calls this on its own executor only.

#include <filesystem>
#include <optional>

#include "AutoFill/CredentialIdentityStore.hpp"
#include "AutoFillShared/CredentialIdentityRegistry.hpp"

namespace quill {

class RegistryCredentialIdentityStore final : public CredentialIdentityStore {
public:
    // No folder selects the shared folder.
    explicit RegistryCredentialIdentityStore(std::optional<std::filesystem::path> directory = std::nullopt)
        : directory_(std::move(directory)) {}

    bool isEnabled() override;
    void replaceCredentialIdentityEntries(const std::vector<CredentialIdentity>& identities) override;
    void removeAllCredentialIdentities() override;

private:
    CredentialIdentityRegistry registry() const { return CredentialIdentityRegistry(directory_); }

    std::optional<std::filesystem::path> directory_;
    bool switchedOn_ = false;
};

}  // namespace quill
