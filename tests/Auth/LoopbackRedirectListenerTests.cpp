#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <poll.h>

#include <thread>
#include <vector>

#include "Auth/LoopbackRedirectListener.hpp"
#include "Auth/OAuthSignInError.hpp"
#include "LoopbackClient.hpp"
#include "Platform/Text/ASCII.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;
using namespace std::chrono_literals;

namespace {

constexpr const char* kState = "s7aTe-value_0123456789";

OAuthSignInError::Code errorCodeOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const OAuthSignInError& e) {
        return e.code();
    }
    ADD_FAILURE() << "no OAuthSignInError thrown";
    return OAuthSignInError::Code::noPreviousSignIn;
}

}  // namespace

TEST(LoopbackRedirectListener, RedirectURIIsLoopbackWithKernelChosenPort) {
    LoopbackRedirectListener listener(kState);
    EXPECT_NE(listener.port(), 0);
    EXPECT_EQ(listener.redirectURI(), "http://127.0.0.1:" + std::to_string(listener.port()) + "/oauth2redirect");
    LoopbackRedirectListener other(kState);
    EXPECT_NE(other.port(), listener.port());
}

// Requests that must be refused without ending the wait; the real redirect after them still
// gets through.
TEST(LoopbackRedirectListener, RefusesForeignRequestsAndKeepsWaiting) {
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    LoopbackRedirectListener listener(kState);
    const std::string host = "\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<Case> cases = {
        {"wrong state", "GET /oauth2redirect?code=c1&state=other HTTP/1.1" + host, 400},
        {"state differing in the last character", std::string("GET /oauth2redirect?code=c1&state=") +
                                                      "s7aTe-value_0123456788 HTTP/1.1" + host, 400},
        {"no state", "GET /oauth2redirect?code=c1 HTTP/1.1" + host, 400},
        {"state given twice", std::string("GET /oauth2redirect?code=c1&state=") + kState + "&state=" + kState +
                                  " HTTP/1.1" + host, 400},
        {"broken escape", std::string("GET /oauth2redirect?code=%zz&state=") + kState + " HTTP/1.1" + host, 400},
        {"other path", std::string("GET /favicon.ico?code=c1&state=") + kState + " HTTP/1.1" + host, 404},
        {"root path", std::string("GET /?code=c1&state=") + kState + " HTTP/1.1" + host, 404},
        {"path prefix", std::string("GET /oauth2redirectx?code=c1&state=") + kState + " HTTP/1.1" + host, 404},
        {"POST", std::string("POST /oauth2redirect?code=c1&state=") + kState + " HTTP/1.1" + host, 405},
        {"absolute form", std::string("GET http://127.0.0.1/oauth2redirect?code=c1&state=") + kState + " HTTP/1.1" +
                              host, 400},
        {"not HTTP", "hello there\r\n\r\n", 400},
    };
    std::vector<int> statuses;
    std::optional<test::RawReply> good;
    std::thread client([&] {
        for (const auto& c : cases) {
            auto reply = test::sendRaw(listener.port(), c.request);
            statuses.push_back(reply ? reply->status : -1);
        }
        good = test::getPath(listener.port(), std::string("/oauth2redirect?state=") + kState + "&code=4%2F0Ab+c");
    });
    std::string code = test::runTask(listener.waitForCode(30s));
    client.join();
    ASSERT_EQ(statuses.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(statuses[i], cases[i].status) << cases[i].name;
    EXPECT_EQ(code, "4/0Ab c");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
    EXPECT_NE(good->text.find("You can close this window"), std::string::npos);
    EXPECT_NE(good->text.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    // The code exchange, the ID-token check and the keyring write are still to come: the page
    // must not claim a sign-in that may yet fail.
    std::string page = lowercasedASCII(good->text);
    for (const char* claim : {"signed in", "success", "you are in", "done"})
        EXPECT_EQ(page.find(claim), std::string::npos) << claim;
    EXPECT_NE(page.find("whether it succeeded"), std::string::npos);
}

TEST(LoopbackRedirectListener, SecondRedirectIsRefused) {
    LoopbackRedirectListener listener(kState);
    std::optional<test::RawReply> first, second;
    std::string target = std::string("/oauth2redirect?code=abc&state=") + kState;
    std::thread client([&] {
        first = test::getPath(listener.port(), target);
        second = test::getPath(listener.port(), target);
    });
    EXPECT_EQ(test::runTask(listener.waitForCode(30s)), "abc");
    client.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_FALSE(second) << "the listener still accepted a connection";
}

TEST(LoopbackRedirectListener, ProviderAnswersEndTheWaitWithTheirError) {
    struct Case {
        std::string query;
        int status;
        OAuthSignInError::Code code;
    };
    std::vector<Case> cases = {
        {"error=access_denied", 200, OAuthSignInError::Code::cancelled},
        {"error=server_error", 200, OAuthSignInError::Code::providerError},
        {"", 400, OAuthSignInError::Code::invalidRedirect},
        {"code=", 400, OAuthSignInError::Code::invalidRedirect},
    };
    for (const auto& c : cases) {
        LoopbackRedirectListener listener(kState);
        std::optional<test::RawReply> reply;
        std::thread client([&] {
            reply = test::getPath(listener.port(), "/oauth2redirect?state=" + std::string(kState) + "&" + c.query);
        });
        auto code = errorCodeOf([&] { test::runTask(listener.waitForCode(30s)); });
        client.join();
        EXPECT_EQ(code, c.code) << c.query;
        ASSERT_TRUE(reply) << c.query;
        EXPECT_EQ(reply->status, c.status) << c.query;
    }
}

TEST(LoopbackRedirectListener, ProviderErrorTextIsNotTakenVerbatim) {
    LoopbackRedirectListener listener(kState);
    std::thread client([&] {
        test::getPath(listener.port(), "/oauth2redirect?state=" + std::string(kState) + "&error=%3Cscript%3E");
    });
    try {
        test::runTask(listener.waitForCode(30s));
        ADD_FAILURE() << "no error";
    } catch (const OAuthSignInError& e) {
        EXPECT_EQ(std::string(e.what()).find("<script>"), std::string::npos) << e.what();
    }
    client.join();
}

TEST(LoopbackRedirectListener, ListensOnLoopbackOnly) {
    LoopbackRedirectListener listener(kState);
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    int tried = 0;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        auto* in = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        EXPECT_FALSE(test::sendRaw(listener.port(), "GET / HTTP/1.1\r\n\r\n", text)) << "reachable on " << text;
        ++tried;
    }
    freeifaddrs(list);
    // Bound to 127.0.0.1 itself, not to every address: even another loopback address, which
    // reaches a socket bound to all of them on any machine, is refused.
    EXPECT_FALSE(test::sendRaw(listener.port(), "GET / HTTP/1.1\r\n\r\n", "127.0.0.2"));
    // Loopback itself answers (a refusal, since the request is not the redirect).
    auto reply = test::getPath(listener.port(), "/");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    if (tried == 0) GTEST_LOG_(INFO) << "no non-loopback IPv4 address on this machine";
}

TEST(LoopbackRedirectListener, GivesUpAfterTheTimeout) {
    LoopbackRedirectListener listener(kState);
    FakeClock clock;
    auto code = errorCodeOf([&] { test::runTask(listener.waitForCode(5min, clock), &clock); });
    EXPECT_EQ(code, OAuthSignInError::Code::timedOut);
    EXPECT_FALSE(test::getPath(listener.port(), "/")) << "still listening after the timeout";
}

TEST(LoopbackRedirectListener, CancellationEndsTheWait) {
    LoopbackRedirectListener listener(kState);
    CancellationToken token;
    mainActor().post([token] { token.cancel(); });
    EXPECT_THROW(test::runTask(listener.waitForCode(5min), nullptr, token), Cancelled);
}

TEST(LoopbackRedirectListener, OpenedURLCarryingTheRedirectSettlesTheWait) {
    LoopbackRedirectListener listener(kState);
    std::string base = listener.redirectURI();
    EXPECT_FALSE(listener.handleURL(base + "?code=x&state=wrong"));
    EXPECT_FALSE(listener.handleURL("http://127.0.0.1:1/oauth2redirect?code=x&state=" + std::string(kState)));
    EXPECT_FALSE(listener.handleURL("mailto:someone@example.com"));
    EXPECT_TRUE(listener.handleURL(base + "?code=opened&state=" + kState));
    EXPECT_FALSE(listener.handleURL(base + "?code=again&state=" + kState));
    EXPECT_EQ(test::runTask(listener.waitForCode(30s)), "opened");
}

// A browser may open a connection and send nothing on it (a preconnect); the redirect on
// another connection is answered meanwhile, not after the idle one times out.
TEST(LoopbackRedirectListener, AnIdleConnectionDoesNotHoldUpTheRedirect) {
    LoopbackRedirectListener listener(kState);
    std::optional<test::RawReply> reply;
    std::chrono::steady_clock::duration answeredAfter{};
    std::thread client([&] {
        // Connected first, so it is first in the listener's queue of connections.
        int idle = test::connectLoopback(listener.port());
        ASSERT_GE(idle, 0);
        auto start = std::chrono::steady_clock::now();
        reply = test::getPath(listener.port(), std::string("/oauth2redirect?code=fast&state=") + kState);
        answeredAfter = std::chrono::steady_clock::now() - start;
        ::close(idle);
    });
    EXPECT_EQ(test::runTask(listener.waitForCode(30s)), "fast");
    client.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_LT(answeredAfter, std::chrono::seconds(4)) << "waited for the idle connection's timeout";
}

// A request that never ends its header within the size limit is answered 400 and closed; the
// wait goes on for the real redirect.
TEST(LoopbackRedirectListener, OversizedRequestsAreRefusedWithoutEndingTheWait) {
    LoopbackRedirectListener listener(kState);
    const std::string huge(9000, 'a');
    std::vector<std::string> requests = {
        std::string("GET /oauth2redirect?state=") + kState + "&code=" + huge,
        std::string("GET /oauth2redirect?state=") + kState + "&code=c HTTP/1.1\r\nX-Filler: " + huge,
    };
    std::vector<int> statuses;
    std::thread client([&] {
        for (const auto& request : requests) {
            auto reply = test::sendRaw(listener.port(), request);
            statuses.push_back(reply ? reply->status : -1);
        }
        test::getPath(listener.port(), std::string("/oauth2redirect?state=") + kState + "&code=real");
    });
    EXPECT_EQ(test::runTask(listener.waitForCode(30s)), "real");
    client.join();
    EXPECT_EQ(statuses, (std::vector<int>{400, 400}));
}

// A client that trickles its request byte by byte is cut off at the connection deadline even
// though it never falls silent, and the real redirect still gets through afterwards.
TEST(LoopbackRedirectListener, ATricklingConnectionIsClosedAtItsDeadline) {
    LoopbackRedirectListener listener(kState, std::chrono::milliseconds(300));
    std::optional<std::chrono::steady_clock::duration> closedAfter;
    std::string received;
    std::thread client([&] {
        int fd = test::connectLoopback(listener.port());
        ASSERT_GE(fd, 0);
        const std::string request = std::string("GET /oauth2redirect?state=") + kState + "&code=slow HTTP/1.1\r\n";
        auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; !closedAfter && std::chrono::steady_clock::now() - start < 10s; ++i) {
            char byte = request[i % request.size()];
            ::send(fd, &byte, 1, MSG_NOSIGNAL);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[512];
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
                else closedAfter = std::chrono::steady_clock::now() - start;
            }
        }
        ::close(fd);
        test::getPath(listener.port(), std::string("/oauth2redirect?state=") + kState + "&code=real");
    });
    EXPECT_EQ(test::runTask(listener.waitForCode(30s)), "real");
    client.join();
    ASSERT_TRUE(closedAfter) << "the trickling connection was never closed";
    EXPECT_LT(*closedAfter, 5s);
    EXPECT_EQ(received, "") << "a partial request was answered";
}

// Another local program may hold every slot with connections it never sends on; the browser's
// redirect still gets in, in place of the oldest of them. The connections are queued before
// the redirect, and the listener takes them from the kernel in that order.
TEST(LoopbackRedirectListener, IdleConnectionsFillingEverySlotDoNotLockTheRedirectOut) {
    LoopbackRedirectListener listener(kState);
    std::vector<int> idle;
    for (int i = 0; i < 24; ++i) {
        idle.push_back(test::connectLoopback(listener.port()));
        ASSERT_GE(idle.back(), 0);
    }
    std::optional<test::RawReply> reply;
    std::thread client([&] {
        reply = test::getPath(listener.port(), std::string("/oauth2redirect?code=through&state=") + kState);
    });
    EXPECT_EQ(test::runTask(listener.waitForCode(30s)), "through");
    client.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    for (int fd : idle) ::close(fd);
}

// Connections that have sent part of a request keep their slots; a newcomer is refused then,
// and the redirect gets in once one of them has finished.
TEST(LoopbackRedirectListener, ConnectionsMidRequestKeepTheirSlots) {
    LoopbackRedirectListener listener(kState);
    std::vector<int> partial;
    for (int i = 0; i < 16; ++i) {
        partial.push_back(test::connectLoopback(listener.port()));
        ASSERT_GE(partial.back(), 0);
        ::send(partial.back(), "GET /", 5, MSG_NOSIGNAL);
    }
    // Refused: closed without an answer. The partial senders' bytes were queued before it
    // connected, so by the time the listener takes it none of their slots is idle.
    std::optional<test::RawReply> refused;
    std::thread newcomer([&] { refused = test::sendRaw(listener.port(), "GET /favicon.ico HTTP/1.1\r\n\r\n"); });
    newcomer.join();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 0) << refused->text;
    // Each mid-request connection is still open: finishing its request gets it an answer.
    const std::string rest = "oauth2redirect?code=kept&state=" + std::string(kState) + " HTTP/1.1\r\n\r\n";
    ::send(partial[0], rest.data(), rest.size(), MSG_NOSIGNAL);
    EXPECT_EQ(test::runTask(listener.waitForCode(30s)), "kept");
    char buffer[16];
    EXPECT_GT(::recv(partial[0], buffer, sizeof buffer, 0), 0);
    for (int fd : partial) ::close(fd);
}
