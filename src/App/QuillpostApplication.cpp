#include "App/QuillpostApplication.hpp"

#include "App/MainWindow.hpp"
#include "Analytics/UsageActivityTracking.hpp"
#include "Analytics/UsageAnalytics.hpp"
#include "App/AppState.hpp"
#include "App/PersistenceController.hpp"
#include "Auth/AuthService.hpp"
#include "Auth/OAuthSignIn.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Settings/ActionFailedAlert.hpp"
#include "Settings/AppSettingsServices.hpp"
#include "Settings/PreferencesWindow.hpp"

namespace quill {

QuillpostApplication::QuillpostApplication(UserDefaults& defaults, std::filesystem::path storeURL)
    : Gtk::Application(applicationId),
      defaults_(defaults),
      storeURL_(std::move(storeURL)) {
    defaults_.registerDefaults({{MainWindow::widthKey, std::int64_t{900}}, {MainWindow::heightKey, std::int64_t{450}}});
}

QuillpostApplication::~QuillpostApplication() {
    delete preferencesWindow_;
}

UsageAnalytics& QuillpostApplication::usageAnalytics() {
    if (!usageAnalytics_)
        usageAnalytics_ = std::make_unique<UsageAnalytics>(defaults_, UsageAnalytics::Configuration::bundled(), nullptr,
                                                           UsageAnalytics::isReleaseBuild());
    if (!activity_) activity_ = std::make_unique<GtkApplicationActivity>(*this);
    return *usageAnalytics_;
}

Glib::RefPtr<QuillpostApplication> QuillpostApplication::create(UserDefaults& defaults, std::filesystem::path storeURL) {
    return Glib::make_refptr_for_instance<QuillpostApplication>(new QuillpostApplication(defaults, std::move(storeURL)));
}

void QuillpostApplication::on_startup() {
    Gtk::Application::on_startup();
    // Opened synchronously, before any window or service can reach the store.
    persistence_ = std::make_unique<PersistenceController>(
        storeURL_.empty() ? PersistenceController::defaultStoreURL() : storeURL_);

    preferencesAction_ = add_action("preferences", [this] { showPreferences(); });
    set_accel_for_action("app.preferences", "<Control>comma");
    containerSubscription_ = persistence_->modelContainer.observe([this](const auto&) { updateActions(); });
    updateActions();
}

void QuillpostApplication::updateActions() {
    preferencesAction_->set_enabled(persistence_->modelContainer.get() != nullptr);
}

void QuillpostApplication::showPreferences() {
    if (!persistence_->modelContainer.get()) return;
    if (!appState_) {
        CurlHttpTransport& transport = CurlHttpTransport::shared();
        signInLibrary_ = std::make_unique<OAuthSignIn>(AppInfo::shared(), transport);
        authService_ = std::make_unique<AuthService>(defaults_, AppInfo::shared(), transport, *signInLibrary_);
        appState_ = std::make_unique<AppState>(*authService_, persistence_->modelContainer.get());
        settingsServices_ = std::make_unique<AppSettingsServices>(*appState_, [this](std::string message) {
            presentActionFailedAlert(get_active_window(), message);
        });
    }
    if (!preferencesWindow_) {
        preferencesWindow_ = new PreferencesWindow(*settingsServices_, defaults_);
        add_window(*preferencesWindow_);
        trackUsageActivity(preferencesWindow_->settingsView(), usageAnalytics(), *activity_);
        preferencesWindow_->set_hide_on_close(true);
        preferencesWindow_->signal_hide().connect([this] {
            // Deleted in a later turn: this runs inside the window's own hiding.
            PreferencesWindow* window = std::exchange(preferencesWindow_, nullptr);
            Glib::signal_idle().connect_once([window] { delete window; });
        });
    }
    preferencesWindow_->present();
}

void QuillpostApplication::on_activate() {
    if (!mainWindow_) {
        mainWindow_ = new MainWindow(defaults_);
        add_window(*mainWindow_);
        // The whole window: what it shows may change without restarting the tracking.
        trackUsageActivity(*mainWindow_, usageAnalytics(), *activity_);
        mainWindow_->showStore(*persistence_);
        mainWindow_->signal_hide().connect([this] {
            delete mainWindow_;
            mainWindow_ = nullptr;
        });
    }
    mainWindow_->present();
}

}  // namespace quill
