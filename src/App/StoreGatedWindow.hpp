#pragma once

// A window other than the main one (a compose window, the settings window) whose content
// follows the local store: its own content while the store is open, the recovery view
// while it has failed, nothing otherwise.

#include <gtkmm.h>

#include "App/StoreGate.hpp"

namespace quill {

class StoreGatedWindow : public Gtk::Window {
public:
    StoreGatedWindow(const Glib::ustring& title, PersistenceController& controller,
                     StoreGate::ContentFactory makeContent);

    StoreGate& gate() { return gate_; }

private:
    StoreGate gate_;
};

}  // namespace quill
