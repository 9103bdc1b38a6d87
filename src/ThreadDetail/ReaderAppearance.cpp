/*
 * Reads two desktop settings from GTK afresh on each call and turns them into values for the
 * reader's HTML, with a fallback when there are no settings.
 */
#include "ThreadDetail/ReaderAppearance.hpp"

#include <gtkmm/settings.h>

#include <cmath>
#include <pango/pango-font.h>

namespace quill::ReaderAppearance {

bool prefersDarkColorScheme() {
    auto settings = Gtk::Settings::get_default();
    return settings && settings->property_gtk_application_prefer_dark_theme().get_value();
}

double systemFontSize() {
    // Stands when there are no settings or the font name gives no size.
    double points = 11;
    if (auto settings = Gtk::Settings::get_default()) {
        Glib::ustring name = settings->property_gtk_font_name().get_value();
        if (PangoFontDescription* description = pango_font_description_from_string(name.c_str())) {
            int size = pango_font_description_get_size(description);
            if (size > 0) {
                // Pango counts in 1/1024 units: "Sans 11" gives 11264, so 11 points, and the last
                // line makes that 14.7 pixels.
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
