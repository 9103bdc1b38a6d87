/*
 * Gives each list class one style sheet holding the light and the dark rules, and picks between
 * them by a class on the list widget. The scheme comes from the GTK settings, read once when a
 * list starts to follow and again whenever either setting changes.
 */
#include "Inbox/ThreadRowColors.hpp"

#include <gtkmm/settings.h>

#include <map>

#include <string>

#include "Shared/ViewStyle.hpp"

namespace quill {

void ThreadRowColors::install(const char* listClass) {
    // Sheets are added once each; keep the text alive for the display.
    static auto& sheets = *new std::map<std::string, std::string>;
    // A map's entries stay where they are when others are added, so the text passed on below keeps
    // its address.
    auto [it, added] = sheets.try_emplace(listClass);
    if (!added) return;
    std::string c = listClass;
    it->second = "." + c + " row.thread-read { background-color: alpha(blue, 0.05); }\n" + "." + c +
                 " row.thread-unread { background-color: white; }\n" + "." + c +
                 ".dark row.thread-read { background-color: alpha(black, 0.32); }\n" + "." + c +
                 ".dark row.thread-unread { background-color: transparent; }\n";
    addStyleSheet(it->second.c_str());
}

bool ThreadRowColors::prefersDark() {
    auto settings = Gtk::Settings::get_default();
    if (!settings) return false;
    if (settings->property_gtk_application_prefer_dark_theme().get_value()) return true;
    std::string theme = settings->property_gtk_theme_name().get_value();
    // A theme named "Adwaita-dark" counts as dark even with the preference off.
    return theme.find("dark") != std::string::npos || theme.find("Dark") != std::string::npos;
}

void ThreadRowColors::follow(Gtk::Widget& list) {
    auto apply = [&list] {
        if (prefersDark())
            list.add_css_class("dark");
        else
            list.remove_css_class("dark");
    };
    apply();
    auto settings = Gtk::Settings::get_default();
    if (!settings) return;
    // The slot holds a bare reference to the list; track_obj disconnects it when the list is
    // destroyed.
    settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(sigc::track_obj(apply, list));
    settings->property_gtk_theme_name().signal_changed().connect(sigc::track_obj(apply, list));
}

}  // namespace quill
