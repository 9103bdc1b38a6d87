/*
 * Runs GmailAPIClient against a fake Gmail server over the real curl transport, with a fake clock
 * in place of real waiting. A typical test scripts replies for a method and path, drives a client
 * call to its end, then checks what reached the server, what was thrown and which waits were asked
 * for. Scripted replies are used up in order, after which the server answers normally, so one
 * scripted 503 means a failure, then a success. One recorder sits between client and curl, another
 * between client and clock. Logs grow, so repeated scenarios clear them or subtract earlier
 * counts.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "API/GmailAPIClient.hpp"
#include "API/ThreadDTO.hpp"
#include "Auth/TokenError.hpp"
#include "Auth/TokenProvider.hpp"
#include "Platform/Concurrency/SlidingWindow.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Http/TransportError.hpp"
#include "Shared/Base64URL.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/SignedInAccounts.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using namespace std::chrono_literals;
using test::FakeGmailServer;
using test::ScriptedReply;

namespace {

// The real transport, keeping every request as handed to it and every response.
class RecordingTransport final : public HttpTransport {
public:
    explicit RecordingTransport(HttpTransport& inner) : inner_(inner) {}
    Task<HttpResponse> send(HttpRequest request) override {
        {
            // The block drops the lock before co_await: the coroutine may resume on another
            // thread, and a mutex has to be unlocked by the thread that took it. The copy is taken
            // first because the request is moved on below.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        HttpResponse response = co_await inner_.send(std::move(request));
        // Reached only when the inner send returns. A send that throws leaves its request without
        // a response, so the two lists can differ in length, and with overlapping sends also in
        // order.
        std::lock_guard lock(mutex_);
        responses_.push_back(response);
        co_return response;
    }
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<HttpResponse> responses() const {
        std::lock_guard lock(mutex_);
        return responses_;
    }

private:
    HttpTransport& inner_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::vector<HttpResponse> responses_;
};

// A fake clock that also keeps the delay of every timer set on it.
class RecordingClock final : public Clock {
public:
    explicit RecordingClock(FakeClock& inner) : inner_(inner) {}
    Duration now() const override { return inner_.now(); }
    TimerId schedule(Duration delay, std::function<void()> fire) override {
        {
            std::lock_guard lock(mutex_);
            delays_.push_back(std::chrono::duration<double>(delay).count());
        }
        return inner_.schedule(delay, std::move(fire));
    }
    // The delay stays in delays_: the list tells which waits were asked for, not which ran out.
    void cancel(TimerId id) override { inner_.cancel(id); }
    std::vector<double> delays() const {
        std::lock_guard lock(mutex_);
        return delays_;
    }

private:
    FakeClock& inner_;
    mutable std::mutex mutex_;
    std::vector<double> delays_;
};

// Gives a copy of the thrown E, or nullopt when fn returns. An exception of another type is not
// caught and fails the test, so a check on the result also checks the type.
template <class E, class F>
std::optional<E> errorOf(F fn) {
    try {
        fn();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

class GmailAPIClientTest : public ::testing::Test {
protected:
    // No request log is cleared here; tests that count from zero rely on the sign-in sending
    // nothing.
    void SetUp() override { alice = accounts.signIn("alice"); }

    template <class T>
    T run(Task<T> task) {
        return test::runTask(std::move(task), &clock);
    }

    std::size_t tokenPosts() const { return server.requestCount("POST", "/token"); }

    // The order matters: members are built top to bottom and several hold references or pointers
    // to earlier ones, so each must follow what it uses and is destroyed before it.
    FakeGmailServer server;
    AppInfo appInfo = server.appInfo();
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    CurlHttpTransport curl;
    // Shared by the provider and the client, so token renewals pass through this log too.
    RecordingTransport transport{curl};
    FakeClock clock;
    RecordingClock waits{clock};
    TokenProvider provider{defaults, appInfo, transport};
    GmailAPIClient client{provider, transport, appInfo, &waits};
    test::SignedInAccounts accounts{server, provider, clock};
    std::string alice;
};

const char* kProfilePath = "/gmail/v1/users/me/profile";

ScriptedReply status(int code, std::optional<std::string> retryAfter = std::nullopt) {
    ScriptedReply reply;
    reply.status = code;
    reply.retryAfter = std::move(retryAfter);
    return reply;
}

}  // namespace

TEST_F(GmailAPIClientTest, ResendSequences) {
    // waits are seconds in the order asked for, sends counts the profile requests, renewals the
    // token posts, and no error means the call has to succeed.
    struct Case {
        std::string name;
        std::vector<ScriptedReply> replies;
        std::vector<double> waits;
        std::size_t sends;
        std::size_t renewals;
        std::optional<APIError> error;
    };
    // A retryable status gets three resends at most, so four sends in all, after 1, 2 and 4
    // seconds unless the server names a wait. The 401 resend follows a renewal without a wait and
    // does not use up that allowance: 401 and three 500s make 5 sends. A second 401 ends the call.
    std::vector<Case> cases{
        {"503 four times", {status(503), status(503), status(503), status(503)}, {1, 2, 4}, 4, 0, APIError::serverError(503)},
        {"429 four times", {status(429), status(429), status(429), status(429)}, {1, 2, 4}, 4, 0, APIError::rateLimited()},
        {"429 with Retry-After then 200", {status(429, "7")}, {7}, 2, 0, std::nullopt},
        {"Retry-After far away", {status(503, "1e12")}, {60}, 2, 0, std::nullopt},
        {"Retry-After negative", {status(503, "-3")}, {0}, 2, 0, std::nullopt},
        {"401 then 200", {status(401)}, {}, 2, 1, std::nullopt},
        {"401, 500 three times, 200", {status(401), status(500), status(500), status(500)}, {1, 2, 4}, 5, 1, std::nullopt},
        {"401 twice", {status(401), status(401)}, {}, 2, 1, APIError::unauthorized()},
        {"400 is final", {status(400)}, {}, 1, 0, APIError::badRequest("Bad Request")},
        {"404 is final", {status(404)}, {}, 1, 0, APIError::notFound()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearScripts();
        server.clearRequests();
        // Taken after the clearing, so that the later subtraction starts from the cleared log. The
        // clock's list has no way to be cleared, so its length is remembered instead.
        std::size_t postsBefore = tokenPosts();
        std::size_t waitsBefore = waits.delays().size();
        server.script("GET", kProfilePath, c.replies);
        auto error = errorOf<APIError>([&] { run(client.request<ProfileDTO>(APIEndpoint::getProfile())); });
        EXPECT_EQ(error, c.error) << (error ? error->what() : "success");
        EXPECT_EQ(server.requestCount("GET", kProfilePath), c.sends);
        EXPECT_EQ(tokenPosts() - postsBefore, c.renewals);
        auto all = waits.delays();
        // Compares the new tail alone: the first two cases leave 3 waits each, so the third starts
        // at index 6 and finds {7}.
        EXPECT_EQ(std::vector<double>(all.begin() + static_cast<std::ptrdiff_t>(waitsBefore), all.end()), c.waits);
    }
}

TEST_F(GmailAPIClientTest, ResendsAfterARenewalKeepTheRenewedToken) {
    server.script("GET", kProfilePath, {status(401), status(500), status(500), status(500)});
    run(client.request<ProfileDTO>(APIEndpoint::getProfile()));
    auto sent = server.requests("GET", kProfilePath);
    ASSERT_EQ(sent.size(), 5u);
    // Send 0 carries the old token and meets the 401; sends 1 to 3 meet the 500s and send 4
    // succeeds, these four with the renewed token.
    std::string first = *sent[0].header("Authorization");
    std::string renewed = *sent[1].header("Authorization");
    EXPECT_EQ(first, "Bearer " + accounts.tokens(alice).accessToken);
    EXPECT_NE(renewed, first);
    for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i].header("Authorization"), renewed);
    EXPECT_EQ(sent.back().account, alice);
}

TEST_F(GmailAPIClientTest, SendsAreNotResentAfterAServerError) {
    // A 502 leaves open whether the message was taken, and a resend could then create or deliver
    // it twice. The second 502 of each script is therefore expected to stay unused.
    for (auto [method, path] : {std::pair{"POST", "/gmail/v1/users/me/messages/send"}, std::pair{"POST", "/gmail/v1/users/me/drafts"},
                                std::pair{"POST", "/gmail/v1/users/me/drafts/send"}}) {
        server.script(method, path, {status(502), status(502)});
    }
    EXPECT_EQ(errorOf<APIError>([&] { run(client.sendRawMessage(base64URLEncodedString("To: a@b.c\r\n\r\nhi"), std::nullopt)); }),
              APIError::serverError(502));
    DraftRequest draft{{base64URLEncodedString("To: a@b.c\r\n\r\nhi"), std::nullopt}};
    EXPECT_EQ(errorOf<APIError>([&] { run(client.createDraft(draft)); }), APIError::serverError(502));
    EXPECT_EQ(errorOf<APIError>([&] { run(client.sendDraft("r-1")); }), APIError::serverError(502));
    EXPECT_EQ(server.requestCount("POST", "/gmail/v1/users/me/messages/send"), 1u);
    EXPECT_EQ(server.requestCount("POST", "/gmail/v1/users/me/drafts"), 1u);
    EXPECT_EQ(server.requestCount("POST", "/gmail/v1/users/me/drafts/send"), 1u);
    EXPECT_TRUE(waits.delays().empty());

    // A rate limit is still waited out: the message was not taken.
    server.clearScripts();
    server.script("POST", "/gmail/v1/users/me/messages/send", {status(429, "2")});
    MessageDTO sent = run(client.sendRawMessage(base64URLEncodedString("To: a@b.c\r\nSubject: x\r\n\r\nhi"), std::nullopt));
    EXPECT_FALSE(sent.id.empty());
    EXPECT_EQ(waits.delays(), std::vector<double>{2});
}

TEST_F(GmailAPIClientTest, RequestsCarryTheirHeadersInOrder) {
    run(client.request<ProfileDTO>(APIEndpoint::getProfile()));
    ModifyRequest modify{std::vector<std::string>{"STARRED"}, std::nullopt};
    auto threads = server.addSyntheticThreads(alice, 1);
    run(client.requestVoid(APIEndpoint::modifyThread(threads[0]), modify));

    auto requests = transport.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::string bearer = "Bearer " + accounts.tokens(alice).accessToken;
    EXPECT_EQ(requests[0].method, "GET");
    // Compared as an ordered list, so a changed order fails as well as a changed value.
    EXPECT_EQ(requests[0].headers,
              (HttpHeaders{{"Authorization", bearer}, {"Accept", "application/json"}, {"Accept-Encoding", "gzip"}}));
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].headers, (HttpHeaders{{"Authorization", bearer},
                                                {"Accept", "application/json"},
                                                {"Accept-Encoding", "gzip"},
                                                {"Content-Type", "application/json"}}));
    // The second list is nullopt and is left out of the JSON rather than sent as null.
    EXPECT_EQ(requests[1].body, R"({"addLabelIds":["STARRED"]})");

    // What reached the server.
    auto seen = server.requests();
    EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].header("Accept-Encoding"), "gzip");
    EXPECT_EQ(server.messageLabelIds(alice, server.threadMessageIds(alice, threads[0])[0]),
              (std::vector<std::string>{"INBOX", "STARRED"}));
}

TEST_F(GmailAPIClientTest, GzipRepliesAreDecodedBeforeDecoding) {
    server.addSyntheticThreads(alice, 30);
    server.setGzipResponses(true);
    ThreadListDTO list = run(client.request<ThreadListDTO>(APIEndpoint::listThreads(25, std::nullopt, std::nullopt, std::nullopt, false)));
    ASSERT_TRUE(list.threads);
    EXPECT_EQ(list.threads->size(), 25u);
    // Shows that the reply really was compressed; a plain one would pass the count above too.
    EXPECT_EQ(transport.responses().back().header("Content-Encoding"), "gzip");
}

TEST_F(GmailAPIClientTest, EmptyReplySucceedsOnlyWhereNoRecordIsExpected) {
    auto threads = server.addSyntheticThreads(alice, 1);
    // One 204 for each of the two calls. They use the same endpoint and differ only in whether a
    // ThreadDTO is expected back, so the empty body is success for the first and a decoding error
    // for the second.
    server.script("POST", "/gmail/v1/users/me/threads/" + threads[0] + "/trash", {status(204), status(204)});
    EXPECT_NO_THROW(run(client.requestVoid(APIEndpoint::trashThread(threads[0]))));
    auto error = errorOf<APIError>([&] { run(client.request<ThreadDTO>(APIEndpoint::trashThread(threads[0]))); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::decodingError);
}

TEST_F(GmailAPIClientTest, CancellationDuringAWaitSendsNothingMore) {
    server.script("GET", kProfilePath, {status(503), status(503), status(503), status(503)});
    CancellationToken token;
    bool cancelled = false, finished = false;
    TaskScope scope;
    scope.spawn([&]() -> Task<void> {
        try {
            co_await client.request<ProfileDTO>(APIEndpoint::getProfile());
        } catch (const Cancelled&) {
            cancelled = true;
        }
        finished = true;
    });
    // First wait: let it pass. Second wait: cancel.
    test::runMainLoopUntil([&] { return clock.pendingTimers() == 1; });
    clock.advanceToNextTimer();
    // A pending timer alone could be mistaken for the first wait; two requests at the server show
    // that the client is now in its second.
    test::runMainLoopUntil([&] { return clock.pendingTimers() == 1 && server.requestCount("GET", kProfilePath) == 2; });
    scope.cancelAll();
    test::runMainLoopUntil([&] { return finished; });
    EXPECT_TRUE(cancelled);
    // Cancelling also removes the timer, so no later clock step can wake the request; two of the
    // four 503s stay unused.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_EQ(server.requestCount("GET", kProfilePath), 2u);
}

TEST_F(GmailAPIClientTest, FiveRequestsMeetingA401TogetherShareOneRenewal) {
    auto threads = server.addSyntheticThreads(alice, 5);
    // Expired at the server alone: the provider still takes the token for valid and sends it
    // without renewing first.
    server.expireAccessToken(accounts.tokens(alice).accessToken);
    auto gate = server.gate("GET", "/gmail/v1/users/me/threads/*");
    int finished = 0;
    std::vector<std::string> failures;
    TaskScope scope;
    for (const auto& id : threads) {
        // Each task has its own copy of id, as it runs on after its loop step has ended; the
        // counter and the failure list are shared by reference.
        scope.spawn([&, id]() -> Task<void> {
            try {
                ThreadDTO thread = co_await client.request<ThreadDTO>(APIEndpoint::getThread(id, MessageFormat::full));
                if (thread.id != id) failures.push_back("wrong thread");
            } catch (const std::exception& e) {
                failures.push_back(e.what());
            }
            ++finished;
        });
    }
    // Holds the requests until five are in flight with the old token. Otherwise a late one could
    // start after the renewal, meet no 401 and leave the sharing untested.
    test::runMainLoopUntil([&] { return gate->heldCount() == 5; });
    gate->release();
    test::runMainLoopUntil([&] { return finished == 5; });
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(tokenPosts(), 1u);
    EXPECT_EQ(server.requestCount("GET", "/gmail/v1/users/me/threads/*"), 10u);
}

TEST_F(GmailAPIClientTest, FailuresWithoutAStatusPassUnchanged) {
    // A dropped connection is the transport's error, never wrapped.
    ScriptedReply drop;
    drop.drop = true;
    server.script("GET", kProfilePath, {drop});
    // errorOf catches TransportError alone, so an APIError wrapped around it would escape and fail
    // the test. One request at the server means no resend.
    auto lost = errorOf<TransportError>([&] { run(client.request<ProfileDTO>(APIEndpoint::getProfile())); });
    ASSERT_TRUE(lost);
    EXPECT_EQ(server.requestCount("GET", kProfilePath), 1u);

    // An endpoint without a URL: the token is renewed first, then nothing is sent.
    run(provider.storeTokens(accounts.tokens(alice).accessToken, accounts.tokens(alice).refreshToken, 0, alice));
    server.clearRequests();
    // An empty id yields no URL, which shows up after the token step: the 0 stored above forced a
    // renewal, and that post is the one request in the log.
    EXPECT_EQ(errorOf<APIError>([&] { run(client.request<ThreadDTO>(APIEndpoint::getThread("", MessageFormat::full))); }),
              APIError::invalidResponse());
    EXPECT_EQ(tokenPosts(), 1u);
    EXPECT_EQ(server.requests().size(), 1u);

    // A configured plain-http host that is not this computer never sees the token.
    AppInfo insecure = server.appInfo({{"GmailAPIBaseURL", std::string("http://gmail.example.com")}});
    GmailAPIClient elsewhere(provider, transport, insecure, &waits);
    auto refused = errorOf<TransportError>([&] { run(elsewhere.request<ProfileDTO>(APIEndpoint::getProfile())); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), TransportError::Code::insecureConnection);
    // The recorder notes a request before passing it on, so the URL is there although the curl
    // transport refused to send it.
    EXPECT_EQ(transport.requests().back().url, "http://gmail.example.com/gmail/v1/users/me/profile");
    EXPECT_LT(transport.responses().size(), transport.requests().size());
}

TEST_F(GmailAPIClientTest, NoActiveAccountSendsNothing) {
    run(provider.clearActiveTokens());
    EXPECT_EQ(errorOf<TokenError>([&] { run(client.request<ProfileDTO>(APIEndpoint::getProfile())); }),
              TokenError::noActiveAccount());
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(GmailAPIClientTest, MessageTrashForANamedAccountUsesThatAccountsToken) {
    std::string bob = accounts.signIn("bob");
    // Bob must not be active, or the named account could not be told from the active one.
    run(provider.switchAccount(alice));
    auto threads = server.addSyntheticThreads(bob, 1);
    std::string messageId = server.threadMessageIds(bob, threads[0])[0];
    const std::string path = "/gmail/v1/users/me/messages/" + messageId + "/trash";
    // A 401 first: the forced renewal must be Bob's too.
    server.script("POST", path, {status(401)});

    MessageDTO trashed = run(client.trashMessage(messageId, bob));
    EXPECT_EQ(trashed.id, messageId);
    auto labels = server.messageLabelIds(bob, messageId);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "TRASH"), labels.end());
    auto sent = server.requests("POST", path);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].account, bob);
    // Bob is not active, so his token is renewed before the first send and again after the 401.
    auto renewals = server.requests("POST", "/token");
    ASSERT_EQ(renewals.size(), 2u);
    // The refresh token tells whose renewal it was.
    for (const auto& renewal : renewals) EXPECT_EQ(renewal.formValue("refresh_token"), accounts.tokens(bob).refreshToken);

    // Alice stays active with her cached token.
    EXPECT_EQ(run(provider.validAccessToken()), accounts.tokens(alice).accessToken);
    EXPECT_EQ(tokenPosts(), 2u);
}

TEST_F(GmailAPIClientTest, AddressSearchKeepsTheOtherSearchWhenOneFails) {
    const std::string contacts = "/v1/people:searchContacts";
    const std::string others = "/v1/otherContacts:search";
    auto body = [](const std::string& json) {
        ScriptedReply reply;
        reply.body = json;
        return reply;
    };
    // One person with the same address in two spellings, and one whose addresses are empty or
    // missing. The first should give a single lower-case suggestion, the second none.
    const std::string contactsReply =
        R"({"results":[{"person":{"names":[{"displayName":"Ann Lee"}],"emailAddresses":[{"value":"Ann@Example.com"},{"value":"ann@example.com"}]}},
                       {"person":{"emailAddresses":[{"value":""},{}]}}]})";
    const std::string othersReply =
        R"({"results":[{"person":{"emailAddresses":[{"value":"ann@example.com"}]}},
                       {"person":{"names":[{"displayName":"Zed"}],"emailAddresses":[{"value":"zed@example.com"}]}}]})";

    server.script("GET", contacts, {body(contactsReply)});
    server.script("GET", others, {body(othersReply)});
    auto both = run(client.searchAddressSuggestions("an"));
    // The contacts come first, so Ann keeps her name and the nameless repeat from the other search
    // is dropped.
    EXPECT_EQ(both, (std::vector<ContactSuggestion>{{"Ann Lee", "ann@example.com"}, {"Zed", "zed@example.com"}}));
    auto searches = server.requests("GET", contacts);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].queryValue("query"), "an");
    EXPECT_EQ(searches[0].queryValue("pageSize"), "10");

    server.script("GET", contacts, {status(403)});
    server.script("GET", others, {body(othersReply)});
    EXPECT_EQ(run(client.searchAddressSuggestions("an")),
              (std::vector<ContactSuggestion>{{std::nullopt, "ann@example.com"}, {"Zed", "zed@example.com"}}));

    server.script("GET", contacts, {body(contactsReply)});
    server.script("GET", others, {status(403)});
    EXPECT_EQ(run(client.searchAddressSuggestions("an")), (std::vector<ContactSuggestion>{{"Ann Lee", "ann@example.com"}}));

    // Both failing gives an empty list instead of an error. 403 and 400 are final, so one scripted
    // reply for each search is enough.
    server.script("GET", contacts, {status(403)});
    server.script("GET", others, {status(400)});
    EXPECT_TRUE(run(client.searchAddressSuggestions("an")).empty());
    // The plain searches pass their failure on.
    server.script("GET", contacts, {status(403)});
    EXPECT_EQ(errorOf<APIError>([&] { run(client.searchContacts("an")); })->kind(), APIError::Kind::forbidden);
}

TEST_F(GmailAPIClientTest, AttachmentBytesAndUnusablePayloads) {
    const std::string path = "/gmail/v1/users/me/messages/m1/attachments/a1";
    auto reply = [](const std::string& json) {
        ScriptedReply r;
        r.body = json;
        return r;
    };
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    std::string bytes("\x00\xff\x10 binary", 10);
    // Served one per call: good data, no data, a character outside the alphabet, a length no
    // encoding has (5 characters leave one over, 6 bits, less than a byte), and a number instead
    // of a string.
    server.script("GET", path,
                  {reply(R"({"size":10,"data":")" + base64URLEncodedString(bytes) + R"("})"), reply(R"({"size":10})"),
                   reply(R"({"data":"ab cd"})"), reply(R"({"data":"abcde"})"), reply(R"({"data":7})")});
    EXPECT_EQ(run(client.downloadAttachment("m1", "a1")), bytes);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(errorOf<APIError>([&] { run(client.downloadAttachment("m1", "a1")); }),
                  APIError::decodingError("Attachment payload is missing or invalid."));
    }
    auto mistyped = errorOf<APIError>([&] { run(client.downloadAttachment("m1", "a1")); });
    ASSERT_TRUE(mistyped);
    EXPECT_EQ(mistyped->kind(), APIError::Kind::decodingError);
    // A number fails while the JSON is being read, before the payload check, so the error has the
    // same kind but another text.
    EXPECT_NE(mistyped->message(), "Attachment payload is missing or invalid.");
}

TEST_F(GmailAPIClientTest, SendBodiesAndTheirDecodingFailures) {
    std::string raw = base64URLEncodedString("To: someone@example.net\r\nSubject: hi\r\n\r\nbody");
    run(client.sendRawMessage(raw, std::nullopt));
    run(client.sendRawMessage(raw, std::string()));
    auto sent = server.requests("POST", "/gmail/v1/users/me/messages/send");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].jsonBody(), nlohmann::json({{"raw", raw}}));
    // nullopt leaves threadId out, while an empty string is sent as it is.
    EXPECT_EQ(sent[1].jsonBody(), nlohmann::json({{"raw", raw}, {"threadId", ""}}));

    // A reply that is not a message: the decoder's own error from a raw send, the REST
    // layer's decoding error from a draft send.
    ScriptedReply notAMessage;
    // Has a threadId but no id, so it cannot be read as a message.
    notAMessage.body = R"({"threadId":"t"})";
    server.script("POST", "/gmail/v1/users/me/messages/send", {notAMessage});
    server.script("POST", "/gmail/v1/users/me/drafts/send", {notAMessage});
    EXPECT_THROW(run(client.sendRawMessage(raw, std::nullopt)), DecodingError);
    auto error = errorOf<APIError>([&] { run(client.sendDraft("r-1")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::decodingError);
}
