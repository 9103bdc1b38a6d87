#pragma once

// The main window's content after a failed session restore: "Couldn’t Restore Session", the
// failure's text as it stands, and "Retry".

#include <gtkmm.h>

#include <functional>
#include <string>

namespace quill {

class SessionRestoreErrorView : public Gtk::Box {
public:
    SessionRestoreErrorView(const std::string& message, std::function<void()> retry);

    Gtk::Label& titleLabel() { return title_; }
    Gtk::Label& messageLabel() { return message_; }
    Gtk::Button& retryButton() { return retryButton_; }

private:
    Gtk::Box topSpacer_;
    Gtk::Image icon_;
    Gtk::Label title_;
    Gtk::Label message_;
    Gtk::Button retryButton_;
    Gtk::Box bottomSpacer_;
};

}  // namespace quill
