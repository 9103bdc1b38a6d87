#pragma once

// The settings window's services, bound to the application state, its sign-in service, the
// updater and the desktop's settings programs. The stored accounts are read off the main
// actor, once at the first observer and again after each change to them.

#include "App/AppState.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Settings/SettingsServices.hpp"
#include "Updates/AppUpdater.hpp"

namespace quill {

class AppSettingsServices final : public SettingsServices {
public:
    // All three outlive this object.
    AppSettingsServices(AppState& appState, const AppInfo& appInfo, SystemSettingsLauncher& systemSettings);
    // The updater whose flags the settings show; until then updates read as unavailable. Set
    // before the settings window is first built.
    void setUpdater(AppUpdater* updater) { updater_ = updater; }

    Observable<std::optional<std::string>>& currentUserEmail() override { return auth().currentUserEmail; }
    Observable<std::optional<std::string>>& currentUserName() override { return auth().currentUserName; }
    Observable<std::vector<AuthService::SavedAccount>>& savedAccounts() override { return auth().savedAccounts; }
    std::vector<Account> storedAccounts() override { return storedAccounts_; }
    Subscription observeStoredAccounts(std::function<void()> onChange) override;

    Task<void> addAccount() override;
    Task<void> switchAccount(Account account) override;
    Task<void> removeAccount(std::string email) override;
    Task<bool> performFullSync() override;
    void presentActionError(std::string message) override;

    Task<void> refreshVerificationCodes() override;
    void clearVerificationCodes() override;
    Observable<std::optional<std::string>>& verificationCodeError() override {
        return appState_.verificationCodeAutoFill().errorMessage;
    }

    Observable<bool>& notificationPermissionGranted() override {
        return appState_.notificationService().isPermissionGranted;
    }
    bool supportsNativeAutoFill() override { return VerificationCodeAutoFill::supportsNativeAutoFill(appInfo_); }
    SystemSettingsLauncher& systemSettings() override { return systemSettings_; }

    Observable<bool>& updaterIsAvailable() override {
        return updater_ ? updater_->isAvailable : updaterIsAvailable_;
    }
    Observable<bool>& automaticallyChecksForUpdates() override {
        return updater_ ? updater_->automaticallyChecksForUpdates : automaticallyChecksForUpdates_;
    }
    void setAutomaticallyChecksForUpdates(bool enabled) override;

private:
    AuthService& auth() { return appState_.authService(); }
    // Reads the accounts again; a read asked for while one runs follows it.
    void readStoredAccounts();

    AppState& appState_;
    const AppInfo& appInfo_;
    SystemSettingsLauncher& systemSettings_;
    AppUpdater* updater_ = nullptr;
    std::vector<Account> storedAccounts_;
    Signal<> storedAccountsRead_;
    Subscription storeChanges_;
    bool observingStore_ = false;
    bool reading_ = false;
    bool readAgain_ = false;
    Observable<bool> updaterIsAvailable_{false};
    Observable<bool> automaticallyChecksForUpdates_{false};
    TaskScope tasks_;  // last: its tasks use the members above
};

}  // namespace quill
