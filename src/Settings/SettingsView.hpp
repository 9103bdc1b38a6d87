#pragma once

// The preferences window's content: the account list with add, switch and remove, the
// switches for verification codes, the sidebar options and automatic update checks, and the
// links into the desktop's notification and keyboard-shortcut settings.

#include <gtkmm.h>

#include <map>

#include "Settings/SettingsModel.hpp"

namespace quill {

class SettingsView : public Gtk::Box {
public:
    static constexpr int width = 450;
    static constexpr int minimumHeight = 360;

    struct RowWidgets {
        Gtk::Label* name = nullptr;
        Gtk::Spinner* progress = nullptr;
        Gtk::Image* signedIn = nullptr;
        Gtk::Button* switchButton = nullptr;
        Gtk::Button* removeButton = nullptr;
    };

    SettingsView(SettingsServices& services, UserDefaults& defaults);
    ~SettingsView() override;

    SettingsModel& model() { return model_; }
    Gtk::Button& addButton() { return addButton_; }
    Gtk::ListBox& accountList() { return accountList_; }
    // The widgets of the row of this address; empty when there is none.
    RowWidgets row(const std::string& email) const;
    Gtk::Switch& verificationCodeSwitch() { return verificationSwitch_; }
    Gtk::Switch& showImportantSwitch() { return importantSwitch_; }
    Gtk::Switch& showStarredSwitch() { return starredSwitch_; }
    Gtk::Switch& updatesSwitch() { return updatesSwitch_; }
    Gtk::Label& verificationErrorLabel() { return errorLabel_; }
    // The links and the rows that hold them (hidden while the link is not offered).
    Gtk::Button& autoFillSettingsLink() { return autoFillLink_; }
    Gtk::ListBoxRow& autoFillSettingsRow() { return autoFillRow_; }
    Gtk::Button& notificationSettingsLink() { return notificationLink_; }
    Gtk::ListBoxRow& notificationSettingsRow() { return notificationRow_; }

private:
    void scheduleRefresh();
    void refresh();
    Gtk::Widget* makeRow(const SettingsAccountRow& row);
    Gtk::ListBoxRow* makeSwitchRow(const std::string& title, Gtk::Switch& control);
    void makeLinkRow(Gtk::ListBoxRow& row, Gtk::Button& link, const std::string& title);

    SettingsModel model_;
    Gtk::Box accounts_{Gtk::Orientation::VERTICAL, 6};
    Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label accountsTitle_;
    Gtk::Button addButton_;
    Gtk::Spinner addProgress_;
    Gtk::Image addImage_;
    Gtk::Frame listFrame_;
    Gtk::ListBox accountList_;
    Gtk::Frame formFrame_;
    Gtk::ListBox form_;
    Gtk::Switch verificationSwitch_;
    Gtk::Button autoFillLink_;
    Gtk::ListBoxRow autoFillRow_;
    Gtk::Button notificationLink_;
    Gtk::ListBoxRow notificationRow_;
    Gtk::Label errorLabel_;
    Gtk::ListBoxRow errorRow_;
    Gtk::Switch importantSwitch_;
    Gtk::Switch starredSwitch_;
    Gtk::Switch updatesSwitch_;
    std::map<std::string, RowWidgets> rows_;
    sigc::connection pendingRefresh_;
    Subscription changed_;
};

}  // namespace quill
