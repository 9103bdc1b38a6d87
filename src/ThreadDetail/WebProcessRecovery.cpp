#include "ThreadDetail/WebProcessRecovery.hpp"

namespace quill {

WebProcessRecovery::Step WebProcessRecovery::processEnded(WebProcessEnd how, bool inSight) {
    // Given up: the stored text is shown and no page waits for a process.
    if (how == WebProcessEnd::endedByApplication || gaveUp_) return Step::none;
    Clock::Duration now = clock_->now();
    while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
    ends_.push_back(now);
    if (static_cast<int>(ends_.size()) >= kEndsBeforeGivingUp) {
        gaveUp_ = true;
        waiting_ = false;
        return Step::giveUp;
    }
    waiting_ = !inSight;
    return inSight ? Step::reloadNow : Step::reloadWhenShown;
}

bool WebProcessRecovery::shown() {
    if (!waiting_) return false;
    waiting_ = false;
    return true;
}

void WebProcessRecovery::tryAgain() {
    ends_.clear();
    gaveUp_ = false;
    waiting_ = false;
}

}  // namespace quill
