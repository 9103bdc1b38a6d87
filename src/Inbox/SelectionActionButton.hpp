#pragma once

// A button of the selection bar: a symbol over a caption, as wide as the bar offers, tinted
// when enabled and highlighted under the pointer; dimmed and grey while disabled.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <string>

namespace quill {

class SelectionActionButton final : public Gtk::Button {
public:
    // `tint` is one of "accent", "indigo", "red", "yellow".
    SelectionActionButton(const std::string& title, const std::string& iconName, const std::string& tint = "accent");

private:
    Gtk::Box content_{Gtk::Orientation::VERTICAL, 4};
    Gtk::Image icon_;
    Gtk::Label caption_;
};

}  // namespace quill
