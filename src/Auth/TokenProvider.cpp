/*
 * Hands out access tokens from memory and renews them over the network when they are stale,
 * missing or rejected. Public calls hop onto the actor, where the cache, the active address and
 * the renewal containers are used without locks. A request that cannot use the cache goes through
 * refreshAccessToken(), which joins or spawns a Renewal; runRenewal() drives renew() and settles
 * the shared result for its waiters. A renewal sits in refreshTasks_ while it may be joined and in
 * running_ until its work ends, which is what closing waits for.
 */
#include "Auth/TokenProvider.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>

#include "Auth/KeychainHelper.hpp"
#include "Auth/OAuthTokenEndpoint.hpp"
#include "Auth/TokenError.hpp"
#include "Platform/Concurrency/SharedResult.hpp"

namespace quill {

using namespace std::chrono_literals;

// One renewal of one account's access token, which any number of callers may await; a
// caller whose chain is cancelled stops waiting with Cancelled while the renewal goes on for
// the others. Touched only on the provider's actor.
struct TokenProvider::Renewal {
    explicit Renewal(std::string e) : email(std::move(e)) {}

    std::string email;
    // Stops the renewal itself: fired by an account switch, clearTokens() or a close, and
    // forwarded to the running chain by runRenewal().
    CancellationToken cancel;
    SharedResult<std::string> result;
};

namespace {

// Seconds since 1970 as the shortest decimal text that reads back to the same double.
std::string expiryText(double seconds) {
    char buffer[64];
    // The shortest form of a double needs at most 24 characters, so the buffer suffices. to_chars
    // writes no terminating null; the end pointer bounds the text.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, result.ptr);
}

std::optional<double> parseExpiry(const std::string& text) {
    double value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one finite number: "1700000000x" stops short of the end, and "inf",
    // which from_chars accepts, fails isfinite. An empty text gives an error code.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

double secondsSince1970(TokenProvider::TimePoint instant) {
    return std::chrono::duration<double>(instant.time_since_epoch()).count();
}

// A span of seconds as the time point's duration, held within what it can represent (a
// reply may say any number; the nanosecond count must not overflow).
TokenProvider::TimePoint instantFrom(double secondsSince1970) {
    return TokenProvider::TimePoint(OAuthTokenEndpoint::lifetime(secondsSince1970));
}

}  // namespace

TokenProvider::TokenProvider(UserDefaults& defaults, const AppInfo& appInfo, HttpTransport& transport, Now now)
    : defaults_(defaults),
      appInfo_(appInfo),
      transport_(transport),
      now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })) {}

// Renewals run on the actor and wait on the network: they must end, and no queued call may
// start another, before the scope and the actor go.
TokenProvider::~TokenProvider() {
    if (drained_) return;
    // Set before posting, so calls already queued ahead of the close are refused when they run.
    closing_ = true;
    std::promise<void> drained;
    actor_.post([this, &drained] { beginClose([&drained] { drained.set_value(); }); });
    drained.get_future().wait();
}

Task<void> TokenProvider::close() {
    closing_ = true;
    if (drained_) co_return;
    co_await actor_.run([this]() -> Task<void> {
        SharedResult<> drained;
        beginClose([drained] { drained.set(); });
        co_await drained.ignoringCancellation();
    });
}

void TokenProvider::beginClose(std::function<void()> drained) {
    closed_ = true;
    for (auto& [address, renewal] : refreshTasks_) renewal->cancel.cancel();
    refreshTasks_.clear();
    // Also reaches renewals that a switch or cancelRenewal() took out of refreshTasks_ but that
    // have not ended yet.
    for (const auto& renewal : running_) renewal->cancel.cancel();
    if (running_.empty()) {
        drained_ = true;
        drained();
    } else {
        whenDrained_.push_back(std::move(drained));
    }
}

void TokenProvider::refuseWhenClosed() const {
    // closing_ is set on the closer's thread and so takes effect ahead of the queue; closed_ marks
    // that beginClose() has run on the actor.
    if (closing_ || closed_) throw Cancelled();
}

// MARK: - Public operations (each one hop onto the actor)

Task<std::string> TokenProvider::validAccessToken() {
    auto work = [this]() -> Task<std::string> {
        refuseWhenClosed();
        co_return co_await validAccessTokenOnActor(activeEmail());
    };
    co_return co_await actor_.run(std::move(work));
}

Task<std::string> TokenProvider::validAccessToken(std::string email) {
    auto work = [this, email = std::move(email)]() -> Task<std::string> {
        refuseWhenClosed();
        co_return co_await validAccessTokenOnActor(email);
    };
    co_return co_await actor_.run(std::move(work));
}

Task<std::string> TokenProvider::forceRefreshAccessToken() {
    auto work = [this]() -> Task<std::string> {
        refuseWhenClosed();
        co_return co_await forceRefreshOnActor(activeEmail());
    };
    co_return co_await actor_.run(std::move(work));
}

Task<std::string> TokenProvider::forceRefreshAccessToken(std::string email) {
    auto work = [this, email = std::move(email)]() -> Task<std::string> {
        refuseWhenClosed();
        co_return co_await forceRefreshOnActor(email);
    };
    co_return co_await actor_.run(std::move(work));
}

Task<std::string> TokenProvider::renewRejectedToken(std::optional<std::string> email, std::string rejectedToken) {
    auto work = [this, email = std::move(email), rejected = std::move(rejectedToken)]() -> Task<std::string> {
        refuseWhenClosed();
        std::string account = email ? *email : activeEmail();
        // Example: two requests fail with token A. The first renews and caches B; the second
        // arrives with A, finds B with more than 60 s left and takes it without another renewal.
        // If the cache still holds A, or is empty because a forced renewal is under way, the call
        // goes on to start or join one.
        if (activeAccountEmail_ == account && cachedAccessToken_ && *cachedAccessToken_ != rejected && cachedExpiry_ &&
            *cachedExpiry_ > now_() + 60s)
            co_return *cachedAccessToken_;
        co_return co_await forceRefreshOnActor(account);
    };
    co_return co_await actor_.run(std::move(work));
}

Task<void> TokenProvider::storeTokens(std::string accessToken, std::optional<std::string> refreshToken, double expiresIn,
                                      std::string email) {
    auto work = [this, accessToken = std::move(accessToken), refreshToken = std::move(refreshToken), expiresIn,
                 email = std::move(email)] {
        refuseWhenClosed();
        // The secret store first: a failed save leaves the previous account active.
        TimePoint expiry = saveTokens(accessToken, refreshToken, expiresIn, email);
        // Before the cache is filled, because a change of account clears it.
        setActiveAccount(email);
        cachedAccessToken_ = accessToken;
        cachedExpiry_ = expiry;
    };
    co_await actor_.run(std::move(work));
}

Task<void> TokenProvider::switchAccount(std::string email) {
    auto work = [this, email = std::move(email)] {
        refuseWhenClosed();
        // Removing the entries as well as cancelling them lets the next request start a new
        // renewal instead of joining a cancelled one.
        for (auto& [address, renewal] : refreshTasks_) renewal->cancel.cancel();
        refreshTasks_.clear();
        setActiveAccount(email);
        loadCachedTokens();
    };
    co_await actor_.run(std::move(work));
}

Task<void> TokenProvider::clearTokens(std::string email) {
    auto work = [this, email = std::move(email)] {
        refuseWhenClosed();
        // First, so that a renewal still waiting for its reply fails its cancellation check and
        // does not write the deleted items back.
        cancelRenewal(email);
        KeychainHelper::remove(Keys::accessToken(email));
        KeychainHelper::remove(Keys::refreshToken(email));
        KeychainHelper::remove(Keys::tokenExpiry(email));
        if (activeAccountEmail_ == email) {
            activeAccountEmail_.reset();
            clearCache();
            defaults_.remove(kActiveAccountEmailKey);
        }
    };
    co_await actor_.run(std::move(work));
}

Task<void> TokenProvider::clearActiveTokens() {
    auto work = [this]() -> Task<void> {
        refuseWhenClosed();
        if (activeAccountEmail_) co_await clearTokens(*activeAccountEmail_);
    };
    co_await actor_.run(std::move(work));
}

Task<bool> TokenProvider::hasSavedSignIn(std::string email) {
    auto work = [this, email = std::move(email)] {
        refuseWhenClosed();
        try {
            KeychainHelper::read(Keys::refreshToken(email));
            return true;
        } catch (const KeychainHelper::KeychainError& error) {
            if (error.kind() == KeychainHelper::KeychainError::Kind::itemNotFound) return false;
            throw;
        }
    };
    co_return co_await actor_.run(std::move(work));
}

Task<std::optional<std::string>> TokenProvider::loadActiveAccountEmail() {
    auto work = [this] {
        refuseWhenClosed();
        return activeAccountEmail_ ? activeAccountEmail_ : storedActiveEmail();
    };
    co_return co_await actor_.run(std::move(work));
}

// MARK: - On the actor

std::optional<std::string> TokenProvider::storedActiveEmail() const { return defaults_.string(kActiveAccountEmailKey); }

// Returns the remembered address without adopting it; activeAccountEmail_ is set in
// setActiveAccount() and loadCachedTokens(), and until then the cache is not consulted.
std::string TokenProvider::activeEmail() const {
    if (activeAccountEmail_) return *activeAccountEmail_;
    if (auto stored = storedActiveEmail()) return *stored;
    throw TokenError::noActiveAccount();
}

void TokenProvider::setActiveAccount(const std::string& email) {
    // The cache carries no address of its own and belongs to activeAccountEmail_, so it must not
    // survive a change; choosing the same account again keeps it.
    if (activeAccountEmail_ != email) clearCache();
    activeAccountEmail_ = email;
    defaults_.set(kActiveAccountEmailKey, email);
}

void TokenProvider::clearCache() {
    cachedAccessToken_.reset();
    cachedExpiry_.reset();
}

Task<std::string> TokenProvider::validAccessTokenOnActor(std::string email) {
    // Example: with expiry at 12:00:00 the cached token is returned at 11:58:59, with 61 s left,
    // but not at 11:59:00, where exactly 60 s remain and the strict comparison fails.
    if (activeAccountEmail_ == email && cachedAccessToken_ && cachedExpiry_ && *cachedExpiry_ > now_() + 60s)
        co_return *cachedAccessToken_;
    co_return co_await refreshAccessToken(email);
}

Task<std::string> TokenProvider::forceRefreshOnActor(std::string email) {
    // Emptied before the renewal, so that if it fails the old token is not served again. For
    // another account the cache is left alone.
    if (activeAccountEmail_ == email) clearCache();
    // A renewal already running gives a fresh token too: join it rather than cancel it.
    co_return co_await refreshAccessToken(email);
}

Task<std::string> TokenProvider::refreshAccessToken(std::string email) {
    std::shared_ptr<Renewal> renewal;
    if (auto it = refreshTasks_.find(email); it != refreshTasks_.end()) {
        renewal = it->second;
    } else {
        // Checked on the actor, where close() does its work: a renewal starts before the
        // close (which then cancels it) or not at all.
        refuseWhenClosed();
        renewal = std::make_shared<Renewal>(email);
        // Registered before the chain is spawned, so the next caller finds it. Nothing suspends
        // between the lookup and this line, so on the serial actor two callers cannot both start
        // one.
        refreshTasks_[email] = renewal;
        running_.insert(renewal);
        renewals_.spawn([this, renewal] { return runRenewal(renewal); });
    }
    co_return co_await renewal->result;
}

Task<void> TokenProvider::runRenewal(std::shared_ptr<Renewal> renewal) {
    CancellationToken chainToken = co_await currentToken();
    // The renewal's own token is separate from the one its chain runs under; the link passes a
    // cancellation on, for example to the check in renew().
    auto link = renewal->cancel.onCancel([chainToken] { chainToken.cancel(); });
    Outcome<std::string> outcome;
    try {
        outcome.value = co_await renew(renewal->email);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    // Only its own entry: a replacing renewal may already be registered under the address.
    if (auto it = refreshTasks_.find(renewal->email); it != refreshTasks_.end() && it->second == renewal)
        refreshTasks_.erase(it);
    // Settled after the entry is erased, so a waiter that resumes and asks again starts a new
    // renewal rather than joining a finished one. An exception reaches the waiters the same way as
    // a token.
    renewal->result.settle(std::move(outcome));
    link.reset();
    // Left until the result is settled: while the renewal is in running_, a close keeps waiting.
    running_.erase(renewal);
    if (running_.empty() && closed_) {
        drained_ = true;
        for (auto& drained : std::exchange(whenDrained_, {})) drained();
    }
}

Task<std::string> TokenProvider::renew(std::string email) {
    CancellationToken token = co_await currentToken();
    std::string refreshToken = KeychainHelper::readString(Keys::refreshToken(email));
    std::optional<std::string> clientId = appInfo_.string("OAuthClientID");
    if (!clientId) throw TokenError::missingClientId();
    HttpRequest request = OAuthTokenEndpoint::request(
        appInfo_, {{"client_id", *clientId}, {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});

    HttpResponse response = co_await transport_.send(std::move(request));
    if (response.status < 100) throw TokenError::invalidResponse();
    if (response.status != 200) OAuthTokenEndpoint::throwRenewalFailure(response);
    OAuthTokenEndpoint::Reply reply = OAuthTokenEndpoint::decode(response.body, true);
    // Cancelled meanwhile (account switched or forgotten): store nothing.
    token.throwIfCancelled();
    // Nothing suspends between the check above and these writes, so a switch or clearTokens() on
    // the actor cannot slip in between.
    storeRefreshedTokens(reply.accessToken, reply.refreshToken, *reply.expiresIn, email);
    co_return reply.accessToken;
}

TokenProvider::TimePoint TokenProvider::saveTokens(const std::string& accessToken,
                                                   const std::optional<std::string>& refreshToken, double expiresIn,
                                                   const std::string& email) {
    KeychainHelper::saveString(accessToken, Keys::accessToken(email));
    // A reply may omit the refresh token; the stored one then stays in place.
    if (refreshToken) KeychainHelper::saveString(*refreshToken, Keys::refreshToken(email));
    // Example: 3600 s saved at 1700000000 gives the expiry 1700003600. The lifetime counts from
    // this moment, not from when the request was sent.
    TimePoint expiry = now_() + OAuthTokenEndpoint::lifetime(expiresIn);
    KeychainHelper::saveString(expiryText(secondsSince1970(expiry)), Keys::tokenExpiry(email));
    return expiry;
}

void TokenProvider::storeRefreshedTokens(const std::string& accessToken, const std::optional<std::string>& refreshToken,
                                         double expiresIn, const std::string& email) {
    TimePoint expiry = saveTokens(accessToken, refreshToken, expiresIn, email);
    // There is one cache slot, for the active account; a renewal of another one ends in the secret
    // store alone.
    if (activeAccountEmail_ == email) {
        cachedAccessToken_ = accessToken;
        cachedExpiry_ = expiry;
    }
}

void TokenProvider::loadCachedTokens() {
    std::optional<std::string> address = activeAccountEmail_ ? activeAccountEmail_ : storedActiveEmail();
    // Emptied before the reads, so a failed one leaves a gap rather than the previous account's
    // value; a cache hit needs both token and expiry.
    clearCache();
    if (!address) return;
    activeAccountEmail_ = address;
    try {
        cachedAccessToken_ = KeychainHelper::readString(Keys::accessToken(*address));
    } catch (const std::exception&) {
        cachedAccessToken_.reset();
    }
    try {
        if (auto seconds = parseExpiry(KeychainHelper::readString(Keys::tokenExpiry(*address))))
            cachedExpiry_ = instantFrom(*seconds);
    } catch (const std::exception&) {
        // An unreadable expiry leaves the cache without one, so the next request renews.
    }
}

void TokenProvider::cancelRenewal(const std::string& email) {
    if (auto it = refreshTasks_.find(email); it != refreshTasks_.end()) {
        // The cancelled renewal stays in running_ until it ends, so a close still waits for it.
        it->second->cancel.cancel();
        refreshTasks_.erase(it);
    }
}

}  // namespace quill
