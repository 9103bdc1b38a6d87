#pragma once

// The helper's one window: shows the picker the controller installs, replacing the previous
// one. Closing the window counts as the picker's bottom button.

#include <gtkmm.h>

#include <functional>

#include "QuillpostAutoFill/CodePicker.hpp"

namespace quill {

class CodePickerView;

class CodePickerWindow : public Gtk::Window {
public:
    CodePickerWindow();

    void install(CodePicker picker);
    CodePickerView* picker() const { return view_; }

private:
    CodePickerView* view_ = nullptr;
    std::function<void()> onClose_;
};

}  // namespace quill
