/*
 * Gives each test a mailbox address of its own, seeds the server with it and signs it in before
 * the test body starts. A test then puts mail on the server with addMessage or scripts replies
 * with status and body, drives the engine's tasks to their end through run, and compares the
 * store, the engine's pages and the log lines. The address is the shared key: the store, the
 * server's mailbox and the stored tokens all go by it. TearDown takes back the tokens that signIn
 * stored.
 */
#pragma once

// The sync engine against the local fake Gmail server over real HTTP, a real store file and a
// fake clock: a signed-in account on both sides, message builders and the store's invariants.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "API/APIError.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenProvider.hpp"
#include "Data/GmailLabel.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Sync/SyncEngine.hpp"
#include "SyncTestSupport.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill::test {

inline constexpr const char* kThreadsPath = "/gmail/v1/users/me/threads";
inline constexpr const char* kProfilePath = "/gmail/v1/users/me/profile";
inline constexpr const char* kLabelsPath = "/gmail/v1/users/me/labels";
inline constexpr const char* kHistoryPath = "/gmail/v1/users/me/history";

// The log lines here are compared with their arguments.
inline const bool revealLogArguments = [] {
    ::setenv("QUILLPOST_LOG_PRIVATE", "1", 1);
    // The value only gives the inline variable an initialiser to run, which sets the environment
    // once per program during static initialisation.
    return true;
}();

// Needs a running test, since it reads the test's name. The process id keeps parallel runs apart,
// but two calls with the same prefix in one test give the same address, so a second account needs
// another prefix, such as "bea".
inline std::string uniqueEmail(const char* prefix = "ann") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(prefix) + "." + info->name() + "." + std::to_string(::getpid()) + "@example.com";
}

inline ScriptedReply status(int code) {
    ScriptedReply reply;
    reply.status = code;
    return reply;
}
inline ScriptedReply body(std::string text) {
    ScriptedReply reply;
    reply.body = std::move(text);
    return reply;
}

inline std::vector<std::string> syncLines(const test::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& r : log.records())
        if (r.category == "SyncEngine") out.push_back(test::LogCapture::format(r));
    return out;
}

// Matches the whole formatted line, level included: "SyncEngine/info: x" is not found by "x" or by
// its error form.
inline bool hasLine(const test::LogCapture& log, const std::string& line) {
    auto lines = syncLines(log);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class SyncEngineTest : public ::testing::Test {
protected:
    // The store is built from the address, so email has to stay declared before store.
    SyncEngineTest() : email(uniqueEmail()), store(email) {}

    void SetUp() override {
        nlohmann::json fixture{{"email", email}, {"name", "Ann"}, {"labels", nlohmann::json::array()}};
        // Read once here, so a derived fixture has to fill userLabels before SetUp runs, for
        // example in its constructor.
        for (const auto& id : userLabels) fixture["labels"].push_back({{"id", id}, {"name", id}});
        server.seed(fixture);
        signIn(email);
    }
    void TearDown() override {
        for (const auto& address : signedIn)
            for (const auto& key : {TokenProvider::Keys::accessToken(address), TokenProvider::Keys::refreshToken(address),
                                    TokenProvider::Keys::tokenExpiry(address)}) {
                // Caught per key, so that one failed removal does not leave the remaining tokens
                // behind.
                try {
                    KeychainHelper::remove(key);
                } catch (...) {
                }
            }
    }

    void signIn(const std::string& address) {
        auto tokens = server.issueTokens(address);
        run(provider.storeTokens(tokens.accessToken, tokens.refreshToken, 3600, address));
        signedIn.push_back(address);
    }

    template <class T>
    T run(Task<T> task) {
        // Passes the clock that the client also holds, so the runner and the client go by the same
        // time.
        return test::runTask(std::move(task), &clock);
    }

    // Changes the server only; the store learns of the message at the next sync. With the defaults
    // "m1" lands in thread "t-m1" with the subject "About m1", while passing an existing thread id
    // adds a reply to it. The default date is the same for every message, so a test of list order
    // passes its own.
    std::string addMessage(const std::string& id, std::vector<std::string> labels = {"INBOX", "UNREAD"},
                           std::optional<std::string> threadId = std::nullopt, std::string internalDate = "1700000000000") {
        GmailMessageSpec spec{.id = id, .threadId = threadId.value_or("t-" + id), .labelIds = labels,
                              .internalDate = internalDate};
        spec.headers = {{"From", "Sender <s@example.com>"}, {"Subject", "About " + id}};
        server.addMessage(email, spec.json());
        return spec.threadId;
    }

    // Returns a copy, which later syncs leave alone. An unlisted key and a list found empty both
    // give no pages; threadPages().contains tells them apart.
    SyncEngine::Pages pages(const std::string& key) {
        auto it = engine.threadPages().find(key);
        return it == engine.threadPages().end() ? SyncEngine::Pages{} : it->second;
    }

    // Every message's thread exists and belongs to the message's account; every thread's labels
    // are the union of its messages'; exactly one account is active.
    void expectStoreInvariants() {
        ModelContext& context = store.main();
        EXPECT_EQ(context.fetchCount<Account>(Predicate("\"isActive\" = 1")), 1);
        std::int64_t orphans = 0;
        // The left join keeps messages whose thread is missing. IS NOT also compares nulls: a
        // message without an account in a thread with one is counted, where <> would yield null
        // and pass over it.
        context.query(
            "SELECT count(*) FROM \"GmailMessage\" m LEFT JOIN \"GmailThread\" t ON m.\"thread\" = t.\"id\" "
            "WHERE t.\"id\" IS NULL OR m.\"account\" IS NOT t.\"account\"",
            [&](const Statement& s) { orphans = s.integer(0); });
        EXPECT_EQ(orphans, 0);
        for (const GmailThread& thread : context.fetch<GmailThread>()) {
            std::set<std::string> fromMessages;
            // Joins on the thread's row id, not on its Gmail thread id.
            for (const GmailMessage& message : context.fetch<GmailMessage>({Predicate("\"thread\" = ?", thread.id.rowId)}))
                for (const auto& label : GmailMessage::decodeLabelIds(message.labelIds)) fromMessages.insert(label);
            auto threadLabels = GmailThread::decodeLabelIds(thread.labelIds);
            // Compared as sets, so order and repeats do not count: messages with INBOX, UNREAD and
            // INBOX, SENT need a thread with INBOX, SENT, UNREAD. A thread without messages must
            // have no labels.
            EXPECT_EQ(std::set<std::string>(threadLabels.begin(), threadLabels.end()), fromMessages) << thread.threadId;
        }
    }

    std::string email;
    test::SyncStoreFixture store;
    FakeGmailServer server;
    AppInfo appInfo = server.appInfo();
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    CurlHttpTransport transport;
    FakeClock clock;
    // Built from the members above it, as the client and the engine are in turn, so this
    // declaration order must stay; destruction in reverse ends the engine before what it uses.
    TokenProvider provider{defaults, appInfo, transport};
    GmailAPIClient client{provider, transport, appInfo, &clock};
    SyncEngine engine{client, store.container};
    std::vector<std::string> signedIn;
    // User labels the server's mailbox knows, so that changes naming them are accepted.
    std::vector<std::string> userLabels;
};

}  // namespace quill::test
