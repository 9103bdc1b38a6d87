#pragma once

// Tooltips that GTK is given only when it asks for one. In GTK 4.8 setting a widget's tooltip
// text asks the X server where the pointer is, a synchronous round trip, each time; a list
// that binds its rows again pays it per row and button. Here the text waits beside the widget
// and answers the widget's tooltip query: the tooltip a user sees is the same.

#include <gtkmm/widget.h>

#include <string>

namespace quill {

// The text shown under the pointer over `widget`; an empty text shows none.
void setOnDemandTooltip(Gtk::Widget& widget, const std::string& text);
// The text `widget` shows as its tooltip (empty: none).
std::string onDemandTooltip(const Gtk::Widget& widget);

}  // namespace quill
