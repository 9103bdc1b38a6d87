#pragma once

// Lets operations of several tasks run one after the other, in the order they asked: each
// awaits acquire() and holds the Turn it gets while its operation runs; the next waiting task
// resumes when that Turn goes. Waiting is not cancellable. Not thread-safe: every task using
// one queue runs on the same executor.

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

#include "Platform/Concurrency/Task.hpp"

namespace quill {

class SerialTaskQueue {
public:
    // Held while an operation runs; the next one starts when it goes.
    class Turn {
    public:
        Turn() = default;
        explicit Turn(SerialTaskQueue* queue) : queue_(queue) {}
        Turn(Turn&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
        Turn& operator=(Turn&& other) noexcept {
            if (this != &other) {
                release();
                queue_ = std::exchange(other.queue_, nullptr);
            }
            return *this;
        }
        ~Turn() { release(); }
        void release() {
            if (auto* queue = std::exchange(queue_, nullptr)) queue->passOn();
        }

    private:
        SerialTaskQueue* queue_ = nullptr;
    };

private:
    struct Waiter {
        std::shared_ptr<detail::ChainContext> chain;
        std::coroutine_handle<> handle;
        // Granted the turn; cleared once the waiting frame has resumed with it.
        std::shared_ptr<bool> grantedUnclaimed;
    };

public:
    struct Awaiter {
        SerialTaskQueue& queue;
        std::shared_ptr<bool> grantedUnclaimed = std::make_shared<bool>(false);

        bool await_ready() const noexcept { return !queue.busy_; }
        template <class P>
        void await_suspend(std::coroutine_handle<P> h) {
            queue.waiters_.push_back(Waiter{detail::chainOf(h), h, grantedUnclaimed});
        }
        Turn await_resume() {
            if (!*grantedUnclaimed) queue.busy_ = true;  // taken at once, without waiting
            *grantedUnclaimed = false;
            return Turn(&queue);
        }
        Awaiter(SerialTaskQueue& q) : queue(q) {}
        Awaiter(const Awaiter&) = delete;
        // A waiting frame destroyed after being granted the turn (its task was abandoned)
        // passes the turn on instead of holding it for ever.
        ~Awaiter() {
            if (*grantedUnclaimed) {
                *grantedUnclaimed = false;
                queue.passOn();
            }
        }
    };

    // Suspends until every operation queued earlier has finished.
    Awaiter acquire() { return Awaiter(*this); }
    bool isBusy() const { return busy_; }

private:
    void passOn() {
        if (waiters_.empty()) {
            busy_ = false;
            return;
        }
        Waiter next = std::move(waiters_.front());
        waiters_.pop_front();
        *next.grantedUnclaimed = true;
        detail::resumeChain(next.chain, next.handle);
    }

    bool busy_ = false;
    std::deque<Waiter> waiters_;
};

}  // namespace quill
