#pragma once

// Waiting for a task that belongs to someone else. spawnAndWait starts a task in an owner's
// scope and waits for its end; the task is the owner's, not the caller's, so a caller that is
// cancelled, or whose own owner goes, stops waiting (with Cancelled) and the task runs on.
// Use it for work that must not be cut off by whoever asked for it (a refresh loop with a
// busy flag, an upload whose answer must be heard).

#include <memory>
#include <utility>

#include "Platform/Concurrency/SharedResult.hpp"
#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

namespace detail {
// Sets its result when it goes.
struct SetWhenGone {
    explicit SetWhenGone(SharedResult<> r) : result(std::move(r)) {}
    SetWhenGone(const SetWhenGone&) = delete;
    SetWhenGone& operator=(const SetWhenGone&) = delete;
    ~SetWhenGone() { result.set(); }
    SharedResult<> result;
};
}  // namespace detail

// Spawns fn() (a callable returning Task<void>) in `scope` and waits until that task has
// ended: run to its end, or destroyed with its scope (also before it started). Errors of the
// task are logged as with TaskScope::spawn.
template <class F>
Task<void> spawnAndWait(TaskScope& scope, F fn) {
    SharedResult<> ended;
    // Held by the task's captures, which go with the task however it ends.
    auto signal = std::make_shared<detail::SetWhenGone>(ended);
    scope.spawn([signal = std::move(signal), fn = std::move(fn)]() mutable -> Task<void> { co_await fn(); });
    co_await ended;
}

}  // namespace quill
