#include "Platform/Concurrency/Clock.hpp"

#include <time.h>

#include <condition_variable>
#include <thread>

namespace quill {

namespace {

// One timer thread per system clock. It never sleeps longer than a second at a time, so a
// boot-time deadline that passed while the machine was suspended fires within a second of
// waking.
class SystemClock final : public Clock {
public:
    explicit SystemClock(clockid_t id) : id_(id) {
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
        TimerId id = nextId_++;
        timers_.emplace(now() + std::max(delay, Duration(0)), std::make_pair(id, std::move(fire)));
        wake_.notify_one();
        return id;
    }

    void cancel(TimerId id) override {
        std::function<void()> dropped;
        std::lock_guard lock(mutex_);
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second.first == id) {
                dropped = std::move(it->second.second);
                timers_.erase(it);
                break;
            }
        }
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            Duration current = now();
            while (!timers_.empty() && timers_.begin()->first <= current) {
                auto fire = std::move(timers_.begin()->second.second);
                timers_.erase(timers_.begin());
                lock.unlock();
                fire();
                lock.lock();
                current = now();
            }
            Duration wait = std::chrono::seconds(1);
            if (!timers_.empty()) wait = std::min(wait, timers_.begin()->first - current);
            wake_.wait_for(lock, wait);
        }
    }

    clockid_t id_;
    std::mutex mutex_;
    std::condition_variable wake_;
    TimerId nextId_ = 1;
    std::multimap<Duration, std::pair<TimerId, std::function<void()>>> timers_;
    std::thread thread_;
};

std::atomic<Clock*> overrideClock{nullptr};

}  // namespace

Clock& monotonicClock() {
    if (Clock* c = overrideClock.load()) return *c;
    static SystemClock* clock = new SystemClock(CLOCK_MONOTONIC);
    return *clock;
}

Clock& bootClock() {
    if (Clock* c = overrideClock.load()) return *c;
    static SystemClock* clock = new SystemClock(CLOCK_BOOTTIME);
    return *clock;
}

ClockOverride::ClockOverride(Clock& clock) : previous_(overrideClock.exchange(&clock)) {}
ClockOverride::~ClockOverride() { overrideClock.store(previous_); }

// MARK: fake clock

Clock::Duration FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::TimerId FakeClock::schedule(Duration delay, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    TimerId id = nextId_++;
    timers_.emplace(now_ + std::max(delay, Duration(0)), std::make_pair(id, std::move(fire)));
    return id;
}

void FakeClock::cancel(TimerId id) {
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.first == id) {
            dropped = std::move(it->second.second);
            timers_.erase(it);
            return;
        }
    }
}

void FakeClock::advance(Duration by) {
    std::unique_lock lock(mutex_);
    Duration target = now_ + by;
    while (!timers_.empty() && timers_.begin()->first <= target) {
        now_ = std::max(now_, timers_.begin()->first);
        auto fire = std::move(timers_.begin()->second.second);
        timers_.erase(timers_.begin());
        lock.unlock();
        fire();
        lock.lock();
    }
    now_ = std::max(now_, target);
}

bool FakeClock::advanceToNextTimer() {
    auto deadline = nextDeadline();
    if (!deadline) return false;
    advance(*deadline - now());
    return true;
}

std::optional<Clock::Duration> FakeClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first;
}

std::size_t FakeClock::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

}  // namespace quill
