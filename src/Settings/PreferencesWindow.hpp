#pragma once

// The application's settings window (app.preferences, Ctrl+comma): the settings content
// over the application's services.

#include <gtkmm.h>

#include "Settings/SettingsView.hpp"

namespace quill {

class PreferencesWindow : public Gtk::Window {
public:
    PreferencesWindow(SettingsServices& services, UserDefaults& defaults);
    SettingsView& settingsView() { return view_; }

private:
    SettingsView view_;
};

}  // namespace quill
