#pragma once

// The state and operations of the settings window, without a toolkit: the merged account
// list, which controls are enabled, adding, switching and removing accounts (one at a time:
// every account button is disabled while one runs), the two links into the desktop's
// settings, and the four switches. Main actor only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Settings/SettingsAccountRow.hpp"
#include "Settings/SettingsServices.hpp"

namespace quill {

class SettingsModel {
public:
    static constexpr const char* showImportantKey = "showImportant";
    static constexpr const char* showStarredKey = "showStarred";
    static constexpr const char* verificationCodeAutoFillEnabledKey = "verificationCodeAutoFillEnabled";
    static constexpr int rowHeight = 62;

    enum class RowStatus { progress, signedIn, switchButton };

    SettingsModel(SettingsServices& services, UserDefaults& defaults);
    ~SettingsModel();
    SettingsModel(const SettingsModel&) = delete;
    SettingsModel& operator=(const SettingsModel&) = delete;

    // Stored accounts, then saved accounts (their names win), then the signed-in account,
    // merged by exact address and sorted by address without regard to letter case.
    static std::vector<SettingsAccountRow> mergeAccountRows(const std::vector<Account>& stored,
                                                            const std::vector<AuthService::SavedAccount>& saved,
                                                            const std::optional<std::string>& currentEmail,
                                                            const std::optional<std::string>& currentName);
    std::vector<SettingsAccountRow> accountRows();
    // Every row visible; an empty list keeps the height of one row.
    static int listHeight(std::size_t rows) { return rowHeight * static_cast<int>(std::max<std::size_t>(rows, 1)); }

    bool isAddingAccount() const { return isAddingAccount_; }
    const std::optional<std::string>& switchingAccountEmail() const { return switchingAccountEmail_; }
    const std::optional<std::string>& removingAccountEmail() const { return removingAccountEmail_; }
    // Add, "Switch" and remove buttons: disabled while an add, a switch or a removal runs.
    bool accountButtonsEnabled() const;
    RowStatus rowStatus(const SettingsAccountRow& row);

    void addAccount();
    void switchAccount(const SettingsAccountRow& row);
    void removeAccount(const SettingsAccountRow& row);
    // The window appeared: the code state is refreshed, so its error line is current.
    void appeared();

    // "Open AutoFill Settings": in the native AutoFill mode, when the desktop has a
    // keyboard-shortcut panel to bind the code helper in.
    bool showsAutoFillSettingsLink();
    // "Open Notification Settings": while notifications are not permitted, when the desktop
    // has a notification panel.
    bool showsNotificationSettingsLink();
    void openAutoFillSettings();
    void openNotificationSettings();

    bool showImportant() const;
    bool showStarred() const;
    bool verificationCodeAutoFillEnabled() const;
    void setShowImportant(bool on);
    void setShowStarred(bool on);
    void setVerificationCodeAutoFillEnabled(bool on);

    SettingsServices& services() { return services_; }

    // Something the window shows changed.
    Signal<> changed;

private:
    void verificationSwitchChanged();
    void announce() { changed.emit(); }

    SettingsServices& services_;
    UserDefaults& defaults_;
    bool isAddingAccount_ = false;
    std::optional<std::string> switchingAccountEmail_;
    std::optional<std::string> removingAccountEmail_;
    std::vector<Subscription> subscriptions_;
    // The account tasks outlive the window; they reach the model only through this.
    std::shared_ptr<SettingsModel*> self_ = std::make_shared<SettingsModel*>(this);
    TaskScope windowTasks_;  // last: the tasks that end with the window
};

}  // namespace quill
