#pragma once

// The copy-code button of a thread row: a small icon button while one of the thread's
// unread inbox messages carries a code on offer, nothing at all (no room taken) otherwise.
// A click copies that code through the application's copy action; the button stays
// disabled until that has finished.

#include <gtkmm/button.h>

#include <functional>
#include <optional>

#include "AutoFill/VerificationCodeAutoFill.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Observation/Observable.hpp"

namespace quill {

class CopyVerificationCodeButton final : public Gtk::Button {
public:
    // The application's copy-code action; it reports its own failures and never throws.
    using CopyAction = std::function<Task<void>(VerificationCode)>;

    CopyVerificationCodeButton(VerificationCodeAutoFill& publisher, CopyAction copy);

    // The row's thread; call again whenever the thread or its messages change.
    void setThread(ThreadCodeSource source);

    const std::optional<VerificationCode>& shownCode() const { return code_; }
    bool isCopying() const { return isCopying_; }

private:
    void update();
    void copy();

    VerificationCodeAutoFill& publisher_;
    CopyAction copyAction_;
    std::optional<ThreadCodeSource> source_;
    std::optional<VerificationCode> code_;
    bool isCopying_ = false;
    Subscription codesChanged_;
    Subscription switchChanged_;
    TaskScope tasks_;
};

}  // namespace quill
