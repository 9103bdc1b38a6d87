/*
 * Runs a browser sign-in from authorization URL to stored record, and later renews or erases that
 * record. signIn builds the URL, waits on a local listener for the code, trades it for tokens and
 * reads the profile out of the ID token. restorePreviousSignIn reaches the same token request from
 * the saved refresh token instead. Both go through tokenRequest and requestTokens, so
 * configuration and reply failures surface alike. The shared state is pending_, a non-owning
 * pointer to the listener of the sign-in in progress, through which signOut, handleOpenURL and a
 * newer signIn reach it.
 */
#include "Auth/OAuthSignIn.hpp"

#include <giomm.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Auth/KeychainHelper.hpp"
#include "Auth/LoopbackRedirectListener.hpp"
#include "Auth/OAuthSignInError.hpp"
#include "Auth/OAuthTokenEndpoint.hpp"
#include "Auth/PKCE.hpp"
#include "Auth/URLQuery.hpp"
#include "Shared/Base64URL.hpp"

namespace quill {

namespace {

SignedInUser userFrom(const OAuthTokenEndpoint::Reply& reply) {
    SignedInUser user;
    user.accessToken = reply.accessToken;
    // The expiry counts from the moment the reply is processed, so 3600 gives one hour from now.
    // Without a lifetime in the reply it stays unset, which callers must not read as expired or as
    // unlimited.
    if (reply.expiresIn)
        user.accessTokenExpiry = std::chrono::system_clock::now() + OAuthTokenEndpoint::lifetime(*reply.expiresIn);
    user.refreshToken = reply.refreshToken;
    user.idToken = reply.idToken;
    return user;
}

}  // namespace

OAuthSignIn::OAuthSignIn(const AppInfo& appInfo, HttpTransport& transport, std::string storedUserKey)
    : appInfo_(appInfo), transport_(transport), storedUserKey_(std::move(storedUserKey)), launcher_(systemBrowser()) {}

OAuthSignIn::~OAuthSignIn() = default;

OAuthSignIn::BrowserLauncher OAuthSignIn::systemBrowser() {
    return [](const std::string& url) {
        try {
            // A false return and a thrown Glib::Error are both turned into browserLaunchFailed, so
            // signIn sees a single error type from this launcher.
            if (!Gio::AppInfo::launch_default_for_uri(url))
                throw OAuthSignInError::browserLaunchFailed("no application opens web addresses");
        } catch (const Glib::Error& error) {
            throw OAuthSignInError::browserLaunchFailed(error.what());
        }
    };
}

const std::vector<std::string>& OAuthSignIn::defaultScopes() {
    // Allocated once and deliberately not destroyed, so the returned reference stays valid even
    // while other static objects are being torn down at exit.
    static const auto& scopes = *new std::vector<std::string>{"openid", "email", "profile"};
    return scopes;
}

std::string OAuthSignIn::authorizationURL(const std::string& endpoint, const std::string& clientId,
                                          const std::string& redirectURI, const std::vector<std::string>& scopes,
                                          const std::string& state, const std::string& codeChallenge,
                                          const std::optional<std::string>& loginHint) {
    std::string scope;
    // Scopes are joined by single spaces with none in front: openid, email and profile become
    // "openid email profile".
    for (const auto& s : scopes) scope += (scope.empty() ? "" : " ") + s;
    URLQuery::Items items = {{"response_type", "code"},
                             {"client_id", clientId},
                             {"redirect_uri", redirectURI},
                             {"scope", scope},
                             {"state", state},
                             {"code_challenge", codeChallenge},
                             {"code_challenge_method", PKCE::method}};
    if (loginHint) items.emplace_back("login_hint", *loginHint);
    // An endpoint that already has a query is extended with "&"; a second "?" would become part of
    // the last parameter's value.
    return endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") + URLQuery::build(items);
}

std::optional<GoogleProfile> OAuthSignIn::profileFromIDToken(const std::string& idToken, const std::string& clientId) {
    std::size_t first = idToken.find('.');
    if (first == std::string::npos) return std::nullopt;
    std::size_t second = idToken.find('.', first + 1);
    if (second == std::string::npos) return std::nullopt;
    // The claims are the middle of three dot-separated parts. For "aa.bbb.c", first is 2 and
    // second is 6, so the substring starts at 3 with length 3 and gives "bbb".
    auto payload = dataFromBase64URLEncoded(std::string_view(idToken).substr(first + 1, second - first - 1));
    if (!payload) return std::nullopt;
    // With exceptions off, malformed JSON yields a discarded value, which the is_object check
    // below turns into "no profile".
    nlohmann::json claims = nlohmann::json::parse(*payload, nullptr, false);
    if (!claims.is_object()) return std::nullopt;
    // A token that does not name this client as its audience is not a sign-in to this
    // application.
    auto aud = claims.find("aud");
    if (aud == claims.end()) return std::nullopt;
    // The audience may be one string or an array of them; in an array a single match is enough,
    // and entries that are not strings are skipped.
    bool forUs = (aud->is_string() && *aud == clientId);
    if (aud->is_array())
        for (const auto& a : *aud) forUs = forUs || (a.is_string() && a == clientId);
    if (!forUs) return std::nullopt;
    auto email = claims.find("email");
    // The address is required because it identifies the stored user, whereas a missing or empty
    // name merely leaves the profile without one.
    if (email == claims.end() || !email->is_string() || email->get<std::string>().empty()) return std::nullopt;
    GoogleProfile profile{email->get<std::string>(), std::nullopt};
    auto name = claims.find("name");
    if (name != claims.end() && name->is_string() && !name->get<std::string>().empty())
        profile.name = name->get<std::string>();
    return profile;
}

std::string OAuthSignIn::clientId() const {
    auto id = appInfo_.nonEmptyString("OAuthClientID");
    if (!id) throw OAuthSignInError::missingClientId();
    return *id;
}

HttpRequest OAuthSignIn::tokenRequest(OAuthTokenEndpoint::Form form) const {
    // clientId() throws when nothing is configured, so no request is formed without a client.
    form.emplace_back("client_id", clientId());
    return OAuthTokenEndpoint::request(appInfo_, std::move(form));
}

Task<OAuthTokenEndpoint::Reply> OAuthSignIn::requestTokens(HttpRequest request) {
    HttpResponse response = co_await transport_.send(std::move(request));
    // The status is checked before the body is read, so an error page is reported by its status
    // and not as an invalid reply.
    if (response.status != 200) throw OAuthSignInError::tokenExchangeFailed(response.status);
    try {
        // The lifetime is optional here; decode's JSON exceptions become invalidTokenResponse just
        // below.
        co_return OAuthTokenEndpoint::decode(response.body, false);
    } catch (const nlohmann::json::exception&) {
        throw OAuthSignInError::invalidTokenResponse();
    }
}

Task<SignedInUser> OAuthSignIn::signIn(std::vector<std::string> additionalScopes,
                                       std::optional<std::string> loginHint) {
    // Configuration is read first, so a missing client id or endpoint fails before a port is
    // opened, an earlier sign-in is cancelled or the browser appears.
    std::string client = clientId();
    auto endpoint = appInfo_.nonEmptyString("OAuthAuthorizationEndpoint");
    if (!endpoint) throw OAuthSignInError::listenerFailed("no authorization endpoint is configured");
    std::vector<std::string> scopes = defaultScopes();
    // Duplicates are dropped, also among the additional scopes: passing email, x, x ends with
    // openid, email, profile, x.
    for (auto& s : additionalScopes)
        if (std::find(scopes.begin(), scopes.end(), s) == scopes.end()) scopes.push_back(std::move(s));

    std::string state = randomURLSafeToken();
    PKCE pkce = PKCE::generate();
    // Built before the earlier sign-in is cancelled: if listening fails, this throws and the
    // earlier one keeps waiting.
    LoopbackRedirectListener listener(state);
    if (pending_) pending_->cancel();
    pending_ = &listener;
    // Clears pending_ on every way out, including exceptions. It is declared after the listener
    // and so destroyed before it, which keeps pending_ from outliving its target. The comparison
    // matters when a newer signIn has already put its own listener there; that pointer must stay.
    struct PendingReset {
        OAuthSignIn* self;
        LoopbackRedirectListener* listener;
        ~PendingReset() {
            if (self->pending_ == listener) self->pending_ = nullptr;
        }
    } pendingReset{this, &listener};

    std::string url =
        authorizationURL(*endpoint, client, listener.redirectURI(), scopes, state, pkce.challenge, loginHint);
    try {
        launcher_(url);
    } catch (const OAuthSignInError&) {
        // OAuthSignInError is itself a std::exception, so without this clause the next one would
        // wrap it and lose its code.
        throw;
    } catch (const std::exception& error) {
        throw OAuthSignInError::browserLaunchFailed(error.what());
    }
    std::string code = co_await listener.waitForCode(redirectTimeout_);

    // The redirect address must equal the one in the authorization URL, and the verifier must
    // belong to the challenge sent there, or the endpoint rejects the code.
    OAuthTokenEndpoint::Reply reply = co_await requestTokens(tokenRequest({{"grant_type", "authorization_code"},
                                                            {"code", code},
                                                            {"redirect_uri", listener.redirectURI()},
                                                            {"code_verifier", pkce.verifier}}));
    SignedInUser user = userFrom(reply);
    // Claims that do not parse, lack the address or name another client give no profile.
    if (reply.idToken) user.profile = profileFromIDToken(*reply.idToken, client);
    co_await storeUser(user);
    co_return user;
}

Task<void> OAuthSignIn::storeUser(SignedInUser user) const {
    // A restore needs both the address and the refresh token, so a user lacking either is not
    // written.
    if (!user.profile || !user.refreshToken) co_return;
    nlohmann::json record = {{"email", user.profile->email}, {"refreshToken", *user.refreshToken}};
    if (user.profile->name) record["name"] = *user.profile->name;
    if (user.idToken) record["idToken"] = *user.idToken;
    // The replace handler substitutes invalid UTF-8; the default one would throw and fail a
    // sign-in that has already succeeded.
    std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    try {
        co_await onWorker([text, key = storedUserKey_] { KeychainHelper::saveString(text, key); });
    } catch (const KeychainHelper::KeychainError&) {
        // Only a later restore depends on it; the sign-in itself succeeded and the caller
        // stores its tokens.
    }
}

Task<SignedInUser> OAuthSignIn::restorePreviousSignIn() {
    std::string text;
    try {
        text = co_await onWorker([key = storedUserKey_] { return KeychainHelper::readString(key); });
    } catch (const KeychainHelper::KeychainError& error) {
        // Only an absent item means there is nobody to restore. Other keychain errors pass
        // through, so the caller can tell them from being signed out.
        if (error.kind() == KeychainHelper::KeychainError::Kind::itemNotFound) throw OAuthSignInError::noPreviousSignIn();
        throw;
    }
    nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    // A record that is not JSON, or lacks a text email or refreshToken, counts as no previous
    // sign-in.
    if (!record.is_object() || !record.contains("email") || !record["email"].is_string() ||
        !record.contains("refreshToken") || !record["refreshToken"].is_string())
        throw OAuthSignInError::noPreviousSignIn();
    std::string refreshToken = record["refreshToken"].get<std::string>();
    OAuthTokenEndpoint::Reply reply =
        co_await requestTokens(tokenRequest({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}}));
    SignedInUser user = userFrom(reply);
    // A renewal reply may omit the refresh token and ID token; the stored ones are carried over so
    // the returned user is still complete.
    if (!user.refreshToken) user.refreshToken = refreshToken;
    if (!user.idToken && record.contains("idToken") && record["idToken"].is_string())
        user.idToken = record["idToken"].get<std::string>();
    GoogleProfile profile{record["email"].get<std::string>(), std::nullopt};
    if (record.contains("name") && record["name"].is_string()) profile.name = record["name"].get<std::string>();
    user.profile = profile;
    // Written back only when the provider issued a new refresh token, since the saved one would
    // then be out of date. The profile must be set by now, or storeUser would return without
    // saving.
    if (reply.refreshToken) co_await storeUser(user);
    co_return user;
}

Task<void> OAuthSignIn::signOut() {
    // Ends a waiting sign-in before the record is removed.
    if (pending_) pending_->cancel();
    co_await onWorker([key = storedUserKey_] { KeychainHelper::remove(key); });
}

Task<void> OAuthSignIn::forgetUser(std::string email) {
    co_await onWorker([key = storedUserKey_, email = std::move(email)] {
        std::string text;
        try {
            text = KeychainHelper::readString(key);
        } catch (const KeychainHelper::KeychainError& error) {
            // A record that is not text cannot be restored either.
            if (error.kind() == KeychainHelper::KeychainError::Kind::itemNotFound ||
                error.kind() == KeychainHelper::KeychainError::Kind::encodingFailed)
                return;
            throw;
        }
        nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
        // For a record that is not an object, both iterators are end(), so nothing is removed. The
        // address is compared exactly, including letter case.
        auto stored = record.is_object() ? record.find("email") : record.end();
        if (stored != record.end() && stored->is_string() && *stored == email) KeychainHelper::remove(key);
    });
}

// Without a sign-in in progress the URL is not ours, and the result is false.
bool OAuthSignIn::handleOpenURL(const std::string& url) { return pending_ && pending_->handleURL(url); }

}  // namespace quill
