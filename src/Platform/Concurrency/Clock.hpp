#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Concurrency/Task.hpp"

namespace quill {

// A source of time and timers. Components take a Clock so that tests drive time by hand.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimerId = std::uint64_t;
    virtual ~Clock() = default;
    // Time since the clock's own epoch.
    virtual Duration now() const = 0;
    // Calls fire once, on a thread of the clock's choosing, when `delay` has passed.
    virtual TimerId schedule(Duration delay, std::function<void()> fire) = 0;
    // Drops a timer that has not fired; harmless for one that has.
    virtual void cancel(TimerId id) = 0;
};

namespace detail {
// Pending timers in deadline order (not thread-safe; the clocks lock around it).
class TimerList {
public:
    Clock::TimerId add(Clock::Duration deadline, std::function<void()> fire);
    std::function<void()> remove(Clock::TimerId id);
    std::optional<Clock::Duration> nextDeadline() const;
    // The earliest timer due at `now`, taken out of the list; empty when none is due.
    std::function<void()> popDue(Clock::Duration now);
    std::size_t size() const { return timers_.size(); }

private:
    Clock::TimerId nextId_ = 1;
    std::multimap<Clock::Duration, std::pair<Clock::TimerId, std::function<void()>>> timers_;
};
}  // namespace detail

// CLOCK_MONOTONIC: stops while the machine is suspended.
Clock& monotonicClock();
// CLOCK_BOOTTIME: counts suspended time (undo expiry, the poll interval).
Clock& bootClock();

// A clock that moves only when told. Timers fire on the thread that advances it.
class FakeClock final : public Clock {
public:
    Duration now() const override;
    TimerId schedule(Duration delay, std::function<void()> fire) override;
    void cancel(TimerId id) override;

    // Moves time forward by `by`, firing due timers in deadline order.
    void advance(Duration by);
    // Moves to the next deadline and fires what is due there; false when no timer waits.
    bool advanceToNextTimer();
    std::optional<Duration> nextDeadline() const;
    std::size_t pendingTimers() const;

private:
    mutable std::mutex mutex_;
    Duration now_{0};
    detail::TimerList timers_;
};

// While alive, monotonicClock() and bootClock() both return `clock`.
class ClockOverride {
public:
    explicit ClockOverride(Clock& clock);
    ~ClockOverride();
    ClockOverride(const ClockOverride&) = delete;
    ClockOverride& operator=(const ClockOverride&) = delete;

private:
    Clock* previous_;
};

namespace detail {
// The timer and the cancellation race to resume the sleeper; `done` picks one. The
// registration is made before the timer is armed and is only touched under `mutex`, so the
// resumed chain (possibly on another thread at once) cannot reset it while it is assigned.
struct SleepState {
    std::atomic<bool> done{false};
    std::atomic<bool> cancelled{false};
    std::atomic<Clock::TimerId> timer{0};
    std::mutex mutex;
    CancellationToken::Registration registration;
};

struct SleepAwaiter {
    Clock& clock;
    Clock::Duration delay;
    std::shared_ptr<SleepState> state = std::make_shared<SleepState>();

    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        std::shared_ptr<ChainContext> ctx = chainOf(h);
        if (ctx->token.isCancelled()) {
            state->cancelled = true;
            return false;
        }
        // From the first hand-over on, the chain may resume and this awaiter be gone.
        std::shared_ptr<SleepState> st = state;
        Clock* clk = &clock;
        Clock::Duration wait = delay;
        std::lock_guard lock(st->mutex);
        // Runs at once, on this thread, when the token is cancelled already.
        st->registration = ctx->token.onCancel([st, ctx, h, clk] {
            if (st->done.exchange(true)) return;
            st->cancelled = true;
            if (Clock::TimerId id = st->timer.load()) clk->cancel(id);
            resumeChain(ctx, h);
        });
        if (st->done) return true;
        st->timer = clk->schedule(wait, [st, ctx, h] {
            if (!st->done.exchange(true)) resumeChain(ctx, h);
        });
        // Cancelled between the check and storing the id: the callback could not drop the timer.
        if (st->cancelled) clk->cancel(st->timer.load());
        return true;
    }
    void await_resume() {
        {
            std::lock_guard lock(state->mutex);
            state->registration.reset();
        }
        if (state->cancelled) throw Cancelled();
    }
};
}  // namespace detail

// Suspends the task for `delay` on `clock`; ends with Cancelled when the task is cancelled
// meanwhile.
inline detail::SleepAwaiter sleepFor(Clock::Duration delay, Clock& clock = monotonicClock()) {
    return detail::SleepAwaiter{clock, delay};
}

}  // namespace quill
