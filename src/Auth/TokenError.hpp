#pragma once

#include <exception>
#include <string>

namespace quill {

// Failures of the token provider, with fixed English descriptions.
class TokenError : public std::exception {
public:
    enum class Kind { refused, noActiveAccount, missingClientId, invalidResponse };

    // The identity provider's OAuth error answer refusing the saved sign-in (see
    // OAuthTokenEndpoint::isRefusal); any other failed answer is no TokenError.
    static TokenError refused(int statusCode) { return TokenError(Kind::refused, statusCode); }
    static TokenError noActiveAccount() { return TokenError(Kind::noActiveAccount, 0); }
    static TokenError missingClientId() { return TokenError(Kind::missingClientId, 0); }
    static TokenError invalidResponse() { return TokenError(Kind::invalidResponse, 0); }

    Kind kind() const { return kind_; }
    // The HTTP status of a refusal; 0 otherwise.
    int statusCode() const { return statusCode_; }
    // The token endpoint refused the saved sign-in for good (the grant is invalid, expired or
    // revoked, or the client is not accepted). Renewing again cannot help; only a new sign-in
    // can.
    bool isRefusal() const { return kind_ == Kind::refused; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const TokenError& other) const { return kind_ == other.kind_ && statusCode_ == other.statusCode_; }

private:
    TokenError(Kind kind, int statusCode);
    Kind kind_;
    int statusCode_;
    std::string description_;
};

}  // namespace quill
