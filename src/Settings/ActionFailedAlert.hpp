#pragma once

// The application-wide error alert: "Action Failed" with the error's text and "OK".

#include <gtkmm.h>

#include <string>

namespace quill {

// Shows the alert over `parent` (none: on its own) and returns it; it goes when answered.
Gtk::MessageDialog* presentActionFailedAlert(Gtk::Window* parent, const std::string& message);

}  // namespace quill
