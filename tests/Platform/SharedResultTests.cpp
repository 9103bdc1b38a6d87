/*
 * Settles one shared outcome, a value or an error, and checks what the tasks awaiting it end with.
 * Tests spawn waiters in a TaskScope, drain the main loop so that they reach their wait, then
 * settle the result or cancel the scope and run the loop until the endings are in. The await
 * helper records how a wait ended in an Ending, while FrameProbe shows whether a waiting frame
 * still exists. The last two tests bring in other threads, so they count with atomics and look at
 * results only after the expected number is reached.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/SharedResult.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;
using quill::test::drainMainLoop;
using quill::test::runMainLoopUntil;
using quill::test::runTask;

namespace {

// What one waiting task ended with.
struct Ending {
    // Stays empty when the wait ends with an error, so one comparison tells a value from a
    // failure.
    std::optional<std::string> value;
    std::string error;  // "cancelled", the error's text, or empty
    bool done = false;
};

// Turns both kinds of ending into plain fields, so a test can compare them after the task is gone.
// The result is taken by value and lives in the coroutine frame, while ending is a reference and
// must outlive the task.
Task<void> await(SharedResult<std::string> result, Ending& ending, bool ignoringCancellation = false) {
    try {
        ending.value = ignoringCancellation ? co_await result.ignoringCancellation() : co_await result;
    } catch (const Cancelled&) {
        ending.error = "cancelled";
    } catch (const std::exception& error) {
        ending.error = error.what();
    }
    // Set last and on each path that leaves the try block, so a reader that sees done finds value
    // and error final. A frame destroyed at its wait never gets here.
    ending.done = true;
}

// Counts live frames, so a test can see a waiting chain really went.
struct FrameProbe {
    // A plain int, so probes must be made and destroyed on one thread.
    static inline int live = 0;
    FrameProbe() { ++live; }
    ~FrameProbe() { --live; }
};

}  // namespace

TEST(SharedResult, EveryWaiterGetsTheOutcomeAndTheFirstSettlingDecides) {
    struct Case {
        const char* name;
        // Settles the result and checks each call's return: true for the call that decided the
        // outcome, false for the late ones.
        std::function<void(const SharedResult<std::string>&)> settle;
        std::optional<std::string> value;
        std::string error;
    } cases[] = {
        {"value",
         [](const auto& r) {
             EXPECT_TRUE(r.set("token-1"));
             EXPECT_FALSE(r.set("token-2"));
             EXPECT_FALSE(r.fail(std::make_exception_ptr(std::runtime_error("late"))));
         },
         "token-1", ""},
        {"error",
         [](const auto& r) {
             Outcome<std::string> refused;
             refused.error = std::make_exception_ptr(std::runtime_error("refused"));
             EXPECT_TRUE(r.settle(std::move(refused)));
             EXPECT_FALSE(r.set("late"));
         },
         std::nullopt, "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedResult<std::string> result;
        // Three tasks wait before the settling and a fourth, after, starts once the result is set,
        // so both the wake-up and the immediate answer are covered.
        Ending before[3];
        TaskScope scope;
        for (auto& ending : before) scope.spawn([&] { return await(result, ending); });
        // Lets the three tasks reach their wait; without it they might first run after the
        // settling and test the same path as after.
        drainMainLoop();
        for (auto& ending : before) EXPECT_FALSE(ending.done);
        EXPECT_FALSE(result.isSet());
        c.settle(result);
        EXPECT_TRUE(result.isSet());
        Ending after;
        scope.spawn([&] { return await(result, after); });
        runMainLoopUntil([&] { return before[0].done && before[1].done && before[2].done && after.done; });
        for (const Ending* ending : {&before[0], &before[1], &before[2], &after}) {
            EXPECT_EQ(ending->value, c.value);
            EXPECT_EQ(ending->error, c.error);
        }
    }
}

TEST(SharedResult, ACancelledWaiterStopsWhileTheOthersGetTheValue) {
    SharedResult<std::string> result;
    Ending cancelled, ignoring, waiting;
    TaskScope cancelledScope, ignoringScope, waitingScope;
    cancelledScope.spawn([&] { return await(result, cancelled); });
    ignoringScope.spawn([&] { return await(result, ignoring, true); });
    waitingScope.spawn([&] { return await(result, waiting); });
    drainMainLoop();
    cancelledScope.cancelAll();
    ignoringScope.cancelAll();
    // Only the cancelled waiter is awaited here, since the other two cannot end before the result
    // is set.
    runMainLoopUntil([&] { return cancelled.done; });
    EXPECT_EQ(cancelled.error, "cancelled");
    // Gives a wrongly woken waiter a turn to finish, so that the two checks below mean something.
    drainMainLoop();
    EXPECT_FALSE(ignoring.done);
    EXPECT_FALSE(waiting.done);
    result.set("fresh");
    runMainLoopUntil([&] { return ignoring.done && waiting.done; });
    EXPECT_EQ(ignoring.value, "fresh");
    EXPECT_EQ(waiting.value, "fresh");
}

TEST(SharedResult, ACancelledTaskDoesNotWaitButASettledResultStillAnswersIt) {
    CancellationToken token;
    token.cancel();
    SharedResult<std::string> pending;
    // Nothing ever settles pending, so a wait that overlooked the cancelled token would not end.
    // The lambda takes the result as a parameter, which keeps a copy in the coroutine frame.
    EXPECT_THROW(runTask([](SharedResult<std::string> r) -> Task<std::string> { co_return co_await r; }(pending),
                         nullptr, token),
                 Cancelled);
    SharedResult<std::string> settled;
    settled.set("ready");
    EXPECT_EQ(runTask([](SharedResult<std::string> r) -> Task<std::string> { co_return co_await r; }(settled), nullptr,
                      token),
              "ready");
}

// A waiting chain whose owner goes never runs past its await: a cancellable wait is
// destroyed at once, not kept until the result comes; one that ignores cancellation is
// destroyed when the result comes.
TEST(SharedResult, AnAbandonedWaiterGoesWithoutResuming) {
    for (bool ignoringCancellation : {false, true}) {
        SCOPED_TRACE(ignoringCancellation ? "ignoring cancellation" : "cancellable");
        SharedResult<> result;
        bool resumed = false;
        auto scope = std::make_unique<TaskScope>();
        scope->spawn([&]() -> Task<void> {
            FrameProbe probe;
            if (ignoringCancellation)
                co_await result.ignoringCancellation();
            else
                co_await result;
            resumed = true;
        });
        drainMainLoop();
        // The probe is built inside the coroutine body, so a count of one proves that the task
        // started and is now held at its await.
        EXPECT_EQ(FrameProbe::live, 1);
        scope.reset();
        if (ignoringCancellation) {
            // The frame outlives its scope here: a wait that ignores cancellation stays until the
            // result is set below.
            drainMainLoop();
            EXPECT_EQ(FrameProbe::live, 1);
        } else {
            runMainLoopUntil([&] { return FrameProbe::live == 0; });
        }
        // True shows that abandoning the waiter did not settle the result itself.
        EXPECT_TRUE(result.set());
        runMainLoopUntil([&] { return FrameProbe::live == 0; });
        EXPECT_FALSE(resumed);
    }
}

// Settled on another thread, each waiter resumes on its own executor.
TEST(SharedResult, WaitersResumeOnTheirOwnExecutorsWhereverTheResultIsSet) {
    SharedResult<int> result;
    SerialExecutor actor("test.shared-result");
    constexpr int kActorWaiters = 20;
    std::atomic<int> onActor{0};
    std::atomic<int> sum{0};
    bool mainResumedOnMain = false;
    int mainValue = 0;
    TaskScope actorScope(actor);
    for (int i = 0; i < kActorWaiters; ++i) {
        actorScope.spawn([&]() -> Task<void> {
            int value = co_await result;
            // Counted before sum is raised, so once sum reaches 7 * 20 = 140 the number in onActor
            // is complete too.
            if (actor.isCurrent()) ++onActor;
            sum += value;
        });
    }
    TaskScope mainScope;
    mainScope.spawn([&]() -> Task<void> {
        mainValue = co_await result;
        mainResumedOnMain = isMainThread();
    });
    // Brings the main waiter to its await. Actor waiters that are not there yet find the result
    // already settled, and the totals come out the same.
    drainMainLoop();
    std::thread setter([&] { result.set(7); });
    setter.join();
    runMainLoopUntil([&] { return mainValue == 7 && sum == 7 * kActorWaiters; });
    EXPECT_TRUE(mainResumedOnMain);
    EXPECT_EQ(onActor, kActorWaiters);
}

// Waiters cancelled on one thread while the result is set on another: each ends once, with
// the value or with Cancelled.
TEST(SharedResult, CancellationRacingTheResultEndsEachWaiterOnce) {
    constexpr int kRounds = 50;
    constexpr int kWaiters = 8;
    for (int round = 0; round < kRounds; ++round) {
        SharedResult<std::string> result;
        std::vector<Ending> endings(kWaiters);
        TaskScope scope(workerPool());
        std::atomic<int> finished{0};
        for (auto& ending : endings) {
            scope.spawn([&]() -> Task<void> {
                // await catches the cancellation itself, so the count below is raised for either
                // ending.
                co_await await(result, ending);
                ++finished;
            });
        }
        // Some may not be waiting yet: they then meet a cancelled chain or a settled result.
        std::thread canceller([&] { scope.cancelAll(); });
        result.set("value");
        canceller.join();
        // The endings are plain fields written on pool threads; they are read only after all eight
        // tasks have raised the atomic counter.
        runMainLoopUntil([&] { return finished == kWaiters; });
        for (const auto& ending : endings) {
            EXPECT_TRUE(ending.done);
            // Which thread wins is open, so either ending is accepted, but an empty one is not.
            EXPECT_TRUE(ending.value == "value" || ending.error == "cancelled");
        }
    }
}
