#include "ThreadDetail/WebProcessLimits.hpp"

#include <algorithm>

namespace quill {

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
    if (!busy()) check_.cancel();
}

void WebProcessLimits::setEngineResponsive(bool responsive) {
    if (responsive) {
        engineUnresponsiveSince_.reset();
        if (!busy()) check_.cancel();
        return;
    }
    if (!engineUnresponsiveSince_) engineUnresponsiveSince_ = queue_.clock().now();
    if (busy() && !check_.isPending()) checkNow();
}

void WebProcessLimits::memoryRead(std::uint64_t bytes) {
    if (!ended_ && bytes >= settings_.memoryLimit) endFor(WebProcessEnd::exceededMemoryLimit);
}

void WebProcessLimits::processEnded() {
    check_.cancel();
    ended_ = false;
    pingSentAt_.reset();
    engineUnresponsiveSince_.reset();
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
    if (auto since = unansweredSince(); loading_ && since && now - *since >= settings_.unresponsiveBound) {
        endFor(WebProcessEnd::unresponsive);
        return;
    }
    if (!pingSentAt_) {
        pingSentAt_ = now;
        if (ping) ping();
    }
    std::weak_ptr<bool> alive = alive_;
    if (readMemory) readMemory();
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
