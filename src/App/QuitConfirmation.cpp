#include "App/QuitConfirmation.hpp"

#include <utility>

#include "Compose/ComposeWindowModel.hpp"

namespace quill {

QuitConfirmation::QuitConfirmation(OpenWindows openWindows, std::function<void()> quit)
    : openWindows_(std::move(openWindows)), quit_(std::move(quit)) {}

bool QuitConfirmation::ask() {
    end();
    return askOpenWindows() == 0;
}

std::size_t QuitConfirmation::askOpenWindows() {
    // A window that answered by closing holds nothing to keep any more: only windows still
    // holding content ask, whether or not an earlier round asked them.
    for (ComposeWindowModel* window : openWindows_()) {
        if (window->shouldClose()) continue;
        ++waiting_;
        answers_.push_back(window->observeCloseAnswer([this](bool closed) { answered(closed); }));
    }
    return waiting_;
}

void QuitConfirmation::answered(bool closed) {
    if (!closed) {
        end();
        return;
    }
    if (--waiting_ > 0) return;
    end();
    // Text typed meanwhile, or a window opened meanwhile, is asked for before anything quits.
    if (askOpenWindows() > 0) return;
    quit_();
}

void QuitConfirmation::end() {
    waiting_ = 0;
    answers_.clear();
}

}  // namespace quill
