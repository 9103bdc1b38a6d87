/*
 * Checks where the mail client gets its access tokens, with a fake Gmail server behind the curl
 * transport. The token source hands out tokens that the server itself issues and logs the kind of
 * request, the account and the token. The test makes one profile request and one trash request
 * whose first answer is a scripted 401, then reads the log. The order of the entries and the
 * tokens inside them show which token was refused and what the renewal was asked for.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "API/AccessTokenSource.hpp"
#include "API/GmailAPIClient.hpp"
#include "API/ThreadDTO.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;

namespace {

// Tokens straight from the fake server: the client needs nothing of the sign-in side, no
// secret store, no token endpoint. It keeps every call the client makes.
class ServerTokenSource final : public AccessTokenSource {
public:
    ServerTokenSource(test::FakeGmailServer& server, std::string activeEmail)
        : server_(server), activeEmail_(std::move(activeEmail)) {}

    Task<std::string> validAccessToken() override { co_return token(activeEmail_, "active"); }
    Task<std::string> validAccessToken(std::string email) override { co_return token(email, "named"); }
    Task<std::string> renewRejectedToken(std::optional<std::string> email, std::string rejected) override {
        co_return token(email.value_or(activeEmail_), "renewal after " + rejected);
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::string token(const std::string& email, const std::string& call) {
        std::string access = server_.issueTokens(email).accessToken;
        std::lock_guard lock(mutex_);
        calls_.push_back(call + " for " + email + " -> " + access);
        return access;
    }

    test::FakeGmailServer& server_;
    std::string activeEmail_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace

TEST(GmailAPIClientTokenSource, EveryTokenComesFromTheSourceAndA401AsksItOnceForARenewal) {
    test::FakeGmailServer server;
    server.addAccount("ann@example.com", "Ann");
    server.addAccount("bob@example.com", "Bob");
    AppInfo appInfo = server.appInfo();
    CurlHttpTransport transport;
    ServerTokenSource source(server, "ann@example.com");
    GmailAPIClient client(source, transport, appInfo);

    ProfileDTO profile = test::runTask(client.request<ProfileDTO>(APIEndpoint::getProfile()));
    EXPECT_EQ(profile.emailAddress, "ann@example.com");

    // Work bound to an account asks for that account's token, and its renewal names it too.
    auto threads = server.addSyntheticThreads("bob@example.com", 1);
    std::string messageId = server.threadMessageIds("bob@example.com", threads[0])[0];
    test::ScriptedReply unauthorized;
    unauthorized.status = 401;
    // The script holds a single reply, so the 401 meets the first attempt and the retry gets the
    // server's normal answer, with the message id in it.
    server.script("POST", "/gmail/v1/users/me/messages/" + messageId + "/trash", {unauthorized});
    MessageDTO trashed = test::runTask(client.trashMessage(messageId, "bob@example.com"));
    EXPECT_EQ(trashed.id, messageId);

    auto calls = source.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].starts_with("active for ann@example.com -> ")) << calls[0];
    EXPECT_TRUE(calls[1].starts_with("named for bob@example.com -> ")) << calls[1];
    // Skips the three characters of the arrow, which leaves the refused token; the renewal entry
    // has to quote it.
    std::string rejected = calls[1].substr(calls[1].find("-> ") + 3);
    EXPECT_TRUE(calls[2].starts_with("renewal after " + rejected + " for bob@example.com -> ")) << calls[2];
    EXPECT_EQ(server.requestCount("POST", "/token"), 0u);
}
