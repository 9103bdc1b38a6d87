#include "Settings/PreferencesWindow.hpp"

namespace quill {

PreferencesWindow::PreferencesWindow(SettingsServices& services, UserDefaults& defaults) : view_(services, defaults) {
    set_title("Settings");
    // The content decides the size: a fixed width, every account row visible.
    set_resizable(false);
    set_child(view_);
}

}  // namespace quill
