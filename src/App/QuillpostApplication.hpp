#pragma once

#include <gtkmm.h>

#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quill {

class MainWindow;

// The application object: one per process, owns the main window.
class QuillpostApplication : public Gtk::Application {
public:
    static constexpr const char* applicationId = "com.vantrell.QuillpostForGmail";
    static Glib::RefPtr<QuillpostApplication> create(UserDefaults& defaults = UserDefaults::standard());

    MainWindow* mainWindow() const { return mainWindow_; }

protected:
    explicit QuillpostApplication(UserDefaults& defaults);
    void on_activate() override;

private:
    UserDefaults& defaults_;
    MainWindow* mainWindow_ = nullptr;
};

}  // namespace quill
