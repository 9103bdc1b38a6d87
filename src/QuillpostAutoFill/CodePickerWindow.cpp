/*
 * Hosts one code picker at a time and sends a close request on the window to that picker's cancel
 * callback.
 */
#include "QuillpostAutoFill/CodePickerWindow.hpp"

#include "QuillpostAutoFill/CodePickerView.hpp"

namespace quill {

CodePickerWindow::CodePickerWindow() {
    set_title("Quillpost AutoFill");
    set_default_size(CodePickerView::kMinimumWidth, CodePickerView::kMinimumHeight);
    signal_close_request().connect(
        [this] {
            if (onClose_) {
                onClose_();
                // True stops GTK's own closing; the callback decides what happens next.
                return true;
            }
            return false;
        },
        false);
}

void CodePickerWindow::install(CodePicker picker) {
    // Copied first, because the next line moves the picker away.
    onClose_ = picker.onCancel;
    view_ = Gtk::make_managed<CodePickerView>(std::move(picker));
    set_child(*view_);
}

}  // namespace quill
