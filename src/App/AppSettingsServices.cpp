/*
 * Serves the settings window by passing actions to the application state and keeping a cached list
 * of stored accounts. A store change starts a read on a worker, the result replaces the cache, and
 * a signal then tells the observers to fetch it. Requests that arrive during a read are merged
 * into one repeat.
 */
#include "App/AppSettingsServices.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

namespace {
const Logger logger("Settings");
}

AppSettingsServices::AppSettingsServices(AppState& appState, const AppInfo& appInfo,
                                         SystemSettingsLauncher& systemSettings)
    : appState_(appState), appInfo_(appInfo), systemSettings_(systemSettings) {}

// Without a store the subscription is empty and onChange is not kept, so the caller has to ask
// again once the store exists.
Subscription AppSettingsServices::observeStoredAccounts(std::function<void()> onChange) {
    if (!appState_.modelContainer()) return {};
    // The store is watched once however many observers connect. The flag is set only after the
    // container check, so an early call does not use up the chance.
    if (!std::exchange(observingStore_, true))
        storeChanges_ = appState_.modelContainer()->observeChanges([this](const StoreChanges& changes) {
            if (changes.contains(ModelTraits<Account>::entityName)) readStoredAccounts();
        });
    Subscription subscription = storedAccountsRead_.connect(std::move(onChange));
    // Started after connecting, so the new observer hears of this read; earlier observers are
    // notified again as well.
    readStoredAccounts();
    return subscription;
}

void AppSettingsServices::readStoredAccounts() {
    // Three requests during one read set the same flag and lead to one further read, not three.
    if (std::exchange(reading_, true)) {
        readAgain_ = true;
        return;
    }
    tasks_.spawn([this]() -> Task<void> {
        do {
            // Cleared before reading, so a change that comes in while the worker runs sets it
            // again and the loop repeats.
            readAgain_ = false;
            try {
                // A connection of the read's own, on a worker: the main loop never waits for SQLite.
                storedAccounts_ = co_await onWorker([container = appState_.modelContainer()] {
                    ModelContext context(*container);
                    FetchDescriptor<Account> descriptor;
                    descriptor.sortBy = {SortDescriptor{"emailAddress"}};
                    return context.fetch(descriptor);
                });
                storedAccountsRead_.emit();
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception& error) {
                // A failed read keeps the list shown before; it is never shown as empty.
                logger.error("Settings: reading the stored accounts failed — %s", error.what());
            }
        } while (readAgain_);
        reading_ = false;
    });
}

Task<void> AppSettingsServices::addAccount() { co_await appState_.addAccount(); }

Task<void> AppSettingsServices::switchAccount(Account account) { co_await appState_.switchAccount(std::move(account)); }

Task<void> AppSettingsServices::removeAccount(std::string email) { co_await appState_.removeAccount(std::move(email)); }

// False means that there was no engine to run the sync; an exception from the engine passes
// through to the caller.
Task<bool> AppSettingsServices::performFullSync() {
    SyncEngine* engine = appState_.syncEngine();
    if (!engine) co_return false;
    co_await engine->performFullSync();
    co_return true;
}

void AppSettingsServices::presentActionError(std::string message) { appState_.presentActionError(std::move(message)); }

Task<void> AppSettingsServices::refreshVerificationCodes() { co_await appState_.refreshVerificationCodes(); }

void AppSettingsServices::clearVerificationCodes() { appState_.verificationCodeAutoFill().clear(); }

void AppSettingsServices::setAutomaticallyChecksForUpdates(bool enabled) {
    // Without an updater the choice is dropped, and the getter keeps answering with this object's
    // own observable, which starts as false.
    if (updater_) updater_->setAutomaticallyChecksForUpdates(enabled);
}

}  // namespace quill
