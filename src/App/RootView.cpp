/*
 * Turns the application state into one routed child under the undo banners. The observers of the
 * session check, the restore error and the sign-in all end in updateRoute(), which works the route
 * out afresh and swaps the child only when it has to. Asynchronous work runs in tasks_. A mailto
 * link waits in pendingMailtoURL_ for a signed-in address, and whichever of the two comes last
 * opens the compose window.
 */
#include "App/RootView.hpp"

#include "App/SessionRestoreErrorView.hpp"
#include "Auth/SignInView.hpp"

namespace quill {

RootView::RootView(AppState& appState, OpenComposeWindow openComposeWindow, MailboxFactory makeMailbox)
    : appState_(appState),
      openComposeWindow_(std::move(openComposeWindow)),
      makeMailbox_(std::move(makeMailbox)),
      undoBanners_(appState.undoCenter()) {
    content_.set_hexpand(true);
    content_.set_vexpand(true);
    set_child(content_);
    // Above the routed content, in the window's lower leading corner.
    add_overlay(undoBanners_);

    auto reroute = [this](const auto&) { updateRoute(); };
    subscriptions_.push_back(appState_.isCheckingSession.observe(reroute));
    subscriptions_.push_back(appState_.sessionRestorationError.observe(reroute));
    // Later changes only: the value found when the view comes on screen asks for nothing.
    subscriptions_.push_back(appState_.authService().isAuthenticated.observe([this](bool signedIn) {
        updateRoute();
        if (!signedIn) return;
        tasks_.spawn([this]() -> Task<void> { co_await appState_.notificationService().requestPermission(); });
    }));
    // In a later turn: the sign-in service names the user's address before the name.
    subscriptions_.push_back(appState_.authService().currentUserEmail.observe([this](const auto&) {
        tasks_.spawn([this]() -> Task<void> {
            openPendingMailtoURLIfPossible();
            co_return;
        });
    }));
    // shown_ is still null here, so this call puts up a child even when the route is checking, the
    // value route_ starts with.
    updateRoute();
}

// The subscriptions go first, so that no observer can spawn a new task once the running ones are
// cancelled.
RootView::~RootView() {
    subscriptions_.clear();
    tasks_.cancelAll();
}

// A widget is mapped again whenever it comes back on screen; restoreStarted_ keeps the automatic
// restore to the first time.
void RootView::on_map() {
    Gtk::Overlay::on_map();
    if (restoreStarted_) return;
    restoreStarted_ = true;
    tasks_.spawn([this]() -> Task<void> { co_await appState_.restoreSession(); });
}

// The order is the precedence: a check under way hides an earlier error, and an error hides the
// mailbox even while someone is signed in.
RootView::Route RootView::routeFor(const AppState& appState) {
    if (appState.isCheckingSession.get()) return Route::checking;
    if (appState.sessionRestorationError.get()) return Route::restoreError;
    if (appState.isAuthenticated()) return Route::mailbox;
    return Route::signIn;
}

// shown_ does not own its widget: the old one is only taken out of content_ here, and its
// unique_ptr member frees it later.
void RootView::show(Gtk::Widget& widget) {
    if (shown_ == &widget) return;
    if (shown_) content_.remove(*shown_);
    shown_ = &widget;
    widget.set_hexpand(true);
    widget.set_vexpand(true);
    content_.append(widget);
}

void RootView::updateRoute() {
    Route next = routeFor(appState_);
    // A new restore error replaces the one shown.
    bool sameError = next == Route::restoreError && route_ == Route::restoreError && restoreError_ &&
                     shownErrorId_ == appState_.sessionRestorationError.get()->id;
    // Going from mailbox to mailbox stops here, which keeps the view and its state; an error whose
    // id differs from shownErrorId_ goes on and gets a new view.
    if (next == route_ && shown_ && (next != Route::restoreError || sameError)) return;
    route_ = next;
    switch (next) {
        case Route::checking: show(blank_); break;
        case Route::restoreError: {
            auto view = std::make_unique<SessionRestoreErrorView>(
                appState_.sessionRestorationError.get()->message,
                [this] { tasks_.spawn([this]() -> Task<void> { co_await appState_.restoreSession(); }); });
            show(*view);
            shownErrorId_ = appState_.sessionRestorationError.get()->id;
            // Assigned after show(): this frees the previous error view, which show() still had to
            // reach through shown_ to remove it.
            restoreError_ = std::move(view);
            break;
        }
        case Route::mailbox:
            // Kept across account switches; the mailbox follows the signed-in address itself.
            if (!mailbox_) mailbox_ = makeMailbox_ ? makeMailbox_() : std::make_unique<Gtk::Box>();
            show(*mailbox_);
            break;
        case Route::signIn: {
            // A fresh view each time: no progress, no error from an earlier attempt; why the
            // saved sign-in ended when it was refused.
            auto view = std::make_unique<SignInView>([this] { return appState_.signIn(); },
                                                     appState_.authService().signInRefusal.get());
            show(*view);
            signIn_ = std::move(view);
            break;
        }
    }
    // Views of the routes left are freed only now that show() has taken them out of content_.
    // Signing out therefore drops the mailbox, and the next sign-in builds another.
    if (next != Route::mailbox) mailbox_.reset();
    if (next != Route::signIn) signIn_.reset();
    if (next != Route::restoreError) restoreError_.reset();
}

SignInView* RootView::signInView() const { return route_ == Route::signIn ? signIn_.get() : nullptr; }

SessionRestoreErrorView* RootView::restoreErrorView() const {
    return route_ == Route::restoreError ? restoreError_.get() : nullptr;
}

// The sign-in service has the first claim on a URL. What it declines is tried as a mailto link;
// anything else is dropped, and a newer link replaces one still waiting.
void RootView::handleOpenURL(const std::string& url) {
    if (appState_.authService().handleOpenURL(url)) return;
    auto link = MailtoURL::parse(url);
    if (!link) return;
    pendingMailtoURL_ = std::move(link);
    openPendingMailtoURLIfPossible();
}

void RootView::openPendingMailtoURLIfPossible() {
    if (!pendingMailtoURL_) return;
    const auto& email = appState_.authService().currentUserEmail.get();
    if (!email) return;
    ComposeWindowRequest request = ComposeWindowRequest::newMessage(*email, appState_.currentSenderDisplayName());
    request.toRecipients = pendingMailtoURL_->recipients;
    // Cleared before the callback runs, so that one link opens one window even if the callback
    // leads back here.
    pendingMailtoURL_.reset();
    if (openComposeWindow_) openComposeWindow_(std::move(request));
}

}  // namespace quill
