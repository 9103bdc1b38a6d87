#pragma once

// Waiting for a task that belongs to someone else. spawnAndWait starts a task in an owner's
// scope and waits for its end; the task is the owner's, not the caller's, so a caller that is
// cancelled, or whose own owner goes, stops waiting (with Cancelled) and the task runs on.
// Use it for work that must not be cut off by whoever asked for it (a refresh loop with a
// busy flag, an upload whose answer must be heard).

#include <atomic>
#include <coroutine>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

// The end of a task that others wait for. Finished once, where the task ends (or is
// destroyed with its scope); each waiter resumes on its own executor.
class TaskEnd {
    struct Waiter {
        std::shared_ptr<detail::ChainContext> chain;
        std::coroutine_handle<> handle;
        std::atomic<bool> resumed{false};
        bool cancelled = false;
        CancellationToken::Registration registration;
    };

public:
    void finish();

    struct Awaiter {
        std::shared_ptr<TaskEnd> end;
        std::shared_ptr<Waiter> waiter;
        bool await_ready() const;
        template <class P>
        bool await_suspend(std::coroutine_handle<P> h) {
            return suspend(detail::chainOf(h), h);
        }
        // Throws Cancelled when the waiter was cancelled before the end.
        void await_resume();

    private:
        bool suspend(const std::shared_ptr<detail::ChainContext>& chain, std::coroutine_handle<> h);
    };
    static Awaiter wait(std::shared_ptr<TaskEnd> end) { return Awaiter{std::move(end), nullptr}; }

    // Finishes the end when the frame holding it goes, whether the task ran to its end or
    // was destroyed with its scope.
    struct FinishOnExit {
        std::shared_ptr<TaskEnd> end;
        ~FinishOnExit() { end->finish(); }
    };

private:
    std::mutex mutex_;
    bool finished_ = false;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

// Spawns fn() (a callable returning Task<void>) in `scope` and waits until that task has
// ended. Errors of the task are logged as with TaskScope::spawn.
template <class F>
Task<void> spawnAndWait(TaskScope& scope, F fn) {
    auto end = std::make_shared<TaskEnd>();
    scope.spawn([end, fn = std::move(fn)]() mutable -> Task<void> {
        TaskEnd::FinishOnExit finish{end};
        co_await fn();
    });
    co_await TaskEnd::wait(end);
}

}  // namespace quill
