/*
 * Plays the OAuth 2.0 authorization server for a desktop client using PKCE. authorizationEndpoint
 * checks the request and stores a code with its account, scopes, redirect URI and challenge;
 * codeGrant takes that record out, compares it with the exchange request and has issue() create
 * the tokens. refreshGrant later trades a refresh token for a new access token, and check()
 * resolves the access token of an API call to an account and scope. The account lookup is asked at
 * consent, in both grants and in check(), so tokens stop working once it no longer knows the
 * address.
 */
#include "support/FakeGmailServer/FakeOAuthAuthority.hpp"

#include "Platform/Text/PercentEncoding.hpp"
#include "Shared/Base64URL.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace quill::test::fake {

namespace {

constexpr const char* kScopePrefix = "https://www.googleapis.com/auth/";

// Built once on first use. The authorization endpoint answers invalid_scope for a scope that is
// not in this set, so a newly needed scope must be added here.
const std::set<std::string>& knownScopes() {
    static const std::set<std::string> scopes = [] {
        std::set<std::string> s = {"openid", "email", "profile", "https://mail.google.com/"};
        for (const char* name : {"gmail.modify", "gmail.compose", "gmail.readonly", "gmail.send", "gmail.labels",
                                 "gmail.metadata", "contacts", "contacts.readonly", "contacts.other.readonly",
                                 "userinfo.email", "userinfo.profile"}) {
            s.insert(std::string(kScopePrefix) + name);
        }
        return s;
    }();
    return scopes;
}

// Reading with >> skips runs of white space, so no empty scope appears and a blank string gives an
// empty list, which the caller treats as a missing scope.
std::vector<std::string> splitScopes(const std::string& scope) {
    std::vector<std::string> parts;
    std::istringstream in(scope);
    std::string part;
    while (in >> part) parts.push_back(part);
    return parts;
}

// Returns the 32 raw digest bytes, not hex text. They may include zero bytes, hence the explicit
// length.
std::string sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Also true for empty text, so callers check the length themselves.
bool isUnreservedText(const std::string& text) { return std::all_of(text.begin(), text.end(), isURLUnreserved); }

// Answers the browser directly, for cases where no redirect is made. Title and detail go into the
// page without escaping, so pass fixed text only.
HttpReply htmlError(int status, const std::string& title, const std::string& detail) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title +
                 "</h1><p>" + detail + "</p></body></html>";
    return reply;
}

HttpReply redirect(const std::string& redirectURI, const NameValues& items) {
    std::string location = redirectURI;
    // A URI that already has a query, such as one ending in "/cb?x=1", is extended with an
    // ampersand; otherwise the first item gets the question mark and later ones the ampersand.
    char separator = location.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : items) {
        location += separator;
        location += percentEncode(name) + "=" + percentEncode(value);
        separator = '&';
    }
    HttpReply reply;
    reply.status = 302;
    reply.contentType = "text/html; charset=UTF-8";
    reply.body = "<HTML><HEAD><TITLE>Moved Temporarily</TITLE></HEAD><BODY>Moved Temporarily</BODY></HTML>";
    reply.headers.emplace_back("Location", location);
    return reply;
}

}  // namespace

FakeOAuthAuthority::FakeOAuthAuthority(std::string clientID, std::string clientSecret, AccountLookup lookup)
    : clientID_(std::move(clientID)), clientSecret_(std::move(clientSecret)), lookup_(std::move(lookup)) {}

// Each entry must also be in knownScopes(), or a request for the default set would be refused.
const std::vector<std::string>& FakeOAuthAuthority::defaultScopes() {
    static const std::vector<std::string> scopes = {
        "openid",
        "https://www.googleapis.com/auth/userinfo.email",
        "https://www.googleapis.com/auth/userinfo.profile",
        "https://www.googleapis.com/auth/gmail.modify",
        "https://www.googleapis.com/auth/gmail.compose",
        "https://www.googleapis.com/auth/contacts.readonly",
        "https://www.googleapis.com/auth/contacts.other.readonly",
    };
    return scopes;
}

// The counter keeps tokens distinct even if the random part repeats. With the prefix "4/fake-" and
// a count of 3, the token is "4/fake-3-" and 32 random characters.
std::string FakeOAuthAuthority::randomToken(const std::string& prefix) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string token = prefix + std::to_string(++counter_) + "-";
    // The alphabet has 26 + 26 + 10 + 2 = 64 characters, so the remainder reaches each of them and
    // not the terminating zero.
    for (int i = 0; i < 32; ++i) token += kAlphabet[random_() % 64];
    return token;
}

// Builds header, claims and an empty signature, hence the trailing dot. The subject is a hash of
// the address cut to at most 18 digits, so it is the same for an address throughout one run. The
// expiry is an hour after issue, independent of the access token's lifetime.
std::string FakeOAuthAuthority::idToken(const std::string& email, const std::string& name) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    nlohmann::json header = {{"alg", "none"}, {"typ", "JWT"}};
    nlohmann::json claims = {
        {"iss", "https://accounts.google.com"},
        {"azp", clientID_},
        {"aud", clientID_},
        {"sub", std::to_string(std::hash<std::string>{}(email) % 1000000000000000000ULL)},
        {"email", email},
        {"email_verified", true},
        {"name", name},
        {"iat", now.count()},
        {"exp", now.count() + 3600},
    };
    // Unsigned: the client reads the claims of a token it got straight from the token endpoint.
    return base64URLEncodedString(header.dump()) + "." + base64URLEncodedString(claims.dump()) + ".";
}

// Registers the tokens as well as creating them, so they are valid from here on. The refresh grant
// keeps the scope, which lets later access tokens carry the same one. Fields that were not asked
// for keep their initial values.
IssuedTokens FakeOAuthAuthority::issue(const std::string& email, const std::string& scope,
                                       std::chrono::seconds lifetime, bool withRefreshToken, bool withIDToken) {
    IssuedTokens tokens;
    tokens.accessToken = randomToken("ya29.fake-");
    tokens.scope = scope;
    tokens.expiresIn = lifetime.count();
    // check() treats the expiry instant itself as expired, so a lifetime of zero gives a token
    // that is never accepted.
    accessTokens_[tokens.accessToken] = AccessGrant{email, scope, Clock::now() + lifetime};
    if (withRefreshToken) {
        tokens.refreshToken = randomToken("1//fake-");
        refreshTokens_[tokens.refreshToken] = RefreshGrant{email, scope};
    }
    if (withIDToken) tokens.idToken = idToken(email, lookup_(email).value_or(""));
    return tokens;
}

// Tells an absent or empty header from a bad one, so the caller can answer differently. `grant` is
// written only when the result is ok.
FakeOAuthAuthority::TokenCheck FakeOAuthAuthority::check(const std::optional<std::string>& authorization,
                                                         Grant& grant) const {
    if (!authorization || authorization->empty()) return TokenCheck::missing;
    const std::string& value = *authorization;
    // The scheme name may be in any letter case, while the token after these seven characters must
    // match exactly.
    if (value.size() < 7 || !equalsIgnoringCase(value.substr(0, 7), "Bearer ")) return TokenCheck::invalid;
    std::string token = value.substr(7);
    auto it = accessTokens_.find(token);
    if (it == accessTokens_.end() || Clock::now() >= it->second.expiry) return TokenCheck::invalid;
    if (!lookup_(it->second.email)) return TokenCheck::invalid;
    grant = Grant{it->second.email, it->second.scope};
    return TokenCheck::ok;
}

// The entry stays in the table with an expiry one second in the past, so check() reports it as
// invalid. An unknown token is ignored.
void FakeOAuthAuthority::expireAccessToken(const std::string& token) {
    auto it = accessTokens_.find(token);
    if (it != accessTokens_.end()) it->second.expiry = Clock::now() - std::chrono::seconds(1);
}

// Refresh tokens are left alone, so a client can still recover by refreshing.
void FakeOAuthAuthority::expireAccessTokens(const std::string& email) {
    for (auto& [token, grant] : accessTokens_) {
        if (grant.email == email) grant.expiry = Clock::now() - std::chrono::seconds(1);
    }
}

// Access tokens already issued from this grant keep working until they expire.
void FakeOAuthAuthority::revokeRefreshToken(const std::string& token) { refreshTokens_.erase(token); }

bool FakeOAuthAuthority::isRefreshTokenValid(const std::string& token) const {
    return refreshTokens_.count(token) != 0;
}

// Only the first call has an effect. That account gives consent when neither a login hint nor a
// consent account decides.
void FakeOAuthAuthority::noteAccount(const std::string& email) {
    if (!firstAccount_) firstAccount_ = email;
}

HttpReply FakeOAuthAuthority::tokenError(int status, const std::string& error, const std::string& description) const {
    return jsonReply({{"error", error}, {"error_description", description}}, status);
}

// The client is checked before the grant type, so a wrong client id or secret is reported whatever
// grant was asked for.
HttpReply FakeOAuthAuthority::tokenEndpoint(const std::string& method, const std::string& contentType,
                                            const std::string& body) {
    if (method != "POST") return tokenError(405, "invalid_request", "Method Not Allowed");
    // Compares only the start, so a charset parameter after the type is accepted.
    if (lowercased(contentType).rfind("application/x-www-form-urlencoded", 0) != 0) {
        return tokenError(400, "invalid_request", "Invalid Content-Type: expected application/x-www-form-urlencoded");
    }
    NameValues form = parseFormText(body);
    auto clientID = valueOf(form, "client_id");
    if (!clientID || clientID->empty()) {
        return tokenError(400, "invalid_request", "Could not determine client ID from request.");
    }
    if (*clientID != clientID_) return tokenError(401, "invalid_client", "The OAuth client was not found.");
    // With no secret configured, the client counts as public and a client_secret in the form is
    // not looked at.
    if (!clientSecret_.empty()) {
        auto secret = valueOf(form, "client_secret");
        if (!secret) return tokenError(400, "invalid_request", "client_secret is missing.");
        if (*secret != clientSecret_) return tokenError(401, "invalid_client", "Unauthorized");
    }
    auto grantType = valueOf(form, "grant_type");
    if (!grantType) return tokenError(400, "invalid_request", "Missing required parameter: grant_type");
    if (*grantType == "refresh_token") return refreshGrant(form);
    if (*grantType == "authorization_code") return codeGrant(form);
    return tokenError(400, "unsupported_grant_type", "Invalid grant_type: " + *grantType);
}

HttpReply FakeOAuthAuthority::refreshGrant(const NameValues& form) {
    auto refreshToken = valueOf(form, "refresh_token");
    if (!refreshToken || refreshToken->empty()) {
        return tokenError(400, "invalid_request", "Missing required parameter: refresh_token");
    }
    auto it = refreshTokens_.find(*refreshToken);
    if (it == refreshTokens_.end() || !lookup_(it->second.email)) {
        return tokenError(400, "invalid_grant", "Token has been expired or revoked.");
    }
    // Copied, because issue() may add to refreshTokens_ while it is still reading the address and
    // scope.
    RefreshGrant grant = it->second;
    IssuedTokens tokens = issue(grant.email, grant.scope, lifetime_, rotate_, false);
    // With rotation on, the token just used stops working and the reply carries its successor.
    // With it off, the reply has no refresh_token and the client keeps the old one.
    if (rotate_) refreshTokens_.erase(*refreshToken);
    nlohmann::json reply = {{"access_token", tokens.accessToken},
                            {"expires_in", tokens.expiresIn},
                            {"scope", tokens.scope},
                            {"token_type", "Bearer"}};
    if (rotate_) reply["refresh_token"] = tokens.refreshToken;
    return jsonReply(reply);
}

HttpReply FakeOAuthAuthority::codeGrant(const NameValues& form) {
    auto code = valueOf(form, "code");
    if (!code || code->empty()) return tokenError(400, "invalid_request", "Missing required parameter: code");
    auto it = codes_.find(*code);
    if (it == codes_.end()) return tokenError(400, "invalid_grant", "Malformed auth code.");
    // A code is good for one exchange, whatever its outcome.
    AuthorizationCode stored = it->second;
    codes_.erase(it);
    if (Clock::now() >= stored.expiry) return tokenError(400, "invalid_grant", "Bad Request");
    auto redirectURI = valueOf(form, "redirect_uri");
    // The URI must be exactly the one the code was issued for, including port and path.
    if (!redirectURI || *redirectURI != stored.redirectURI) {
        return tokenError(400, "redirect_uri_mismatch", "Bad Request");
    }
    auto verifier = valueOf(form, "code_verifier");
    if (!verifier || verifier->empty()) return tokenError(400, "invalid_grant", "Missing code verifier.");
    // The PKCE verifier has 43 to 128 unreserved characters. Hashing and encoding it must give the
    // challenge sent with the authorization request, which shows that both came from the same
    // client.
    if (verifier->size() < 43 || verifier->size() > 128 || !isUnreservedText(*verifier) ||
        base64URLEncodedString(sha256(*verifier)) != stored.challenge) {
        return tokenError(400, "invalid_grant", "Invalid code verifier.");
    }
    if (!lookup_(stored.email)) return tokenError(400, "invalid_grant", "Bad Request");
    IssuedTokens tokens = issue(stored.email, stored.scope, lifetime_, true, true);
    return jsonReply({{"access_token", tokens.accessToken},
                      {"expires_in", tokens.expiresIn},
                      {"refresh_token", tokens.refreshToken},
                      {"scope", tokens.scope},
                      {"token_type", "Bearer"},
                      {"id_token", tokens.idToken}});
}

// Accepts a registered URI as it stands, or a loopback host on any port. For "localhost:8123/cb"
// after the scheme, the host is "localhost" and the port ":8123"; path and query are not
// restricted.
bool FakeOAuthAuthority::isAcceptableRedirect(const std::string& uri) const {
    if (allowedRedirects_.count(uri)) return true;
    // Desktop clients may use any port of a loopback address over plain http.
    const std::string scheme = "http://";
    if (uri.rfind(scheme, 0) != 0 || uri.find('#') != std::string::npos) return false;
    std::string rest = uri.substr(scheme.size());
    std::string authority = rest.substr(0, rest.find_first_of("/?"));
    std::string host = authority;
    std::string port;
    // The IPv6 literal contains colons itself, so it must be recognised before the search for the
    // port's colon. It is five characters long, and the port text starts after them.
    if (authority.rfind("[::1]", 0) == 0) {
        host = "[::1]";
        port = authority.substr(5);
    } else if (auto colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon);
    }
    if (!port.empty()) {
        // Refuses a colon without digits, and text directly after the closing bracket. The digit
        // check also refuses a user part, as in "localhost:1@other".
        if (port[0] != ':' || port.size() < 2) return false;
        for (std::size_t i = 1; i < port.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(port[i]))) return false;
        }
    }
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

// Client and redirect URI are checked first, and failures there show an HTML page, because the
// address to redirect to is not yet accepted. Later parameter errors go back to the client through
// failWith.
HttpReply FakeOAuthAuthority::authorizationEndpoint(const std::string& method, const NameValues& query) {
    if (method != "GET") return htmlError(405, "Error 405", "Method Not Allowed");
    auto clientID = valueOf(query, "client_id");
    if (!clientID || *clientID != clientID_) {
        return htmlError(401, "Error 401: invalid_client", "The OAuth client was not found.");
    }
    auto redirectURI = valueOf(query, "redirect_uri");
    if (!redirectURI || !isAcceptableRedirect(*redirectURI)) {
        return htmlError(400, "Error 400: redirect_uri_mismatch", "The redirect URI is not registered for this client.");
    }
    auto state = valueOf(query, "state");
    // Sends the error to the accepted redirect URI and repeats the state if there was one, so the
    // client can match the answer to its request.
    auto failWith = [&](const std::string& error, const std::string& description) {
        NameValues items = {{"error", error}};
        if (!description.empty()) items.emplace_back("error_description", description);
        if (state) items.emplace_back("state", *state);
        return redirect(*redirectURI, items);
    };
    // A configured error replaces the normal outcome, but only after client and redirect URI have
    // passed.
    if (authorizationError_) return failWith(*authorizationError_, "");
    // Comparing optionals makes a missing parameter fail in the same way as a wrong one.
    if (valueOf(query, "response_type") != std::optional<std::string>("code")) {
        return failWith("unsupported_response_type", "response_type must be code");
    }
    auto scope = valueOf(query, "scope");
    std::vector<std::string> scopes = scope ? splitScopes(*scope) : std::vector<std::string>{};
    if (scopes.empty()) return failWith("invalid_request", "Missing required parameter: scope");
    for (const auto& s : scopes) {
        if (!knownScopes().count(s)) return failWith("invalid_scope", "Some requested scopes were invalid: " + s);
    }
    if (valueOf(query, "code_challenge_method") != std::optional<std::string>("S256")) {
        return failWith("invalid_request", "code_challenge_method must be S256");
    }
    auto challenge = valueOf(query, "code_challenge");
    // A SHA-256 digest has 256 bits, and at 6 bits per base64url character that takes 43
    // characters without padding.
    if (!challenge || challenge->size() != 43 || !isUnreservedText(*challenge)) {
        return failWith("invalid_request", "Invalid code_challenge");
    }
    if (!state || state->empty()) return failWith("invalid_request", "Missing state");

    std::optional<std::string> account;
    // A hint for an unknown address is ignored rather than refused; the configured consent account
    // comes next, then the first account noted.
    if (auto hint = valueOf(query, "login_hint"); hint && lookup_(*hint)) account = *hint;
    if (!account) account = consentAccount_ ? consentAccount_ : firstAccount_;
    if (!account || !lookup_(*account)) return htmlError(400, "Error 400", "No account can consent.");

    std::string code = randomToken("4/fake-");
    std::string granted;
    // All requested scopes are granted, joined by single spaces whatever the spacing in the
    // request.
    for (const auto& s : scopes) granted += (granted.empty() ? "" : " ") + s;
    // Keeps everything codeGrant compares or passes on. An unused code is refused after ten
    // minutes.
    codes_[code] = AuthorizationCode{*account, granted, *redirectURI, *challenge, Clock::now() + std::chrono::minutes(10)};
    return redirect(*redirectURI, {{"state", *state}, {"code", code}, {"scope", granted}});
}

}  // namespace quill::test::fake
