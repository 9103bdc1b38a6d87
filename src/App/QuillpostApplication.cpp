#include "App/QuillpostApplication.hpp"

#include "Analytics/UsageActivityTracking.hpp"
#include "Analytics/UsageAnalytics.hpp"
#include "App/AppState.hpp"
#include "App/ComposePlaceholderView.hpp"
#include "App/LauncherEntryBadgeSink.hpp"
#include "App/MailboxPlaceholderView.hpp"
#include "App/MainWindow.hpp"
#include "App/PersistenceController.hpp"
#include "App/RootView.hpp"
#include "App/StoreGatedWindow.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Settings/ActionFailedAlert.hpp"
#include "Settings/AppSettingsServices.hpp"
#include "Settings/SettingsView.hpp"
#include "Shared/ApplicationNotificationCenter.hpp"
#include "Shared/ClipboardPasteboard.hpp"
#include "Shared/GioNetworkMonitor.hpp"

namespace quill {

namespace {
constexpr int kComposeWidth = 600;
constexpr int kComposeHeight = 500;
}  // namespace

QuillpostApplication::QuillpostApplication(Options options)
    : Gtk::Application(options.unique ? Glib::ustring(applicationId) : Glib::ustring(),
                       Gio::Application::Flags::HANDLES_OPEN),
      defaults_(options.defaults ? *options.defaults : UserDefaults::standard()),
      options_(std::move(options)),
      appInfo_(options_.appInfo ? *options_.appInfo : AppInfo::shared()) {
    defaults_.registerDefaults({{MainWindow::widthKey, std::int64_t{900}}, {MainWindow::heightKey, std::int64_t{450}}});
}

QuillpostApplication::~QuillpostApplication() {
    actionErrorSubscription_.reset();
    containerSubscription_.reset();
    delete preferencesWindow_;
    for (auto& [request, window] : composeWindows_) delete window;
    delete mainWindow_;
}

Glib::RefPtr<QuillpostApplication> QuillpostApplication::create(Options options) {
    return Glib::make_refptr_for_instance<QuillpostApplication>(new QuillpostApplication(std::move(options)));
}

Glib::RefPtr<QuillpostApplication> QuillpostApplication::create(UserDefaults& defaults, std::filesystem::path storeURL) {
    Options options;
    options.defaults = &defaults;
    options.storeURL = std::move(storeURL);
    return create(std::move(options));
}

UsageAnalytics& QuillpostApplication::usageAnalytics() {
    if (!usageAnalytics_)
        usageAnalytics_ = std::make_unique<UsageAnalytics>(defaults_, UsageAnalytics::Configuration::bundled(), nullptr,
                                                           UsageAnalytics::isReleaseBuild());
    if (!activity_) activity_ = std::make_unique<GtkApplicationActivity>(*this);
    return *usageAnalytics_;
}

void QuillpostApplication::on_startup() {
    Gtk::Application::on_startup();

    // The state and its services first; they need no store.
    CurlHttpTransport& transport = CurlHttpTransport::shared();
    signInLibrary_ = std::make_unique<OAuthSignIn>(appInfo_, transport);
    if (options_.browserLauncher) signInLibrary_->setBrowserLauncher(options_.browserLauncher);
    // Not owning: the center lives inside the application and goes before it.
    notificationCenter_ = std::make_unique<ApplicationNotificationCenter>(
        Glib::RefPtr<Gio::Application>(static_cast<Gio::Application*>(this), [](Gio::Application*) {}));
    pasteboard_ = std::make_unique<ClipboardPasteboard>(Gdk::Display::get_default()->get_clipboard());
    VerificationCodeAutoFill::Environment codes;
    codes.defaults = &defaults_;
    codes.appInfo = &appInfo_;
    appState_ = std::make_unique<AppState>(AppState::Environment{
        .defaults = defaults_,
        .appInfo = appInfo_,
        .transport = transport,
        .signInLibrary = *signInLibrary_,
        .notificationCenter = *notificationCenter_,
        .pasteboard = *pasteboard_,
        .networkMonitor = std::make_unique<GioNetworkMonitor>(),
        .badgeSink = std::make_unique<LauncherEntryBadgeSink>(std::string(applicationId) + ".desktop"),
        .codeEnvironment = codes,
    });
    appState_->authService().setPresentingWindowCheck([this] { return get_active_window() || mainWindow_; });
    settingsServices_ = std::make_unique<AppSettingsServices>(*appState_);
    actionErrorSubscription_ = appState_->actionError.observe([this](const auto&) { presentActionError(); });

    // Opened synchronously, before any window can show.
    persistence_ = std::make_unique<PersistenceController>(
        options_.storeURL.empty() ? PersistenceController::defaultStoreURL() : options_.storeURL);
    configureAppStateIfReady();
    // A retry or reset from any window's recovery view.
    containerSubscription_ = persistence_->modelContainer.observe([this](const auto&) { configureAppStateIfReady(); });

    preferencesAction_ = add_action("preferences", [this] { showPreferences(); });
    set_accel_for_action("app.preferences", "<Control>comma");
}

void QuillpostApplication::configureAppStateIfReady() {
    auto container = persistence_->modelContainer.get();
    if (!container || appState_->isConfigured()) return;
    appState_->configure(container);
    ++configurationCount_;
}

void QuillpostApplication::presentActionError() {
    const auto& error = appState_->actionError.get();
    if (!error) return;
    // A new error replaces the alert on show.
    if (actionErrorAlert_) {
        Gtk::MessageDialog* old = std::exchange(actionErrorAlert_, nullptr);
        old->hide();
    }
    Gtk::Window* parent = mainWindow_ && mainWindow_->is_active() ? mainWindow_ : get_active_window();
    if (!parent) parent = mainWindow_;
    Gtk::MessageDialog* alert = presentActionFailedAlert(parent, error->message);
    actionErrorAlert_ = alert;
    std::string id = error->id;
    alert->signal_hide().connect([this, alert, id] {
        if (actionErrorAlert_ == alert) actionErrorAlert_ = nullptr;
        // Closing the alert clears the error it showed, not a newer one.
        if (appState_->actionError.get() && appState_->actionError.get()->id == id) appState_->actionError = std::nullopt;
    });
}

RootView* QuillpostApplication::rootView() const {
    return mainWindow_ ? dynamic_cast<RootView*>(mainWindow_->mailContent()) : nullptr;
}

SettingsView* QuillpostApplication::settingsView() const {
    return preferencesWindow_ ? dynamic_cast<SettingsView*>(preferencesWindow_->gate().realContent()) : nullptr;
}

std::vector<StoreGatedWindow*> QuillpostApplication::composeWindows() const {
    std::vector<StoreGatedWindow*> windows;
    for (const auto& [request, window] : composeWindows_) windows.push_back(window);
    return windows;
}

void QuillpostApplication::showPreferences() {
    if (!preferencesWindow_) {
        preferencesWindow_ = new StoreGatedWindow("Settings", *persistence_, [this]() -> std::unique_ptr<Gtk::Widget> {
            auto view = std::make_unique<SettingsView>(*settingsServices_, defaults_);
            trackUsageActivity(*view, usageAnalytics(), *activity_);
            return view;
        });
        // The content decides the size: a fixed width, every account row visible.
        preferencesWindow_->set_resizable(false);
        add_window(*preferencesWindow_);
        preferencesWindow_->set_hide_on_close(true);
        preferencesWindow_->signal_hide().connect([this] {
            // Deleted in a later turn: this runs inside the window's own hiding.
            StoreGatedWindow* window = std::exchange(preferencesWindow_, nullptr);
            Glib::signal_idle().connect_once([window] { delete window; });
        });
    }
    preferencesWindow_->present();
}

void QuillpostApplication::openComposeWindow(const ComposeWindowRequest& request) {
    for (auto& [shown, window] : composeWindows_) {
        if (shown == request) {
            window->present();
            return;
        }
    }
    auto* window = new StoreGatedWindow("Compose", *persistence_, [this, request]() -> std::unique_ptr<Gtk::Widget> {
        auto view = std::make_unique<ComposePlaceholderView>(request);
        trackUsageActivity(*view, usageAnalytics(), *activity_);
        return view;
    });
    window->set_default_size(kComposeWidth, kComposeHeight);
    add_window(*window);
    window->set_hide_on_close(true);
    window->signal_hide().connect([this, window] {
        std::erase_if(composeWindows_, [window](const auto& entry) { return entry.second == window; });
        Glib::signal_idle().connect_once([window] { delete window; });
    });
    composeWindows_.emplace_back(request, window);
    window->present();
}

void QuillpostApplication::on_activate() {
    if (!mainWindow_) {
        mainWindow_ = new MainWindow(defaults_);
        add_window(*mainWindow_);
        // The whole window: what it shows may change without restarting the tracking.
        trackUsageActivity(*mainWindow_, usageAnalytics(), *activity_);
        mainWindow_->showStore(*persistence_, [this]() -> std::unique_ptr<Gtk::Widget> {
            auto open = [this](ComposeWindowRequest request) { openComposeWindow(request); };
            auto root = std::make_unique<RootView>(*appState_, open, [this, open]() -> std::unique_ptr<Gtk::Widget> {
                return std::make_unique<MailboxPlaceholderView>(*appState_, open);
            });
            // Links that arrived while the store was not open yet.
            Glib::signal_idle().connect_once([this] { deliverOpenedURLs(); });
            return root;
        });
        mainWindow_->signal_hide().connect([this] {
            MainWindow* window = std::exchange(mainWindow_, nullptr);
            Glib::signal_idle().connect_once([window] { delete window; });
        });
    }
    mainWindow_->present();
}

void QuillpostApplication::on_open(const type_vec_files& files, const Glib::ustring&) {
    for (const auto& file : files) openedURLs_.push_back(file->get_uri());
    activate();
    deliverOpenedURLs();
}

void QuillpostApplication::deliverOpenedURLs() {
    RootView* root = rootView();
    if (!root) return;
    for (const auto& url : std::exchange(openedURLs_, {})) root->handleOpenURL(url);
}

}  // namespace quill
