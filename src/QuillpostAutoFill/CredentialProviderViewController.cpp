/*
 * Turns each AutoFill request into either a picker or a direct fill, and ends it through the
 * context. The picker paths read the codes on a worker, split them by requesting service and
 * install a picker whose callbacks lead back here. A pick and a request that names its record both
 * end in `fill`, which consumes the code before handing it out. `filling_` links the two halves:
 * once a fill has begun, the picker's callbacks do nothing.
 */
#include "QuillpostAutoFill/CredentialProviderViewController.hpp"

#include <algorithm>
#include <set>

namespace quill {

CredentialProviderViewController::Sections CredentialProviderViewController::sections(
    const std::vector<VerificationCode>& codes, const std::vector<CredentialServiceIdentifier>& services) {
    Sections result;
    // The split goes by id, not by position: if two entries share an id and only one matches, the
    // other is left out of the second section too.
    std::set<std::string> matchingIds;
    for (const auto& code : codes) {
        // With no services nothing matches, so every code lands in `otherCodes`.
        const bool matching = std::any_of(services.begin(), services.end(), [&](const CredentialServiceIdentifier& s) {
            return code.matches(s.identifier);
        });
        if (matching) {
            result.matchingCodes.push_back(code);
            matchingIds.insert(code.id());
        }
    }
    for (const auto& code : codes)
        if (!matchingIds.contains(code.id())) result.otherCodes.push_back(code);
    return result;
}

std::shared_ptr<CredentialProviderViewController> CredentialProviderViewController::make(
    ExtensionContext& context, std::function<void(CodePicker)> install, Dependencies dependencies) {
    // The constructor is private, so `std::make_shared` cannot reach it. The object must be owned
    // by a shared pointer, because `showPicker` relies on `weak_from_this`.
    return std::shared_ptr<CredentialProviderViewController>(
        new CredentialProviderViewController(context, std::move(install), std::move(dependencies)));
}

CredentialProviderViewController::CredentialProviderViewController(ExtensionContext& context,
                                                                   std::function<void(CodePicker)> install,
                                                                   Dependencies dependencies)
    : context_(context), install_(std::move(install)), dependencies_(std::move(dependencies)) {}

Task<void> CredentialProviderViewController::prepareOneTimeCodeCredentialList(
    std::vector<CredentialServiceIdentifier> services) {
    co_await showPicker(std::move(services), false);
}

Task<void> CredentialProviderViewController::prepareInterfaceToProvideCredential(CredentialRequest request) {
    if (request.type != CredentialRequest::kOneTimeCodeType) {
        cancel(ExtensionError::credentialIdentityNotFound);
        co_return;
    }
    // The request's own service is the only one to match against; its record identifier is not
    // used here, so the user still picks.
    co_await showPicker({request.serviceIdentifier}, false);
}

Task<void> CredentialProviderViewController::provideCredentialWithoutUserInteraction(CredentialRequest request) {
    // Without a record identifier there is nothing to look up, and this path may not ask the user.
    if (request.type != CredentialRequest::kOneTimeCodeType || !request.recordIdentifier) {
        cancel(ExtensionError::credentialIdentityNotFound);
        co_return;
    }
    co_await fill(*request.recordIdentifier);
}

Task<void> CredentialProviderViewController::prepareInterfaceForExtensionConfiguration() {
    co_await showPicker({}, true);
}

Task<void> CredentialProviderViewController::showPicker(std::vector<CredentialServiceIdentifier> services,
                                                        bool isConfiguration) {
    // The picker's callbacks hold only a weak reference, so an installed picker does not keep the
    // controller alive and does nothing once it is gone.
    std::weak_ptr<CredentialProviderViewController> weak = weak_from_this();
    std::vector<VerificationCode> codes;
    if (!isConfiguration) {
        // Reading the codes is a locked read-modify-write that creates a missing file.
        std::optional<std::string> failure;
        try {
            // `openStore` is copied into the job, so the worker thread does not reach into the
            // controller.
            codes = co_await onWorker([openStore = dependencies_.openStore] { return openStore().available(); });
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure) {
            // With the error text shown there is nothing to pick, so dismissing this picker
            // reports `failed` and not a user cancel.
            install_(CodePicker{{}, {}, failure, false, [](const VerificationCode&) {}, [weak] {
                                    if (auto self = weak.lock(); self && !self->filling_)
                                        self->cancel(ExtensionError::failed);
                                }});
            co_return;
        }
    }
    // For a configuration request both lists are empty, as no codes were read.
    auto split = sections(codes, services);
    install_(CodePicker{
        std::move(split.matchingCodes),
        std::move(split.otherCodes),
        std::nullopt,
        isConfiguration,
        [weak](const VerificationCode& code) {
            auto self = weak.lock();
            if (!self || self->filling_) return;
            // The id is copied out, so the task does not depend on the picker's `code` reference
            // staying valid.
            spawnDetached([self, id = code.id()]() -> Task<void> { co_await self->fill(id); });
        },
        [weak, isConfiguration] {
            auto self = weak.lock();
            if (!self || self->filling_) return;
            // Dismissing the configuration picker is its normal end and counts as success.
            if (isConfiguration)
                self->context_.completeExtensionConfigurationRequest();
            else
                self->cancel(ExtensionError::userCanceled);
        },
    });
}

Task<void> CredentialProviderViewController::fill(std::string id) {
    // Set before the first suspension, so a cancel that arrives while the worker runs is ignored.
    // It is not reset: a fill ends the request either way.
    filling_ = true;
    std::optional<VerificationCode> code;
    try {
        // The job works on copies of the dependencies and the id, not on the controller's members.
        // If opening the store or consuming the code throws, `code` stays empty.
        code = co_await onWorker([deps = dependencies_, id] {
            auto consumed = deps.openStore().consume(id, deps.now());
            // The code is marked used before its identity goes, and both before the code is
            // handed out. The registry's outcome does not change the answer.
            try {
                deps.openRegistry().remove(consumed.id());
            } catch (const std::exception&) {
            }
            return consumed;
        });
    } catch (const std::exception&) {
    }
    // Whatever went wrong in the store is reported as an unknown identity.
    if (!code) {
        cancel(ExtensionError::credentialIdentityNotFound);
        co_return;
    }
    context_.completeOneTimeCodeRequest(code->code());
}

void CredentialProviderViewController::cancel(ExtensionError error) { context_.cancelRequest(error); }

}  // namespace quill
