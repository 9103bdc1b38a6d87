#pragma once

// The "Labels" item of the selection bar and its popover: the account's selectable labels
// with their tri-state for the selected threads, toggled by a click, applied by "Done".
// Dismissing the popover any other way applies nothing. All behaviour is in
// BulkLabelPickerModel; this binds to it.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Inbox/BulkLabelPickerModel.hpp"
#include "Inbox/SelectionActionButton.hpp"
#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

class BulkLabelPickerMenu final : public Gtk::Box {
public:
    // `threadIds` answers the selected threads when the picker opens; `onApplied` runs after a
    // change in which every thread succeeded.
    BulkLabelPickerMenu(MailboxServices services, std::function<std::set<std::string>()> threadIds,
                        std::function<void()> onApplied);
    ~BulkLabelPickerMenu() override;

    BulkLabelPickerModel& model() { return *model_; }
    Gtk::Button& button() { return button_; }
    Gtk::Popover& popover() { return popover_; }
    Gtk::Button& doneButton() { return done_; }
    // For tests: the row buttons in order, with their titles.
    std::vector<std::pair<std::string, Gtk::Button*>> rowButtons() const { return rowButtons_; }

private:
    void open();
    void rebuildRows();

    std::shared_ptr<BulkLabelPickerModel> model_;
    std::function<std::set<std::string>()> threadIds_;
    std::function<void()> onApplied_;
    SelectionActionButton button_{"Labels", "folder-symbolic", "accent"};
    Gtk::Popover popover_;
    Gtk::Box content_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label title_;
    Gtk::Button done_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box rows_{Gtk::Orientation::VERTICAL, 0};
    std::vector<std::pair<std::string, Gtk::Button*>> rowButtons_;
    bool closingByDone_ = false;
    Subscription changed_;
    TaskScope tasks_;
};

}  // namespace quill
