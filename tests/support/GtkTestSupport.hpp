#pragma once

// For GUI tests (under Xvfb): initialises GTK and gtkmm once per process.

#include <gtkmm.h>
#include <gtkmm/init.h>

namespace quill::test {

inline void ensureGtk() {
    static bool ready = [] {
        gtk_init();
        Gtk::init_gtkmm_internals();
        return true;
    }();
    (void)ready;
}

}  // namespace quill::test
