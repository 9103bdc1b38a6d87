#include "Settings/AppSettingsServices.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

namespace {
const Logger logger("Settings");
}

AppSettingsServices::AppSettingsServices(AppState& appState, std::function<void(std::string)> presentActionError)
    : appState_(appState), presentActionError_(std::move(presentActionError)) {}

std::vector<Account> AppSettingsServices::storedAccounts() {
    if (!appState_.modelContainer()) return {};
    FetchDescriptor<Account> descriptor;
    descriptor.sortBy = {SortDescriptor{"emailAddress"}};
    try {
        lastStoredAccounts_ = appState_.modelContainer()->mainContext().fetch(descriptor);
    } catch (const std::exception& error) {
        // A failed read keeps the list shown before; it is never shown as empty.
        logger.error("Settings: reading the stored accounts failed — %s", error.what());
    }
    return lastStoredAccounts_;
}

Subscription AppSettingsServices::observeStoredAccounts(std::function<void()> onChange) {
    if (!appState_.modelContainer()) return {};
    return appState_.modelContainer()->observeChanges([onChange = std::move(onChange)](const StoreChanges& changes) {
        if (changes.contains(ModelTraits<Account>::entityName)) onChange();
    });
}

// Signs in another account, which becomes the active one.
Task<void> AppSettingsServices::addAccount() { co_await appState_.signIn(); }

// The store's active account first: a failure there changes nothing else.
Task<void> AppSettingsServices::switchAccount(Account account) {
    co_await appState_.setActiveAccount(account.emailAddress, account.displayName);
    co_await auth().switchAccount(account.emailAddress, account.displayName);
}

Task<void> AppSettingsServices::removeAccount(std::string email) { co_await auth().forgetAccount(email); }

// No sync engine yet: nothing to run.
Task<bool> AppSettingsServices::performFullSync() { co_return false; }

void AppSettingsServices::presentActionError(std::string message) {
    if (presentActionError_) presentActionError_(std::move(message));
}

Task<void> AppSettingsServices::refreshVerificationCodes() { co_return; }

void AppSettingsServices::clearVerificationCodes() {}

void AppSettingsServices::setAutomaticallyChecksForUpdates(bool) {
    // Nothing to write while no updater is available.
}

}  // namespace quill
