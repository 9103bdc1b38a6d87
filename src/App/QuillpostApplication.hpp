#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Auth/OAuthSignIn.hpp"
#include "Compose/ComposeWindowRequest.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quill {

class AppSettingsServices;
class ApplicationActivity;
class ApplicationNotificationCenter;
class ClipboardPasteboard;
class UsageAnalytics;
class AppState;
class MainWindow;
class PersistenceController;
class RootView;
class SettingsView;
class StoreGatedWindow;

// The application object: one per process. At start-up it creates the application state,
// opens the local store (synchronously, so that no window shows before it is open or has
// failed) and configures the state once the store is open; it owns the main window, the
// compose windows (one per request) and the settings window, and hands opened URLs to the
// main window's content.
class QuillpostApplication : public Gtk::Application {
public:
    static constexpr const char* applicationId = "com.vantrell.QuillpostForGmail";

    struct Options {
        UserDefaults* defaults = nullptr;  // none: the user's
        std::filesystem::path storeURL;    // empty: the store in the user's data folder
        const AppInfo* appInfo = nullptr;  // none: the installed configuration
        // How the sign-in opens its page; none: the desktop's browser.
        OAuthSignIn::BrowserLauncher browserLauncher;
        // Registers under the application id, so that a second launch reaches this one.
        bool unique = true;
    };

    static Glib::RefPtr<QuillpostApplication> create(Options options);
    static Glib::RefPtr<QuillpostApplication> create(UserDefaults& defaults = UserDefaults::standard(),
                                                     std::filesystem::path storeURL = {});
    ~QuillpostApplication() override;

    MainWindow* mainWindow() const { return mainWindow_; }
    RootView* rootView() const;
    StoreGatedWindow* preferencesWindow() const { return preferencesWindow_; }
    SettingsView* settingsView() const;
    // The compose windows open now, oldest first.
    std::vector<StoreGatedWindow*> composeWindows() const;
    // The process's one usage recorder, made on first use; without a configured collector
    // it records and sends nothing.
    UsageAnalytics& usageAnalytics();
    // Made at start-up, before any window; the store is open or failed by then.
    PersistenceController* persistence() const { return persistence_.get(); }
    AppState* appState() const { return appState_.get(); }
    // How many times the state was configured with an open store (at most once).
    int configurationCount() const { return configurationCount_; }

    // The "compose" window for this request: the open one for an equal request, else a new one.
    void openComposeWindow(const ComposeWindowRequest& request);

protected:
    explicit QuillpostApplication(Options options);
    void on_startup() override;
    void on_activate() override;
    void on_open(const type_vec_files& files, const Glib::ustring& hint) override;

private:
    void configureAppStateIfReady();
    void showPreferences();
    void presentActionError();
    void deliverOpenedURLs();

    UserDefaults& defaults_;
    Options options_;
    const AppInfo& appInfo_;
    std::unique_ptr<OAuthSignIn> signInLibrary_;
    std::unique_ptr<ApplicationNotificationCenter> notificationCenter_;
    std::unique_ptr<ClipboardPasteboard> pasteboard_;
    std::unique_ptr<AppState> appState_;
    std::unique_ptr<PersistenceController> persistence_;
    std::unique_ptr<AppSettingsServices> settingsServices_;
    int configurationCount_ = 0;
    MainWindow* mainWindow_ = nullptr;
    StoreGatedWindow* preferencesWindow_ = nullptr;
    std::vector<std::pair<ComposeWindowRequest, StoreGatedWindow*>> composeWindows_;
    Gtk::MessageDialog* actionErrorAlert_ = nullptr;
    // URLs that arrived before the main window's content could take them.
    std::vector<std::string> openedURLs_;
    Glib::RefPtr<Gio::SimpleAction> preferencesAction_;
    Subscription containerSubscription_;
    Subscription actionErrorSubscription_;
    std::unique_ptr<UsageAnalytics> usageAnalytics_;
    std::unique_ptr<ApplicationActivity> activity_;
};

}  // namespace quill
