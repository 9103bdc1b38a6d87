#pragma once

// The Gmail client of the application against the local fake server over real HTTP, with
// accounts signed in through the real keyring; every account's tokens are removed again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "API/GMimeReader.hpp"
#include "API/GmailAPIClient.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenProvider.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Shared/Base64URL.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

namespace quill::test {

struct SignedInGmailClient {
    ~SignedInGmailClient() {
        for (const auto& email : accounts) {
            for (const auto& key : {TokenProvider::Keys::accessToken(email), TokenProvider::Keys::refreshToken(email),
                                    TokenProvider::Keys::tokenExpiry(email)}) {
                try {
                    KeychainHelper::remove(key);
                } catch (...) {
                }
            }
        }
    }

    // A new account named after the running test (the keyring is shared by parallel tests).
    std::string signIn(const std::string& name) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string email = name + "." + info->name() + "." + std::to_string(::getpid()) + "@example.com";
        accounts.push_back(email);
        server.addAccount(email, name);
        IssuedTokens tokens = server.issueTokens(email);
        runTask(provider.storeTokens(tokens.accessToken, tokens.refreshToken, 3600, email), &clock);
        return email;
    }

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
    std::vector<std::string> accounts;
};

}  // namespace quill::test
