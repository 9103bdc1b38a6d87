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
    struct State;

public:
    // Held while an operation runs; the next one starts when it goes.
    class Turn {
    public:
        Turn() = default;
        explicit Turn(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Turn(Turn&& other) noexcept : state_(std::move(other.state_)) {}
        Turn& operator=(Turn&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Turn() { release(); }
        void release() {
            if (auto state = std::exchange(state_, nullptr)) state->passOn();
        }

    private:
        std::shared_ptr<State> state_;
    };

private:
    struct Waiter {
        std::shared_ptr<detail::ChainContext> chain;
        std::coroutine_handle<> handle;
        // Granted the turn; cleared once the waiting frame has resumed with it.
        std::shared_ptr<bool> grantedUnclaimed;
    };

    // Shared with the turns and the waiting frames: an abandoned task's frame may be destroyed
    // after the queue's owner, and passes the turn on here instead of into freed memory.
    struct State {
        bool busy = false;
        std::deque<Waiter> waiters;

        void passOn() {
            if (waiters.empty()) {
                busy = false;
                return;
            }
            Waiter next = std::move(waiters.front());
            waiters.pop_front();
            *next.grantedUnclaimed = true;
            detail::resumeChain(next.chain, next.handle);
        }
    };

public:
    struct Awaiter {
        std::shared_ptr<State> state;
        std::shared_ptr<bool> grantedUnclaimed = std::make_shared<bool>(false);

        bool await_ready() const noexcept { return !state->busy; }
        template <class P>
        void await_suspend(std::coroutine_handle<P> h) {
            state->waiters.push_back(Waiter{detail::chainOf(h), h, grantedUnclaimed});
        }
        Turn await_resume() {
            if (!*grantedUnclaimed) state->busy = true;  // taken at once, without waiting
            *grantedUnclaimed = false;
            return Turn(state);
        }
        explicit Awaiter(std::shared_ptr<State> s) : state(std::move(s)) {}
        Awaiter(const Awaiter&) = delete;
        // A waiting frame destroyed after being granted the turn (its task was abandoned)
        // passes the turn on instead of holding it for ever.
        ~Awaiter() {
            if (*grantedUnclaimed) {
                *grantedUnclaimed = false;
                state->passOn();
            }
        }
    };

    // Suspends until every operation queued earlier has finished.
    Awaiter acquire() { return Awaiter(state_); }
    bool isBusy() const { return state_->busy; }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quill
