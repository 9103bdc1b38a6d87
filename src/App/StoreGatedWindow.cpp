/*
 * Puts a store gate without the opening indicator into a titled window as its child.
 */
#include "App/StoreGatedWindow.hpp"

namespace quill {

StoreGatedWindow::StoreGatedWindow(const Glib::ustring& title, PersistenceController& controller,
                                   StoreGate::ContentFactory makeContent)
    : gate_(controller, std::move(makeContent), false) {
    set_title(title);
    set_child(gate_);
}

}  // namespace quill
