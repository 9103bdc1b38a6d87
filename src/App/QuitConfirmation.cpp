#include "App/QuitConfirmation.hpp"

#include <utility>

#include "Compose/ComposeWindowModel.hpp"

namespace quill {

QuitConfirmation::QuitConfirmation(std::function<void()> quit) : quit_(std::move(quit)) {}

bool QuitConfirmation::ask(const std::vector<ComposeWindowModel*>& windows) {
    end();
    for (ComposeWindowModel* window : windows) {
        if (window->shouldClose()) continue;
        ++waiting_;
        answers_.push_back(window->observeCloseAnswer([this](bool closed) { answered(closed); }));
    }
    return waiting_ == 0;
}

void QuitConfirmation::answered(bool closed) {
    if (!closed) {
        end();
        return;
    }
    if (--waiting_ > 0) return;
    end();
    quit_();
}

void QuitConfirmation::end() {
    waiting_ = 0;
    answers_.clear();
}

}  // namespace quill
