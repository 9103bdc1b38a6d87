#include "ThreadDetail/WebProcesses/WebProcessLimits.hpp"

#include <algorithm>

namespace quill {
namespace {

// How many bounds on the clock a shared process may leave a ping unanswered, whatever it does.
constexpr int kHungBounds = 6;

}  // namespace

WebProcessLimits::WebProcessLimits(const Settings& settings, const MainQueue& queue, bool own)
    : settings_(settings), queue_(queue), own_(own) {}

WebProcessLimits::~WebProcessLimits() { *alive_ = false; }

bool WebProcessLimits::watched() const { return !ended_ && (holdsPage() || unansweredSince()); }

std::optional<Clock::Duration> WebProcessLimits::unansweredSince() const {
    if (pingSentAt_ && engineUnresponsiveSince_) return std::min(*pingSentAt_, *engineUnresponsiveSince_);
    return pingSentAt_ ? pingSentAt_ : engineUnresponsiveSince_;
}

void WebProcessLimits::setLoading(bool loading) {
    bool began = loading && !loading_;
    loading_ = loading;
    // A load begun is asked at once: the bound runs from its start.
    if (!watched()) check_.cancel();
    else if (began || !check_.isPending()) checkNow();
}

void WebProcessLimits::setShowing(bool showing) {
    showing_ = showing;
    if (!watched()) check_.cancel();
    else if (!check_.isPending()) scheduleCheck();
}

void WebProcessLimits::answered() {
    pingSentAt_.reset();
    answeringChanged();
    // Answered while its pages are only shown: asked again in a while.
    if (!watched() || !loading_) scheduleCheck();
}

void WebProcessLimits::answeringChanged() {
    if (!unansweredSince()) processorAtUnanswered_.reset();
}

void WebProcessLimits::setEngineResponsive(bool responsive) {
    if (responsive) {
        engineUnresponsiveSince_.reset();
        answeringChanged();
        if (!watched()) check_.cancel();
        return;
    }
    if (engineUnresponsiveSince_) return;
    engineUnresponsiveSince_ = queue_.clock().now();
    if (watched()) checkNow();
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
    if (!holdsPage() || !since) return false;
    Clock::Duration unanswered = queue_.clock().now() - *since;
    Clock::Duration bound = own_ ? settings_.ownUnresponsiveBound : settings_.unresponsiveBound;
    bool worked = processorAtUnanswered_ && processorTime_ && *processorTime_ - *processorAtUnanswered_ >= bound;
    if (own_) return unanswered >= bound && worked;
    return (unanswered >= bound && worked) || unanswered >= kHungBounds * bound;
}

void WebProcessLimits::processEnded() {
    check_.cancel();
    ended_ = false;
    pingSentAt_.reset();
    engineUnresponsiveSince_.reset();
    processorTime_.reset();
    processorAtUnanswered_.reset();
    // Pages cut by the end are told again as they load anew.
    loading_ = false;
    showing_ = false;
}

void WebProcessLimits::scheduleCheck() {
    if (!watched()) {
        check_.cancel();
        return;
    }
    bool busy = loading_ || unansweredSince();
    std::weak_ptr<bool> alive = alive_;
    check_.schedule(queue_, busy ? settings_.checkEvery : settings_.askShownEvery, [this, alive] {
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
    // Read while a page loads, and once the process is late to answer: one that answers
    // promptly while its pages are only shown is pinged and nothing more.
    std::optional<Clock::Duration> since = unansweredSince();
    bool late = since.has_value();
    std::weak_ptr<bool> alive = alive_;
    if (since && now - *since >= settings_.heldAfter && held) {
        held();
        if (alive.expired() || ended_) return;
    }
    if (!pingSentAt_) {
        pingSentAt_ = now;
        if (ping) ping();
    }
    if ((loading_ || late) && readUsage) readUsage();
    // Reading may have ended it, and with it this object's owner.
    if (alive.expired() || ended_) return;
    scheduleCheck();
}

void WebProcessLimits::endFor(WebProcessEnd why) {
    ended_ = true;
    check_.cancel();
    if (end) end(why);
}

}  // namespace quill
