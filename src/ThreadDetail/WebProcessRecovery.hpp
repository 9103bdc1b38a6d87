#pragma once

// What a message view does when the web process that drew it ends. A crash or the memory
// limit: its page is loaded again through its own load path, at once when it is in sight,
// else once it is shown. A view whose process ends again within a short window stops trying
// and shows the message's stored text until the user asks to try again. An end the
// application asked for is no fault and is not answered. Toolkit free; time from a Clock.

#include <chrono>
#include <deque>

#include "Platform/Concurrency/Clock.hpp"

namespace quill {

enum class WebProcessEnd { crashed, exceededMemoryLimit, endedByApplication };

class WebProcessRecovery {
public:
    // Two ends within a minute: the page is given up.
    static constexpr int kEndsBeforeGivingUp = 2;
    static constexpr std::chrono::seconds kWindow{60};

    enum class Step { none, reloadNow, reloadWhenShown, giveUp };

    explicit WebProcessRecovery(Clock& clock = monotonicClock()) : clock_(&clock) {}

    // The view's process ended; `inSight`: the view is shown.
    Step processEnded(WebProcessEnd how, bool inSight);
    // The view is shown: whether its page is to be loaded again now.
    bool shown();
    // The user asked to see the message again: the ends before are forgotten.
    void tryAgain();

    bool hasGivenUp() const { return gaveUp_; }
    bool isWaitingToBeShown() const { return waiting_; }

private:
    Clock* clock_;
    std::deque<Clock::Duration> ends_;
    bool waiting_ = false;
    bool gaveUp_ = false;
};

}  // namespace quill
