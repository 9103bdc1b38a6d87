/*
 * Lets chains wait for an end that happens once. A waiter sits in the end's list and also
 * registers with its chain's token. Whichever side fires first flips `resumed` and resumes the
 * chain, so its handle is resumed only once. await_resume turns a cancelled wait into a thrown
 * Cancelled.
 */
#include "Platform/Concurrency/TaskEnd.hpp"

namespace quill {

void TaskEnd::finish() {
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        waiters.swap(waiters_);
    }
    // Runs on the taken list without the mutex, so resuming a chain never happens under it.
    for (auto& waiter : waiters)
        if (!waiter->resumed.exchange(true)) detail::resumeChain(waiter->chain, waiter->handle);
}

bool TaskEnd::Awaiter::await_ready() const {
    std::lock_guard lock(end->mutex_);
    return end->finished_;
}

bool TaskEnd::Awaiter::suspend(const std::shared_ptr<detail::ChainContext>& chain, std::coroutine_handle<> h) {
    waiter = std::make_shared<Waiter>();
    waiter->chain = chain;
    waiter->handle = h;
    {
        std::lock_guard lock(end->mutex_);
        // Checked again because finish() may have run since await_ready; a waiter added now would
        // miss it.
        if (end->finished_) return false;
        if (chain->token.isCancelled()) {
            waiter->cancelled = true;
            return false;
        }
        end->waiters_.push_back(waiter);
    }
    std::weak_ptr<Waiter> weak = waiter;
    // Also how an abandoned waiter goes: resumed, its chain is destroyed instead.
    waiter->registration = chain->token.onCancel([weak] {
        auto w = weak.lock();
        if (!w || w->resumed.exchange(true)) return;
        w->cancelled = true;
        detail::resumeChain(w->chain, w->handle);
    });
    return true;
}

void TaskEnd::Awaiter::await_resume() {
    if (!waiter) return;
    waiter->registration.reset();
    if (waiter->cancelled) throw Cancelled();
}

}  // namespace quill
