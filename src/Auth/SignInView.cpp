/*
 * Builds the sign-in page and runs one sign-in at a time. A click sets isSigningIn_ and starts a
 * detached task around the caller's action; when that ends, finish() records the outcome if the
 * view still exists. Changes to isSigningIn_ and error_ are followed by refresh(), which derives
 * the spinner, the button and the error label from those two fields.
 */
#include "Auth/SignInView.hpp"

#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {

constexpr const char* css = R"css(
.signin-icon { color: #3584e4; }
.signin-title { font-size: 26pt; font-weight: bold; }
.signin-subtitle { font-size: 11pt; }
.signin-button { background: #3584e4; color: white; border-radius: 12px; padding: 8px; background-image: none; }
.signin-button:disabled { background: #3584e4; color: white; opacity: 0.8; }
.signin-button label { font-weight: 600; color: white; }
.signin-button spinner, .signin-button:disabled spinner, .signin-button:disabled label { color: white; }
.signin-error { color: #e01b24; font-size: 9pt; }
)css";

void installStyle() { addStyleSheet(css); }

}  // namespace

SignInView::SignInView(SignInAction signInAction, std::optional<std::string> notice)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 32), signInAction_(std::move(signInAction)), error_(std::move(notice)) {
    installStyle();
    set_halign(Gtk::Align::FILL);
    set_valign(Gtk::Align::FILL);

    // The two expanding spacers share the spare height, which keeps the content between them
    // vertically centred.
    topSpacer_.set_vexpand(true);
    bottomSpacer_.set_vexpand(true);

    icon_.set_from_icon_name(std::string(symbolIconName("envelope.fill")));
    icon_.set_pixel_size(64);
    icon_.add_css_class("signin-icon");

    title_.set_text("Quillpost for Gmail");
    title_.add_css_class("signin-title");

    subtitle_.set_text("Sign in with your Google account to get started.");
    subtitle_.add_css_class("signin-subtitle");
    subtitle_.add_css_class("dim-label");
    subtitle_.set_wrap(true);
    subtitle_.set_justify(Gtk::Justification::CENTER);
    subtitle_.set_margin_start(40);
    subtitle_.set_margin_end(40);

    buttonLabel_.set_text("Sign in with Google");
    buttonRow_.set_halign(Gtk::Align::CENTER);
    buttonRow_.set_valign(Gtk::Align::CENTER);
    buttonRow_.append(spinner_);
    buttonRow_.append(buttonLabel_);
    button_.set_child(buttonRow_);
    button_.add_css_class("signin-button");
    button_.set_hexpand(true);
    button_.set_margin_start(40);
    button_.set_margin_end(40);
    button_.signal_clicked().connect([this] { signIn(); });

    errorLabel_.add_css_class("signin-error");
    errorLabel_.set_wrap(true);
    errorLabel_.set_selectable(true);
    errorLabel_.set_margin_start(40);
    errorLabel_.set_margin_end(40);

    append(topSpacer_);
    append(icon_);
    append(title_);
    append(subtitle_);
    append(button_);
    append(errorLabel_);
    append(bottomSpacer_);
    // Applies the initial state, so a notice passed to the constructor is visible at once and the
    // spinner is hidden.
    refresh();
}

// Empties the shared slot that a running task holds a copy of, so its later check finds null
// instead of a dangling pointer.
SignInView::~SignInView() { *self_ = nullptr; }

void SignInView::signIn() {
    if (isSigningIn_) return;
    isSigningIn_ = true;
    error_.reset();
    refresh();
    // The task is not the view's: a successful sign-in makes the root view replace this view
    // while the task is still running, and the sign-in goes on to its end all the same.
    spawnDetached([signInAction = signInAction_, self = self_]() -> Task<void> {
        // Exceptions end here as text, with a fixed one for types outside std::exception, so
        // isSigningIn_ is reset after a failure as well as after a success.
        std::optional<std::string> error;
        try {
            co_await signInAction();
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Sign-in failed";
        }
        // Looked up after the await rather than before it, since the view may have been destroyed
        // meanwhile.
        if (SignInView* view = *self) view->finish(std::move(error));
    });
}

void SignInView::finish(std::optional<std::string> error) {
    error_ = std::move(error);
    isSigningIn_ = false;
    refresh();
}

void SignInView::refresh() {
    spinner_.set_visible(isSigningIn_);
    spinner_.set_spinning(isSigningIn_);
    button_.set_sensitive(!isSigningIn_);
    errorLabel_.set_visible(error_.has_value());
    // Without an error the text is emptied too, so errorLabel() holds no stale message while
    // hidden.
    errorLabel_.set_text(error_.value_or(""));
}

}  // namespace quill
