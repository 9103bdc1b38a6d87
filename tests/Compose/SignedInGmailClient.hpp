#pragma once

// The Gmail client of the application against the local fake server over real HTTP, with
// accounts signed in through the real keyring; every account's tokens are removed again.

#include <gtest/gtest.h>

#include <string>

#include "API/GMimeReader.hpp"
#include "API/GmailAPIClient.hpp"
#include "Auth/TokenProvider.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Shared/Base64URL.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/SignedInAccounts.hpp"
#include "support/TempDir.hpp"

namespace quill::test {

struct SignedInGmailClient {
    // A new account named after the running test (the keyring is shared by parallel tests).
    std::string signIn(const std::string& name) { return accounts.signIn(name); }

    // The message of a recorded send or draft request, read with GMime.
    static ParsedMessage rawMessage(const RecordedRequest& request) {
        nlohmann::json body = request.jsonBody();
        const nlohmann::json& raw = body.contains("message") ? body["message"]["raw"] : body["raw"];
        auto parsed = parseWithGMime(*dataFromBase64URLEncoded(raw.get<std::string>()));
        EXPECT_TRUE(parsed);
        return parsed.value_or(ParsedMessage{});
    }

    FakeGmailServer server;
    AppInfo appInfo = server.appInfo();
    TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    CurlHttpTransport transport;
    FakeClock clock;
    TokenProvider provider{defaults, appInfo, transport};
    GmailAPIClient client{provider, transport, appInfo, &clock};
    SignedInAccounts accounts{server, provider, clock};
};

}  // namespace quill::test
