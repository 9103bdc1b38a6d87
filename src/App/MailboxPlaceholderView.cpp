/*
 * Builds a centred column under the offline banner and keeps its account line and button in step
 * with who is signed in. Both observers lead to refresh, which reads the current values again
 * instead of using the one it is handed. The click handler reads them afresh too, so a new message
 * carries the sender of that moment.
 */
#include "App/MailboxPlaceholderView.hpp"

#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {
constexpr const char* css = R"css(
.mailbox-placeholder-title { font-size: 16pt; font-weight: bold; }
)css";
}  // namespace

MailboxPlaceholderView::MailboxPlaceholderView(AppState& appState, OpenComposeWindow openComposeWindow)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      appState_(appState),
      openComposeWindow_(std::move(openComposeWindow)),
      offlineBanner_(appState.networkMonitor()) {
    addStyleSheet(css);
    append(offlineBanner_);

    body_.set_vexpand(true);
    body_.set_valign(Gtk::Align::CENTER);
    body_.set_halign(Gtk::Align::CENTER);
    icon_.set_from_icon_name(std::string(symbolIconName("tray")));
    icon_.set_pixel_size(48);
    icon_.add_css_class("dim-label");
    title_.set_text("Inbox");
    title_.add_css_class("mailbox-placeholder-title");
    account_.set_selectable(true);
    note_.set_text("The mailbox view is not part of this build yet.");
    note_.add_css_class("dim-label");
    newMessage_.set_label("New Message");
    newMessage_.set_halign(Gtk::Align::CENTER);
    newMessage_.signal_clicked().connect([this] {
        const auto& email = appState_.authService().currentUserEmail.get();
        // The callback may be empty, and calling an empty std::function throws.
        if (!email || !openComposeWindow_) return;
        openComposeWindow_(ComposeWindowRequest::newMessage(*email, appState_.currentSenderDisplayName()));
    });
    body_.append(icon_);
    body_.append(title_);
    body_.append(account_);
    body_.append(note_);
    body_.append(newMessage_);
    append(body_);

    // The account line combines address and name, so a change to either has to compute it again.
    emailSubscription_ = appState_.authService().currentUserEmail.observe([this](const auto&) { refresh(); });
    nameSubscription_ = appState_.authService().currentUserName.observe([this](const auto&) { refresh(); });
    refresh();
}

void MailboxPlaceholderView::refresh() {
    const auto& email = appState_.authService().currentUserEmail.get();
    auto name = appState_.currentSenderDisplayName();
    // Without an address the line is empty, even when a name is known.
    std::string text = !email ? std::string()
                       : name ? "Signed in as " + *name + " <" + *email + ">"
                              : "Signed in as " + *email;
    account_.set_text(text);
    newMessage_.set_sensitive(email.has_value());
}

}  // namespace quill
