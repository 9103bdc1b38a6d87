#pragma once

// Mailboxes on the fake server, signed in through a real TokenProvider. Each address carries the
// test's name and the process id, so that tests running side by side never share keychain
// items; the items go again with this object.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenProvider.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill::test {

class SignedInAccounts {
public:
    SignedInAccounts(FakeGmailServer& server, TokenProvider& provider, FakeClock& clock)
        : server_(server), provider_(provider), clock_(clock) {}
    ~SignedInAccounts() {
        for (const auto& [email, tokens] : issued_) {
            for (const auto& key : {TokenProvider::Keys::accessToken(email), TokenProvider::Keys::refreshToken(email),
                                    TokenProvider::Keys::tokenExpiry(email)}) {
                try {
                    KeychainHelper::remove(key);
                } catch (...) {
                }
            }
        }
    }
    SignedInAccounts(const SignedInAccounts&) = delete;
    SignedInAccounts& operator=(const SignedInAccounts&) = delete;

    // Adds the mailbox `name` to the server and signs it in; it becomes the active account.
    std::string signIn(const std::string& name) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string email = name + "." + info->name() + "." + std::to_string(::getpid()) + "@example.com";
        server_.addAccount(email, name);
        IssuedTokens tokens = server_.issueTokens(email);
        issued_[email] = tokens;
        runTask(provider_.storeTokens(tokens.accessToken, tokens.refreshToken, 3600, email), &clock_);
        return email;
    }

    const IssuedTokens& tokens(const std::string& email) const { return issued_.at(email); }

private:
    FakeGmailServer& server_;
    TokenProvider& provider_;
    FakeClock& clock_;
    std::map<std::string, IssuedTokens> issued_;
};

}  // namespace quill::test
