#include "ThreadDetail/WebProcessRecovery.hpp"

#include <algorithm>
#include <vector>

namespace quill {

WebProcessRecovery::WebProcessRecovery(MainQueue queue) : queue_(queue) {}

WebProcessRecovery::~WebProcessRecovery() { *alive_ = false; }

WebProcessRecovery::MemberId WebProcessRecovery::join(Member member) {
    MemberId id = nextId_++;
    members_[id].member = std::move(member);
    return id;
}

void WebProcessRecovery::leave(MemberId id) {
    members_.erase(id);
    if (reloading_ != id) return;
    reloading_.reset();
    advance();
}

WebProcessRecovery::State WebProcessRecovery::state(MemberId id) const {
    auto found = members_.find(id);
    return found == members_.end() ? State::shown : found->second.state;
}

std::chrono::milliseconds WebProcessRecovery::spacingAfter(int n) { return kFirstSpacing * (1 << std::max(0, n - 1)); }

std::optional<std::chrono::nanoseconds> WebProcessRecovery::spacingLeft() const {
    if (!spacingUntil_) return std::nullopt;
    return std::max(Clock::Duration(0), *spacingUntil_ - queue_.clock().now());
}

void WebProcessRecovery::loadFinished(MemberId id) {
    auto found = members_.find(id);
    if (found == members_.end()) return;
    Entry& entry = found->second;
    entry.finishedAt = queue_.clock().now();
    if (entry.state != State::givenUp) entry.state = State::shown;
    if (reloading_ != id) return;
    reloading_.reset();
    advance();
}

void WebProcessRecovery::processEnded(MemberId id, WebProcessEnd how) {
    if (how == WebProcessEnd::endedByApplication) return;
    auto found = members_.find(id);
    // A view that lost its page to an end told already has nothing more to lose: what it
    // reports is that end again.
    if (found == members_.end() || found->second.state == State::waiting || found->second.state == State::givenUp)
        return;
    // Every view of the process is told in the same turn: one end.
    if (endHeard_) return;
    endHeard_ = true;
    std::weak_ptr<bool> alive = alive_;
    queue_.post([this, alive] {
        if (!alive.expired()) endHeard_ = false;
    });
    endOnce(how);
}

void WebProcessRecovery::endOnce(WebProcessEnd) {
    Clock::Duration now = queue_.clock().now();
    if (!lastEnd_ || now - *lastEnd_ >= kWindow) runEnds_ = 0;
    ++runEnds_;
    lastEnd_ = now;
    reloading_.reset();
    spacing_.cancel();
    spacingUntil_.reset();
    // Only a page loading can have ended the process, or, when none was, one just loaded (a
    // view loaded again just before the one loading now is not blamed for it). A view that
    // lost its page to an end before is neither: a load cut by that end never finishes.
    auto loading = [](Entry& entry) { return entry.state != State::waiting && entry.member.loading(); };
    bool anyLoading = false;
    for (auto& [id, entry] : members_) anyLoading = anyLoading || (entry.state != State::givenUp && loading(entry));
    std::vector<MemberId> givingUp;
    for (auto& [id, entry] : members_) {
        if (entry.state == State::givenUp) continue;
        bool culprit = anyLoading ? loading(entry)
                                  : entry.state != State::waiting && entry.finishedAt && now - *entry.finishedAt < kJustLoaded;
        entry.state = State::waiting;
        if (!culprit) continue;
        while (!entry.counted.empty() && now - entry.counted.front() >= kWindow) entry.counted.pop_front();
        entry.counted.push_back(now);
        if (static_cast<int>(entry.counted.size()) >= kEndsBeforeGivingUp) givingUp.push_back(id);
    }
    // The run's last end: nothing more is tried until the user asks.
    if (runEnds_ >= kEndsInRun)
        for (auto& [id, entry] : members_)
            if (entry.state == State::waiting) givingUp.push_back(id);
    for (MemberId id : givingUp)
        if (auto found = members_.find(id); found != members_.end() && found->second.state == State::waiting)
            giveUp(found->second);
    if (runEnds_ >= kEndsInRun) return;
    auto spacing = spacingAfter(runEnds_);
    spacingUntil_ = now + std::chrono::duration_cast<Clock::Duration>(spacing);
    std::weak_ptr<bool> alive = alive_;
    spacing_.schedule(queue_, spacing, [this, alive] {
        if (alive.expired()) return;
        spacingUntil_.reset();
        advance();
        if (onSpacingPassed) onSpacingPassed();
    });
}

void WebProcessRecovery::giveUp(Entry& entry) {
    entry.state = State::givenUp;
    if (entry.member.giveUp) entry.member.giveUp();
}

void WebProcessRecovery::placeChanged(MemberId id) {
    auto found = members_.find(id);
    if (found != members_.end() && found->second.state == State::waiting) advance();
}

void WebProcessRecovery::tryAgain(MemberId id) {
    auto found = members_.find(id);
    if (found == members_.end()) return;
    found->second.counted.clear();
    found->second.state = State::waiting;
    // The user asks: a run that ended in giving up starts afresh.
    if (runEnds_ >= kEndsInRun) {
        runEnds_ = 0;
        lastEnd_.reset();
    }
    advance();
}

void WebProcessRecovery::advance() {
    if (spacingUntil_ || reloading_) return;
    std::optional<MemberId> next;
    double nearest = 0;
    for (auto& [id, entry] : members_) {
        if (entry.state != State::waiting) continue;
        std::optional<double> place = entry.member.place ? entry.member.place() : std::optional<double>(0.0);
        if (!place || *place > kNearScreens) continue;
        if (!next || *place < nearest) {
            next = id;
            nearest = *place;
        }
    }
    if (!next) return;
    Entry& entry = members_.at(*next);
    entry.state = State::loading;
    reloading_ = next;
    entry.member.reload();
}

}  // namespace quill
