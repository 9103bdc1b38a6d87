#pragma once

// The application's sign-in service: signs in with a Google account through OAuthSignIn,
// hands the tokens to the token provider it owns, and keeps what the interface shows — who
// is signed in, and the accounts signed in on this computer. Main actor only.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Auth/OAuthSignIn.hpp"
#include "Auth/TokenProvider.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/HttpTransport.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quill {

class AuthError : public std::runtime_error {
public:
    enum class Case { noPresentingWindow, missingIdToken, missingEmail };
    explicit AuthError(Case c);
    Case errorCase() const { return case_; }

private:
    Case case_;
};

class AuthService {
public:
    struct SavedAccount {
        std::string email;
        std::string name;
        bool operator==(const SavedAccount&) const = default;
    };
    struct SignInResult {
        std::string email;
        std::optional<std::string> name;
    };

    static constexpr const char* savedAccountsKey = "savedAccounts";
    static constexpr const char* accountNamePrefix = "accountName.";

    // Creates the process's one token provider and loads the saved accounts.
    AuthService(UserDefaults& defaults, const AppInfo& appInfo, HttpTransport& transport, OAuthSignIn& signInLibrary);
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    Observable<bool> isAuthenticated{false};
    Observable<std::optional<std::string>> currentUserEmail;
    Observable<std::optional<std::string>> currentUserName;
    // Sorted by address (localised, case-insensitive, stable).
    Observable<std::vector<SavedAccount>> savedAccounts;
    // Set when a sign-out could not remove the stored tokens from the secret store, so
    // that the interface can tell the user; cleared by the next sign-out or sign-in.
    Observable<std::optional<std::string>> signOutFailure;
    // Set when the signed-in account's saved sign-in was refused for good and the service
    // signed out for it: the text that asks the user to sign in again. Cleared by the next
    // sign-in, account switch or sign-out.
    Observable<std::optional<std::string>> signInRefusal;

    TokenProvider& tokenProvider() { return *tokenProvider_; }

    // The Gmail, compose and contacts scopes asked for at every interactive sign-in.
    static const std::vector<std::string>& additionalScopes();

    // Answers whether a window is there to present the sign-in from; the application shell
    // sets it. Without one every sign-in may proceed.
    void setPresentingWindowCheck(std::function<bool()> check) { hasPresentingWindow_ = std::move(check); }

    Task<SignInResult> signIn();
    Task<SignInResult> signInForAdditionalAccount();
    // Never fails: without a previous sign-in the service is signed out.
    Task<void> restorePreviousSignIn();
    Task<void> switchAccount(std::string email, std::optional<std::string> name);
    // Signed out at once; the active account's tokens are cleared in a task of its own.
    void signOut();
    // The identity provider refused `email`'s saved sign-in for good. When it is the signed-in
    // account the service is signed out with signInRefusal set; the account stays saved, with
    // its tokens (a new sign-in replaces them) and its mail.
    void endRefusedSession(const std::string& email);
    Task<void> forgetAccount(std::string email);
    bool handleOpenURL(const std::string& url);

    // The localised case-insensitive order of saved accounts: true when `a` goes before `b`.
    static bool emailOrderedBefore(const std::string& a, const std::string& b);

private:
    Task<SignInResult> handleSignInResult(SignedInUser user);
    void upsertSavedAccount(const std::string& email, const std::string& name);
    void removeSavedAccount(const std::string& email);
    void persistSavedAccounts();
    static std::vector<SavedAccount> loadSavedAccounts(const UserDefaults& defaults);
    static void sortAccounts(std::vector<SavedAccount>& accounts);
    std::optional<std::string> storedName(const std::string& email) const;
    void becomeSignedOut();

    UserDefaults& defaults_;
    OAuthSignIn& signInLibrary_;
    std::unique_ptr<TokenProvider> tokenProvider_;
    std::function<bool()> hasPresentingWindow_;
    TaskScope scope_;  // last: its tasks use the members above
};

}  // namespace quill
