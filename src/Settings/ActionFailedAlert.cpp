/*
 * Builds a modal warning that does not block the caller and that frees itself. The returned
 * pointer is valid only until the alert has been hidden and the main loop next goes idle.
 */
#include "Settings/ActionFailedAlert.hpp"

namespace quill {

Gtk::MessageDialog* presentActionFailedAlert(Gtk::Window* parent, const std::string& message) {
    auto* dialog = parent ? new Gtk::MessageDialog(*parent, "Action Failed", false, Gtk::MessageType::WARNING,
                                                   Gtk::ButtonsType::NONE, true)
                          : new Gtk::MessageDialog("Action Failed", false, Gtk::MessageType::WARNING,
                                                   Gtk::ButtonsType::NONE, true);
    dialog->set_secondary_text(message);
    dialog->add_button("OK", Gtk::ResponseType::OK);
    dialog->set_default_response(Gtk::ResponseType::OK);
    // Closing the window hides it as well, so it reaches the same clean-up as "OK".
    dialog->set_hide_on_close(true);
    dialog->signal_response().connect([dialog](int) { dialog->hide(); });
    // Deletion waits for an idle callback, because the dialog is still emitting its own signal
    // here.
    dialog->signal_hide().connect([dialog] { Glib::signal_idle().connect_once([dialog] { delete dialog; }); });
    dialog->present();
    return dialog;
}

}  // namespace quill
