#pragma once

// The code picker: title, explanation, then the error text, the empty state or the two sections
// of codes, and one button at the bottom. Every row is a button that reports its code; the
// bottom button and Escape report a cancel.

#include <gtkmm.h>

#include "QuillpostAutoFill/CodePicker.hpp"

namespace quill {

class CodePickerView : public Gtk::Box {
public:
    explicit CodePickerView(CodePicker picker);

    static constexpr int kMinimumWidth = 460;
    static constexpr int kMinimumHeight = 340;

private:
    Gtk::Widget* section(const char* title, const std::vector<VerificationCode>& codes);
    Gtk::Widget* row(const VerificationCode& code);

    CodePicker picker_;
};

}  // namespace quill
