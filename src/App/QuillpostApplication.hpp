#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "App/AppMessageLinkRouting.hpp"
#include "App/QuitConfirmation.hpp"
#include "Auth/OAuthSignIn.hpp"
#include "Compose/ComposeState.hpp"
#include "Compose/ComposeWindowModel.hpp"
#include "Compose/ComposeWindowRequest.hpp"
#include "Compose/DraftListModel.hpp"
#include "Inbox/MainTabView.hpp"
#include "ThreadDetail/Conversation/ThreadReaderServices.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quill {

class AppDraftListEnvironment;
class AppMailboxComposer;
class AppMailboxSession;
class AppSettingsServices;
class AppUpdater;
class ApplicationMenu;
class ContactSource;
class SystemContactSuggestionProvider;
class ApplicationActivity;
class ApplicationNotificationCenter;
class ClipboardPasteboard;
class UsageAnalytics;
class AppState;
class AppThreadActionEnvironment;
class AppThreadListEnvironment;
class MainWindow;
class PersistenceController;
class RootView;
class SettingsView;
class StoreGatedWindow;
class SystemSettingsLauncher;
class WebViewPoolPrerendering;

// The application object: one per process. At start-up it creates the application state,
// starts opening the local store on a worker (the main window says it is opening until the
// store is open or has failed) and configures the state once the store is open; it owns the main window, the
// compose windows (one per request) and the settings window, the menu bar with its commands
// and the updater, and hands opened URLs to the main window's content. Quitting asks every
// compose window with content first and goes on once each has closed; at shutdown the
// sign-in's token provider is closed before the process ends.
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
        // The settings window's links open its panels; none: the installed desktop's.
        SystemSettingsLauncher* systemSettings = nullptr;
    };

    static Glib::RefPtr<QuillpostApplication> create(Options options);
    static Glib::RefPtr<QuillpostApplication> create(UserDefaults& defaults = UserDefaults::standard(),
                                                     std::filesystem::path storeURL = {});
    ~QuillpostApplication() override;

    MainWindow* mainWindow() const { return mainWindow_; }
    RootView* rootView() const;
    StoreGatedWindow* preferencesWindow() const { return preferencesWindow_; }
    SettingsView* settingsView() const;
    // The compose windows open now, oldest first: real ones, or while the store has failed
    // the recovery view in their place.
    std::vector<Gtk::Window*> composeWindows() const;
    // The process's one software-update wrapper, made at start-up with the menu.
    AppUpdater& updater();
    ApplicationMenu* menu() const { return menu_.get(); }
    // The process's one usage recorder, made on first use; without a configured collector
    // it records and sends nothing.
    UsageAnalytics& usageAnalytics();
    // Made at start-up, before any window; its store may still be opening then.
    PersistenceController* persistence() const { return persistence_.get(); }
    AppState* appState() const { return appState_.get(); }
    // Where the links that message views cancel go.
    MessageLinkRouting& messageLinkRouting() { return linkRouting_; }
    // What the Drafts list opens drafts and synchronises with; made at start-up.
    DraftListEnvironment& draftListEnvironment();
    // How many times the state was configured with an open store (at most once).
    int configurationCount() const { return configurationCount_; }

    // The "compose" window for this request: the open one for the same request (its id), else
    // a new one, which the request goes into.
    void openComposeWindow(ComposeWindowRequest request);
    // A compose window over a state made elsewhere (a stored draft), with a line of what it
    // could not restore.
    void openComposeWindow(std::shared_ptr<ComposeState> state, std::optional<std::string> notice);
    // What compose windows send, save and look up addresses with.
    ComposeEnvironment composeEnvironment();
    // "Quit": at once when no compose window holds content (true); else each that does asks
    // "Save Draft?", and the application quits once every one of them has closed, or stays
    // when one keeps editing (see QuitConfirmation).
    bool quitIfComposeWindowsAllow();

protected:
    explicit QuillpostApplication(Options options);
    void on_startup() override;
    void on_activate() override;
    void on_open(const type_vec_files& files, const Glib::ustring& hint) override;
    void on_shutdown() override;

private:
    void configureAppStateIfReady();
    void showPreferences();
    void showAbout();
    void presentActionError();
    void deliverOpenedURLs();
    void updateCheckForUpdatesAction();
    void trackComposeWindow(std::optional<UUID> requestID, Gtk::Window& window);
    // Shown for a request while the store has failed; replaced by the real window once it opens.
    void openRecoveryComposeWindow(const ComposeWindowRequest& request);
    Glib::RefPtr<Gtk::Application> self();
    // The models of the compose windows open now.
    std::vector<ComposeWindowModel*> openComposeModels();
    // The mailbox shown while someone is signed in, over the state's services and engine.
    std::unique_ptr<Gtk::Widget> makeMailbox(std::function<void(ComposeWindowRequest)> open);

    UserDefaults& defaults_;
    Options options_;
    const AppInfo& appInfo_;
    std::unique_ptr<OAuthSignIn> signInLibrary_;
    std::unique_ptr<ApplicationNotificationCenter> notificationCenter_;
    std::unique_ptr<ClipboardPasteboard> pasteboard_;
    std::unique_ptr<AppState> appState_;
    std::unique_ptr<PersistenceController> persistence_;
    std::unique_ptr<SystemSettingsLauncher> ownSystemSettings_;
    std::unique_ptr<AppSettingsServices> settingsServices_;
    std::unique_ptr<AppDraftListEnvironment> draftListEnvironment_;
    int configurationCount_ = 0;
    MainWindow* mainWindow_ = nullptr;
    StoreGatedWindow* preferencesWindow_ = nullptr;
    struct OpenComposeWindow {
        // The id of the request it shows (every request made has one of its own); none for a
        // window over a stored draft: never reused for a request. Not the request itself: a
        // forward's carries megabytes, which go into the window's state.
        std::optional<UUID> requestID;
        Gtk::Window* window = nullptr;
    };
    std::vector<OpenComposeWindow> composeWindows_;
    QuitConfirmation quitConfirmation_{[this] { return openComposeModels(); }, [this] { quit(); }};
    std::unique_ptr<ContactSource> contactSource_;
    std::unique_ptr<SystemContactSuggestionProvider> contactSuggestions_;
    Gtk::MessageDialog* actionErrorAlert_ = nullptr;
    // URLs that arrived before the main window's content could take them.
    std::vector<std::string> openedURLs_;
    Glib::RefPtr<Gio::SimpleAction> preferencesAction_;
    Glib::RefPtr<Gio::SimpleAction> checkForUpdatesAction_;
    std::unique_ptr<AppUpdater> updater_;
    Subscription canCheckSubscription_;
    std::unique_ptr<ApplicationMenu> menu_;
    Subscription containerSubscription_;
    Subscription actionErrorSubscription_;
    std::unique_ptr<UsageAnalytics> usageAnalytics_;
    std::unique_ptr<ApplicationActivity> activity_;
    // The views the mailbox takes from other parts of the application: the conversation of an
    // opened thread, and the drafts list (DraftListView unless set). Empty ones show a placeholder.
    MainTabView::Factories mailboxFactories_;
    // What every mailbox is lent: its session, compose windows, lists' needs and pre-rendering.
    std::unique_ptr<AppMailboxSession> mailboxSession_;
    std::unique_ptr<AppMailboxComposer> mailboxComposer_;
    std::unique_ptr<AppThreadListEnvironment> threadListEnvironment_;
    std::unique_ptr<WebViewPoolPrerendering> prerendering_;
    // Where the links that message views cancel go: the reader's bodies and the in-app browser.
    AppMessageLinkRouting linkRouting_{*this};
    // What every thread view of the mailbox is lent.
    std::unique_ptr<AppThreadActionEnvironment> readerEnvironment_;
    ThreadReaderServices readerServices_{.linkRouting = linkRouting_};
};

}  // namespace quill
