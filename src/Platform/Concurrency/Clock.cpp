/*
 * Implements real and fake clocks over one list of timers sorted by deadline. A real clock fires
 * them from its own thread, the fake one from inside advance(). Both take a callback out under the
 * mutex and run it unlocked, so it may schedule or cancel on the same clock. The two accessors
 * prefer an installed override and otherwise create their clock on first use.
 */
#include "Platform/Concurrency/Clock.hpp"

#include <time.h>

#include <condition_variable>
#include <thread>

namespace quill {

namespace detail {
Clock::TimerId TimerList::add(Clock::Duration deadline, std::function<void()> fire) {
    Clock::TimerId id = nextId_++;
    // Equal deadlines keep insertion order in a multimap, so such timers fire in the order they
    // were added.
    timers_.emplace(deadline, std::make_pair(id, std::move(fire)));
    return id;
}

// The list is sorted by deadline, so finding an id is a linear scan. The callback is handed back
// so that the caller can destroy it, and whatever it captured, after unlocking.
std::function<void()> TimerList::remove(Clock::TimerId id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.first == id) {
            auto fire = std::move(it->second.second);
            timers_.erase(it);
            return fire;
        }
    }
    return {};
}

std::optional<Clock::Duration> TimerList::nextDeadline() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first;
}

std::function<void()> TimerList::popDue(Clock::Duration now) {
    if (timers_.empty() || timers_.begin()->first > now) return {};
    auto fire = std::move(timers_.begin()->second.second);
    timers_.erase(timers_.begin());
    return fire;
}
}  // namespace detail

namespace {

// One timer thread per system clock. It never sleeps longer than a second at a time, so a
// boot-time deadline that passed while the machine was suspended fires within a second of
// waking.
class SystemClock final : public Clock {
public:
    explicit SystemClock(clockid_t id) : id_(id) {
        // Started in the body, when the mutex, condition and list the loop uses are already
        // constructed.
        thread_ = std::thread([this] { loop(); });
        thread_.detach();  // lives for the whole process
    }

    Duration now() const override {
        timespec ts{};
        clock_gettime(id_, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    TimerId schedule(Duration delay, std::function<void()> fire) override {
        std::lock_guard lock(mutex_);
        // A negative delay counts as zero.
        TimerId id = timers_.add(now() + std::max(delay, Duration(0)), std::move(fire));
        // The new timer may be due before the one the loop is waiting for, so the loop has to
        // recompute its wait.
        wake_.notify_one();
        return id;
    }

    void cancel(TimerId id) override {
        std::function<void()> dropped;  // destroyed after the lock is released
        std::lock_guard lock(mutex_);
        dropped = timers_.remove(id);
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (auto fire = timers_.popDue(now())) {
                lock.unlock();
                fire();
                // Captured objects are destroyed here, before the mutex is taken again.
                fire = nullptr;
                lock.lock();
            }
            Duration wait = std::chrono::seconds(1);
            // A timer 300 ms away gives a wait of 300 ms, one 5 s away a wait of 1 s and another
            // look. Early wake-ups do no harm, as popDue checks the time again.
            if (auto next = timers_.nextDeadline()) wait = std::min(wait, *next - now());
            wake_.wait_for(lock, wait);
        }
    }

    clockid_t id_;
    std::mutex mutex_;
    std::condition_variable wake_;
    detail::TimerList timers_;
    std::thread thread_;
};

std::atomic<Clock*> overrideClock{nullptr};

}  // namespace

Clock& monotonicClock() {
    if (Clock* c = overrideClock.load()) return *c;
    // Kept on the heap for good, because the detached thread goes on using it.
    static SystemClock* clock = new SystemClock(CLOCK_MONOTONIC);
    return *clock;
}

Clock& bootClock() {
    if (Clock* c = overrideClock.load()) return *c;
    static SystemClock* clock = new SystemClock(CLOCK_BOOTTIME);
    return *clock;
}

// Remembering the previous override allows nesting, provided the overrides end in reverse order.
// References obtained earlier still point to the old clock.
ClockOverride::ClockOverride(Clock& clock) : previous_(overrideClock.exchange(&clock)) {}
ClockOverride::~ClockOverride() { overrideClock.store(previous_); }

// MARK: fake clock

Clock::Duration FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::TimerId FakeClock::schedule(Duration delay, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    return timers_.add(now_ + std::max(delay, Duration(0)), std::move(fire));
}

void FakeClock::cancel(TimerId id) {
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    dropped = timers_.remove(id);
}

void FakeClock::advance(Duration by) {
    std::unique_lock lock(mutex_);
    Duration target = now_ + by;
    // The deadline is read afresh each round because a callback may add timers. Advancing 10 s
    // from 0 with a timer at 3 s that schedules another 4 s ahead fires both, with now() at 3 s
    // and then 7 s.
    for (auto next = timers_.nextDeadline(); next && *next <= target; next = timers_.nextDeadline()) {
        now_ = std::max(now_, *next);
        auto fire = timers_.popDue(now_);
        lock.unlock();
        fire();
        fire = nullptr;
        lock.lock();
    }
    // The maximum keeps time from going back if a callback advanced the clock beyond this target.
    now_ = std::max(now_, target);
}

bool FakeClock::advanceToNextTimer() {
    auto deadline = nextDeadline();
    if (!deadline) return false;
    // A timer due right now gives a step of zero, which still fires it.
    advance(*deadline - now());
    return true;
}

std::optional<Clock::Duration> FakeClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    return timers_.nextDeadline();
}

std::size_t FakeClock::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

}  // namespace quill
