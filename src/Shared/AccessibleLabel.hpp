#pragma once

// The name a screen reader reads for a widget that shows no text of its own, such as a
// button that shows only an icon: GTK names a button by its text and has none to use there.

#include <gtkmm/widget.h>

#include <string>

namespace quill {

void setAccessibleLabel(Gtk::Widget& widget, const std::string& label);

}  // namespace quill
