#pragma once

// Runs tasks to completion on the main actor from a test, driving a fake clock so that no
// test ever sleeps for real.

#include <glib.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quill::test {

// Iterates the default main context until `done()` holds. When nothing is ready to run, no
// worker job or transfer is on its way back (its result could come before the timer), and
// `clock` has a timer waiting, time jumps to it. Throws after `limit` of real time, so a hung
// test fails instead of waiting for CTest's timeout.
template <class Pred>
void runMainLoopUntil(Pred done, FakeClock* clock = nullptr, std::chrono::seconds limit = std::chrono::seconds(30)) {
    GMainContext* context = g_main_context_default();
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("main loop did not finish in time");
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
template <class T>
T runTask(Task<T> task, FakeClock* clock = nullptr, CancellationToken token = {}) {
    auto ctx = detail::makeChain(&mainActor(), token);
    auto outcome = std::make_shared<std::optional<Outcome<T>>>();
    detail::launch<T>(std::move(task), ctx, [outcome](Outcome<T> o) { outcome->emplace(std::move(o)); });
    runMainLoopUntil([&] { return outcome->has_value(); }, clock);
    return (*outcome)->get();
}

}  // namespace quill::test
