#pragma once

// A local stand-in for Google's Gmail v1, People v1 and OAuth 2.0 endpoints, served over real
// HTTP on 127.0.0.1 from its own threads, over an in-memory multi-account mailbox.
//
//   quill::test::FakeGmailServer server;          // free port, default client id
//   server.seedDefaultFixtures();                 // alice@example.com, bob@example.org
//   auto tokens = server.issueTokens("alice@example.com");
//   server.script("POST", "/gmail/v1/users/me/messages/send", {{.status = 502}});
//   auto gate = server.gate("/gmail/v1/users/me/threads/*");
//   ... gate->waitForHeld(5); gate->release();
//   auto answered = server.replyGate("GET", "/gmail/v1/users/me/threads/t1");  // served, reply held
//   server.requests(); server.peakConcurrency(); server.connectionsAccepted();
//
// Path patterns are matched against the path as sent (percent-encoding kept, no query): an
// exact path, or a prefix when the pattern ends with "*". A method of "" or "*" matches any.

#include "Platform/AppInfo/AppInfo.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill::test {

// One scripted answer. A reply left at its defaults is served by the mailbox as usual.
struct ScriptedReply {
    // 0: the mailbox's own status. A status outside 2xx answers the error body of that path's
    // service for it (Google's API error, the token endpoint's OAuth error, or an HTML page),
    // unless `body` is given; a 2xx status replaces the mailbox's status (204 drops the body).
    int status = 0;
    // Replaces the reply body; with status 0 the status is 200.
    std::optional<std::string> body;
    std::string contentType = "application/json; charset=UTF-8";
    // Sent as the Retry-After header when present.
    std::optional<std::string> retryAfter;
    // Waited before answering; counts as time in flight.
    std::chrono::milliseconds latency{0};
    // Closes the connection without answering.
    bool drop = false;
    // gzip-encodes the body when the request's Accept-Encoding allows it.
    bool gzip = false;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sends the body at about this rate (in slices every 100 ms); 0: at once.
    std::size_t bytesPerSecond = 0;
    // Announces the whole body but closes the connection after this many bytes of it.
    std::optional<std::size_t> truncateAfterBytes;
};

struct RecordedRequest {
    std::string method;
    // As sent: percent-encoding kept, without the query.
    std::string path;
    // As sent, without "?".
    std::string query;
    // The query decoded, in the order sent.
    std::vector<std::pair<std::string, std::string>> queryItems;
    // Header names as sent. The library hands them over sorted by name, so the wire order is lost.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The address whose access token authorised the request; empty when none did.
    std::string account;
    // The status answered; 0 while in flight or when the connection was dropped.
    int status = 0;
    bool dropped = false;
    int remotePort = 0;

    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> queryValue(std::string_view name) const;
    std::vector<std::string> queryValues(std::string_view name) const;
    // The body as a decoded form, in order.
    std::vector<std::pair<std::string, std::string>> form() const;
    std::optional<std::string> formValue(std::string_view name) const;
    nlohmann::json jsonBody() const;  // null when the body is not JSON
};

// Requests matching a gate wait until it is released.
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Lets every held and every later request through.
    void release();
    bool isReleased() const;
    // Requests waiting at the gate now.
    std::size_t heldCount() const;
    // Requests that ever reached the gate.
    std::size_t arrivedCount() const;
    // Waits until at least `count` requests are held; false on timeout.
    bool waitForHeld(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    friend class FakeGmailServer;
    struct State;
    std::shared_ptr<State> state_;
};
using GateHandle = std::shared_ptr<Gate>;

struct IssuedTokens {
    std::string accessToken;
    std::string refreshToken;
    std::string idToken;
    std::string scope;
    long long expiresIn = 0;
};

class FakeGmailServer {
public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 0;  // 0: a free port
        std::string clientID = "quillpost-test.apps.googleusercontent.com";
        // When set, the token endpoint requires it.
        std::string clientSecret;
    };

    FakeGmailServer();
    explicit FakeGmailServer(Options options);
    ~FakeGmailServer();
    FakeGmailServer(const FakeGmailServer&) = delete;
    FakeGmailServer& operator=(const FakeGmailServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>", without a trailing slash.
    std::string baseURL() const;
    std::string tokenEndpoint() const;
    std::string authorizationEndpoint() const;
    const std::string& clientID() const;
    const std::string& clientSecret() const;
    // GmailAPIBaseURL, PeopleAPIBaseURL, OAuthTokenEndpoint, OAuthAuthorizationEndpoint,
    // OAuthClientID and OAuthClientSecret pointing at this server.
    std::map<std::string, AppInfo::Value> appInfoValues() const;
    AppInfo appInfo() const;
    AppInfo appInfo(std::map<std::string, AppInfo::Value> extraValues) const;
    // The same as app-info.ini lines.
    std::string appInfoLines() const;

    // --- The mailbox ---
    // An empty mailbox with Gmail's system labels.
    void addAccount(const std::string& email, const std::string& name = {});
    // A fixture file: one account object or {"accounts": [...]}. Throws on malformed input.
    void seed(const std::filesystem::path& fixtureFile);
    void seed(const nlohmann::json& fixture);
    // alice@example.com and bob@example.org from the bundled fixtures.
    void seedDefaultFixtures();
    static std::filesystem::path fixturesDirectory();
    bool hasAccount(const std::string& email) const;

    // Adds a full-format message (id and threadId required), recording it in the history.
    void addMessage(const std::string& email, const nlohmann::json& message);
    // Adds `count` one-message threads carrying `labelIds`; answers their thread ids, newest first.
    std::vector<std::string> addSyntheticThreads(const std::string& email, std::size_t count,
                                                 const std::vector<std::string>& labelIds = {"INBOX"});
    // The stored full-format message, if any.
    std::optional<nlohmann::json> message(const std::string& email, const std::string& id) const;
    std::vector<std::string> messageLabelIds(const std::string& email, const std::string& id) const;
    std::vector<std::string> threadMessageIds(const std::string& email, const std::string& threadId) const;
    std::vector<std::string> draftIds(const std::string& email) const;
    // The mailbox's current history id.
    std::string historyId(const std::string& email) const;
    // History records older than `historyId` are gone: a list starting before it answers 404.
    void expireHistoryBefore(const std::string& email, const std::string& historyId);
    // Page size of history lists that do not name maxResults (Gmail's default is 100).
    void setHistoryPageSize(std::size_t size);

    // --- OAuth ---
    // A signed-in account's tokens, as the code exchange would hand them out.
    IssuedTokens issueTokens(const std::string& email);
    IssuedTokens issueTokens(const std::string& email, std::chrono::seconds lifetime);
    // Lifetime of tokens handed out by the token endpoint (expires_in).
    void setAccessTokenLifetime(std::chrono::seconds lifetime);
    // Every refresh hands out a new refresh token and revokes the old one.
    void setRotateRefreshTokens(bool rotate);
    void expireAccessToken(const std::string& accessToken);
    void expireAccessTokens(const std::string& email);
    void revokeRefreshToken(const std::string& refreshToken);
    bool isRefreshTokenValid(const std::string& refreshToken) const;
    // The account the authorization endpoint consents for when the request names none it knows
    // (login_hint); by default the first account added.
    void setConsentAccount(const std::string& email);
    // Makes the authorization endpoint redirect with this error ("access_denied", …); nullopt clears.
    void setAuthorizationError(std::optional<std::string> error);
    // Redirect URIs accepted besides loopback http ones.
    void allowRedirectURI(const std::string& uri);

    // --- Scripting ---
    // Each matching request takes the next reply; once used up the path is served normally.
    void script(const std::string& method, const std::string& pathPattern, std::vector<ScriptedReply> replies);
    // Every matching request gets this reply (after any pending sequence of `script`).
    void scriptEvery(const std::string& method, const std::string& pathPattern, ScriptedReply reply);
    void clearScripts();
    GateHandle gate(const std::string& pathPattern);
    GateHandle gate(const std::string& method, const std::string& pathPattern);
    // Requests matching it are served at once, from the mailbox as they find it, but their
    // replies wait until it is released: what they read is older than changes made meanwhile.
    GateHandle replyGate(const std::string& method, const std::string& pathPattern);
    // gzip every body whose request allows it.
    void setGzipResponses(bool gzip);

    // --- Observation ---
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& pathPattern) const;
    std::size_t requestCount(const std::string& method, const std::string& pathPattern) const;
    void clearRequests();
    // The most requests handled at the same time since the start or the last reset.
    int peakConcurrency() const;
    int inFlight() const;
    // TCP connections accepted since the start or the last reset.
    std::size_t connectionsAccepted() const;
    void resetCounters();

    static bool pathMatches(std::string_view pattern, std::string_view path);

private:
    GateHandle addGate(const std::string& method, const std::string& pathPattern, bool holdsReply);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quill::test
