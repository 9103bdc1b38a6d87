#pragma once

// Answers the four kinds of AutoFill request from the shared code file: shows the code picker
// with the codes that fit the requesting site first, and when a code is picked (or named by the
// request) marks it used, withdraws its identity from the registry and hands it back. Toolkit-free:
// the picker is shown through `install`, and the request ends through the `ExtensionContext`.
// Runs on the main actor; file work goes to the worker pool.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AutoFillShared/CredentialIdentityRegistry.hpp"
#include "AutoFillShared/VerificationCodeStore.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "QuillpostAutoFill/CodePicker.hpp"
#include "QuillpostAutoFill/ExtensionContext.hpp"

namespace quill {

// A credential request: its type and the identity it names.
struct CredentialRequest {
    static constexpr int kOneTimeCodeType = 3;
    int type = kOneTimeCodeType;
    CredentialServiceIdentifier serviceIdentifier;
    std::optional<std::string> recordIdentifier;
};

class CredentialProviderViewController : public std::enable_shared_from_this<CredentialProviderViewController> {
public:
    struct Dependencies {
        // Both may throw; neither is called for a configuration request.
        std::function<VerificationCodeStore()> openStore;
        std::function<CredentialIdentityRegistry()> openRegistry;
        // The current time in seconds since 2001-01-01 00:00:00 UTC.
        std::function<double()> now;
    };

    // The two sections of the picker: codes keep store order in each, and a code fitting
    // several services is listed once.
    struct Sections {
        std::vector<VerificationCode> matchingCodes;
        std::vector<VerificationCode> otherCodes;
    };
    static Sections sections(const std::vector<VerificationCode>& codes,
                             const std::vector<CredentialServiceIdentifier>& services);

    static std::shared_ptr<CredentialProviderViewController> make(ExtensionContext& context,
                                                                  std::function<void(CodePicker)> install,
                                                                  Dependencies dependencies);

    Task<void> prepareOneTimeCodeCredentialList(std::vector<CredentialServiceIdentifier> services);
    Task<void> provideCredentialWithoutUserInteraction(CredentialRequest request);
    Task<void> prepareInterfaceToProvideCredential(CredentialRequest request);
    Task<void> prepareInterfaceForExtensionConfiguration();

private:
    CredentialProviderViewController(ExtensionContext& context, std::function<void(CodePicker)> install,
                                     Dependencies dependencies);

    Task<void> showPicker(std::vector<CredentialServiceIdentifier> services, bool isConfiguration);
    Task<void> fill(std::string id);
    void cancel(ExtensionError error);

    ExtensionContext& context_;
    std::function<void(CodePicker)> install_;
    Dependencies dependencies_;
    // Set once a pick is being filled: later picks and cancels of that picker are ignored, so a
    // consumed code is never followed by a cancel.
    bool filling_ = false;
};

}  // namespace quill
