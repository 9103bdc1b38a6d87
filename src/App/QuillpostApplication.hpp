#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <memory>

#include "Platform/Observation/Observable.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quill {

class AppSettingsServices;
class ApplicationActivity;
class UsageAnalytics;
class AppState;
class AuthService;
class MainWindow;
class OAuthSignIn;
class PersistenceController;
class PreferencesWindow;

// The application object: one per process, owns the store controller and the main window.
class QuillpostApplication : public Gtk::Application {
public:
    static constexpr const char* applicationId = "com.vantrell.QuillpostForGmail";
    // An empty store path means the store in the user's data folder.
    static Glib::RefPtr<QuillpostApplication> create(UserDefaults& defaults = UserDefaults::standard(),
                                                     std::filesystem::path storeURL = {});
    ~QuillpostApplication() override;

    MainWindow* mainWindow() const { return mainWindow_; }
    PreferencesWindow* preferencesWindow() const { return preferencesWindow_; }
    // The process's one usage recorder, made on first use; without a configured collector
    // it records and sends nothing.
    UsageAnalytics& usageAnalytics();
    // Made at start-up, before any window; the store is open or failed by then.
    PersistenceController* persistence() const { return persistence_.get(); }

protected:
    QuillpostApplication(UserDefaults& defaults, std::filesystem::path storeURL);
    void on_startup() override;
    void on_activate() override;

private:
    // "app.preferences": the settings window, once the store is open.
    void showPreferences();
    void updateActions();

    UserDefaults& defaults_;
    std::filesystem::path storeURL_;
    std::unique_ptr<PersistenceController> persistence_;
    MainWindow* mainWindow_ = nullptr;
    // The sign-in service and the application state, made when first needed.
    std::unique_ptr<OAuthSignIn> signInLibrary_;
    std::unique_ptr<AuthService> authService_;
    std::unique_ptr<AppState> appState_;
    std::unique_ptr<AppSettingsServices> settingsServices_;
    PreferencesWindow* preferencesWindow_ = nullptr;
    Glib::RefPtr<Gio::SimpleAction> preferencesAction_;
    Subscription containerSubscription_;
    std::unique_ptr<UsageAnalytics> usageAnalytics_;
    std::unique_ptr<ApplicationActivity> activity_;
};

}  // namespace quill
