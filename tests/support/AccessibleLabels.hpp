#pragma once

// What a screen reader hears on a button: the accessible label GTK keeps for it. The headless
// session turns GTK's accessibility off, and GTK then keeps no accessible property at all; a
// test binary that reads them switches GTK to its test backend before GTK makes a widget:
//
//     const bool accessibleLabelsKept = quill::test::keepAccessibleProperties();
//
// at namespace scope in one of its files.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace quill::test {

inline bool keepAccessibleProperties() {
    g_setenv("GTK_A11Y", "test", TRUE);
    return true;
}

// The accessible label of `widget`; none when it has none.
inline std::optional<std::string> accessibleLabel(GtkWidget* widget) {
    auto* accessible = GTK_ACCESSIBLE(widget);
    if (!gtk_test_accessible_has_property(accessible, GTK_ACCESSIBLE_PROPERTY_LABEL)) return std::nullopt;
    // The check answers the value it found when that differs from the one it was given.
    char* found = gtk_test_accessible_check_property(accessible, GTK_ACCESSIBLE_PROPERTY_LABEL, "");
    std::string label = found ? found : "";
    g_free(found);
    return label;
}

// Whether `widget` shows text: it or a shown widget inside it is a label with text. Popovers
// are surfaces of their own, not part of what they hang from.
inline bool showsText(GtkWidget* widget) {
    if (!gtk_widget_get_visible(widget) || GTK_IS_POPOVER(widget)) return false;
    if (GTK_IS_LABEL(widget) && *gtk_label_get_text(GTK_LABEL(widget))) return true;
    if (GTK_IS_INSCRIPTION(widget)) {
        const char* text = gtk_inscription_get_text(GTK_INSCRIPTION(widget));
        if (text && *text) return true;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (showsText(child)) return true;
    return false;
}

inline std::string describeButton(GtkWidget* button) {
    std::string text = G_OBJECT_TYPE_NAME(button);
    const char* icon = GTK_IS_MENU_BUTTON(button) ? gtk_menu_button_get_icon_name(GTK_MENU_BUTTON(button))
                       : GTK_IS_BUTTON(button)    ? gtk_button_get_icon_name(GTK_BUTTON(button))
                                                  : nullptr;
    if (icon) text += std::string(" icon ") + icon;
    char** classes = gtk_widget_get_css_classes(button);
    for (char** c = classes; c && *c; ++c) text += std::string(" .") + *c;
    g_strfreev(classes);
    for (GtkWidget* up = gtk_widget_get_parent(button); up; up = gtk_widget_get_parent(up))
        text += std::string(" in ") + G_OBJECT_TYPE_NAME(up);
    return text;
}

inline void collectUnlabelled(GtkWidget* widget, std::vector<std::string>& out) {
    bool menuButton = GTK_IS_MENU_BUTTON(widget);
    if ((menuButton || GTK_IS_BUTTON(widget)) && !showsText(widget)) {
        // Not its "labelled by" relation: GTK points that at whatever the button holds, the
        // icon included.
        auto label = accessibleLabel(widget);
        if (!label || label->empty()) out.push_back(describeButton(widget));
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        // A menu button is one control: its label is on it, not on the button it is built of.
        if (menuButton && GTK_IS_BUTTON(child)) continue;
        collectUnlabelled(child, out);
    }
}

// The buttons and menu buttons under `root`, hidden ones and those in popovers included, that
// show no text and carry no accessible label: a screen reader names them by their role alone.
// Each is described by its type, icon, style classes and ancestors.
inline std::vector<std::string> unlabelledIconButtons(GtkWidget* root) {
    std::vector<std::string> out;
    collectUnlabelled(root, out);
    return out;
}

// Whether GTK keeps the accessible properties set on widgets (see keepAccessibleProperties).
inline bool accessiblePropertiesKept() {
    GtkWidget* probe = g_object_ref_sink(gtk_button_new());
    gtk_accessible_update_property(GTK_ACCESSIBLE(probe), GTK_ACCESSIBLE_PROPERTY_LABEL, "probe", -1);
    bool kept = accessibleLabel(probe) == "probe";
    g_object_unref(probe);
    return kept;
}

}  // namespace quill::test
