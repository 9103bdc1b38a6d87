#pragma once

// The one-time-code identities the application offers to AutoFill, and whether the user has
// switched the AutoFill provider on: the file "credential-identities.json" in the shared folder,
// beside the code file. The application replaces and clears the identities and sets "enabled";
// the AutoFill helper removes the identity of a code it hands out.
//
//   {"enabled": <bool>, "identities": [{"serviceIdentifier": "<domain>", "serviceIdentifierType": "domain",
//                                       "label": "<sender> · <account>", "recordIdentifier": "<code id>"}, …]}
//
// A missing or empty file reads as not enabled with no identities. Every change is a
// read-modify-write of the whole file (`SharedFile`). All I/O is synchronous: callers keep it off
// the main thread.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AutoFillShared/CredentialIdentity.hpp"
#include "AutoFillShared/SharedFile.hpp"

namespace quill {

class CredentialIdentityRegistry {
public:
    // Every failure of the registry; `what()` is the fixed user-facing text, `detail()` the cause.
    class RegistryError : public std::exception {
    public:
        explicit RegistryError(std::string detail) : detail_(std::move(detail)) {}
        const char* what() const noexcept override;
        const std::string& detail() const { return detail_; }

    private:
        std::string detail_;
    };

    static constexpr const char* kFileName = "credential-identities.json";

    // No folder selects the shared folder ($XDG_DATA_HOME/<application group>). Nothing is read or
    // created here; the first change creates the folder (0700) and the file.
    explicit CredentialIdentityRegistry(std::optional<std::filesystem::path> directory = std::nullopt,
                                        std::chrono::milliseconds lockTimeout = SharedFile::kDefaultLockTimeout);

    std::filesystem::path fileURL() const { return file_.path(); }

    bool isEnabled() const;
    void setEnabled(bool enabled) const;
    std::vector<CredentialIdentity> identities() const;
    // Both keep "enabled", and overwrite a file that does not decode.
    void replaceAll(std::vector<CredentialIdentity> identities) const;
    void removeAll() const;
    // Removes every identity with this record identifier; a file without one is left as it is.
    void remove(const std::string& recordIdentifier) const;

private:
    enum class WhenUnreadable { fail, startOver };
    // `change` edits the decoded content and returns false when it changed nothing, and then
    // nothing is written.
    template <class Change>
    void update(WhenUnreadable whenUnreadable, Change change) const;

    SharedFile file_;
};

}  // namespace quill
