/*
 * Gives tests an application state whose sync engine talks to a fake Gmail server in the same
 * process. A test signs in, adds threads on the server and runs a sync, which brings them into the
 * store; it then compares the stored labels with the server's. The state, the accounts and the
 * waits of a test can share one fake clock, so retry delays need no real time. The free functions
 * build scripted refusals and the paths they apply to.
 */
#pragma once

// An application state over the local fake Gmail server with a real store file and the
// tokens in the test session's Secret Service, with one account signed in on demand.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "App/AppStateFixture.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Data/GmailThread.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Sync/SyncTestSupport.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/SignedInAccounts.hpp"

namespace quill::test::synced {

inline bool contains(const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The code is repeated in the body, as in Gmail's own errors: failing(500) answers with status 500
// and "code":500. One reply serves one request, so a test lists as many as the engine will try.
inline test::ScriptedReply failing(int status) {
    test::ScriptedReply reply;
    reply.status = status;
    reply.body = R"({"error":{"code":)" + std::to_string(status) + R"(,"message":"Refused by the test"}})";
    return reply;
}

// threadPath("t-q", "modify") gives "/gmail/v1/users/me/threads/t-q/modify". The id is inserted as
// it is, without escaping.
inline std::string threadPath(const std::string& id, const std::string& verb) {
    return "/gmail/v1/users/me/threads/" + id + "/" + verb;
}

// The server comes first because `appInfo` is taken from it, and `accounts` last because it uses
// the token provider of `app`.
struct SyncedState {
    test::FakeGmailServer server;
    test::TempDir dir;
    AppInfo appInfo = server.appInfo();
    UserDefaults defaults{dir / "defaults.ini"};
    CurlHttpTransport transport;
    std::string suffix = std::to_string(getpid());
    OAuthSignIn oauth{appInfo, transport, "oauthSignIn.app-sync-test." + suffix};
    std::shared_ptr<ModelContainer> container = ModelContainer::open(dir / "store.sqlite", mailStoreSchema());
    FakeClock clock;
    test::AppStateFixture app{defaults, appInfo, transport, oauth, nullptr, container, dir / "codes", &clock};
    test::SignedInAccounts accounts{server, app->authService().tokenProvider(), clock};

    ~SyncedState() { KeychainHelper::remove("oauthSignIn.app-sync-test." + suffix); }

    SyncEngine& engine() { return *app->syncEngine(); }

    // A mailbox on the server, signed in and made the signed-in account of the state.
    std::string signIn(const std::string& name) {
        // Creates the mailbox and its tokens first; the switch below then makes it the current
        // account.
        std::string email = accounts.signIn(name);
        test::runTask(app->switchAccount(Account(email, name, std::nullopt, false)));
        return email;
    }
    // Adds to the server only, so the store knows the thread after the next sync. Message "q" goes
    // into thread "t-q", whose id is returned.
    std::string addThread(const std::string& email, const std::string& id, std::vector<std::string> labels,
                          std::string subject = "Hello", std::string body = "Plain body") {
        test::GmailMessageSpec spec{.id = id, .threadId = "t-" + id, .labelIds = labels};
        spec.headers = {{"From", "Example <no-reply@example.net>"}, {"To", email}, {"Subject", subject}};
        spec.plain = body;
        server.addMessage(email, spec.json());
        return spec.threadId;
    }
    std::vector<std::string> storedLabels(const std::string& threadId) {
        for (const GmailThread& t : container->mainContext().fetch<GmailThread>())
            if (t.threadId == threadId) return GmailThread::decodeLabelIds(t.labelIds);
        // An empty result could also mean a thread without labels, so a missing one is recorded as
        // a failure. The test still runs on.
        ADD_FAILURE() << "no stored thread " << threadId;
        return {};
    }
};

}  // namespace quill::test::synced
