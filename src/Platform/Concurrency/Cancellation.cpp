/*
 * Runs registered callbacks once when a shared state is cancelled, and lets a registration
 * withdraw its own before that. Flag and callback map change under one mutex, so a callback is
 * either stored in time to be collected by the cancellation or run directly by onCancel. User
 * callbacks run outside that mutex.
 */
#include "Platform/Concurrency/Cancellation.hpp"

#include <vector>

namespace quill {

CancellationToken::CancellationToken() : state_(std::make_shared<detail::CancelState>()) {}

CancellationToken CancellationToken::childOf(const CancellationToken& parent) {
    CancellationToken child;
    std::weak_ptr<detail::CancelState> weakChild = child.state_;
    // The parent's callback holds the child weakly, while the child's state owns the link; when
    // the last child token goes, its callback leaves the parent. A parent already cancelled
    // cancels the child right here.
    child.state_->parentLink = parent.onCancel([weakChild] {
        if (auto state = weakChild.lock()) CancellationToken::cancelState(state);
    });
    return child;
}

void CancellationToken::cancelState(const std::shared_ptr<detail::CancelState>& state) {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled.exchange(true)) return;
        // Once swapped out, a callback can no longer be withdrawn: reset() finds nothing to erase
        // and does not wait for it.
        callbacks.swap(state->callbacks);
    }
    // Ids ascend, so callbacks run in registration order, and without the lock they may use this
    // same token.
    for (auto& [id, fn] : callbacks) fn();
}

void CancellationToken::cancel() const { cancelState(state_); }

bool CancellationToken::isCancelled() const { return state_->cancelled.load(); }

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) throw Cancelled();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> fn) const {
    Registration registration;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load()) {
            registration.state_ = state_;
            registration.id_ = state_->nextId++;
            state_->callbacks.emplace(registration.id_, std::move(fn));
            return registration;
        }
    }
    fn();
    // Still has id 0, so resetting or destroying it does nothing.
    return registration;
}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    other.id_ = 0;
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // The callback held so far is unregistered before the new one is taken over.
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

void CancellationToken::Registration::reset() {
    if (id_ == 0) return;
    if (auto state = state_.lock()) {
        std::function<void()> dropped;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->callbacks.find(id_);
            if (it != state->callbacks.end()) {
                dropped = std::move(it->second);
                state->callbacks.erase(it);
            }
        }
        // `dropped` dies outside the lock: its captures may own other registrations.
    }
    state_.reset();
    id_ = 0;
}

}  // namespace quill
