#include "ThreadDetail/MessagePage/ReaderAppearance.hpp"

#include <gtk/gtk.h>
#include <gtkmm/settings.h>

#include <cmath>
#include <memory>
#include <string>
#include <pango/pango-font.h>

namespace quill::ReaderAppearance {

bool prefersDarkColorScheme() {
    auto settings = Gtk::Settings::get_default();
    if (!settings) return false;
    if (settings->property_gtk_application_prefer_dark_theme().get_value()) return true;
    std::string theme = settings->property_gtk_theme_name().get_value();
    return theme.find("dark") != std::string::npos || theme.find("Dark") != std::string::npos;
}

sigc::connection observeColorScheme(std::function<void()> changed) {
    // One watch of the settings for all observers; it lives as long as the display.
    static sigc::signal<void()>* switched = [] {
        auto* signal = new sigc::signal<void()>();
        if (auto settings = Gtk::Settings::get_default()) {
            auto last = std::make_shared<bool>(prefersDarkColorScheme());
            auto check = [signal, last] {
                bool dark = prefersDarkColorScheme();
                if (dark == *last) return;
                *last = dark;
                signal->emit();
            };
            settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(check);
            settings->property_gtk_theme_name().signal_changed().connect(check);
        }
        return signal;
    }();
    return switched->connect(std::move(changed));
}

std::optional<GdkRGBA> conversationBackground(GtkWidget* widget) {
    GdkRGBA color;
    // The theme's named colour is the one public way to read it on this toolkit.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    bool found = gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "theme_bg_color", &color);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!found || color.alpha < 1) return std::nullopt;
    return color;
}

double systemFontSize() {
    double points = 11;
    if (auto settings = Gtk::Settings::get_default()) {
        Glib::ustring name = settings->property_gtk_font_name().get_value();
        if (PangoFontDescription* description = pango_font_description_from_string(name.c_str())) {
            int size = pango_font_description_get_size(description);
            if (size > 0) {
                points = static_cast<double>(size) / PANGO_SCALE;
                // An absolute size is already in pixels.
                if (pango_font_description_get_size_is_absolute(description)) {
                    pango_font_description_free(description);
                    return points;
                }
            }
            pango_font_description_free(description);
        }
    }
    // Points at 96 pixels to the inch, to a tenth of a pixel.
    return std::round(points * 96.0 / 72.0 * 10) / 10;
}

}  // namespace quill::ReaderAppearance
