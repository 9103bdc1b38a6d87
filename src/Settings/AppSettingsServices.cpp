/*
 * Carries out the settings window's requests by forwarding them to the application state. Several
 * parts of that state can be absent (the model container, the sync engine, the updater), and each
 * call that needs one does nothing or returns a neutral result without it. Reading the accounts
 * also keeps the last good list for use after a failed read.
 */
#include "Settings/AppSettingsServices.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

namespace {
const Logger logger("Settings");
}

AppSettingsServices::AppSettingsServices(AppState& appState) : appState_(appState) {}

std::vector<Account> AppSettingsServices::storedAccounts() {
    if (!appState_.modelContainer()) return {};
    FetchDescriptor<Account> descriptor;
    descriptor.sortBy = {SortDescriptor{"emailAddress"}};
    try {
        // Assigned only when the fetch succeeds; an exception leaves the earlier list in place.
        lastStoredAccounts_ = appState_.modelContainer()->mainContext().fetch(descriptor);
    } catch (const std::exception& error) {
        // A failed read keeps the list shown before; it is never shown as empty.
        logger.error("Settings: reading the stored accounts failed — %s", error.what());
    }
    return lastStoredAccounts_;
}

Subscription AppSettingsServices::observeStoredAccounts(std::function<void()> onChange) {
    // Without a container there is nothing to observe, so the caller gets an empty subscription.
    if (!appState_.modelContainer()) return {};
    return appState_.modelContainer()->observeChanges([onChange = std::move(onChange)](const StoreChanges& changes) {
        // The container reports changes to its other entities too; only those that touch accounts
        // are passed on.
        if (changes.contains(ModelTraits<Account>::entityName)) onChange();
    });
}

Task<void> AppSettingsServices::addAccount() { co_await appState_.addAccount(); }

Task<void> AppSettingsServices::switchAccount(Account account) { co_await appState_.switchAccount(std::move(account)); }

Task<void> AppSettingsServices::removeAccount(std::string email) { co_await appState_.removeAccount(std::move(email)); }

Task<bool> AppSettingsServices::performFullSync() {
    SyncEngine* engine = appState_.syncEngine();
    // False means that no sync was started, not that one failed.
    if (!engine) co_return false;
    co_await engine->performFullSync();
    co_return true;
}

void AppSettingsServices::presentActionError(std::string message) { appState_.presentActionError(std::move(message)); }

Task<void> AppSettingsServices::refreshVerificationCodes() { co_await appState_.refreshVerificationCodes(); }

void AppSettingsServices::clearVerificationCodes() { appState_.verificationCodeAutoFill().clear(); }

void AppSettingsServices::setAutomaticallyChecksForUpdates(bool enabled) {
    // Without an updater the choice is dropped; it is not remembered for one set later.
    if (updater_) updater_->setAutomaticallyChecksForUpdates(enabled);
}

}  // namespace quill
