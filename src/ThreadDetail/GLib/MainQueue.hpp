#pragma once

// Blocks for the main loop, now or after a delay, on an injectable clock: the message view's
// deferred steps (height publication, re-measures, commits) run through it, so tests drive
// them with a fake clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Concurrency/Clock.hpp"

namespace quill {

class MainQueue {
public:
    using Id = std::uint64_t;
    explicit MainQueue(Clock& clock = monotonicClock()) : clock_(&clock) {}

    // Runs `job` on the main loop at its next turn.
    void post(std::function<void()> job) const;
    // Runs `job` on the main loop once `delay` has passed; the id cancels it until then.
    Id schedule(std::chrono::duration<double> delay, std::function<void()> job) const;
    void cancel(Id id) const;
    Clock& clock() const { return *clock_; }

private:
    Clock* clock_;
};

// One cancellable scheduled block: a newer one replaces the older.
class PendingBlock {
public:
    PendingBlock() = default;
    PendingBlock(const PendingBlock&) = delete;
    PendingBlock& operator=(const PendingBlock&) = delete;
    ~PendingBlock() { cancel(); }
    void schedule(const MainQueue& queue, std::chrono::duration<double> delay, std::function<void()> job);
    void cancel();
    bool isPending() const { return *live_; }

private:
    const MainQueue* queue_ = nullptr;
    MainQueue::Id id_ = 0;
    std::shared_ptr<bool> live_ = std::make_shared<bool>(false);
};

}  // namespace quill
