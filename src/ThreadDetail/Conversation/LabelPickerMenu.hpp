#pragma once

// The thread's label picker: the toolbar's "Labels" button and its popover listing the
// inbox and the account's shown labels with ticks. "Done" sends the difference; closing the
// popover any other way drops the ticks. The lists and the change are LabelPickerModel's,
// reached through the thread's model.

#include <gtkmm.h>

#include <string>
#include <vector>

#include "ThreadDetail/Conversation/ThreadDetailModel.hpp"

namespace quill {

class LabelPickerMenu : public Gtk::Box {
public:
    explicit LabelPickerMenu(ThreadDetailModel& model);
    ~LabelPickerMenu() override;

    // Opens the popover (the button, its shortcut and the "Labels" command); never closes it.
    void present();
    bool isPresented() const { return popover_.get_visible(); }
    // The labels were read again: the rows follow, the ticks stay.
    void labelsChanged();

    Gtk::Button& button() { return button_; }
    Gtk::Button& doneButton() { return done_; }
    Gtk::Popover& popover() { return popover_; }
    // The row buttons, top to bottom, and the label id of each.
    const std::vector<Gtk::Button*>& rows() const { return rows_; }
    const std::vector<std::string>& rowLabelIds() const { return rowIds_; }
    bool isRowTicked(std::size_t index) const;

private:
    void rebuildRows();
    void refreshTicks();

    ThreadDetailModel& model_;
    Gtk::Button button_;
    Gtk::Popover popover_;
    Gtk::Box content_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Button done_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box list_{Gtk::Orientation::VERTICAL, 0};
    std::vector<Gtk::Button*> rows_;
    std::vector<Gtk::Image*> ticks_;
    std::vector<std::string> rowIds_;
};

}  // namespace quill
