#include "Auth/LoopbackRedirectListener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "Auth/OAuthSignInError.hpp"
#include "Auth/URLQuery.hpp"
#include "Platform/Concurrency/SharedResult.hpp"

namespace quill {

namespace {

constexpr std::size_t maxRequestBytes = 8192;
constexpr std::size_t maxConnections = 16;

// The code exchange, the ID-token check and the keyring write all come after this page is
// sent, and any of them may fail: the page claims nothing but the answer's arrival.
constexpr const char* donePage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quillpost for Gmail</title></head>"
    "<body style=\"font-family: sans-serif; text-align: center; margin-top: 4em\">"
    "<h1>Return to Quillpost for Gmail</h1><p>Quillpost for Gmail has received the answer from your browser and "
    "completes the sign-in in its own window, which shows whether it succeeded. You can close this window.</p>"
    "</body></html>";
constexpr const char* notCompletedPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quillpost for Gmail</title></head>"
    "<body style=\"font-family: sans-serif; text-align: center; margin-top: 4em\">"
    "<h1>Sign-in not completed</h1><p>You can close this window and return to Quillpost for Gmail.</p>"
    "</body></html>";

struct Verdict {
    int status;
    const char* body;
    std::optional<Outcome<std::string>> settle;  // set when this request ends the wait
};

Outcome<std::string> failure(const OAuthSignInError& error) {
    Outcome<std::string> o;
    o.error = std::make_exception_ptr(error);
    return o;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// An error code from the provider is shown to the user: keep it to the characters such codes use.
std::string sanitizedErrorCode(const std::string& code) {
    if (code.empty() || code.size() > 64) return "unknown error";
    for (unsigned char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return "unknown error";
    return code;
}

// What to do with one request: the method and request target of its first line.
Verdict evaluate(std::string_view method, std::string_view target, const std::string& expectedState) {
    std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    if (path != LoopbackRedirectListener::callbackPath) return {404, "Not found", {}};
    if (method != "GET") return {405, "Method not allowed", {}};
    auto items = URLQuery::parse(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
    if (!items) return {400, "Bad request", {}};
    auto state = URLQuery::uniqueValue(*items, "state");
    // Without the right state the request is not the answer to our request: refuse it
    // and keep waiting for the real one.
    if (!state || !constantTimeEquals(*state, expectedState)) return {400, "Bad request", {}};
    if (auto error = URLQuery::uniqueValue(*items, "error")) {
        OAuthSignInError reason = *error == "access_denied" ? OAuthSignInError::cancelled()
                                                            : OAuthSignInError::providerError(sanitizedErrorCode(*error));
        return {200, notCompletedPage, failure(reason)};
    }
    auto code = URLQuery::uniqueValue(*items, "code");
    if (!code || code->empty()) return {400, notCompletedPage, failure(OAuthSignInError::invalidRedirect())};
    Outcome<std::string> success;
    success.value = *code;
    return {200, donePage, success};
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        default: return "Error";
    }
}

void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

bool isLoopbackPeer(const sockaddr_in& peer) {
    return peer.sin_family == AF_INET && (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
}

}  // namespace

struct LoopbackRedirectListener::State {
    std::string expectedState;
    // Settled once from whichever side comes first: the listening thread, an opened URL, the
    // timer or cancellation.
    SharedResult<std::string> wait;
    std::mutex fdMutex;
    int listenFd = -1;  // -1 once the listening thread has closed it
    int wakeFd = -1;    // write end; -1 once the listener is gone

    // Settles the wait and stops listening; false when it was already settled.
    bool settle(Outcome<std::string> result) {
        if (!wait.settle(std::move(result))) return false;
        stop();
        return true;
    }
    // From here on the kernel refuses new connections; the thread ends on the wake byte.
    void stop() {
        std::lock_guard lock(fdMutex);
        if (listenFd >= 0) ::shutdown(listenFd, SHUT_RDWR);
        if (wakeFd >= 0) {
            char byte = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeFd, &byte, 1);
        }
    }
};

LoopbackRedirectListener::LoopbackRedirectListener(std::string expectedState, std::chrono::milliseconds connectionTimeout)
    : state_(std::make_shared<State>()), connectionTimeout_(connectionTimeout) {
    state_->expectedState = std::move(expectedState);
    auto fail = [this](const char* what) {
        std::string reason = std::string(what) + ": " + std::strerror(errno);
        if (listenFd_ >= 0) ::close(listenFd_);
        for (int fd : wakeFds_)
            if (fd >= 0) ::close(fd);
        throw OAuthSignInError::listenerFailed(reason);
    };
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
    // Room for more connections than there are slots, so that a flood of them waits in the
    // queue (where the oldest idle slot makes way for each) rather than in SYN retries.
    if (::listen(listenFd_, 64) != 0) fail("listen");
    socklen_t length = sizeof addr;
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) fail("getsockname");
    port_ = ntohs(addr.sin_port);
    state_->listenFd = listenFd_;
    state_->wakeFd = wakeFds_[1];
    thread_ = std::thread([this] { serve(); });
}

LoopbackRedirectListener::~LoopbackRedirectListener() {
    state_->stop();
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(state_->fdMutex);
        state_->wakeFd = -1;
    }
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

std::string LoopbackRedirectListener::redirectURI() const {
    return "http://127.0.0.1:" + std::to_string(port_) + callbackPath;
}

void LoopbackRedirectListener::serve() {
    // Connections are served side by side: a browser may open one it never sends on
    // (a preconnect), which must not hold up the redirect on another.
    struct Connection {
        int fd;
        std::string request;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<Connection> open;
    while (true) {
        std::vector<pollfd> fds = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        int timeoutMs = -1;
        auto now = std::chrono::steady_clock::now();
        for (const auto& c : open) {
            fds.push_back({c.fd, POLLIN, 0});
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
            int ms = static_cast<int>(std::max<long long>(left, 0));
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        now = std::chrono::steady_clock::now();
        for (std::size_t i = open.size(); i-- > 0;) {
            Connection& c = open[i];
            bool finished = now >= c.deadline;
            if (fds[2 + i].revents) {
                char buffer[2048];
                ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    c.request.append(buffer, static_cast<std::size_t>(n));
                    if (c.request.find("\r\n\r\n") != std::string::npos || c.request.size() >= maxRequestBytes) {
                        answer(c.fd, c.request);
                        finished = true;
                    }
                } else if (n == 0 || errno != EINTR) {
                    finished = true;
                }
            }
            if (finished) {
                ::close(c.fd);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd >= 0) {
                bool accepted = length == sizeof peer && isLoopbackPeer(peer);
                if (accepted && open.size() >= maxConnections) {
                    // Full: another local program may be holding the slots with connections
                    // it never sends on. The oldest of those makes room, so such a program
                    // cannot lock the browser's redirect out; one that has sent part of a
                    // request keeps its slot, and without an idle one the newcomer goes.
                    auto idle = std::find_if(open.begin(), open.end(), [](const Connection& c) { return c.request.empty(); });
                    if (idle != open.end()) {
                        ::close(idle->fd);
                        open.erase(idle);
                    } else {
                        accepted = false;
                    }
                }
                if (accepted)
                    open.push_back({fd, {}, now + connectionTimeout_});
                else
                    ::close(fd);
            }
        }
    }
    for (const auto& c : open) ::close(c.fd);
    std::lock_guard lock(state_->fdMutex);
    state_->listenFd = -1;
    ::close(listenFd_);
    listenFd_ = -1;
}

void LoopbackRedirectListener::answer(int fd, const std::string& request) {
    std::size_t headerEnd = request.find("\r\n\r\n");
    Verdict verdict{400, "Bad request", {}};
    std::size_t lineEnd = request.find("\r\n");
    if (headerEnd != std::string::npos && lineEnd != std::string::npos) {
        std::string_view line(request.data(), lineEnd);
        std::size_t sp1 = line.find(' ');
        std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 != std::string_view::npos && line.substr(sp2 + 1).starts_with("HTTP/1.")) {
            std::string_view method = line.substr(0, sp1);
            std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            if (target.starts_with('/')) verdict = evaluate(method, target, state_->expectedState);
        }
    }
    // Settling stops the listening before the browser learns the outcome, so that a second
    // redirect is refused by the kernel.
    if (verdict.settle) state_->settle(std::move(*verdict.settle));
    std::string body = verdict.body;
    std::string response = "HTTP/1.1 " + std::to_string(verdict.status) + " " + reasonPhrase(verdict.status) +
                           "\r\nContent-Type: " + (body.starts_with("<!DOCTYPE") ? "text/html" : "text/plain") +
                           "; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    sendAll(fd, response);
}

Task<std::string> LoopbackRedirectListener::waitForCode(Clock::Duration timeout, Clock& clock) {
    std::shared_ptr<State> state = state_;
    Clock::TimerId timer = clock.schedule(timeout, [state] { state->settle(failure(OAuthSignInError::timedOut())); });
    CancellationToken token = co_await currentToken();
    auto registration = token.onCancel([state] {
        Outcome<std::string> cancelled;
        cancelled.error = std::make_exception_ptr(Cancelled());
        state->settle(std::move(cancelled));
    });
    // Cancellation settles the wait like the other endings, so the listener stops too.
    std::string code;
    try {
        code = co_await state->wait.ignoringCancellation();
    } catch (...) {
        clock.cancel(timer);
        throw;
    }
    clock.cancel(timer);
    co_return code;
}

void LoopbackRedirectListener::cancel() { state_->settle(failure(OAuthSignInError::cancelled())); }

bool LoopbackRedirectListener::handleURL(std::string_view url) {
    std::string origin = "http://127.0.0.1:" + std::to_string(port_);
    if (!url.starts_with(origin)) return false;
    std::string_view target = url.substr(origin.size());
    if (!target.starts_with('/')) return false;
    Verdict verdict = evaluate("GET", target, state_->expectedState);
    return verdict.settle && state_->settle(std::move(*verdict.settle));
}

}  // namespace quill
