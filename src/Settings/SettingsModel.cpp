/*
 * Holds the state behind the settings window: the merged account list, the progress of account
 * operations and the switches. Any observed change leads to `announce`, after which readers ask
 * again through methods such as `accountRows` and `rowStatus`. Setters only write to the defaults;
 * the observers registered in the constructor do the rest. Account operations run as detached
 * tasks that use the services directly and touch the model only if it still exists, so the
 * services must outlive both.
 */
#include "Settings/SettingsModel.hpp"

#include <algorithm>
#include <map>

#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Text/ErrorDescription.hpp"

namespace quill {

namespace {

// An add or a switch: a full sync after success, the error alert after a failure.
Task<void> operateThenSync(SettingsServices& services, Task<void> operation) {
    // The error is carried out of the handler because C++ does not allow `co_await` inside a catch
    // block.
    std::exception_ptr error;
    try {
        co_await operation;
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        services.presentActionError(errorDescription(error));
    else
        co_await services.performFullSync();
}

}  // namespace

SettingsModel::SettingsModel(SettingsServices& services, UserDefaults& defaults)
    : services_(services), defaults_(defaults) {
    // Generic, so one lambda serves observables of different value types; the value is ignored
    // because readers fetch it again.
    auto refresh = [this](const auto&) { announce(); };
    subscriptions_.push_back(services_.currentUserEmail().observe(refresh));
    subscriptions_.push_back(services_.currentUserName().observe(refresh));
    subscriptions_.push_back(services_.savedAccounts().observe(refresh));
    subscriptions_.push_back(services_.verificationCodeError().observe(refresh));
    subscriptions_.push_back(services_.notificationPermissionGranted().observe(refresh));
    subscriptions_.push_back(services_.updaterIsAvailable().observe(refresh));
    subscriptions_.push_back(services_.automaticallyChecksForUpdates().observe(refresh));
    subscriptions_.push_back(services_.observeStoredAccounts([this] { announce(); }));
    for (const char* key : {showImportantKey, showStarredKey})
        subscriptions_.push_back(defaults_.observe(key, [this](const std::string&) { announce(); }));
    // From the switch or from anywhere else while the window is open.
    subscriptions_.push_back(defaults_.observe(verificationCodeAutoFillEnabledKey, [this](const std::string&) {
        verificationSwitchChanged();
        announce();
    }));
}

// Detached tasks hold a weak reference to `self_`. Clearing the pointer first means that even a
// task which still manages to lock it sees null and leaves the model alone.
SettingsModel::~SettingsModel() { *self_ = nullptr; }

// Merges three sources into one row per exact address, with later sources overriding the name:
// stored, then saved, then current. If an address is stored as "Work", saved as "Office" and
// current without a name, the result is one row named "Office" that still carries its stored
// account.
std::vector<SettingsAccountRow> SettingsModel::mergeAccountRows(const std::vector<Account>& stored,
                                                                const std::vector<AuthService::SavedAccount>& saved,
                                                                const std::optional<std::string>& currentEmail,
                                                                const std::optional<std::string>& currentName) {
    std::map<std::string, SettingsAccountRow> rows;
    for (const Account& account : stored) rows[account.emailAddress] = {account.emailAddress, account.displayName, account};
    for (const AuthService::SavedAccount& account : saved) {
        auto existing = rows.find(account.email);
        // Looked up before the row is overwritten, as the new row would otherwise lose its stored
        // account.
        std::optional<Account> storedAccount = existing != rows.end() ? existing->second.storedAccount : std::nullopt;
        rows[account.email] = {account.email, account.name, std::move(storedAccount)};
    }
    // The signed-in account gets a row even if neither list has it. Its name is the current one,
    // else that of the existing row, else the address itself.
    if (currentEmail) {
        auto existing = rows.find(*currentEmail);
        std::string name = currentName                ? *currentName
                           : existing != rows.end() ? existing->second.name
                                                    : *currentEmail;
        std::optional<Account> storedAccount = existing != rows.end() ? existing->second.storedAccount : std::nullopt;
        rows[*currentEmail] = {*currentEmail, std::move(name), std::move(storedAccount)};
    }
    std::vector<SettingsAccountRow> list;
    for (auto& [email, row] : rows) list.push_back(std::move(row));
    // The map yields rows in byte order of their addresses; the stable sort keeps that order for
    // addresses the comparison treats as equal.
    std::stable_sort(list.begin(), list.end(), [](const SettingsAccountRow& a, const SettingsAccountRow& b) {
        return AuthService::emailOrderedBefore(a.email, b.email);
    });
    return list;
}

std::vector<SettingsAccountRow> SettingsModel::accountRows() {
    return mergeAccountRows(services_.storedAccounts(), services_.savedAccounts().get(),
                            services_.currentUserEmail().get(), services_.currentUserName().get());
}

// Adding, switching and removing exclude one another: while one runs, all three refuse to start.
bool SettingsModel::accountButtonsEnabled() const {
    return !isAddingAccount_ && !switchingAccountEmail_ && !removingAccountEmail_;
}

// Progress is tested first, so an account being switched to keeps showing it even once it has
// become the current one, until the follow-up sync has ended. An empty optional equals no address.
SettingsModel::RowStatus SettingsModel::rowStatus(const SettingsAccountRow& row) {
    if (switchingAccountEmail_ == row.email) return RowStatus::progress;
    if (services_.currentUserEmail().get() == row.email) return RowStatus::signedIn;
    return RowStatus::switchButton;
}

void SettingsModel::addAccount() {
    if (!accountButtonsEnabled()) return;
    // Set before the task starts, so a second click is already turned away by the check above.
    isAddingAccount_ = true;
    announce();
    std::weak_ptr<SettingsModel*> weak = self_;
    // A separate reference lets the task reach the services without going through the model, which
    // may be gone by then.
    SettingsServices& services = services_;
    // Not tied to the window: closing it does not stop the sign-in, the sync or the alert.
    spawnDetached([&services, weak]() -> Task<void> {
        co_await operateThenSync(services, services.addAccount());
        // Reached after a failure as well, because `operateThenSync` turns the operation's error
        // into an alert; the buttons become usable again either way.
        if (auto self = weak.lock(); self && *self) {
            (*self)->isAddingAccount_ = false;
            (*self)->announce();
        }
    });
}

void SettingsModel::switchAccount(const SettingsAccountRow& row) {
    if (!accountButtonsEnabled()) return;
    // Names the row that shows progress and also blocks the other operations.
    switchingAccountEmail_ = row.email;
    announce();
    // A saved account without a stored row is switched to as a new, unsaved one.
    Account account = row.storedAccount ? *row.storedAccount : Account(row.email, row.name, std::nullopt, true);
    std::weak_ptr<SettingsModel*> weak = self_;
    SettingsServices& services = services_;
    // The account is captured by value, so the task depends neither on the row nor on the model.
    spawnDetached([&services, weak, account]() -> Task<void> {
        co_await operateThenSync(services, services.switchAccount(account));
        if (auto self = weak.lock(); self && *self) {
            (*self)->switchingAccountEmail_ = std::nullopt;
            (*self)->announce();
        }
    });
}

void SettingsModel::removeAccount(const SettingsAccountRow& row) {
    // One removal at a time, so a second one cannot pick the first one's account as its
    // fallback while that is being forgotten.
    if (!accountButtonsEnabled()) return;
    removingAccountEmail_ = row.email;
    announce();
    std::weak_ptr<SettingsModel*> weak = self_;
    SettingsServices& services = services_;
    // Unlike adding and switching, a removal is not followed by a full sync; only a failure is
    // reported.
    spawnDetached([&services, weak, email = row.email]() -> Task<void> {
        std::exception_ptr error;
        try {
            co_await services.removeAccount(email);
        } catch (...) {
            error = std::current_exception();
        }
        // Shown even if the model is gone, since the alert goes through the services.
        if (error) services.presentActionError(errorDescription(error));
        if (auto self = weak.lock(); self && *self) {
            (*self)->removingAccountEmail_ = std::nullopt;
            (*self)->announce();
        }
    });
}

void SettingsModel::appeared() {
    // This task uses the model itself, so it is kept in `windowTasks_` and not detached like the
    // account operations.
    windowTasks_.spawn([this]() -> Task<void> { co_await services_.refreshVerificationCodes(); });
}

void SettingsModel::verificationSwitchChanged() {
    // Off: the codes go at once, before the refresh that follows in both directions.
    if (!verificationCodeAutoFillEnabled()) services_.clearVerificationCodes();
    // Only the services are captured, so the refresh can go on after the model is destroyed.
    SettingsServices& services = services_;
    spawnDetached([&services]() -> Task<void> { co_await services.refreshVerificationCodes(); });
}

// Needs both native AutoFill support and a settings program that can be opened, so the link is not
// shown where it would do nothing.
bool SettingsModel::showsAutoFillSettingsLink() {
    return services_.supportsNativeAutoFill() &&
           services_.systemSettings().canOpen(SystemSettingsLauncher::Panel::keyboardShortcuts);
}

// Hidden once permission is granted; the observer on that flag announces the change.
bool SettingsModel::showsNotificationSettingsLink() {
    return !services_.notificationPermissionGranted().get() &&
           services_.systemSettings().canOpen(SystemSettingsLauncher::Panel::notifications);
}

void SettingsModel::openAutoFillSettings() {
    services_.systemSettings().open(SystemSettingsLauncher::Panel::keyboardShortcuts);
}

void SettingsModel::openNotificationSettings() {
    services_.systemSettings().open(SystemSettingsLauncher::Panel::notifications);
}

// A switch that was never set reads as on; the two below follow the same rule.
bool SettingsModel::showImportant() const { return defaults_.boolValue(showImportantKey).value_or(true); }
bool SettingsModel::showStarred() const { return defaults_.boolValue(showStarredKey).value_or(true); }
bool SettingsModel::verificationCodeAutoFillEnabled() const {
    return defaults_.boolValue(verificationCodeAutoFillEnabledKey).value_or(true);
}
// No announcement here: the observer on the key makes it, so a change from elsewhere takes the
// same path.
void SettingsModel::setShowImportant(bool on) { defaults_.set(showImportantKey, on); }
void SettingsModel::setShowStarred(bool on) { defaults_.set(showStarredKey, on); }
// The key's observer also runs `verificationSwitchChanged`, so callers must not call it themselves
// or the refresh would run twice.
void SettingsModel::setVerificationCodeAutoFillEnabled(bool on) { defaults_.set(verificationCodeAutoFillEnabledKey, on); }

}  // namespace quill
