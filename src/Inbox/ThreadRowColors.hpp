#pragma once

// The row backgrounds of thread lists in the light and the dark scheme: read rows faintly
// blue in light and darkened (black at 32 %) in dark, unread rows white in light and clear
// in dark. A list follows the scheme through the "dark" style class.

#include <gtkmm/widget.h>

namespace quill {

struct ThreadRowColors {
    // The style rules for `.<listClass> row.thread-read` and `row.thread-unread`, both schemes.
    static void install(const char* listClass);
    // Whether the desktop asks for a dark scheme (the application preference or a dark theme).
    static bool prefersDark();
    // Keeps the "dark" class of `list` in step with the scheme for as long as it lives.
    static void follow(Gtk::Widget& list);
};

}  // namespace quill
