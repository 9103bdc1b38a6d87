#include "App/QuillpostApplication.hpp"

#include "App/MainWindow.hpp"

namespace quill {

QuillpostApplication::QuillpostApplication(UserDefaults& defaults)
    : Gtk::Application(applicationId, Gio::Application::Flags::HANDLES_OPEN), defaults_(defaults) {
    defaults_.registerDefaults({{MainWindow::widthKey, std::int64_t{900}}, {MainWindow::heightKey, std::int64_t{450}}});
}

Glib::RefPtr<QuillpostApplication> QuillpostApplication::create(UserDefaults& defaults) {
    return Glib::make_refptr_for_instance<QuillpostApplication>(new QuillpostApplication(defaults));
}

void QuillpostApplication::on_activate() {
    if (!mainWindow_) {
        mainWindow_ = new MainWindow(defaults_);
        add_window(*mainWindow_);
        mainWindow_->signal_hide().connect([this] {
            delete mainWindow_;
            mainWindow_ = nullptr;
        });
    }
    mainWindow_->present();
}

}  // namespace quill
