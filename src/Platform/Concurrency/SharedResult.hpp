#pragma once

// A result that is settled once and that any number of tasks await, each resuming on its own
// executor: one renewal that every caller asking meanwhile joins, a close that waits for
// its work to drain. Copies share one result. Thread-safe: it may be settled on any thread,
// and tasks on any executors may await it.

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Task.hpp"

namespace quill {

namespace detail {

// One suspended task. `resumed` settles the race between the result and a cancellation;
// whichever takes it resumes the task.
struct SharedResultWaiter {
    std::atomic<bool> resumed{false};
    bool cancelled = false;  // written before the resumption that the task reads it after
    std::shared_ptr<ChainContext> ctx;
    std::coroutine_handle<> handle;
    // Assigned while the task may already resume elsewhere: only under the mutex.
    std::mutex registrationMutex;
    CancellationToken::Registration registration;
};

template <class T>
struct SharedResultState {
    std::mutex mutex;
    bool settled = false;
    Outcome<T> outcome;  // written once, under the mutex, before `settled`
    std::vector<std::shared_ptr<SharedResultWaiter>> waiters;

    bool settle(Outcome<T> result) {
        std::vector<std::shared_ptr<SharedResultWaiter>> waiting;
        {
            std::lock_guard lock(mutex);
            if (settled) return false;
            outcome = std::move(result);
            settled = true;
            waiting.swap(waiters);
        }
        for (auto& waiter : waiting) {
            if (!waiter->resumed.exchange(true)) resumeChain(waiter->ctx, waiter->handle);
        }
        return true;
    }

    bool isSettled() {
        std::lock_guard lock(mutex);
        return settled;
    }

    void forget(const std::shared_ptr<SharedResultWaiter>& waiter) {
        std::lock_guard lock(mutex);
        std::erase(waiters, waiter);
    }
};

template <class T>
class SharedResultAwaiter {
public:
    SharedResultAwaiter(std::shared_ptr<SharedResultState<T>> state, bool cancellable)
        : state_(std::move(state)), cancellable_(cancellable) {}
    SharedResultAwaiter(const SharedResultAwaiter&) = delete;
    SharedResultAwaiter& operator=(const SharedResultAwaiter&) = delete;
    // A waiter that stopped early (cancelled, or its chain destroyed) leaves the list.
    ~SharedResultAwaiter() {
        if (waiter_) state_->forget(waiter_);
    }

    bool await_ready() const { return state_->isSettled(); }

    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        std::shared_ptr<ChainContext> ctx = chainOf(h);
        // Read now: once the waiter is listed the task may resume on another thread and this
        // awaiter be gone, so from there on only locals.
        const bool cancellable = cancellable_;
        if (cancellable && ctx->token.isCancelled()) {
            cancelledEarly_ = true;
            return false;
        }
        auto waiter = std::make_shared<SharedResultWaiter>();
        waiter->ctx = ctx;
        waiter->handle = h;
        waiter_ = waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->settled) return false;
            state_->waiters.push_back(waiter);
        }
        if (!cancellable) return true;
        std::lock_guard lock(waiter->registrationMutex);
        // Runs at once, on this thread, when the token is cancelled already.
        waiter->registration = ctx->token.onCancel([weak = std::weak_ptr<SharedResultWaiter>(waiter)] {
            auto w = weak.lock();
            if (w && !w->resumed.exchange(true)) {
                w->cancelled = true;
                resumeChain(w->ctx, w->handle);
            }
        });
        return true;
    }

    T await_resume() {
        if (waiter_) {
            std::lock_guard lock(waiter_->registrationMutex);
            waiter_->registration.reset();
        }
        if (cancelledEarly_ || (waiter_ && waiter_->cancelled)) throw Cancelled();
        // Settled before this task resumed, and never written again.
        const Outcome<T>& outcome = state_->outcome;
        if (outcome.error) std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<T>) return *outcome.value;
    }

private:
    std::shared_ptr<SharedResultState<T>> state_;
    bool cancellable_;
    bool cancelledEarly_ = false;
    std::shared_ptr<SharedResultWaiter> waiter_;
};

}  // namespace detail

template <class T = void>
class SharedResult {
public:
    SharedResult() : state_(std::make_shared<detail::SharedResultState<T>>()) {}

    // Settles the result with a value (none for SharedResult<void>), an error, or a finished
    // outcome. The first call decides and answers true; later ones change nothing.
    template <class... Args>
    bool set(Args&&... args) const {
        Outcome<T> outcome;
        if constexpr (std::is_void_v<T>) {
            static_assert(sizeof...(Args) == 0, "SharedResult<void> is set without a value");
        } else {
            outcome.value.emplace(std::forward<Args>(args)...);
        }
        return state_->settle(std::move(outcome));
    }
    bool fail(std::exception_ptr error) const {
        Outcome<T> outcome;
        outcome.error = std::move(error);
        return state_->settle(std::move(outcome));
    }
    bool settle(Outcome<T> outcome) const { return state_->settle(std::move(outcome)); }
    bool isSet() const { return state_->isSettled(); }

    // Suspends until the result is settled and answers a copy of the value, or throws the
    // error. A task cancelled while it waits (or before) stops waiting with Cancelled; the
    // result and the other waiters go on.
    detail::SharedResultAwaiter<T> operator co_await() const { return {state_, true}; }
    // The same wait, but a cancelled task waits on: for a close that has to see its work end.
    detail::SharedResultAwaiter<T> ignoringCancellation() const { return {state_, false}; }

private:
    std::shared_ptr<detail::SharedResultState<T>> state_;
};

}  // namespace quill
