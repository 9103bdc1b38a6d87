/*
 * Keeps the published sign-in state, the persisted account list and the token provider in step. A
 * new or restored sign-in yields a user whose tokens are stored first; only then do the address,
 * the name and the list change, and isAuthenticated turns true last. Switching accounts follows
 * the same order without asking the sign-in library. Signing out clears the published state at
 * once and leaves the removal of secrets to a task.
 */
#include "Auth/AuthService.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "API/APIError.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Platform/Text/ErrorDescription.hpp"

namespace quill {

namespace {
const char* describe(AuthError::Case c) {
    switch (c) {
        case AuthError::Case::noPresentingWindow: return "Unable to find a window for sign-in";
        case AuthError::Case::missingIdToken: return "Sign-in succeeded but no ID token was received";
        case AuthError::Case::missingEmail: return "Sign-in succeeded but no email address was received";
    }
    return "";
}
}  // namespace

AuthError::AuthError(Case c) : std::runtime_error(describe(c)), case_(c) {}

AuthService::AuthService(UserDefaults& defaults, const AppInfo& appInfo, HttpTransport& transport,
                         OAuthSignIn& signInLibrary)
    : defaults_(defaults),
      signInLibrary_(signInLibrary),
      tokenProvider_(std::make_unique<TokenProvider>(defaults, appInfo, transport)) {
    savedAccounts = loadSavedAccounts(defaults_);
}

const std::vector<std::string>& AuthService::additionalScopes() {
    // Allocated once and never freed, so the reference handed out stays valid even while static
    // objects are destroyed at exit.
    static const auto& scopes = *new std::vector<std::string>{
        "https://www.googleapis.com/auth/gmail.modify",
        "https://www.googleapis.com/auth/gmail.compose",
        "https://www.googleapis.com/auth/contacts.readonly",
        "https://www.googleapis.com/auth/contacts.other.readonly",
    };
    return scopes;
}

bool AuthService::emailOrderedBefore(const std::string& a, const std::string& b) {
    // Secondary strength: letter case is ignored, accents are not.
    static std::mutex mutex;
    // Built once, on the first comparison, and kept for the life of the process; null when ICU
    // cannot create it.
    static icu::Collator* const collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::getDefault();
        // The C locale maps to en_US_POSIX, whose tailoring puts every capital before every
        // small letter; the root order is what a user of that locale expects.
        if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) c.reset();
        if (c) c->setStrength(icu::Collator::SECONDARY);
        return c.release();
    }();
    std::lock_guard lock(mutex);
    if (!collator) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = collator->compareUTF8(a, b, status);
    return U_SUCCESS(status) && result == UCOL_LESS;
}

void AuthService::sortAccounts(std::vector<SavedAccount>& accounts) {
    std::stable_sort(accounts.begin(), accounts.end(),
                     [](const SavedAccount& a, const SavedAccount& b) { return emailOrderedBefore(a.email, b.email); });
}

std::vector<AuthService::SavedAccount> AuthService::loadSavedAccounts(const UserDefaults& defaults) {
    auto data = defaults.data(savedAccountsKey);
    if (!data) return {};
    // With exceptions turned off, malformed text gives a discarded value, which is not an array
    // and so ends in an empty list.
    nlohmann::json array = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (!array.is_array()) return {};
    std::vector<SavedAccount> accounts;
    for (const auto& element : array) {
        // One element that does not decode drops the whole list.
        if (!element.is_object()) return {};
        auto email = element.find("email");
        auto name = element.find("name");
        if (email == element.end() || !email->is_string() || name == element.end() || !name->is_string()) return {};
        accounts.push_back({email->get<std::string>(), name->get<std::string>()});
    }
    sortAccounts(accounts);
    return accounts;
}

void AuthService::persistSavedAccounts() {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& account : savedAccounts.get()) array.push_back({{"email", account.email}, {"name", account.name}});
    std::string text;
    try {
        text = array.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // text that is not UTF-8 cannot be encoded: nothing is written
    }
    defaults_.set(savedAccountsKey, UserDefaults::Bytes(text.begin(), text.end()));
}

void AuthService::upsertSavedAccount(const std::string& email, const std::string& name) {
    std::vector<SavedAccount> accounts = savedAccounts.get();
    auto it = std::find_if(accounts.begin(), accounts.end(), [&](const SavedAccount& a) { return a.email == email; });
    if (it != accounts.end())
        it->name = name;
    else
        accounts.push_back({email, name});
    sortAccounts(accounts);
    savedAccounts = std::move(accounts);
    persistSavedAccounts();
}

// Erasing keeps the remaining entries in order, so no new sort is needed.
void AuthService::removeSavedAccount(const std::string& email) {
    std::vector<SavedAccount> accounts = savedAccounts.get();
    std::erase_if(accounts, [&](const SavedAccount& a) { return a.email == email; });
    savedAccounts = std::move(accounts);
    persistSavedAccounts();
}

std::optional<std::string> AuthService::storedName(const std::string& email) const {
    return defaults_.string(accountNamePrefix + email);
}

// Touches only the published session: the saved accounts, the stored tokens and the two message
// fields stay, so callers set or clear those themselves.
void AuthService::becomeSignedOut() {
    isAuthenticated = false;
    currentUserEmail = std::nullopt;
    currentUserName = std::nullopt;
}

Task<AuthService::SignInResult> AuthService::signIn() { return signInForAdditionalAccount(); }

Task<AuthService::SignInResult> AuthService::signInForAdditionalAccount() {
    if (hasPresentingWindow_ && !hasPresentingWindow_()) throw AuthError(AuthError::Case::noPresentingWindow);
    try {
        // Drops the library's current user before a new one is asked for. Only a keyring failure
        // is tolerated; any other exception ends the sign-in here.
        co_await signInLibrary_.signOut();
    } catch (const KeychainHelper::KeychainError&) {
        // The record left behind is replaced by the sign-in below when it succeeds.
    }
    SignedInUser user = co_await signInLibrary_.signIn(additionalScopes());
    co_return co_await handleSignInResult(std::move(user));
}

// Both checks and the token storage come before the first published change, so a throw from them
// leaves the previous account on show.
Task<AuthService::SignInResult> AuthService::handleSignInResult(SignedInUser user) {
    if (!user.idToken) throw AuthError(AuthError::Case::missingIdToken);
    if (!user.profile) throw AuthError(AuthError::Case::missingEmail);
    std::string email = user.profile->email;
    std::optional<std::string> name = user.profile->name;
    // An hour is assumed when no expiry came. One 50 minutes ahead gives about 3000, and one
    // already past gives a negative number.
    double expiresIn = 3600;
    if (user.accessTokenExpiry)
        expiresIn = std::chrono::duration<double>(*user.accessTokenExpiry - std::chrono::system_clock::now()).count();
    co_await tokenProvider_->storeTokens(user.accessToken, user.refreshToken, expiresIn, email);

    currentUserEmail = email;
    currentUserName = name;
    // Without a name, one stored by an earlier sign-in stays, while currentUserName is empty and
    // the saved list shows the address.
    if (name) defaults_.set(accountNamePrefix + email, *name);
    upsertSavedAccount(email, name.value_or(email));
    signOutFailure = std::nullopt;
    signInRefusal = std::nullopt;
    isAuthenticated = true;
    co_return SignInResult{email, name};
}

Task<void> AuthService::restorePreviousSignIn() {
    // The token provider's active account wins; the library's own record is consulted only when
    // there is none.
    if (auto email = co_await tokenProvider_->loadActiveAccountEmail()) {
        co_await switchAccount(*email, storedName(*email));
        isAuthenticated = true;
        co_return;
    }
    try {
        SignedInUser user = co_await signInLibrary_.restorePreviousSignIn();
        co_await handleSignInResult(std::move(user));
    } catch (...) {
        becomeSignedOut();
    }
}

Task<void> AuthService::switchAccount(std::string email, std::optional<std::string> name) {
    // Goes first, so that a throw leaves the published account unchanged.
    co_await tokenProvider_->switchAccount(email);
    signInRefusal = std::nullopt;
    currentUserEmail = email;
    std::string shownName = name ? *name : storedName(email).value_or(email);
    currentUserName = shownName;
    upsertSavedAccount(email, shownName);
    isAuthenticated = true;
}

void AuthService::signOut() {
    signOutFailure = std::nullopt;
    signInRefusal = std::nullopt;
    // The call to becomeSignedOut below does not wait for this task, so signOutFailure can be set
    // after the interface already shows signed out.
    scope_.spawn([this]() -> Task<void> {
        // Both steps run whatever the other's outcome: each leaves a refresh token behind
        // when it fails.
        std::exception_ptr error;
        try {
            co_await signInLibrary_.signOut();
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            error = std::current_exception();
        }
        try {
            co_await tokenProvider_->clearActiveTokens();
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            if (!error) error = std::current_exception();
        }
        // A refresh token left in the secret store would sign this account back in; the
        // user has to know.
        if (error)
            signOutFailure = "Signing out could not remove the saved sign-in from the keyring: " +
                             errorDescription(error, "unknown error");
    });
    becomeSignedOut();
}

void AuthService::endRefusedSession(const std::string& email) {
    // A refusal can concern an account that is no longer the current one; it must not end the
    // session of another.
    if (!isAuthenticated.get() || currentUserEmail.get() != email) return;
    // The text a request refused for the same reason shows.
    signInRefusal = APIError::unauthorized().errorDescription();
    // Comes after the text is set, so whoever reacts to isAuthenticated falling already finds
    // signInRefusal filled.
    becomeSignedOut();
}

Task<void> AuthService::forgetAccount(std::string email) {
    // The secrets go first: if either removal throws, the name and the saved entry remain, and the
    // account can be forgotten again.
    co_await tokenProvider_->clearTokens(email);
    // Otherwise a launch without an active account would restore the forgotten one.
    co_await signInLibrary_.forgetUser(email);
    defaults_.remove(accountNamePrefix + email);
    removeSavedAccount(email);
    if (currentUserEmail.get() == email) becomeSignedOut();
}

bool AuthService::handleOpenURL(const std::string& url) { return signInLibrary_.handleOpenURL(url); }

}  // namespace quill
