/*
 * Drives the recorder from two loops in one TaskScope: one drains a counter of activations, the
 * other ticks by the clock. The scope exists only between start and stop, and both loops read the
 * activity state and the time at the moment of each call.
 */
#include "Analytics/UsageActivityTracker.hpp"

namespace quill {

// Holds a reference, so the analytics object must outlive the recorder.
UsageActivityTracker::Recorder UsageActivityTracker::recorderFor(UsageAnalytics& analytics) {
    return [&analytics](bool isAppActive, Date at) { return analytics.recordActivity(isAppActive, at); };
}

UsageActivityTracker::UsageActivityTracker(Recorder record, ApplicationActivity& activity, bool enabled, Clock& clock,
                                           std::function<Date()> now)
    : record_(std::move(record)), activity_(activity), enabled_(enabled), clock_(clock), now_(std::move(now)) {}

void UsageActivityTracker::start() {
    if (!enabled_ || running_) return;
    running_ = true;
    // Created before subscribing, because the activation handler spawns into it.
    tasks_ = std::make_unique<TaskScope>();
    // Subscribed before the first call, so that an activation in between is not missed.
    activation_ = activity_.didBecomeActive.connect([this] { requestActivationCall(); });
    requestActivationCall();
    tasks_->spawn([this] { return minuteLoop(); });
}

void UsageActivityTracker::stop() {
    if (!running_) return;
    running_ = false;
    // Unsubscribed before the scope goes, since a later activation would use a null tasks_.
    activation_.reset();
    pendingActivationCalls_ = 0;
    // A loop dropped midway never clears this itself; left set, it would keep the next start from
    // spawning one.
    activationLoopRunning_ = false;
    tasks_.reset();
}

void UsageActivityTracker::requestActivationCall() {
    ++pendingActivationCalls_;
    if (activationLoopRunning_) return;
    activationLoopRunning_ = true;
    tasks_->spawn([this] { return activationLoop(); });
}

// One call per activation, one after another.
Task<void> UsageActivityTracker::activationLoop() {
    while (pendingActivationCalls_ > 0) {
        // Taken off before the call, so an activation arriving during it is counted and served by
        // the next round.
        --pendingActivationCalls_;
        co_await record_(activity_.isActive(), now_());
        co_await checkCancellation();
    }
    activationLoopRunning_ = false;
}

// The next deadline is taken after the previous call returned.
Task<void> UsageActivityTracker::minuteLoop() {
    for (;;) {
        // Sleeping first leaves the call at start to the activation loop. If a call takes 5
        // seconds, the next tick comes 65 seconds after that call began.
        co_await sleepFor(interval, clock_);
        co_await record_(activity_.isActive(), now_());
    }
}

}  // namespace quill
