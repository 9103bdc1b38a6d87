#pragma once

// How a request to the AutoFill helper ends: completed with a code, configuration completed,
// or cancelled with an error code. Only the first end counts.

#include <string>

namespace quill {

enum class ExtensionError { failed = 0, userCanceled = 1, credentialIdentityNotFound = 101 };

class ExtensionContext {
public:
    virtual ~ExtensionContext() = default;
    virtual void cancelRequest(ExtensionError error) = 0;
    virtual void completeOneTimeCodeRequest(const std::string& code) = 0;
    virtual void completeExtensionConfigurationRequest() = 0;
};

}  // namespace quill
