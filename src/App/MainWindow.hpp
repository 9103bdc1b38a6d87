#pragma once

#include <gtkmm.h>

#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quill {

// The main window. It keeps its size in the user defaults.
class MainWindow : public Gtk::ApplicationWindow {
public:
    static constexpr const char* widthKey = "mainWindowWidth";
    static constexpr const char* heightKey = "mainWindowHeight";

    explicit MainWindow(UserDefaults& defaults);

private:
    void rememberSize();
    UserDefaults& defaults_;
};

}  // namespace quill
