/*
 * Keeps grants in three maps, for access tokens, refresh tokens and authorization codes, the
 * common state of the endpoints, the token check and the calls that expire or revoke. Both public
 * endpoints return an HttpReply, and so do the private grant handlers and the error builder, so an
 * answer made deep inside can be passed straight up. The inline setters only store a value or add
 * to a set, so a test can change the settings between requests.
 */
#pragma once

// The fake identity provider: the authorization endpoint (auto-consent), the token endpoint
// (refresh_token and authorization_code with PKCE S256) and the access tokens they hand out.
// Not thread-safe: the server serialises calls.

#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/FakeGmailServer/FakeHttp.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quill::test::fake {

class FakeOAuthAuthority {
public:
    using Clock = std::chrono::steady_clock;
    // The display name of a known account; nullopt for an unknown one.
    using AccountLookup = std::function<std::optional<std::string>(const std::string& email)>;

    FakeOAuthAuthority(std::string clientID, std::string clientSecret, AccountLookup lookup);

    static const std::vector<std::string>& defaultScopes();

    IssuedTokens issue(const std::string& email, const std::string& scope, std::chrono::seconds lifetime,
                       bool withRefreshToken, bool withIDToken);

    struct Grant {
        std::string email;
        std::string scope;
    };
    enum class TokenCheck { ok, missing, invalid };
    // The grant behind an "Authorization: Bearer …" header value.
    TokenCheck check(const std::optional<std::string>& authorization, Grant& grant) const;

    HttpReply tokenEndpoint(const std::string& method, const std::string& contentType, const std::string& body);
    HttpReply authorizationEndpoint(const std::string& method, const NameValues& query);

    void setAccessTokenLifetime(std::chrono::seconds lifetime) { lifetime_ = lifetime; }
    void setRotateRefreshTokens(bool rotate) { rotate_ = rotate; }
    void expireAccessToken(const std::string& token);
    void expireAccessTokens(const std::string& email);
    void revokeRefreshToken(const std::string& token);
    bool isRefreshTokenValid(const std::string& token) const;
    void setConsentAccount(const std::string& email) { consentAccount_ = email; }
    void noteAccount(const std::string& email);
    // Passing nullopt clears an error set earlier, while an empty string still counts as a set
    // value.
    void setAuthorizationError(std::optional<std::string> error) { authorizationError_ = std::move(error); }
    void allowRedirectURI(const std::string& uri) { allowedRedirects_.insert(uri); }

private:
    // The expiry is a fixed point on the steady clock, so a change of the system time cannot move
    // it, and a later setAccessTokenLifetime leaves the tokens already stored as they were.
    struct AccessGrant {
        std::string email;
        std::string scope;
        Clock::time_point expiry;
    };
    // Holds no expiry, unlike the other two records, so nothing stored here ends a refresh token
    // by age.
    struct RefreshGrant {
        std::string email;
        std::string scope;
    };
    // Under PKCE S256 the challenge is a hash sent with the authorization request, and the
    // verifier it was made from arrives only with the code exchange, so the challenge has to be
    // remembered in between.
    struct AuthorizationCode {
        std::string email;
        std::string scope;
        std::string redirectURI;
        std::string challenge;
        Clock::time_point expiry;
    };

    std::string randomToken(const std::string& prefix);
    std::string idToken(const std::string& email, const std::string& name);
    bool isAcceptableRedirect(const std::string& uri) const;
    HttpReply tokenError(int status, const std::string& error, const std::string& description) const;
    HttpReply refreshGrant(const NameValues& form);
    HttpReply codeGrant(const NameValues& form);

    std::string clientID_;
    std::string clientSecret_;
    // Kept beyond the constructor, so whatever the function captures by reference must outlive
    // this object.
    AccountLookup lookup_;
    std::chrono::seconds lifetime_{3600};
    bool rotate_ = false;
    std::optional<std::string> consentAccount_;
    std::optional<std::string> firstAccount_;
    std::optional<std::string> authorizationError_;
    std::set<std::string> allowedRedirects_;
    std::map<std::string, AccessGrant> accessTokens_;
    std::map<std::string, RefreshGrant> refreshTokens_;
    std::map<std::string, AuthorizationCode> codes_;
    std::mt19937_64 random_{std::random_device{}()};
    unsigned long long counter_ = 0;
};

}  // namespace quill::test::fake
