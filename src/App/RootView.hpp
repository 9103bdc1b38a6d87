#pragma once

// The main window's content once the store is open. It restores the saved session when it
// first comes on screen and then shows one of four things: nothing while the session is
// checked, the restore error with "Retry", the mailbox while someone is signed in (the same
// one across account switches), or the sign-in view. It asks for notification permission
// each time someone becomes signed in, keeps the last "mailto" link that arrived while
// nobody could write and opens it as a new message once someone is signed in, and shows the
// undo banner above everything.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/AppState.hpp"
#include "Compose/ComposeWindowRequest.hpp"
#include "Compose/MailtoURL.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Shared/UndoBannerStackView.hpp"

namespace quill {

class SessionRestoreErrorView;
class SignInView;

class RootView : public Gtk::Overlay {
public:
    enum class Route { checking, restoreError, mailbox, signIn };
    using OpenComposeWindow = std::function<void(ComposeWindowRequest)>;
    // Builds the mailbox shown while someone is signed in.
    using MailboxFactory = std::function<std::unique_ptr<Gtk::Widget>()>;

    RootView(AppState& appState, OpenComposeWindow openComposeWindow, MailboxFactory makeMailbox);
    ~RootView() override;

    Route route() const { return route_; }
    // A URL handed to the application: the sign-in's redirect, or a "mailto" link.
    void handleOpenURL(const std::string& url);
    const std::optional<MailtoURL>& pendingMailtoURL() const { return pendingMailtoURL_; }

    SignInView* signInView() const;
    SessionRestoreErrorView* restoreErrorView() const;
    Gtk::Widget* mailbox() const { return route_ == Route::mailbox ? mailbox_.get() : nullptr; }
    UndoBannerStackView& undoBanners() { return undoBanners_; }

protected:
    void on_map() override;

private:
    static Route routeFor(const AppState& appState);
    void updateRoute();
    void show(Gtk::Widget& widget);
    void openPendingMailtoURLIfPossible();

    AppState& appState_;
    OpenComposeWindow openComposeWindow_;
    MailboxFactory makeMailbox_;
    Route route_ = Route::checking;
    Gtk::Box content_{Gtk::Orientation::VERTICAL};
    Gtk::Widget* shown_ = nullptr;
    Gtk::Box blank_;
    std::unique_ptr<SessionRestoreErrorView> restoreError_;
    std::string shownErrorId_;
    std::unique_ptr<Gtk::Widget> mailbox_;
    std::unique_ptr<SignInView> signIn_;
    UndoBannerStackView undoBanners_;
    std::optional<MailtoURL> pendingMailtoURL_;
    bool restoreStarted_ = false;
    std::vector<Subscription> subscriptions_;
    TaskScope tasks_;  // last: its tasks use the members above
};

}  // namespace quill
