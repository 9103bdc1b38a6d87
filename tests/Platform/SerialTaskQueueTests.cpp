#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/SerialTaskQueue.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;
using namespace std::chrono_literals;
using quill::test::drainMainLoop;
using quill::test::runMainLoopUntil;
using quill::test::runTask;

namespace {

Task<SerialTaskQueue::Turn> takeTurn(SerialTaskQueue& queue) { co_return co_await queue.acquire(); }

// Runs one operation under the queue: records its start, waits on the clock, records its end.
Task<void> operation(SerialTaskQueue& queue, FakeClock& clock, std::vector<std::string>& events, std::string name) {
    SerialTaskQueue::Turn turn = co_await queue.acquire();
    events.push_back(name + " starts");
    co_await sleepFor(10ms, clock);
    events.push_back(name + " ends");
}

}  // namespace

TEST(SerialTaskQueue, AFreeQueueGivesTheTurnAtOnceAndIsBusyWhileItIsHeld) {
    SerialTaskQueue queue;
    EXPECT_FALSE(queue.isBusy());
    SerialTaskQueue::Turn turn = runTask(takeTurn(queue));
    EXPECT_TRUE(queue.isBusy());
    SerialTaskQueue::Turn moved = std::move(turn);
    turn.release();  // a moved-from turn holds nothing
    EXPECT_TRUE(queue.isBusy());
    moved.release();
    EXPECT_FALSE(queue.isBusy());
    moved.release();  // releasing twice passes nothing on
    EXPECT_FALSE(queue.isBusy());
}

TEST(SerialTaskQueue, OperationsRunOneAtATimeInTheOrderTheyAsked) {
    FakeClock clock;
    SerialTaskQueue queue;
    std::vector<std::string> events;
    int finished = 0;
    TaskScope scope;
    for (const char* name : {"first", "second", "third"}) {
        scope.spawn([&, name]() -> Task<void> {
            co_await operation(queue, clock, events, name);
            ++finished;
        });
    }
    runMainLoopUntil([&] { return finished == 3; }, &clock);
    EXPECT_EQ(events, (std::vector<std::string>{"first starts", "first ends", "second starts", "second ends",
                                                "third starts", "third ends"}));
    EXPECT_FALSE(queue.isBusy());
}

TEST(SerialTaskQueue, ATurnGivenBackEarlyLetsTheNextOperationStart) {
    SerialTaskQueue queue;
    SerialTaskQueue::Turn held = runTask(takeTurn(queue));
    bool nextStarted = false;
    TaskScope scope;
    scope.spawn([&]() -> Task<void> {
        SerialTaskQueue::Turn turn = co_await queue.acquire();
        nextStarted = true;
    });
    drainMainLoop();
    EXPECT_FALSE(nextStarted);
    held.release();
    runMainLoopUntil([&] { return nextStarted; });
    EXPECT_FALSE(queue.isBusy());
}

// A waiting task whose owner went away before it could resume must not keep the turn it
// was handed: the task after it runs.
TEST(SerialTaskQueue, AnAbandonedWaiterPassesItsTurnOn) {
    SerialTaskQueue queue;
    SerialTaskQueue::Turn held = runTask(takeTurn(queue));
    bool abandonedRan = false;
    bool lastRan = false;
    auto abandonedScope = std::make_unique<TaskScope>();
    abandonedScope->spawn([&]() -> Task<void> {
        SerialTaskQueue::Turn turn = co_await queue.acquire();
        abandonedRan = true;
    });
    TaskScope lastScope;
    lastScope.spawn([&]() -> Task<void> {
        SerialTaskQueue::Turn turn = co_await queue.acquire();
        lastRan = true;
    });
    drainMainLoop();
    // Handed to the first waiter, whose chain goes before its resumption runs.
    held.release();
    abandonedScope.reset();
    runMainLoopUntil([&] { return lastRan; });
    EXPECT_FALSE(abandonedRan);
    EXPECT_FALSE(queue.isBusy());
}

// The queue's owner goes with its tasks: one holds the turn while it sleeps, one waits for it.
// Their frames are destroyed after the queue, where they would have resumed, and let go of the
// turn without touching the queue.
TEST(SerialTaskQueue, FramesDestroyedAfterTheQueueLetGoOfItsTurn) {
    FakeClock clock;
    auto queue = std::make_unique<SerialTaskQueue>();
    auto scope = std::make_unique<TaskScope>();
    std::vector<std::string> events;
    scope->spawn([&, &q = *queue]() -> Task<void> { co_await operation(q, clock, events, "holder"); });
    scope->spawn([&, &q = *queue]() -> Task<void> { co_await operation(q, clock, events, "waiter"); });
    runMainLoopUntil([&] { return clock.pendingTimers() == 1; });

    scope.reset();
    queue.reset();
    drainMainLoop();
    EXPECT_EQ(events, (std::vector<std::string>{"holder starts"}));
}
