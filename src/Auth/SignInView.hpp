#pragma once

// The window content while nobody is signed in: the application's name, one line of
// explanation and the button that starts the Google sign-in, with progress while it runs
// and the failure's text below it.

#include <gtkmm.h>

#include <optional>
#include <string>

#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

class AppState;

class SignInView : public Gtk::Box {
public:
    explicit SignInView(AppState& appState);

    bool isSigningIn() const { return isSigningIn_; }
    const std::optional<std::string>& error() const { return error_; }

    Gtk::Button& signInButton() { return button_; }
    Gtk::Spinner& spinner() { return spinner_; }
    Gtk::Label& errorLabel() { return errorLabel_; }

private:
    void signIn();
    void refresh();

    AppState& appState_;
    bool isSigningIn_ = false;
    std::optional<std::string> error_;

    Gtk::Box topSpacer_;
    Gtk::Image icon_;
    Gtk::Label title_;
    Gtk::Label subtitle_;
    Gtk::Button button_;
    Gtk::Box buttonRow_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Spinner spinner_;
    Gtk::Label buttonLabel_;
    Gtk::Label errorLabel_;
    Gtk::Box bottomSpacer_;
    TaskScope scope_;  // last: its task uses the members above
};

}  // namespace quill
