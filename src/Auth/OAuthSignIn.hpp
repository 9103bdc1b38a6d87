#pragma once

// Google sign-in for a desktop application: the OAuth 2.0 authorization-code flow in the
// system browser with PKCE (S256) and a random `state`, redirected to a one-shot listener on
// 127.0.0.1 (RFC 8252), then the code exchange at the token endpoint. It keeps the user it
// signed in last in the secret store, so that the sign-in can be restored, until sign-out.
//
// Endpoints, the client id and the optional client secret come from AppInfo
// (OAuthAuthorizationEndpoint, OAuthTokenEndpoint, OAuthClientID, OAuthClientSecret).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Auth/OAuthTokenEndpoint.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Http/HttpTransport.hpp"

namespace quill {

class LoopbackRedirectListener;

struct GoogleProfile {
    std::string email;
    std::optional<std::string> name;
    bool operator==(const GoogleProfile&) const = default;
};

// What a sign-in or a restore yields.
struct SignedInUser {
    std::optional<std::string> idToken;
    std::optional<GoogleProfile> profile;  // from the ID token's claims
    std::string accessToken;
    std::optional<std::chrono::system_clock::time_point> accessTokenExpiry;
    std::optional<std::string> refreshToken;  // absent when the provider sent none
};

class OAuthSignIn {
public:
    // Opens `url` in the user's browser; throws when it cannot.
    using BrowserLauncher = std::function<void(const std::string& url)>;

    // The secret-store item holding the user signed in last (with its refresh token).
    static constexpr const char* defaultStoredUserKey = "oauthSignIn.currentUser";
    static constexpr std::chrono::minutes defaultRedirectTimeout{5};

    OAuthSignIn(const AppInfo& appInfo, HttpTransport& transport, std::string storedUserKey = defaultStoredUserKey);
    ~OAuthSignIn();
    OAuthSignIn(const OAuthSignIn&) = delete;
    OAuthSignIn& operator=(const OAuthSignIn&) = delete;

    // Gio::AppInfo::launch_default_for_uri.
    static BrowserLauncher systemBrowser();
    void setBrowserLauncher(BrowserLauncher launcher) { launcher_ = std::move(launcher); }
    // How long the browser sign-in may take before it is given up.
    void setRedirectTimeout(Clock::Duration timeout) { redirectTimeout_ = timeout; }

    // The scopes every sign-in asks for before the additional ones.
    static const std::vector<std::string>& defaultScopes();

    // Interactive sign-in in the browser. A sign-in still waiting for its redirect is
    // cancelled by a new one. Errors: OAuthSignInError, TransportError, Cancelled.
    Task<SignedInUser> signIn(std::vector<std::string> additionalScopes, std::optional<std::string> loginHint = {});
    // Renews the access token of the user signed in last; OAuthSignInError::noPreviousSignIn
    // when there is none.
    Task<SignedInUser> restorePreviousSignIn();
    // Forgets the user signed in last. Throws the secret store's error when the stored
    // sign-in (which holds a refresh token) could not be removed.
    Task<void> signOut();
    // Forgets the user signed in last when that user is `email`, so that the refresh token
    // of an account the user removed does not stay behind. Throws the secret store's error.
    Task<void> forgetUser(std::string email);
    // True when `url` is the redirect of the sign-in in progress and completed it.
    bool handleOpenURL(const std::string& url);

    static std::string authorizationURL(const std::string& endpoint, const std::string& clientId,
                                        const std::string& redirectURI, const std::vector<std::string>& scopes,
                                        const std::string& state, const std::string& codeChallenge,
                                        const std::optional<std::string>& loginHint);
    // The address and name claims of an ID token whose audience is `clientId`. The token
    // comes straight from the token endpoint over TLS, so its signature is not checked.
    static std::optional<GoogleProfile> profileFromIDToken(const std::string& idToken, const std::string& clientId);

private:
    std::string clientId() const;
    Task<OAuthTokenEndpoint::Reply> requestTokens(HttpRequest request);
    HttpRequest tokenRequest(OAuthTokenEndpoint::Form form) const;
    Task<void> storeUser(SignedInUser user) const;

    const AppInfo& appInfo_;
    HttpTransport& transport_;
    std::string storedUserKey_;
    BrowserLauncher launcher_;
    Clock::Duration redirectTimeout_ = defaultRedirectTimeout;
    LoopbackRedirectListener* pending_ = nullptr;
};

}  // namespace quill
