#pragma once

// OAuth 2.0 access tokens of the signed-in Google accounts. Every account's access token,
// refresh token and expiry live in the secret store; the active account's token is also
// held in memory. An actor: every operation runs on its own serial executor, and at most
// one renewal per account runs at a time, which later callers join.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "API/AccessTokenSource.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/HttpTransport.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quill {

class TokenProvider final : public AccessTokenSource {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Now = std::function<TimePoint()>;

    // Names of the secret-store items of one account: a prefix and the address as given.
    struct Keys {
        static std::string accessToken(const std::string& email) { return "accessToken." + email; }
        static std::string refreshToken(const std::string& email) { return "refreshToken." + email; }
        static std::string tokenExpiry(const std::string& email) { return "tokenExpiry." + email; }
    };

    static constexpr const char* kActiveAccountEmailKey = "activeAccountEmail";

    // Reads the OAuth client ("OAuthClientID", optional "OAuthClientSecret") and the token
    // endpoint ("OAuthTokenEndpoint") from `appInfo` when a renewal needs them. `now` is the
    // wall clock (tests pass a fixed one).
    TokenProvider(UserDefaults& defaults, const AppInfo& appInfo, HttpTransport& transport, Now now = {});
    // Closes as close() does if that has not been awaited, and then has to wait on the
    // calling thread for the running renewals to end: while the main loop runs, await
    // close() first, after which there is nothing left to wait for.
    ~TokenProvider() override;
    TokenProvider(const TokenProvider&) = delete;
    TokenProvider& operator=(const TokenProvider&) = delete;

    // The active account's token: the cached one while it has more than 60 s left,
    // otherwise a renewal. TokenError::noActiveAccount without an active account.
    Task<std::string> validAccessToken() override;
    // For an account other than the active one this always renews; the result is stored
    // but not cached.
    Task<std::string> validAccessToken(std::string email) override;
    // Drops the cached token and answers a renewed one; joins a renewal already running.
    Task<std::string> forceRefreshAccessToken();
    Task<std::string> forceRefreshAccessToken(std::string email);
    // After a 401 for `rejectedToken`: when a renewal has already replaced that token in
    // the cache, the replacement; otherwise forceRefreshAccessToken of the account (the
    // active one when `email` is absent). Requests that meet 401 together so share one
    // renewal however their replies interleave with it.
    Task<std::string> renewRejectedToken(std::optional<std::string> email, std::string rejectedToken) override;

    // After a sign-in: stores the tokens first, then makes the account the active one.
    Task<void> storeTokens(std::string accessToken, std::optional<std::string> refreshToken, double expiresIn,
                           std::string email);
    // Cancels every renewal, makes `email` active and loads its cached token.
    Task<void> switchAccount(std::string email);
    // Deletes the account's three items; forgets it when it is the active one.
    Task<void> clearTokens(std::string email);
    Task<void> clearActiveTokens();
    // Whether the account's refresh token is in the secret store, so that it can be switched
    // to without signing in again. Other failures of the secret store are thrown.
    Task<bool> hasSavedSignIn(std::string email);
    // The active account in memory, else the one remembered in the user defaults.
    Task<std::optional<std::string>> loadActiveAccountEmail();

    // Orderly close: every call not yet started on the actor (queued ones included) ends
    // with Cancelled, running renewals are cancelled, and the task ends once they all have
    // ended. Blocks no thread. The provider is then inert and may be destroyed at once.
    Task<void> close();

private:
    struct Renewal;

    Task<std::string> validAccessTokenOnActor(std::string email);
    Task<std::string> forceRefreshOnActor(std::string email);
    Task<std::string> refreshAccessToken(std::string email);
    Task<void> runRenewal(std::shared_ptr<Renewal> renewal);
    Task<std::string> renew(std::string email);
    std::string activeEmail() const;
    std::optional<std::string> storedActiveEmail() const;
    void loadCachedTokens();
    // Access token, refresh token (when given) and expiry into the secret store; the expiry.
    TimePoint saveTokens(const std::string& accessToken, const std::optional<std::string>& refreshToken, double expiresIn,
                         const std::string& email);
    void storeRefreshedTokens(const std::string& accessToken, const std::optional<std::string>& refreshToken,
                              double expiresIn, const std::string& email);
    void cancelRenewal(const std::string& email);
    void setActiveAccount(const std::string& email);
    void clearCache();
    // On the actor: refuses work from now on and cancels every running renewal; `drained`
    // runs (on the actor) once none is left.
    void beginClose(std::function<void()> drained);
    void refuseWhenClosed() const;

    UserDefaults& defaults_;
    const AppInfo& appInfo_;
    HttpTransport& transport_;
    Now now_;

    // Actor state: touched only on actor_.
    std::optional<std::string> cachedAccessToken_;
    std::optional<TimePoint> cachedExpiry_;
    std::optional<std::string> activeAccountEmail_;
    std::map<std::string, std::shared_ptr<Renewal>> refreshTasks_;
    // Every renewal whose chain has not ended, including ones no longer in refreshTasks_.
    std::set<std::shared_ptr<Renewal>> running_;
    std::vector<std::function<void()>> whenDrained_;
    bool closed_ = false;

    // Set by close() or the destructor on their thread: calls that reach the actor later are
    // refused, so nothing touches the defaults, the app info or the transport after close.
    std::atomic<bool> closing_{false};
    std::atomic<bool> drained_{false};

    // The actor goes before the state above (its queue is drained against live state) and
    // after the scope, which only holds chains that have ended by then.
    SerialExecutor actor_{"TokenProvider"};
    TaskScope renewals_{actor_};
};

}  // namespace quill
