#pragma once

// The redirect target of a browser sign-in (RFC 8252, loopback interface redirection): a
// one-shot HTTP listener on 127.0.0.1 with a port the kernel picks. It accepts exactly one
// GET on its path carrying the expected `state`, answers the browser with a short page, and
// refuses everything else. After that one redirect it stops listening.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quill {

class LoopbackRedirectListener {
public:
    static constexpr const char* callbackPath = "/oauth2redirect";

    // A connection that has not delivered a whole request this long after it was accepted is
    // closed, however slowly it keeps sending.
    static constexpr std::chrono::milliseconds defaultConnectionTimeout{5000};

    // Binds and starts listening at once; throws OAuthSignInError::listenerFailed.
    explicit LoopbackRedirectListener(std::string expectedState,
                                      std::chrono::milliseconds connectionTimeout = defaultConnectionTimeout);
    ~LoopbackRedirectListener();
    LoopbackRedirectListener(const LoopbackRedirectListener&) = delete;
    LoopbackRedirectListener& operator=(const LoopbackRedirectListener&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>/oauth2redirect"
    std::string redirectURI() const;

    // The authorization code of the one accepted redirect. Fails with the provider's error
    // (OAuthSignInError::cancelled for access_denied), invalidRedirect, timedOut after
    // `timeout` on `clock`, or Cancelled when the awaiting task is cancelled.
    Task<std::string> waitForCode(Clock::Duration timeout, Clock& clock = monotonicClock());

    // A redirect URL that reached the application another way (an opened URL). True when it
    // was this listener's redirect and settled the wait.
    bool handleURL(std::string_view url);
    // Ends the wait with OAuthSignInError::cancelled (another sign-in replaces this one).
    void cancel();

    struct State;  // shared with the listening thread

private:
    void serve();
    // Answers one complete request and settles the wait when it is the redirect.
    void answer(int fd, const std::string& request);

    std::shared_ptr<State> state_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::chrono::milliseconds connectionTimeout_;
    std::thread thread_;
};

}  // namespace quill
