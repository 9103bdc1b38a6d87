#pragma once

// What the settings window reads and calls: the sign-in service's accounts, the stored
// accounts, the application state's account operations and error alert, the verification
// code state, the notification permission, the desktop's settings panels and the updater.
// The application binds it to its services; tests to a fake.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Auth/AuthService.hpp"
#include "Data/Account.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Settings/SystemSettingsLauncher.hpp"

namespace quill {

class SettingsServices {
public:
    virtual ~SettingsServices() = default;

    // Sign-in service.
    virtual Observable<std::optional<std::string>>& currentUserEmail() = 0;
    virtual Observable<std::optional<std::string>>& currentUserName() = 0;
    virtual Observable<std::vector<AuthService::SavedAccount>>& savedAccounts() = 0;

    // Every stored account, sorted by address, as last read; reading them never makes the
    // caller wait for the store. `onChange` hears each time a new list has been read: after
    // the first observer comes and after every change to the stored accounts.
    virtual std::vector<Account> storedAccounts() = 0;
    [[nodiscard]] virtual Subscription observeStoredAccounts(std::function<void()> onChange) = 0;

    // Application state. Errors of the three account operations pass unchanged.
    virtual Task<void> addAccount() = 0;
    virtual Task<void> switchAccount(Account account) = 0;
    // Signs the account out and forgets it; ends when that is done. Reports its own failures.
    virtual Task<void> removeAccount(std::string email) = 0;
    // A full sync when there is a sync engine; false when there is none (nothing ran).
    virtual Task<bool> performFullSync() = 0;
    // The application-wide error alert "Action Failed".
    virtual void presentActionError(std::string message) = 0;

    // Verification codes.
    virtual Task<void> refreshVerificationCodes() = 0;
    virtual void clearVerificationCodes() = 0;
    // The code store's failure, shown in red; none when all is well.
    virtual Observable<std::optional<std::string>>& verificationCodeError() = 0;

    // Notifications: whether the notification server lets this application show them.
    virtual Observable<bool>& notificationPermissionGranted() = 0;
    // Whether codes are handed to the native AutoFill helper.
    virtual bool supportsNativeAutoFill() = 0;
    // The desktop's own settings panels.
    virtual SystemSettingsLauncher& systemSettings() = 0;

    // Updater: the switch is disabled while it is unavailable.
    virtual Observable<bool>& updaterIsAvailable() = 0;
    virtual Observable<bool>& automaticallyChecksForUpdates() = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
};

}  // namespace quill
