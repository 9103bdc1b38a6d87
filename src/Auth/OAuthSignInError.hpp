#pragma once

#include <stdexcept>
#include <string>

namespace quill {

// Failures of the browser sign-in. The texts are shown to the user as they are.
class OAuthSignInError : public std::runtime_error {
public:
    enum class Code {
        missingClientId,       // no OAuth client configured
        listenerFailed,        // the loopback redirect listener could not start
        browserLaunchFailed,   // no browser could be opened
        cancelled,             // the user declined in the browser
        timedOut,              // the browser sign-in was not finished in time
        providerError,         // the identity provider answered the redirect with another error
        invalidRedirect,       // the redirect carried neither a code nor an error
        tokenExchangeFailed,   // the token endpoint answered with a status other than 200
        invalidTokenResponse,  // the token endpoint's reply could not be used
        noPreviousSignIn       // nothing to restore
    };

    OAuthSignInError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}
    Code code() const { return code_; }

    static OAuthSignInError missingClientId();
    static OAuthSignInError listenerFailed(const std::string& reason);
    static OAuthSignInError browserLaunchFailed(const std::string& reason);
    static OAuthSignInError cancelled();
    static OAuthSignInError timedOut();
    static OAuthSignInError providerError(const std::string& errorCode);
    static OAuthSignInError invalidRedirect();
    static OAuthSignInError tokenExchangeFailed(int statusCode);
    static OAuthSignInError invalidTokenResponse();
    static OAuthSignInError noPreviousSignIn();

private:
    Code code_;
};

}  // namespace quill
