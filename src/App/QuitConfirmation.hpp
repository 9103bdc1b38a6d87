#pragma once

// Quitting while compose windows are open: every window that holds content asks "Save Draft?",
// all at once, and the application quits once each of them has closed (its draft saved, its
// message discarded, or sent meanwhile). When the last answer comes, the open windows are looked
// at again: one that got content meanwhile (typed into, or opened) asks too, and the quit waits
// for it. "Keep Editing" in any of them, or a save that fails, keeps the application open: that
// quit is over, and later answers quit nothing. Without a display; main actor only.

#include <cstddef>
#include <functional>
#include <vector>

#include "Platform/Observation/Observable.hpp"

namespace quill {

class ComposeWindowModel;

class QuitConfirmation {
public:
    using OpenWindows = std::function<std::vector<ComposeWindowModel*>()>;

    // `openWindows` lists the compose windows open at the moment; `quit` ends the application,
    // called once per quit that every window let through.
    QuitConfirmation(OpenWindows openWindows, std::function<void()> quit);
    QuitConfirmation(const QuitConfirmation&) = delete;
    QuitConfirmation& operator=(const QuitConfirmation&) = delete;

    // A quit: asks every open window (a quit still waiting is over). True when none holds
    // content, so that the application may quit now (`quit` is then not called); false while
    // windows ask.
    bool ask();
    // Whether a quit waits for windows to answer.
    bool isWaiting() const { return waiting_ > 0; }

private:
    // Asks each open window that holds content; the number now asking.
    std::size_t askOpenWindows();
    void answered(bool closed);
    void end();

    OpenWindows openWindows_;
    std::function<void()> quit_;
    std::size_t waiting_ = 0;
    std::vector<Subscription> answers_;
};

}  // namespace quill
