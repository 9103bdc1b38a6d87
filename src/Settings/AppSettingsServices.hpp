/*
 * Gives the settings window one interface over state that lives elsewhere. Most observables are
 * returned by reference straight from the sign-in service, the AutoFill service or the updater, so
 * the window sees their changes without copies being kept in step here. Only the account list and
 * two fallback flags are held in this class.
 */
#pragma once

// The settings window's services, bound to the application state and its sign-in service.

#include "App/AppState.hpp"
#include "Settings/SettingsServices.hpp"
#include "Updates/AppUpdater.hpp"

namespace quill {

class AppSettingsServices final : public SettingsServices {
public:
    // Keeps a reference, so the application state must outlive this object.
    explicit AppSettingsServices(AppState& appState);
    // The updater whose flags the settings show; until then updates read as unavailable. Set
    // before the settings window is first built.
    void setUpdater(AppUpdater* updater) { updater_ = updater; }

    Observable<std::optional<std::string>>& currentUserEmail() override { return auth().currentUserEmail; }
    Observable<std::optional<std::string>>& currentUserName() override { return auth().currentUserName; }
    Observable<std::vector<AuthService::SavedAccount>>& savedAccounts() override { return auth().savedAccounts; }
    std::vector<Account> storedAccounts() override;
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

    // The choice is made at the time of the call. Whoever observed the fallback stays subscribed
    // to it after `setUpdater`, which is why the updater has to be set before observers attach.
    Observable<bool>& updaterIsAvailable() override {
        return updater_ ? updater_->isAvailable : updaterIsAvailable_;
    }
    // Chosen in the same way as `updaterIsAvailable`, so both flags come from the same source.
    Observable<bool>& automaticallyChecksForUpdates() override {
        return updater_ ? updater_->automaticallyChecksForUpdates : automaticallyChecksForUpdates_;
    }
    void setAutomaticallyChecksForUpdates(bool enabled) override;

private:
    AuthService& auth() { return appState_.authService(); }

    AppState& appState_;
    // Not owned; it must stay valid for as long as it is set.
    AppUpdater* updater_ = nullptr;
    // The result of the last successful fetch, empty until there has been one.
    std::vector<Account> lastStoredAccounts_;
    // Both fallbacks stay false, as nothing in this class sets them.
    Observable<bool> updaterIsAvailable_{false};
    Observable<bool> automaticallyChecksForUpdates_{false};
};

}  // namespace quill
