#pragma once

// Runs tasks to completion on the main actor from a test, driving a fake clock so that no
// test ever sleeps for real.

#include <glib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quill::test {

// How long a wait runs before it fails, unless told otherwise: a guard against a test that
// hangs, not a measure of speed. What takes a second on a quiet machine may take half a minute
// on a busy one.
inline constexpr std::chrono::seconds kWaitLimit{120};

// A wait that ran out of time.
class WaitTimedOut : public std::runtime_error {
public:
    WaitTimedOut() : std::runtime_error("main loop did not finish in time") {}
};

// A wait that can never be met any more, ended before its time is up (the web process of the
// pages it waits on ended, say).
class WaitInterrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Looked at on every turn of every wait: throws WaitInterrupted (or a kind of it) when what the
// waits are on is gone. None unless a test support installs it (WebProcessWatch does).
inline std::function<void()>& waitInterruption() {
    static std::function<void()> check;
    return check;
}

// Iterates the default main context until `done()` holds. When nothing is ready to run, no
// worker job or transfer is on its way back (its result could come before the timer), and
// `clock` has a timer waiting, time jumps to it. Throws WaitTimedOut after `limit` of real time,
// so a hung test fails instead of waiting for CTest's timeout, and WaitInterrupted as soon as
// `waitInterruption()` says it can never be met.
template <class Pred>
void runMainLoopUntil(Pred done, FakeClock* clock = nullptr, std::chrono::seconds limit = kWaitLimit) {
    GMainContext* context = g_main_context_default();
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (const auto& interrupt = waitInterruption()) interrupt();
        if (std::chrono::steady_clock::now() > deadline) throw WaitTimedOut();
        if (g_main_context_iteration(context, FALSE)) continue;
        if (clock && PendingWork::inFlight() == 0 && clock->advanceToNextTimer()) continue;
        // Waiting on another thread (a worker, an actor, a socket): block briefly for it.
        GSource* timeout = g_timeout_source_new(5);
        g_source_set_callback(timeout, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timeout, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(timeout);
        g_source_unref(timeout);
    }
}

// Runs every queued main-actor job and ready source, without waiting.
inline void drainMainLoop() {
    while (g_main_context_iteration(g_main_context_default(), FALSE)) {
    }
}

// Runs `task` as a root chain on the main actor until it finishes and returns its value
// (or rethrows its error). With a fake clock, sleeps inside complete at once in clock time.
// Throws WaitTimedOut after `limit` of real time: a task that waits on something of its own
// for longer (an engine given minutes) is given a limit of its own.
template <class T>
T runTask(Task<T> task, FakeClock* clock = nullptr, CancellationToken token = {},
          std::chrono::seconds limit = kWaitLimit) {
    auto ctx = detail::makeChain(&mainActor(), token);
    auto outcome = std::make_shared<std::optional<Outcome<T>>>();
    detail::launch<T>(std::move(task), ctx, [outcome](Outcome<T> o) { outcome->emplace(std::move(o)); });
    runMainLoopUntil([&] { return outcome->has_value(); }, clock, limit);
    return (*outcome)->get();
}

}  // namespace quill::test
