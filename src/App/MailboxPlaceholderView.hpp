#pragma once

// The signed-in main window's content until the mailbox browser takes its place: the offline
// banner, who is signed in, and a button that opens a new message.

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "App/AppState.hpp"
#include "Compose/ComposeWindowRequest.hpp"
#include "Shared/OfflineBannerView.hpp"

namespace quill {

class MailboxPlaceholderView : public Gtk::Box {
public:
    using OpenComposeWindow = std::function<void(ComposeWindowRequest)>;

    MailboxPlaceholderView(AppState& appState, OpenComposeWindow openComposeWindow);

    Gtk::Label& accountLabel() { return account_; }
    Gtk::Button& newMessageButton() { return newMessage_; }

private:
    void refresh();

    AppState& appState_;
    OpenComposeWindow openComposeWindow_;
    OfflineBannerView offlineBanner_;
    Gtk::Box body_{Gtk::Orientation::VERTICAL, 12};
    Gtk::Image icon_;
    Gtk::Label title_;
    Gtk::Label account_;
    Gtk::Label note_;
    Gtk::Button newMessage_;
    Subscription emailSubscription_;
    Subscription nameSubscription_;
};

}  // namespace quill
