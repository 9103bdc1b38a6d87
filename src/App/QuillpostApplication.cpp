/*
 * Runs the mail client's process: it builds the services at start-up, opens the store in the
 * background and creates windows on demand. Start-up first makes the objects that need no store,
 * then the controller whose container, once present, configures the app state. Windows that depend
 * on the store are given factories, so their real content is built only when it is available.
 * Links to open are queued until the root view exists. Shutdown waits for token renewals to end
 * before it writes out the settings.
 */
#include "App/QuillpostApplication.hpp"

#include "Analytics/UsageActivityTracking.hpp"
#include "Analytics/UsageAnalytics.hpp"
#include "App/AppDraftListEnvironment.hpp"
#include "App/AppMailboxComposer.hpp"
#include "App/AppMailboxSession.hpp"
#include "App/AppSettingsServices.hpp"
#include "App/AppState.hpp"
#include "App/AppThreadActionEnvironment.hpp"
#include "App/AppThreadListEnvironment.hpp"
#include "App/ApplicationMenu.hpp"
#include "App/LauncherEntryBadgeSink.hpp"
#include "App/MailboxFrame.hpp"
#include "App/MainWindow.hpp"
#include "App/PersistenceController.hpp"
#include "App/RootView.hpp"
#include "App/StoreGatedWindow.hpp"
#include "App/WebViewPoolPrerendering.hpp"
#include "Compose/ComposeWindow.hpp"
#include "Compose/EvolutionContactSource.hpp"
#include "Compose/SystemContactSuggestionProvider.hpp"
#include "Compose/DraftListView.hpp"
#include "Inbox/MainTabView.hpp"
#include "ThreadDetail/Attachments/AttachmentPreviewFiles.hpp"
#include "ThreadDetail/ForwardReading/EngineForwardPartReader.hpp"
#include "ThreadDetail/InlineImages/InlineImageCandidate.hpp"
#include "ThreadDetail/Conversation/ThreadDetailView.hpp"
#include "ThreadDetail/WebProcesses/WebViewPool.hpp"
#include "Inbox/SyncThreadListEngine.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Log/Log.hpp"
#include "Settings/ActionFailedAlert.hpp"
#include "Settings/DesktopSettingsLauncher.hpp"
#include "Settings/SettingsView.hpp"
#include "Shared/ApplicationNotificationCenter.hpp"
#include "Shared/ClipboardPasteboard.hpp"
#include "Shared/FocusedCommandPublisher.hpp"
#include "Shared/GioNetworkMonitor.hpp"
#include "Updates/AppUpdater.hpp"
#include "Updates/FeedUpdateChecker.hpp"

namespace quill {

namespace {

constexpr int kComposeWidth = 600;
constexpr int kComposeHeight = 500;
const Logger logger("Application");

// An information alert over `parent` (none: on its own) that deletes itself once closed.
void presentInformation(Gtk::Window* parent, const std::string& title, const std::string& text,
                        Gtk::MessageType type = Gtk::MessageType::INFO) {
    // Nothing owns the dialog but its own handlers: a response hides it, and hiding schedules the
    // deletion for an idle turn, because deleting it while its hide signal is being emitted would
    // destroy the emitter in use.
    auto* dialog = parent ? new Gtk::MessageDialog(*parent, title, false, type, Gtk::ButtonsType::OK, true)
                          : new Gtk::MessageDialog(title, false, type, Gtk::ButtonsType::OK, true);
    dialog->set_secondary_text(text);
    dialog->signal_response().connect([dialog](int) { dialog->hide(); });
    dialog->signal_hide().connect([dialog] { Glib::signal_idle().connect_once([dialog] { delete dialog; }); });
    dialog->present();
}

}  // namespace

// Without options.unique the application ID is empty, so launches do not share an instance.
// defaults_ is read from options before the move and appInfo_ from options_ after it, so the
// initialisation depends on the order in which the class declares these members.
QuillpostApplication::QuillpostApplication(Options options)
    : Gtk::Application(options.unique ? Glib::ustring(applicationId) : Glib::ustring(),
                       // --gapplication-app-id: a second launch can name the instance to reach.
                       Gio::Application::Flags::HANDLES_OPEN | Gio::Application::Flags::CAN_OVERRIDE_APP_ID),
      defaults_(options.defaults ? *options.defaults : UserDefaults::standard()),
      options_(std::move(options)),
      appInfo_(options_.appInfo ? *options_.appInfo : AppInfo::shared()) {
    defaults_.registerDefaults({{MainWindow::widthKey, std::int64_t{900}}, {MainWindow::heightKey, std::int64_t{450}}});
}

QuillpostApplication::~QuillpostApplication() {
    // The subscriptions end first, since their callbacks reach the app state, the updater and the
    // windows.
    actionErrorSubscription_.reset();
    containerSubscription_.reset();
    canCheckSubscription_.reset();
    menu_.reset();
    delete preferencesWindow_;
    for (auto& entry : composeWindows_) delete entry.window;
    delete mainWindow_;
}

Glib::RefPtr<Gtk::Application> QuillpostApplication::self() {
    // Not owning: handed to helpers that add windows to this application while it runs.
    return Glib::RefPtr<Gtk::Application>(this, [](Gtk::Application*) {});
}

DraftListEnvironment& QuillpostApplication::draftListEnvironment() { return *draftListEnvironment_; }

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

// The order matters: AppState receives objects made before it, the settings services and the draft
// environment need AppState, and the container observer uses both the state and persistence_. The
// updater comes after settingsServices_, so that updater() can register itself with them.
void QuillpostApplication::on_startup() {
    Gtk::Application::on_startup();

    // What ended instances left in the reader's private folders (preview copies, dragged
    // pictures) goes, off the main loop; the files of an instance still running stay.
    workerPool().post([start = std::chrono::system_clock::now()] {
        // The time was captured on posting, not when the worker starts, so it marks the launch
        // even if the job waits in the queue.
        AttachmentPreviewFiles::removeCopiesOfEndedInstances(start);
        InlineImageCandidate::removeTemporaryFilesOfEndedInstances(start);
    });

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
    SystemSettingsLauncher* systemSettings = options_.systemSettings;
    if (!systemSettings) {
        ownSystemSettings_ = std::make_unique<DesktopSettingsLauncher>();
        systemSettings = ownSystemSettings_.get();
    }
    settingsServices_ = std::make_unique<AppSettingsServices>(*appState_, appInfo_, *systemSettings);
    draftListEnvironment_ = std::make_unique<AppDraftListEnvironment>(
        *appState_, [this](std::shared_ptr<ComposeState> state, std::optional<std::string> notice) {
            openComposeWindow(std::move(state), std::move(notice));
        });
    actionErrorSubscription_ = appState_->actionError.observe([this](const auto&) { presentActionError(); });

    // Opened off the main loop: the window comes on screen meanwhile, saying so.
    persistence_ = std::make_unique<PersistenceController>(
        options_.storeURL.empty() ? PersistenceController::defaultStoreURL() : options_.storeURL);
    // Once the opening ends, and after a retry or reset from any window's recovery view.
    containerSubscription_ = persistence_->modelContainer.observe([this](const auto&) { configureAppStateIfReady(); });

    preferencesAction_ = add_action("preferences", [this] { showPreferences(); });
    set_accel_for_action("app.preferences", "<Control>comma");
    add_action("about", [this] { showAbout(); });
    add_action("quit", [this] { quitIfComposeWindowsAllow(); });
    set_accel_for_action("app.quit", "<Control>q");
    checkForUpdatesAction_ = add_action("check-for-updates", [this] { updater().checkForUpdates(); });
    // The menu is built at start-up, and with it the updater its first entry follows.
    canCheckSubscription_ = updater().canCheckForUpdates.observe([this](bool) { updateCheckForUpdatesAction(); });
    // Applies the current value, so that the action's first state does not depend on a change
    // being reported.
    updateCheckForUpdatesAction();
    menu_ = std::make_unique<ApplicationMenu>(*this, [](Gtk::Window* window) {
        return window ? FocusedCommandPublisher::valuesFor(*window) : nullptr;
    });
    set_menubar(menu_->menubar());
}

void QuillpostApplication::on_shutdown() {
    // Renewals still running are cancelled and awaited here, so that none outlives the
    // objects it uses; the provider refuses every later call.
    if (appState_) {
        // Lives on this frame and is captured by reference; the loop below keeps the frame alive
        // until the coroutine has set it.
        bool closed = false;
        // The application's run loop has ended by now, so the loop below turns the default main
        // context by hand. Passing TRUE makes each turn block until there is something to dispatch
        // instead of spinning.
        TaskScope closing;
        closing.spawn([this, &closed]() -> Task<void> {
            try {
                co_await appState_->authService().tokenProvider().close();
            } catch (const std::exception& error) {
                // A failed close is only logged, so that closed is still set; otherwise the loop
                // below would never end.
                logger.error("Closing the token provider failed — %s", error.what());
            }
            closed = true;
        });
        while (!closed) g_main_context_iteration(nullptr, TRUE);
    }
    // Settings are written behind their changes: what is left reaches the disk before the end.
    defaults_.flush();
    Gtk::Application::on_shutdown();
}

// No member holds this dialog: closing only hides it, and the hide handler deletes it in a later
// turn, as in presentInformation. A missing version entry gives an empty version text.
void QuillpostApplication::showAbout() {
    auto* dialog = new Gtk::AboutDialog();
    dialog->set_program_name("Quillpost for Gmail");
    dialog->set_version(appInfo_.string("CFBundleShortVersionString").value_or(""));
    dialog->set_comments("A fast, safe desktop mail client for Gmail accounts.");
    dialog->set_logo_icon_name(applicationId);
    if (Gtk::Window* parent = get_active_window()) dialog->set_transient_for(*parent);
    dialog->set_modal(true);
    dialog->set_hide_on_close(true);
    dialog->signal_hide().connect([dialog] { Glib::signal_idle().connect_once([dialog] { delete dialog; }); });
    dialog->present();
}

// Lists only real compose windows: the cast skips the main window, the settings and the
// store-gated placeholders, although composeWindows_ holds those placeholders too.
std::vector<ComposeWindowModel*> QuillpostApplication::openComposeModels() {
    std::vector<ComposeWindowModel*> windows;
    for (Gtk::Window* window : get_windows())
        if (auto* compose = dynamic_cast<ComposeWindow*>(window)) windows.push_back(&compose->model());
    return windows;
}

// Returns false, with the application still running, when the confirmation is refused; true means
// that quit() has been called.
bool QuillpostApplication::quitIfComposeWindowsAllow() {
    if (!quitConfirmation_.ask()) return false;
    quit();
    return true;
}

void QuillpostApplication::updateCheckForUpdatesAction() {
    checkForUpdatesAction_->set_enabled(updater().canCheckForUpdates.get());
}

// Creates the updater on the first call and returns the same one afterwards. The report callback
// turns an outcome into an alert: an error comes first, then a newer version, and an outcome with
// neither means that the installed version is current.
AppUpdater& QuillpostApplication::updater() {
    if (updater_) return *updater_;
    auto report = [this](const FeedUpdateChecker::Outcome& outcome) {
        std::string title, text;
        if (outcome.error) {
            title = "Update Check Failed";
            text = *outcome.error;
        } else if (outcome.newerVersion) {
            title = "Quillpost for Gmail " + *outcome.newerVersion + " Is Available";
            text = outcome.releaseURL ? "Get it from " + *outcome.releaseURL + "." : "A newer version is available.";
        } else {
            title = "You\u2019re Up to Date";
            text = "Quillpost for Gmail " + appInfo_.string("CFBundleShortVersionString").value_or("") +
                   " is the newest version.";
        }
        presentInformation(get_active_window(), title, text);
    };
    updater_ = std::make_unique<AppUpdater>(
        std::make_unique<FeedUpdateChecker>(appInfo_, defaults_, CurlHttpTransport::shared(), report),
        [](const std::string& message) {
            // Once per process: the updater is made once.
            presentInformation(nullptr, "Updates Unavailable", message, Gtk::MessageType::WARNING);
        });
    if (settingsServices_) settingsServices_->setUpdater(updater_.get());
    return *updater_;
}

// A null container means that no store is open, so nothing happens yet. A state already configured
// is left as it is, so after the first success later containers do not configure it again.
void QuillpostApplication::configureAppStateIfReady() {
    auto container = persistence_->modelContainer.get();
    if (!container || appState_->isConfigured()) return;
    appState_->configure(container);
    ++configurationCount_;
}

void QuillpostApplication::presentActionError() {
    const auto& error = appState_->actionError.get();
    // Clearing the error leaves nothing to show, so an observer call for an empty value ends here.
    if (!error) return;
    // A new error replaces the alert on show.
    if (actionErrorAlert_) {
        // The member is cleared before hide(), so the old alert's handler no longer finds itself
        // current. If error A is on show and B arrives, that handler compares A's id with B's and
        // leaves B in place.
        Gtk::MessageDialog* old = std::exchange(actionErrorAlert_, nullptr);
        old->hide();
    }
    // The main window is preferred while it is active, then whichever window is active, then the
    // main window even if inactive.
    Gtk::Window* parent = mainWindow_ && mainWindow_->is_active() ? mainWindow_ : get_active_window();
    if (!parent) parent = mainWindow_;
    Gtk::MessageDialog* alert = presentActionFailedAlert(parent, error->message);
    actionErrorAlert_ = alert;
    // Copied, because the error behind the reference may be replaced before the alert closes.
    std::string id = error->id;
    alert->signal_hide().connect([this, alert, id] {
        if (actionErrorAlert_ == alert) actionErrorAlert_ = nullptr;
        // Closing the alert clears the error it showed, not a newer one.
        if (appState_->actionError.get() && appState_->actionError.get()->id == id) appState_->actionError = std::nullopt;
    });
}

// Null without a main window, and also while that window shows something else, such as the
// recovery view; deliverOpenedURLs relies on this to tell whether links can be handled yet.
RootView* QuillpostApplication::rootView() const {
    return mainWindow_ ? dynamic_cast<RootView*>(mainWindow_->mailContent()) : nullptr;
}

SettingsView* QuillpostApplication::settingsView() const {
    return preferencesWindow_ ? dynamic_cast<SettingsView*>(preferencesWindow_->gate().realContent()) : nullptr;
}

std::vector<Gtk::Window*> QuillpostApplication::composeWindows() const {
    std::vector<Gtk::Window*> windows;
    for (const auto& entry : composeWindows_) windows.push_back(entry.window);
    return windows;
}

// Keeps at most one settings window and brings it forward on later calls. Its content comes from
// the factory handed to StoreGatedWindow, not from this method, so the window can appear before
// the store is open.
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
        // Clearing the member at once lets showPreferences build a new window even before the old
        // one is deleted.
        preferencesWindow_->signal_hide().connect([this] {
            // Deleted in a later turn: this runs inside the window's own hiding.
            StoreGatedWindow* window = std::exchange(preferencesWindow_, nullptr);
            Glib::signal_idle().connect_once([window] { delete window; });
        });
    }
    preferencesWindow_->present();
}

ComposeEnvironment QuillpostApplication::composeEnvironment() {
    if (!contactSuggestions_) {
        contactSource_ = std::make_unique<EvolutionContactSource>();
        contactSuggestions_ = std::make_unique<SystemContactSuggestionProvider>(*contactSource_);
    }
    ComposeEnvironment environment;
    // The client is fetched at each use, so a window left open gets the current one rather than
    // the one from its opening.
    environment.apiClient = [this] { return appState_->apiClient(); };
    environment.contacts = contactSuggestions_.get();
    // A sent message is in Sent, and a sent draft out of Drafts, at once instead of at the next
    // listing.
    environment.messageSent = [this](std::optional<std::string> draftId, std::string threadId,
                                     std::string account) -> Task<void> {
        SyncEngine* engine = appState_->syncEngine();
        // Without an engine the caller still gets a task it can await, one with nothing to do. The
        // inner lambda captures nothing, so its coroutine refers to no closure that has gone.
        if (!engine) return []() -> Task<void> { co_return; }();
        return engine->storeSentMessage(std::move(draftId), std::move(threadId), std::move(account));
    };
    // A saved draft's conversation is stored with its "DRAFT" message, and so shows in the
    // Drafts list (built from the store) at once instead of at the next listing.
    environment.draftSaved = [this](std::string, std::string threadId, std::string account) -> Task<void> {
        SyncEngine* engine = appState_->syncEngine();
        if (!engine) return []() -> Task<void> { co_return; }();
        return engine->loadThread(std::move(threadId), std::move(account));
    };
    return environment;
}

// Records a window under its request ID, or under none, and forgets it as soon as it hides. The
// window is identified by its address, since several entries can lack an ID.
void QuillpostApplication::trackComposeWindow(std::optional<UUID> requestID, Gtk::Window& window) {
    Gtk::Window* shown = &window;
    window.signal_hide().connect([this, shown] {
        std::erase_if(composeWindows_, [shown](const auto& entry) { return entry.window == shown; });
    });
    trackUsageActivity(window, usageAnalytics(), *activity_);
    composeWindows_.push_back({requestID, shown});
}

// Repeating a request raises its window instead of opening a second one: the match is on
// request.id, and windows recorded without an ID never match. Before the app state is configured,
// a store-gated window takes the request.
void QuillpostApplication::openComposeWindow(ComposeWindowRequest request) {
    for (auto& entry : composeWindows_) {
        if (entry.requestID == request.id) {
            entry.window->present();
            return;
        }
    }
    if (!appState_->isConfigured()) {
        openRecoveryComposeWindow(request);
        return;
    }
    // Taken before the request is moved into the new window.
    UUID id = request.id;
    // The window is the application's; it deletes itself once hidden.
    ComposeWindow& window = quill::openComposeWindow(self(), std::move(request), composeEnvironment());
    trackComposeWindow(id, window);
}

// Takes a compose state that already exists, such as that of an opened draft. The window is
// recorded without an ID, so the lookup by request never finds it.
void QuillpostApplication::openComposeWindow(std::shared_ptr<ComposeState> state, std::optional<std::string> notice) {
    ComposeWindow& window = quill::openComposeWindow(self(), std::move(state), composeEnvironment());
    if (notice) window.showNotice(*notice);
    trackComposeWindow(std::nullopt, window);
}

// Opens a window that shows the store's condition in place of the compose form. When the store
// opens, the factory schedules the swap and returns an empty box as passing content. The window is
// recorded under the request's ID, so asking again for the same request raises it.
void QuillpostApplication::openRecoveryComposeWindow(const ComposeWindowRequest& request) {
    // Known to the factory, which runs only after this returns: the store has failed now.
    auto holder = std::make_shared<StoreGatedWindow*>(nullptr);
    auto* window = new StoreGatedWindow("Compose", *persistence_, [this, request, holder]() -> std::unique_ptr<Gtk::Widget> {
        // The store opened: the real window takes this one's place in a later turn, once the
        // state is configured.
        Glib::signal_idle().connect_once([this, request, placeholder = *holder] {
            // Closed meanwhile: nothing to replace.
            if (std::erase_if(composeWindows_, [placeholder](const auto& entry) { return entry.window == placeholder; }) == 0)
                return;
            // The entry is already erased here, so openComposeWindow does not find the placeholder
            // under the same ID and present it again; it goes on to make the real window.
            placeholder->hide();
            openComposeWindow(request);
        });
        return std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL);
    });
    *holder = window;
    window->set_default_size(kComposeWidth, kComposeHeight);
    add_window(*window);
    window->set_hide_on_close(true);
    // After a swap the entry is already gone and the erase does nothing. After a close by the user
    // it removes the entry, and that is what makes a pending swap stop.
    window->signal_hide().connect([this, window] {
        std::erase_if(composeWindows_, [window](const auto& entry) { return entry.window == window; });
        Glib::signal_idle().connect_once([window] { delete window; });
    });
    composeWindows_.push_back({request.id, window});
    window->present();
}

// Later activations only present the existing window. Once that window has been hidden the member
// is null, and the next activation builds a new one.
void QuillpostApplication::on_activate() {
    if (!mainWindow_) {
        mainWindow_ = new MainWindow(defaults_);
        add_window(*mainWindow_);
        // The whole window: what it shows may change without restarting the tracking.
        trackUsageActivity(*mainWindow_, usageAnalytics(), *activity_);
        // RootView in turn gets a factory for the mailbox, so makeMailbox runs when the root view
        // asks for it rather than here.
        mainWindow_->showStore(*persistence_, [this]() -> std::unique_ptr<Gtk::Widget> {
            auto open = [this](ComposeWindowRequest request) { openComposeWindow(std::move(request)); };
            auto root = std::make_unique<RootView>(*appState_, open, [this, open]() -> std::unique_ptr<Gtk::Widget> {
                return makeMailbox(open);
            });
            // Links that arrived while the store was not open yet.
            Glib::signal_idle().connect_once([this] { deliverOpenedURLs(); });
            // rootView() can find this view only after it has been returned and put in the window,
            // hence the later turn for the links.
            return root;
        });
        mainWindow_->signal_hide().connect([this] {
            MainWindow* window = std::exchange(mainWindow_, nullptr);
            if (menu_) menu_->windowValuesChanged();
            Glib::signal_idle().connect_once([window] { delete window; });
        });
    }
    mainWindow_->present();
}

// Builds a new mailbox frame each time, while the session, list environment, prerendering,
// composer and reader environment are created once and reused. The services are filled afresh from
// the current state, so a new mailbox gets the container and engine of that moment.
std::unique_ptr<Gtk::Widget> QuillpostApplication::makeMailbox(std::function<void(ComposeWindowRequest)> open) {
    AppState& state = *appState_;
    if (!mailboxSession_) {
        mailboxSession_ = std::make_unique<AppMailboxSession>(state);
        threadListEnvironment_ = std::make_unique<AppThreadListEnvironment>(state);
        prerendering_ = std::make_unique<WebViewPoolPrerendering>(WebViewPool::shared());
        mailboxComposer_ = std::make_unique<AppMailboxComposer>(
            [this](const ComposeWindowRequest& request) { openComposeWindow(request); });
    }
    MailboxServices services{
        .session = *mailboxSession_, .composer = *mailboxComposer_, .lists = *threadListEnvironment_};
    services.container = state.modelContainer();
    if (services.container) services.pageReader = std::make_shared<ThreadPageReader>(services.container);
    services.defaults = &defaults_;
    services.appInfo = &appInfo_;
    if (SyncEngine* engine = state.syncEngine()) {
        services.engineOwner = std::make_shared<SyncThreadListEngine>(*engine);
        services.engine = services.engineOwner.get();
    }
    services.networkMonitor = &state.networkMonitor();
    services.prerendering = prerendering_.get();
    services.codePublisher = &state.verificationCodeAutoFill();
    // A copy, so the defaults filled in below are not stored in mailboxFactories_; a factory
    // already set there is kept.
    MainTabView::Factories factories = mailboxFactories_;
    if (!factories.makeThreadReader) {
        if (!readerEnvironment_) {
            // The engine's reading of a forward's parts: its web view is made at the first forward
            // of a message of several parts.
            readerEnvironment_ =
                std::make_unique<AppThreadActionEnvironment>(state, std::make_shared<EngineForwardPartReader>());
        }
        // Assigned on each call, also when readerEnvironment_ already exists, so readers opened
        // from the new mailbox use its container.
        readerServices_.container = services.container;
        readerServices_.environment = readerEnvironment_.get();
        readerServices_.defaults = &defaults_;
        readerServices_.openComposeWindow = [open](ComposeWindowRequest request) { open(std::move(request)); };
        // The client is looked up when a download function is asked for; with none the caller gets
        // nullopt.
        readerServices_.attachmentDownload = [&state]() -> std::optional<InlineImageReferences::AttachmentDownload> {
            GmailAPIClient* client = state.apiClient();
            if (!client) return std::nullopt;
            return [client](std::string messageId, std::string attachmentId) {
                return client->downloadAttachment(std::move(messageId), std::move(attachmentId));
            };
        };
        // Passes readerServices_ as it stands when a thread is opened, so openInAppBrowser, which
        // is set further down, is included.
        factories.makeThreadReader = [this](std::string threadId, std::string email) -> std::unique_ptr<Gtk::Widget> {
            auto view = std::make_unique<ThreadDetailView>(std::move(threadId), std::move(email), readerServices_);
            // Archive, spam, trash and a label change return to the list of the mailbox holding it.
            view->onDismiss = [raw = view.get()] {
                // Walks up to the nearest enclosing MainTabView and closes the thread there; for a
                // reader outside any tab view nothing happens.
                for (Gtk::Widget* w = raw->get_parent(); w; w = w->get_parent())
                    if (auto* tab = dynamic_cast<MainTabView*>(w)) return tab->model().closeThread();
            };
            return view;
        };
    }
    // The container and the list services are captured by value now, because services is moved
    // away at the end.
    if (!factories.makeDraftList)
        factories.makeDraftList = [this, container = services.container, lists = services.threadListServices()](
                                      std::optional<std::string> email,
                                      std::function<void()> compose) -> std::unique_ptr<Gtk::Widget> {
            auto view = std::make_unique<DraftListView>(std::move(email), container, lists, *draftListEnvironment_);
            view->threadList().onCompose = std::move(compose);
            return view;
        };
    // Ctrl-clicked links of the bodies open in the browser over the mailbox shown now.
    readerServices_.openInAppBrowser = [this](const std::string& url) {
        // Resolved at the click: without a mailbox frame on show the link is dropped.
        RootView* root = rootView();
        if (auto* frame = root ? dynamic_cast<MailboxFrame*>(root->mailbox()) : nullptr) frame->browser().open(url);
    };
    return std::make_unique<MailboxFrame>(std::make_unique<MainTabView>(std::move(services), std::move(factories)),
                                          linkRouting_);
}

// Every link passes through the queue. With the root view up it is delivered at once; otherwise it
// waits, and the root view's factory schedules the delivery.
void QuillpostApplication::on_open(const type_vec_files& files, const Glib::ustring&) {
    for (const auto& file : files) openedURLs_.push_back(file->get_uri());
    activate();
    deliverOpenedURLs();
}

void QuillpostApplication::deliverOpenedURLs() {
    RootView* root = rootView();
    if (!root) return;
    // The queue is emptied before the links are handled, so a link that arrives during handling is
    // kept for its own delivery and none is handled twice.
    for (const auto& url : std::exchange(openedURLs_, {})) root->handleOpenURL(url);
}

}  // namespace quill
