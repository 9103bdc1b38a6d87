#pragma once

// Keeps the one time-limited offer to undo the user's last thread change. A newer offer
// replaces the older one, which is dropped without running; the offer's lifetime counts
// on the boot-time clock, so time the computer spends suspended counts too. Main actor only.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Shared/UndoAction.hpp"

namespace quill {

class UndoActionCenter {
public:
    explicit UndoActionCenter(Clock& clock = bootClock());
    // Cancels the pending expiry; an offer still on show is dropped without running.
    ~UndoActionCenter();
    UndoActionCenter(const UndoActionCenter&) = delete;
    UndoActionCenter& operator=(const UndoActionCenter&) = delete;

    // The offer on show; every assignment is announced.
    AlwaysObservable<std::optional<UndoAction>> currentItem;

    // Makes a new offer current for `duration`, replacing (and never running) the one on show.
    void schedule(std::string title, Clock::Duration duration, std::function<Task<void>()> undo);
    // Runs the offer when it is still the current one; it leaves at once, so a second
    // press finds nothing.
    void undo(const std::string& id);
    // Drops the offer, when it is still the current one, without running it.
    void dismiss(const std::string& id);
    // An offer belongs to the account it was made for: the account-change path (switching,
    // signing out, removing the account) drops it with its expiry.
    void dropForAccountChange();

    // Expiry timers still pending (zero or one).
    std::size_t pendingExpirations() const { return expirationTasks_.size(); }

private:
    void remove(const std::string& id);

    Clock& clock_;
    std::map<std::string, Clock::TimerId> expirationTasks_;
    // The expiry timer reaches the centre only through this; null once the centre is gone.
    std::shared_ptr<UndoActionCenter*> self_ = std::make_shared<UndoActionCenter*>(this);
};

}  // namespace quill
