#pragma once

// The window content while nobody is signed in: the application's name, one line of
// explanation and the button that starts the Google sign-in, with progress while it runs
// and the failure's text below it.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Task.hpp"

namespace quill {

class SignInView : public Gtk::Box {
public:
    // What the button starts: the whole interactive sign-in; its error's text is shown.
    using SignInAction = std::function<Task<void>()>;

    // `notice`: shown where a failure is, until a sign-in starts (why signing in is asked again).
    explicit SignInView(SignInAction signInAction, std::optional<std::string> notice = std::nullopt);
    ~SignInView() override;
    SignInView(const SignInView&) = delete;
    SignInView& operator=(const SignInView&) = delete;

    bool isSigningIn() const { return isSigningIn_; }
    const std::optional<std::string>& error() const { return error_; }

    Gtk::Button& signInButton() { return button_; }
    Gtk::Spinner& spinner() { return spinner_; }
    Gtk::Label& errorLabel() { return errorLabel_; }

private:
    void signIn();
    void finish(std::optional<std::string> error);
    void refresh();

    SignInAction signInAction_;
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
    // The sign-in task reaches the view only through this; null once the view is gone.
    std::shared_ptr<SignInView*> self_ = std::make_shared<SignInView*>(this);
};

}  // namespace quill
