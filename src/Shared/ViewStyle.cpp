/*
 * Adds CSS for the shared banners to the default display, keeping a process-wide record of the
 * sheets already added so that repeated calls do nothing.
 */
#include "Shared/ViewStyle.hpp"

#include <gtkmm.h>

#include <set>

namespace quill {

namespace {

constexpr const char* css = R"css(
.offline-banner { background-color: alpha(#e01b24, 0.9); color: white; padding-top: 8px; padding-bottom: 8px; }
.offline-banner-label { font-size: 0.92em; font-weight: 500; color: white; }
.offline-banner image { color: white; }
.undo-banner {
  background-color: alpha(@theme_bg_color, 0.92);
  border: 1px solid alpha(@theme_fg_color, 0.12);
  border-radius: 18px;
  padding: 14px;
  box-shadow: none;
}
.undo-banner-title { font-size: 0.92em; font-weight: 600; }
.undo-banner-button { border-radius: 999px; padding: 2px 12px; min-height: 22px; }
)css";

}  // namespace

void addStyleSheet(const char* sheet) {
    static auto& added = *new std::set<const char*>;  // main thread only
    // Sheets are told apart by address, not by text: callers must pass the same long-lived string
    // each time, as a copy with equal text would be added again.
    if (!added.insert(sheet).second) return;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(sheet);
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void installViewStyle() { addStyleSheet(css); }

}  // namespace quill
