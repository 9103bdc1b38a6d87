#include "App/QuillpostApplication.hpp"

#include "App/MainWindow.hpp"
#include "App/PersistenceController.hpp"

namespace quill {

QuillpostApplication::QuillpostApplication(UserDefaults& defaults, std::filesystem::path storeURL)
    : Gtk::Application(applicationId),
      defaults_(defaults),
      storeURL_(std::move(storeURL)) {
    defaults_.registerDefaults({{MainWindow::widthKey, std::int64_t{900}}, {MainWindow::heightKey, std::int64_t{450}}});
}

QuillpostApplication::~QuillpostApplication() = default;

Glib::RefPtr<QuillpostApplication> QuillpostApplication::create(UserDefaults& defaults, std::filesystem::path storeURL) {
    return Glib::make_refptr_for_instance<QuillpostApplication>(new QuillpostApplication(defaults, std::move(storeURL)));
}

void QuillpostApplication::on_startup() {
    Gtk::Application::on_startup();
    // Opened synchronously, before any window or service can reach the store.
    persistence_ = std::make_unique<PersistenceController>(
        storeURL_.empty() ? PersistenceController::defaultStoreURL() : storeURL_);
}

void QuillpostApplication::on_activate() {
    if (!mainWindow_) {
        mainWindow_ = new MainWindow(defaults_);
        add_window(*mainWindow_);
        mainWindow_->showStore(*persistence_);
        mainWindow_->signal_hide().connect([this] {
            delete mainWindow_;
            mainWindow_ = nullptr;
        });
    }
    mainWindow_->present();
}

}  // namespace quill
