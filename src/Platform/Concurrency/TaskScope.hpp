#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/Concurrency/Task.hpp"

namespace quill {

// Owns the tasks it spawns. Destroying the scope cancels them, and none of their frames
// runs again afterwards (a suspended frame is destroyed where it would have resumed), so a
// task may use its owner freely between awaits. The same holds for every chain a task starts
// (coroutines run on an actor, sliding-window items): they are abandoned with it. Make the
// scope the owner's last member so that it goes first.
//
// Destroy the scope on its executor. A child chain that is running on another executor at
// that very moment finishes its current step; only its later steps are dropped.
class TaskScope {
public:
    // Tasks run on `executor`; by default the executor of the creating thread (the main
    // actor when there is none).
    TaskScope();
    explicit TaskScope(Executor& executor);
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Starts fn() (a callable returning Task<void>) in a later turn. An error other than
    // Cancelled that escapes the task is logged.
    template <class F>
    void spawn(F fn) {
        auto ctx = detail::makeChain(executor_);
        detail::ChainContext* key = ctx.get();
        {
            std::lock_guard lock(state_->mutex);
            state_->chains.emplace(key, ctx);
        }
        std::weak_ptr<State> weakState = state_;
        detail::launchCallable(std::move(fn), ctx, std::function<void(Outcome<void>)>([weakState, key](Outcome<void> o) {
                                   if (auto state = weakState.lock()) {
                                       std::lock_guard lock(state->mutex);
                                       state->chains.erase(key);
                                   }
                                   if (o.error) reportUncaught(o.error);
                               }));
    }

    // Cancels every task spawned so far; they go on to their end (most end with Cancelled).
    void cancelAll();
    // Tasks spawned and not yet finished.
    std::size_t activeCount() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::unordered_map<detail::ChainContext*, std::weak_ptr<detail::ChainContext>> chains;
    };
    std::vector<std::shared_ptr<detail::ChainContext>> liveChains() const;
    Executor* executor_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quill
