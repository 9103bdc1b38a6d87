/*
 * Stands in for the settings window's services with plain fields and observables that a test sets
 * directly, and writes each requested action to calls as text. The account operations record
 * themselves first and then wait in held(), which sleeps on a fake clock while hold is set and
 * afterwards throws if failWith has a value. A test therefore sets hold, starts an operation,
 * looks at the state in between, then calls release() and runs the main loop.
 */
#pragma once

// The settings window's services for tests: records every call in order; account
// operations can be held until released and can fail.

#include <chrono>
#include <stdexcept>

#include "Platform/Concurrency/Clock.hpp"
#include "Settings/RecordingSettingsLauncher.hpp"
#include "Settings/SettingsServices.hpp"

namespace quill::test {

class FakeSettingsServices final : public SettingsServices {
public:
    Observable<std::optional<std::string>> email;
    Observable<std::optional<std::string>> name;
    Observable<std::vector<AuthService::SavedAccount>> saved;
    std::vector<Account> stored;
    // Assigning to stored announces nothing by itself; observers of the stored accounts hear only
    // what is emitted here.
    Signal<> storedChanged;
    Observable<std::optional<std::string>> codeError;
    Observable<bool> notificationsPermitted{true};
    bool nativeAutoFill = false;
    RecordingSettingsLauncher launcher;
    Observable<bool> updaterAvailable{false};
    Observable<bool> automaticChecks{false};

    std::vector<std::string> calls;
    std::vector<Account> switchedTo;
    std::vector<std::string> errors;
    // Read when an operation reaches held(). Clearing it later does not wake an operation that
    // already sleeps; release() does.
    bool hold = false;
    // Read after the wait, so a held operation fails or succeeds by the value at the time it is
    // released.
    std::optional<std::string> failWith;
    // The result of performFullSync(): false stands for a sync that had no engine to run on.
    bool hasSyncEngine = true;

    Observable<std::optional<std::string>>& currentUserEmail() override { return email; }
    Observable<std::optional<std::string>>& currentUserName() override { return name; }
    Observable<std::vector<AuthService::SavedAccount>>& savedAccounts() override { return saved; }
    std::vector<Account> storedAccounts() override { return stored; }
    Subscription observeStoredAccounts(std::function<void()> onChange) override {
        return storedChanged.connect(std::move(onChange));
    }

    Task<void> addAccount() override {
        calls.push_back("addAccount");
        co_await held();
    }
    Task<void> switchAccount(Account account) override {
        calls.push_back("switchAccount " + account.emailAddress);
        switchedTo.push_back(account);
        co_await held();
    }
    // Leaves two entries, one at the start and one at the end. The second is missing while the
    // removal is held and when it fails.
    Task<void> removeAccount(std::string email) override {
        calls.push_back("removeAccount " + email);
        co_await held();
        calls.push_back("removed " + email);
    }
    // Neither held nor made to fail, so it ends in the same run of the main loop that started it.
    Task<bool> performFullSync() override {
        calls.push_back("performFullSync");
        co_return hasSyncEngine;
    }
    void presentActionError(std::string message) override {
        calls.push_back("presentActionError");
        errors.push_back(std::move(message));
    }
    Task<void> refreshVerificationCodes() override {
        calls.push_back("refreshVerificationCodes");
        co_return;
    }
    void clearVerificationCodes() override { calls.push_back("clearVerificationCodes"); }
    Observable<std::optional<std::string>>& verificationCodeError() override { return codeError; }
    Observable<bool>& notificationPermissionGranted() override { return notificationsPermitted; }
    bool supportsNativeAutoFill() override { return nativeAutoFill; }
    SystemSettingsLauncher& systemSettings() override { return launcher; }
    Observable<bool>& updaterIsAvailable() override { return updaterAvailable; }
    Observable<bool>& automaticallyChecksForUpdates() override { return automaticChecks; }
    void setAutomaticallyChecksForUpdates(bool enabled) override {
        calls.push_back(std::string("setAutomaticallyChecksForUpdates ") + (enabled ? "on" : "off"));
        // Without an updater the request is recorded but the observable keeps its value.
        if (updaterAvailable.get()) automaticChecks = enabled;
    }

    // Lets every held operation go on.
    void release() { gate_.advance(std::chrono::hours(1)); }

private:
    // The sleep lasts one hour of gate_'s time, exactly what release() advances. The exception
    // passes through the co_await in the calling operation to whoever awaits that operation.
    Task<void> held() {
        if (hold) co_await sleepFor(std::chrono::hours(1), gate_);
        if (failWith) throw std::runtime_error(*failWith);
    }
    FakeClock gate_;
};

}  // namespace quill::test
