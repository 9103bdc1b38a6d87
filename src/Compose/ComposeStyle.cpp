#include "Compose/ComposeStyle.hpp"

#include <gtkmm.h>

namespace quill {

namespace {

constexpr const char* css = R"css(
.recipient-field { padding: 2px 12px; }
.recipient-entry { min-height: 28px; background: none; box-shadow: none; }
.recipient-chip { border-radius: 14px; padding: 0 4px 0 8px; background: alpha(currentColor, 0.08); }
.recipient-chip-label { font-size: 0.9em; }
.recipient-chip-remove { min-width: 16px; min-height: 16px; padding: 0; opacity: 0.6; }
.suggestion-dropdown { margin: 0 12px; border-radius: 8px; border: 1px solid alpha(currentColor, 0.15);
                       background: @theme_base_color; box-shadow: 0 4px 8px alpha(black, 0.15); }
.suggestion-row { padding: 7px 12px; }
.suggestion-row.highlighted { background: alpha(currentColor, 0.08); }
.suggestion-name { font-size: 0.9em; }
.suggestion-address { font-size: 0.8em; }
)css";

}  // namespace

void installComposeStyle() {
    static bool installed = [] {
        auto provider = Gtk::CssProvider::create();
        provider->load_from_data(css);
        Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return true;
    }();
    (void)installed;
}

}  // namespace quill
