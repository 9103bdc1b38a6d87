#include "ThreadDetail/WebProcessLimits.hpp"

#include <algorithm>

namespace quill {
namespace {

// How many bounds on the clock a process may leave a ping unanswered, whatever it does.
constexpr int kHungBounds = 6;

}  // namespace

WebProcessLimits::WebProcessLimits(const Settings& settings, const MainQueue& queue) : settings_(settings), queue_(queue) {}

WebProcessLimits::~WebProcessLimits() { *alive_ = false; }

bool WebProcessLimits::busy() const { return !ended_ && (loading_ || pingSentAt_ || engineUnresponsiveSince_); }

std::optional<Clock::Duration> WebProcessLimits::unansweredSince() const {
    if (pingSentAt_ && engineUnresponsiveSince_) return std::min(*pingSentAt_, *engineUnresponsiveSince_);
    return pingSentAt_ ? pingSentAt_ : engineUnresponsiveSince_;
}

void WebProcessLimits::setLoading(bool loading) {
    loading_ = loading;
    // A load begun is asked at once: the bound runs from its start.
    if (!busy()) check_.cancel();
    else if (!check_.isPending()) checkNow();
}

void WebProcessLimits::answered() {
    pingSentAt_.reset();
    answeringChanged();
    if (!busy()) check_.cancel();
}

void WebProcessLimits::answeringChanged() {
    if (!unansweredSince()) processorAtUnanswered_.reset();
}

void WebProcessLimits::setEngineResponsive(bool responsive) {
    if (responsive) {
        engineUnresponsiveSince_.reset();
        answeringChanged();
        if (!busy()) check_.cancel();
        return;
    }
    if (!engineUnresponsiveSince_) engineUnresponsiveSince_ = queue_.clock().now();
    if (busy() && !check_.isPending()) checkNow();
}

void WebProcessLimits::usageRead(std::uint64_t memory, std::optional<Clock::Duration> processorTime) {
    if (ended_) return;
    processorTime_ = processorTime;
    // The first reading since it stopped answering (one from before could hold the work of
    // pages loaded long ago).
    if (unansweredSince() && !processorAtUnanswered_) processorAtUnanswered_ = processorTime_;
    if (memory >= settings_.memoryLimit) endFor(WebProcessEnd::exceededMemoryLimit);
    else if (pastUnresponsiveBound()) endFor(WebProcessEnd::unresponsive);
}

bool WebProcessLimits::pastUnresponsiveBound() const {
    auto since = unansweredSince();
    if (!loading_ || !since) return false;
    Clock::Duration unanswered = queue_.clock().now() - *since;
    Clock::Duration bound = settings_.unresponsiveBound;
    bool worked = processorAtUnanswered_ && processorTime_ && *processorTime_ - *processorAtUnanswered_ >= bound;
    return (unanswered >= bound && worked) || unanswered >= kHungBounds * bound;
}

void WebProcessLimits::processEnded() {
    check_.cancel();
    ended_ = false;
    pingSentAt_.reset();
    engineUnresponsiveSince_.reset();
    processorTime_.reset();
    processorAtUnanswered_.reset();
    // Loads cut by the end are told again as the pages load anew.
    loading_ = false;
}

void WebProcessLimits::scheduleCheck() {
    std::weak_ptr<bool> alive = alive_;
    check_.schedule(queue_, settings_.checkEvery, [this, alive] {
        if (!alive.expired()) checkNow();
    });
}

void WebProcessLimits::checkNow() {
    if (ended_) return;
    Clock::Duration now = queue_.clock().now();
    if (pastUnresponsiveBound()) {
        endFor(WebProcessEnd::unresponsive);
        return;
    }
    if (!pingSentAt_) {
        pingSentAt_ = now;
        if (ping) ping();
    }
    std::weak_ptr<bool> alive = alive_;
    if (readUsage) readUsage();
    // Reading may have ended it, and with it this object's owner.
    if (alive.expired() || ended_) return;
    if (busy()) scheduleCheck();
}

void WebProcessLimits::endFor(WebProcessEnd why) {
    ended_ = true;
    check_.cancel();
    if (end) end(why);
}

}  // namespace quill
