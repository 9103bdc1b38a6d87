/*
 * Hands the label to GTK's C accessibility call, whose argument list ends at -1.
 */
#include "Shared/AccessibleLabel.hpp"

namespace quill {

void setAccessibleLabel(Gtk::Widget& widget, const std::string& label) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

}  // namespace quill
