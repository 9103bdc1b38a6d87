#pragma once

// The usage-activity tracking of one window's content: calls the recorder once when the
// content is shown, again each time the application becomes active, and every 60 seconds
// while it stays shown. Calls of one tracker never overlap. In runs that are not release
// runs it does nothing at all. Main actor only.

#include <functional>

#include "Analytics/ApplicationActivity.hpp"
#include "Analytics/UsageAnalytics.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

class UsageActivityTracker {
public:
    static constexpr std::chrono::seconds interval{60};

    using Recorder = std::function<Task<void>(bool isAppActive, Date at)>;

    // Calls `analytics`' recordActivity.
    static Recorder recorderFor(UsageAnalytics& analytics);

    // `now` gives the current time; the minute ticks count on `clock`, which keeps counting
    // while the computer sleeps.
    UsageActivityTracker(Recorder record, ApplicationActivity& activity,
                         bool enabled = UsageAnalytics::isReleaseBuild(), Clock& clock = bootClock(),
                         std::function<Date()> now = [] { return std::chrono::system_clock::now(); });
    UsageActivityTracker(const UsageActivityTracker&) = delete;
    UsageActivityTracker& operator=(const UsageActivityTracker&) = delete;

    // The content was shown: the first call, the activation subscription and the minute ticks.
    void start();
    // The content went away: no further call is made.
    void stop();
    bool isRunning() const { return running_; }

private:
    void requestActivationCall();
    Task<void> activationLoop();
    Task<void> minuteLoop();

    Recorder record_;
    ApplicationActivity& activity_;
    bool enabled_;
    Clock& clock_;
    std::function<Date()> now_;
    bool running_ = false;
    int pendingActivationCalls_ = 0;
    bool activationLoopRunning_ = false;
    Subscription activation_;
    std::unique_ptr<TaskScope> tasks_;  // last: its tasks use the members above
};

}  // namespace quill
