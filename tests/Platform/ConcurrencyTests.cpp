#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/SlidingWindow.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/SpawnAndWait.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "support/HeldExecutor.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;
using namespace std::chrono_literals;
using quill::test::runMainLoopUntil;
using quill::test::runTask;

namespace {

Task<int> answerOnWorker() {
    co_return co_await onWorker([] {
        EXPECT_FALSE(isMainThread());
        EXPECT_EQ(currentExecutor(), &workerPool());
        return 42;
    });
}

Task<void> failOnWorker() {
    co_await onWorker([]() -> int { throw std::runtime_error("disk on fire"); });
}

// Counts live frames so that tests can see a destroyed chain really went away.
struct FrameProbe {
    static inline std::atomic<int> live{0};
    FrameProbe() { ++live; }
    ~FrameProbe() { --live; }
};

// Holds worker jobs until opened, so a test can act while they are surely in flight.
class Gate {
public:
    void reset(int expected) {
        std::lock_guard lock(mutex_);
        expected_ = expected;
        arrived_ = 0;
        open_ = false;
    }
    // On the worker: announces the arrival, then waits for open().
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool allArrived() {
        std::lock_guard lock(mutex_);
        return arrived_ >= expected_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int expected_ = 0;
    int arrived_ = 0;
    bool open_ = true;
};

Gate& workerGate() {
    static Gate gate;
    return gate;
}

// An executor whose thread keeps every job's closure after running it until told to let go,
// as a worker, a timer or a transfer thread may hold the last reference to a chain.
class LingeringExecutor final : public Executor {
public:
    LingeringExecutor() : thread_([this] { serve(); }) {}
    ~LingeringExecutor() override {
        post({});
        thread_.join();
    }
    void post(Job job) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        wake_.notify_all();
    }
    bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }
    // Drops the kept closures on the executor's thread and waits until they are gone.
    void dropKept() {
        std::promise<void> dropped;
        post([this, &dropped] {
            kept_.clear();
            dropped.set_value();
        });
        dropped.get_future().wait();
    }
    std::thread::id threadId() const { return thread_.get_id(); }

private:
    void serve() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!job) return;
            job();
            kept_.push_back(std::move(job));
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::vector<Job> kept_;
    std::thread thread_;
};

// Records the thread it is destroyed on.
struct DeathRecorder {
    explicit DeathRecorder(std::atomic<std::thread::id>* out) : out(out) {}
    ~DeathRecorder() { out->store(std::this_thread::get_id()); }
    std::atomic<std::thread::id>* out;
};

// A service whose last member is its scope, as the scope asks.
struct CountingService {
    explicit CountingService(SerialExecutor& a) : actor(a) {}
    SerialExecutor& actor;
    int counter = 0;
    TaskScope scope;
};

}  // namespace

TEST(Task, ResumesOnTheStartingExecutorAfterEveryAwait) {
    SerialExecutor actor("test.actor");
    auto body = [&]() -> Task<std::vector<bool>> {
        std::vector<bool> onMain;
        onMain.push_back(isMainThread());
        int v = co_await answerOnWorker();
        EXPECT_EQ(v, 42);
        onMain.push_back(isMainThread());
        co_await actor.run([&] { EXPECT_TRUE(actor.isCurrent()); });
        onMain.push_back(isMainThread());
        co_await sleepFor(1ms);
        onMain.push_back(isMainThread());
        // A coroutine run on the actor stays on the actor across its own awaits.
        bool actorAfterWorker = co_await actor.run([&]() -> Task<bool> {
            co_await onWorker([] {});
            co_return actor.isCurrent();
        });
        EXPECT_TRUE(actorAfterWorker);
        onMain.push_back(isMainThread());
        co_return onMain;
    };
    auto result = runTask(body());
    EXPECT_EQ(result, std::vector<bool>(5, true));
}

TEST(Task, ErrorsAndCancellationReachTheAwaitingCode) {
    struct Case {
        const char* name;
        std::function<Task<void>()> make;
        std::string expected;
    } cases[] = {
        {"worker throws", [] { return failOnWorker(); }, "runtime_error: disk on fire"},
        {"nested task throws",
         []() -> Task<void> {
             co_await []() -> Task<void> {
                 co_await onWorker([] {});
                 throw std::logic_error("bad state");
             }();
         },
         "logic_error: bad state"},
        {"actor coroutine throws",
         []() -> Task<void> {
             static SerialExecutor actor("test.thrower");
             co_await actor.run([]() -> Task<void> {
                 co_await onWorker([] {});
                 throw std::out_of_range("no such row");
             });
         },
         "out_of_range: no such row"},
        {"cancelled before a worker hop",
         []() -> Task<void> {
             auto token = co_await currentToken();
             token.cancel();
             co_await onWorker([] { ADD_FAILURE() << "must not run once cancelled"; });
         },
         "Cancelled"},
        {"cancelled sleep",
         []() -> Task<void> {
             auto token = co_await currentToken();
             // Runs in a later turn, once the chain is asleep.
             mainActor().post([token] { token.cancel(); });
             co_await sleepFor(1h);
         },
         "Cancelled"},
    };
    for (auto& c : cases) {
        std::string got;
        try {
            runTask(c.make());
            got = "no error";
        } catch (const Cancelled&) {
            got = "Cancelled";
        } catch (const std::logic_error& e) {
            got = std::string(dynamic_cast<const std::out_of_range*>(&e) ? "out_of_range: " : "logic_error: ") + e.what();
        } catch (const std::runtime_error& e) {
            got = std::string("runtime_error: ") + e.what();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(Task, CheckCancellationThrowsOnlyOnceCancelled) {
    auto body = []() -> Task<int> {
        co_await checkCancellation();
        auto token = co_await currentToken();
        token.cancel();
        try {
            co_await checkCancellation();
        } catch (const Cancelled&) {
            co_return 1;
        }
        co_return 0;
    };
    EXPECT_EQ(runTask(body()), 1);
}

TEST(Task, TheCapturesOfAChainDieOnItsExecutor) {
    // The hop's closure, which holds the chain, is dropped on another thread after the chain
    // has finished on the main actor; the callable's captures must still go on the main actor.
    LingeringExecutor elsewhere;
    std::atomic<std::thread::id> diedOn{};
    bool finished = false;
    {
        TaskScope scope;
        scope.spawn([recorder = std::make_shared<DeathRecorder>(&diedOn), &elsewhere, &finished]() -> Task<void> {
            co_await runOn(elsewhere, [] {});
            finished = true;
        });
        runMainLoopUntil([&] { return finished && scope.activeCount() == 0; });
    }
    elsewhere.dropKept();
    runMainLoopUntil([&] { return diedOn.load() != std::thread::id{}; });
    EXPECT_EQ(diedOn.load(), std::this_thread::get_id());
}

TEST(Clock, SleepsOnTheWorkerPoolRaceTheirTimerSafely) {
    // A zero-length sleep fires on the timer thread at once and resumes the chain on another
    // worker while the sleeper may still be setting up its cancellation.
    auto body = []() -> Task<int> {
        co_return co_await onWorker([]() -> Task<int> {
            int slept = 0;
            for (int i = 0; i < 500; ++i) {
                co_await sleepFor(0ns);
                ++slept;
            }
            co_return slept;
        });
    };
    EXPECT_EQ(runTask(body()), 500);
}

TEST(Clock, FakeClockDrivesSleepWithoutRealWaiting) {
    FakeClock clock;
    auto start = std::chrono::steady_clock::now();
    auto body = [&]() -> Task<std::vector<long>> {
        std::vector<long> seen;
        co_await sleepFor(2s, clock);
        seen.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now()).count());
        co_await sleepFor(180s, clock);
        seen.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now()).count());
        co_return seen;
    };
    EXPECT_EQ(runTask(body(), &clock), (std::vector<long>{2, 182}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Clock, TheHarnessKeepsAFakeClockStillWhileAWorkerJobIsOnItsWay) {
    // A timeout in fake time races a worker job that takes real time: with the job still on
    // its way, jumping to the timer would make the timeout win a race it cannot win for real.
    FakeClock clock;
    workerGate().reset(1);
    std::thread opener([] {
        while (!workerGate().allArrived()) std::this_thread::yield();
        workerGate().open();
    });
    std::vector<std::string> order;
    TaskScope scope;
    scope.spawn([&]() -> Task<void> {
        co_await sleepFor(1s, clock);
        order.push_back("timeout");
    });
    scope.spawn([&]() -> Task<void> {
        co_await onWorker([] { workerGate().pass(); });
        order.push_back("worker");
    });
    runMainLoopUntil([&] { return order.size() == 2; }, &clock);
    opener.join();
    EXPECT_EQ(order, (std::vector<std::string>{"worker", "timeout"}));
}

TEST(Clock, ClockOverrideRedirectsTheDefaultClocks) {
    FakeClock clock;
    ClockOverride override(clock);
    auto body = []() -> Task<void> {
        co_await sleepFor(1h);
        co_await sleepFor(1h, bootClock());
    };
    runTask(body(), &clock);
    EXPECT_EQ(clock.now(), std::chrono::hours(2));
}

TEST(Clock, SystemClocksFireTimers) {
    for (Clock* clock : {&monotonicClock(), &bootClock()}) {
        auto before = clock->now();
        runTask([](Clock& c) -> Task<void> { co_await sleepFor(20ms, c); }(*clock));
        EXPECT_GE(clock->now() - before, 20ms);
    }
}

TEST(TaskScope, DestroyingTheScopeMidAwaitNeverResumesTheOwner) {
    // Each case suspends a spawned task somewhere, destroys the scope, and checks that the
    // code after the await never ran and that the frame was destroyed.
    struct Case {
        const char* name;
        std::function<Task<void>(std::atomic<bool>& resumed)> body;
    } cases[] = {
        {"worker hop",
         [](std::atomic<bool>& resumed) -> Task<void> {
             FrameProbe probe;
             // Held on the worker until the scope is gone, then it comes back.
             co_await onWorker([] { workerGate().pass(); });
             resumed = true;
         }},
        {"sleep",
         [](std::atomic<bool>& resumed) -> Task<void> {
             FrameProbe probe;
             co_await sleepFor(1h);
             resumed = true;
         }},
        {"nested task on an actor",
         [](std::atomic<bool>& resumed) -> Task<void> {
             static SerialExecutor actor("test.scope");
             FrameProbe probe;
             co_await actor.run([]() -> Task<void> { co_await sleepFor(1h); });
             resumed = true;
         }},
        {"sliding window",
         [](std::atomic<bool>& resumed) -> Task<void> {
             FrameProbe probe;
             std::vector<int> items(3);
             co_await slidingWindow(2, items, [](int) -> Task<int> {
                 co_await sleepFor(1h);
                 co_return 0;
             });
             resumed = true;
         }},
    };
    for (auto& c : cases) {
        std::atomic<bool> resumed{false};
        std::atomic<bool> started{false};
        workerGate().reset(1);
        {
            TaskScope scope;
            scope.spawn([&, body = c.body]() -> Task<void> {
                started = true;
                co_await body(resumed);
            });
            runMainLoopUntil([&] { return started.load() && FrameProbe::live.load() == 1; });
            EXPECT_EQ(scope.activeCount(), 1u) << c.name;
        }
        workerGate().open();
        // Whatever was in flight completes, finds the chain abandoned and destroys it; with
        // every frame gone nothing of it can run any more.
        runMainLoopUntil([&] { return FrameProbe::live.load() == 0; });
        EXPECT_FALSE(resumed.load()) << c.name;
    }
}

TEST(TaskScope, ATaskSpawnedAndDroppedBeforeItStartsNeverRuns) {
    bool ran = false;
    {
        TaskScope scope;
        scope.spawn([&]() -> Task<void> {
            ran = true;
            co_return;
        });
    }
    quill::test::drainMainLoop();
    EXPECT_FALSE(ran);
}

TEST(TaskScope, ChainsATaskStartedNeverRunOnAfterTheOwnerIsGone) {
    // The owner goes while the chain its task started waits on a worker; when the worker
    // comes back, the started chain must not take its next step (which uses the owner).
    SerialExecutor actor("test.owner");
    struct Case {
        const char* name;
        int workers;
        std::function<Task<void>(CountingService&)> body;
    } cases[] = {
        {"coroutine run on an actor", 1,
         [](CountingService& s) -> Task<void> {
             FrameProbe probe;
             co_await s.actor.run([&s]() -> Task<void> {
                 FrameProbe inner;
                 co_await onWorker([] { workerGate().pass(); });
                 ++s.counter;
             });
             ++s.counter;
         }},
        {"sliding-window items", 2,
         [](CountingService& s) -> Task<void> {
             FrameProbe probe;
             co_await slidingWindow(2, std::vector<int>{0, 1}, [&s](int i) -> Task<int> {
                 FrameProbe inner;
                 co_await onWorker([] { workerGate().pass(); });
                 ++s.counter;
                 co_return i;
             });
             ++s.counter;
         }},
    };
    for (auto& c : cases) {
        workerGate().reset(c.workers);
        auto service = std::make_unique<CountingService>(actor);
        service->scope.spawn([s = service.get(), body = c.body]() -> Task<void> { co_await body(*s); });
        runMainLoopUntil([&] { return workerGate().allArrived(); });
        service.reset();
        workerGate().open();
        runMainLoopUntil([&] { return FrameProbe::live.load() == 0; });
    }
}

TEST(SerialExecutor, GoingEndsTheChainsOnItAndNothingLateReachesIt) {
    // A coroutine runs on an actor for a task on the main actor and waits for something that
    // comes back from elsewhere. The actor goes first (its owner is destroyed); what it waited
    // for comes back afterwards and must find nothing to post to or resume.
    FakeClock clock;
    quill::test::HeldExecutor held;
    struct Case {
        const char* name;
        std::function<Task<void>()> wait;
        std::function<bool()> waiting;
        std::function<void()> comeBack;
    } cases[] = {
        {"job held on another executor", [&]() -> Task<void> { co_await runOn(held, [] {}); },
         [&] { return held.queued() == 1; }, [&] { held.runAll(); }},
        {"worker job", []() -> Task<void> { co_await onWorker([] { workerGate().pass(); }); },
         [] { return workerGate().allArrived(); }, [] { workerGate().open(); }},
        {"sleep", [&]() -> Task<void> { co_await sleepFor(1h, clock); }, [&] { return clock.pendingTimers() == 1; },
         [&] { clock.advance(1h); }},
        {"coroutine on the main actor",
         [&]() -> Task<void> { co_await onMain([&]() -> Task<void> { co_await sleepFor(1h, clock); }); },
         [&] { return clock.pendingTimers() == 1; }, [&] { clock.advance(1h); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        workerGate().reset(1);
        auto actor = std::make_unique<SerialExecutor>("test.going");
        std::optional<std::string> ended;
        std::atomic<bool> resumed{false};
        TaskScope scope;
        scope.spawn([&]() -> Task<void> {
            try {
                co_await actor->run([&, captured = std::make_shared<FrameProbe>()]() -> Task<void> {
                    FrameProbe probe;
                    co_await c.wait();
                    resumed = true;
                });
                ended = "finished";
            } catch (const Cancelled&) {
                ended = "Cancelled";
            }
        });
        runMainLoopUntil([&] { return c.waiting() && FrameProbe::live.load() == 2; });

        actor.reset();
        // The frame and the callable's captures went with the actor, not later on some thread.
        ASSERT_EQ(FrameProbe::live.load(), 0);
        c.comeBack();
        runMainLoopUntil([&] { return ended.has_value() && PendingWork::inFlight() == 0; });
        EXPECT_EQ(*ended, "Cancelled");
        EXPECT_FALSE(resumed.load());
    }
}

TEST(ExecutorGate, WorkHandedToAnExecutorThatIsGoingNeverRunsAndTheCallerHearsCancelled) {
    // Another thread may hand work to an executor while its destructor runs, once it has
    // stopped taking jobs: a plain function, or a coroutine that would start a chain there.
    quill::test::HeldExecutor going;
    going.gate()->close();
    bool ran = false;
    struct Case {
        const char* name;
        std::function<Task<void>()> body;
    } cases[] = {
        {"function", [&]() -> Task<void> { co_await runOn(going, [&] { ran = true; }); }},
        {"coroutine",
         [&]() -> Task<void> {
             co_await runOn(going, [&, captured = std::make_shared<FrameProbe>()]() -> Task<void> {
                 ran = true;
                 co_return;
             });
         }},
    };
    for (auto& c : cases) {
        EXPECT_THROW(runTask(c.body()), Cancelled) << c.name;
        EXPECT_FALSE(ran) << c.name;
        EXPECT_EQ(going.queued(), 0u) << c.name;
        EXPECT_EQ(FrameProbe::live.load(), 0) << c.name;
    }
}

TEST(TaskScope, SpawnedTasksRunAndKeepTheirCaptures) {
    TaskScope scope;
    int total = 0;
    for (int i = 1; i <= 3; ++i) {
        auto value = std::make_shared<int>(i);
        scope.spawn([value, &total]() -> Task<void> {
            co_await onWorker([] {});
            total += *value;  // the capture outlives the first suspension
        });
    }
    runMainLoopUntil([&] { return scope.activeCount() == 0; });
    EXPECT_EQ(total, 6);
}

TEST(TaskScope, CancelAllEndsSleepingTasksWithCancelled) {
    TaskScope scope;
    int cancelled = 0;
    for (int i = 0; i < 3; ++i) {
        scope.spawn([&]() -> Task<void> {
            try {
                co_await sleepFor(1h);
            } catch (const Cancelled&) {
                ++cancelled;
            }
        });
    }
    quill::test::drainMainLoop();
    scope.cancelAll();
    runMainLoopUntil([&] { return scope.activeCount() == 0; });
    EXPECT_EQ(cancelled, 3);
}

// A task spawned and awaited belongs to the scope: the waiter hears of its end, and a waiter
// that goes away (its own scope destroyed, or cancelled) leaves it running.
TEST(SpawnAndWait, ATaskSpawnedAndAwaitedOutlivesItsWaiter) {
    FakeClock clock;
    TaskScope owner;  // after the clock: its tasks sleep on it
    int steps = 0;
    auto work = [&]() -> Task<void> {
        co_await sleepFor(1s, clock);
        ++steps;
        co_await sleepFor(1s, clock);
        ++steps;
    };

    // Waited for to the end.
    bool waited = false;
    spawnDetached([&]() -> Task<void> {
        co_await spawnAndWait(owner, work);
        waited = true;
    });
    runMainLoopUntil([&] { return clock.pendingTimers() == 1; });
    clock.advance(1s);
    runMainLoopUntil([&] { return clock.pendingTimers() == 1 && steps == 1; });
    EXPECT_FALSE(waited);
    clock.advance(1s);
    runMainLoopUntil([&] { return waited; });
    EXPECT_EQ(steps, 2);

    // The waiter's scope destroyed mid-task: the waiting frame goes, the task goes on.
    steps = 0;
    bool resumedAfterWait = false;
    {
        TaskScope waiter;
        waiter.spawn([&]() -> Task<void> {
            FrameProbe probe;
            co_await spawnAndWait(owner, work);
            resumedAfterWait = true;
        });
        runMainLoopUntil([&] { return clock.pendingTimers() == 1; });
    }
    runMainLoopUntil([&] { return FrameProbe::live.load() == 0; });
    clock.advance(1s);
    runMainLoopUntil([&] { return steps == 1 && clock.pendingTimers() == 1; });
    clock.advance(1s);
    runMainLoopUntil([&] { return steps == 2 && owner.activeCount() == 0; });
    EXPECT_FALSE(resumedAfterWait);

    // A cancelled waiter stops waiting with Cancelled; the task still ends on its own.
    steps = 0;
    bool cancelled = false;
    TaskScope waiter;
    waiter.spawn([&]() -> Task<void> {
        try {
            co_await spawnAndWait(owner, work);
        } catch (const Cancelled&) {
            cancelled = true;
        }
    });
    runMainLoopUntil([&] { return clock.pendingTimers() == 1; });
    waiter.cancelAll();
    runMainLoopUntil([&] { return cancelled; });
    EXPECT_EQ(steps, 0);
    clock.advance(1s);
    runMainLoopUntil([&] { return steps == 1 && clock.pendingTimers() == 1; });
    clock.advance(1s);
    runMainLoopUntil([&] { return steps == 2 && owner.activeCount() == 0; });

    // The owner gone mid-task: the waiter is let go (its frame is not left hanging).
    bool ownerGoneWaiterEnded = false;
    {
        auto doomed = std::make_unique<TaskScope>();
        spawnDetached([&, scope = doomed.get()]() -> Task<void> {
            try {
                co_await spawnAndWait(*scope, work);
            } catch (const Cancelled&) {
            }
            ownerGoneWaiterEnded = true;
        });
        runMainLoopUntil([&] { return clock.pendingTimers() == 1; });
        doomed.reset();
    }
    runMainLoopUntil([&] { return ownerGoneWaiterEnded; });

    // The owner gone before the task's first turn: the task never runs, and the waiter is let
    // go all the same.
    bool started = false;
    bool ownerGoneEarlyWaiterEnded = false;
    auto doomed = std::make_unique<TaskScope>();
    spawnDetached([&]() -> Task<void> {
        // Queued before the task's start, so the scope goes first.
        mainActor().post([&] { doomed.reset(); });
        try {
            co_await spawnAndWait(*doomed, [&]() -> Task<void> {
                started = true;
                co_return;
            });
        } catch (const Cancelled&) {
        }
        ownerGoneEarlyWaiterEnded = true;
    });
    runMainLoopUntil([&] { return ownerGoneEarlyWaiterEnded; });
    EXPECT_FALSE(started);
}

TEST(SlidingWindow, NeverExceedsItsLimitAndRefillsPerCompletion) {
    struct Case {
        std::size_t limit;
        int items;
        int expectedPeak;
    } cases[] = {{5, 50, 5}, {5, 3, 3}, {1, 4, 1}, {3, 0, 0}, {5, 5, 5}, {0, 2, 1}};
    for (const auto& c : cases) {
        FakeClock clock;
        int inFlight = 0, peak = 0;
        std::vector<int> startOrder;
        std::vector<int> items;
        for (int i = 0; i < c.items; ++i) items.push_back(i);
        auto body = [&]() -> Task<std::vector<int>> {
            co_return co_await slidingWindow(c.limit, items, [&](int item) -> Task<int> {
                startOrder.push_back(item);
                ++inFlight;
                peak = std::max(peak, inFlight);
                // Later items finish first, so completion order differs from start order.
                co_await sleepFor(std::chrono::milliseconds(100 - item % 7), clock);
                --inFlight;
                co_return item;
            });
        };
        auto results = runTask(body(), &clock);
        EXPECT_EQ(peak, c.expectedPeak) << c.limit << "/" << c.items;
        EXPECT_EQ(static_cast<int>(results.size()), c.items);
        std::vector<int> sortedStart = startOrder;
        EXPECT_TRUE(std::is_sorted(sortedStart.begin(), sortedStart.end())) << "items start in order";
        std::vector<int> sorted = results;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, items);
    }
}

TEST(SlidingWindow, RefillsOneAtATimeAndReturnsInCompletionOrder) {
    FakeClock clock;
    std::vector<std::string> events;
    // Durations: item 0 is slow, so 1 and 2 finish first and 3 starts when 1 finishes.
    std::vector<int> durations{50, 10, 20, 5};
    std::vector<int> items{0, 1, 2, 3};
    auto body = [&]() -> Task<std::vector<int>> {
        co_return co_await slidingWindow(2, items, [&](int i) -> Task<int> {
            events.push_back("start " + std::to_string(i));
            co_await sleepFor(std::chrono::milliseconds(durations[i]), clock);
            events.push_back("end " + std::to_string(i));
            co_return i;
        });
    };
    auto results = runTask(body(), &clock);
    EXPECT_EQ(results, (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(events, (std::vector<std::string>{"start 0", "start 1", "end 1", "start 2", "end 2", "start 3", "end 3",
                                                "end 0"}));
}

TEST(SlidingWindow, FirstErrorIsRethrownWithOrWithoutCancellingTheRest) {
    for (bool cancelRest : {false, true}) {
        FakeClock clock;
        int finished = 0, cancelled = 0, started = 0;
        std::vector<int> items{0, 1, 2, 3, 4, 5};
        auto body = [&]() -> Task<std::vector<int>> {
            co_return co_await slidingWindow(
                3, items,
                [&](int i) -> Task<int> {
                    ++started;
                    if (i == 1) throw std::runtime_error("thread 1 failed");
                    try {
                        co_await sleepFor(std::chrono::seconds(10 + i), clock);
                    } catch (const Cancelled&) {
                        ++cancelled;
                        throw;
                    }
                    ++finished;
                    co_return i;
                },
                cancelRest);
        };
        try {
            runTask(body(), &clock);
            ADD_FAILURE() << "expected the first error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "thread 1 failed");
        }
        if (cancelRest) {
            EXPECT_EQ(started, 3);
            EXPECT_EQ(cancelled, 2);
            EXPECT_EQ(finished, 0);
        } else {
            EXPECT_EQ(started, 6);
            EXPECT_EQ(finished, 5);
        }
    }
}

TEST(SlidingWindow, CancellingTheCallerCancelsTheChildren) {
    FakeClock clock;
    CancellationToken token;
    int started = 0, cancelled = 0;
    std::vector<int> items{0, 1, 2, 3};
    auto body = [&]() -> Task<std::vector<int>> {
        co_return co_await slidingWindow(2, items, [&](int) -> Task<int> {
            // The caller is cancelled in the turn after both children are asleep.
            if (++started == 2) mainActor().post([token] { token.cancel(); });
            try {
                co_await sleepFor(1h, clock);
            } catch (const Cancelled&) {
                ++cancelled;
                throw;
            }
            co_return 0;
        });
    };
    EXPECT_THROW(runTask(body(), nullptr, token), Cancelled);
    EXPECT_EQ(started, 2);
    EXPECT_EQ(cancelled, 2);
}

TEST(SlidingWindow, OnTheWorkerPoolFastChildrenNeitherOverrunTheItemsNorEndTheCallerEarly) {
    // On a multi-threaded executor the first children finish and refill the window while the
    // start loop is still launching; each item must run exactly once.
    std::vector<std::string> items;
    for (int i = 0; i < 8; ++i) items.push_back("item " + std::to_string(i));
    for (int round = 0; round < 300; ++round) {
        std::atomic<int> runs{0};
        auto body = [&]() -> Task<std::vector<std::string>> {
            co_return co_await onWorker([&]() -> Task<std::vector<std::string>> {
                co_return co_await slidingWindow(8, items, [&](const std::string& item) -> Task<std::string> {
                    ++runs;
                    co_return item;
                });
            });
        };
        auto results = runTask(body());
        std::sort(results.begin(), results.end());
        ASSERT_EQ(results, items) << "round " << round;
        ASSERT_EQ(runs.load(), 8) << "round " << round;
    }
}

TEST(CancellationToken, ChildFollowsParentAndCallbacksRunOnce) {
    CancellationToken parent;
    auto child = CancellationToken::childOf(parent);
    int calls = 0;
    auto registration = child.onCancel([&] { ++calls; });
    int dropped = 0;
    {
        auto gone = child.onCancel([&] { ++dropped; });
    }
    child.cancel();  // a child's cancel does not reach its parent
    EXPECT_FALSE(parent.isCancelled());
    parent.cancel();
    parent.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dropped, 0);
    int late = 0;
    auto after = child.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
    EXPECT_THROW(child.throwIfCancelled(), Cancelled);
}
