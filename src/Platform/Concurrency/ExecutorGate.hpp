#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace quill {

class Executor;

namespace detail {

// Work tied to one executor that cannot outlive it: a coroutine chain whose frames run there.
class BoundWork {
public:
    virtual ~BoundWork() = default;
    // The executor is going: cancel, and let no frame of this work run again.
    virtual void abandon() = 0;
    // The executor's threads have stopped and nothing will resume this work any more: destroy
    // what is left of it, on the calling thread.
    virtual void destroyRoot() = 0;
};

// What a thread that hands jobs to an executor holds of it. It outlives the executor, so a
// transfer, a timer or a worker finishing late finds out that the executor has gone instead
// of posting into freed memory.
class ExecutorGate {
public:
    using Job = std::function<void()>;

    // `tracksWork`: the executor can go before the process ends, so the work admitted here is
    // remembered for close(). The main actor and the worker pool live as long as the process.
    ExecutorGate(Executor& executor, bool tracksWork);
    ExecutorGate(const ExecutorGate&) = delete;
    ExecutorGate& operator=(const ExecutorGate&) = delete;

    // Queues `job` on the executor; false once it is going, and then `job` is left untouched.
    bool post(Job& job);
    // post() for the first job of `work`, which is remembered until it is gone.
    bool admit(const std::shared_ptr<BoundWork>& work, Job& job);
    // True on a thread running the executor's jobs, while it has not started going.
    bool isCurrent() const;
    // isCurrent() of an executor that runs one job at a time.
    bool isCurrentSerial() const;

    // The executor starts going: every later job is refused. Answers the admitted work that is
    // still alive; empty when called again.
    std::vector<std::shared_ptr<BoundWork>> close();

private:
    // Held shared while a job is handed over, exclusively by close(): a job is either queued
    // before the executor starts going or refused.
    mutable std::shared_mutex mutex_;
    Executor* executor_;  // null once closed
    const bool tracksWork_;
    std::mutex workMutex_;
    std::vector<std::weak_ptr<BoundWork>> work_;
    std::size_t pruneAt_ = 8;
};

// Ends an executor's bound work as it goes: `stopThreads` (which lets the executor finish the
// jobs it has queued and joins its threads) runs after the work was abandoned, and what no job
// ended is destroyed after it, on the calling thread.
void closeExecutor(ExecutorGate& gate, const std::function<void()>& stopThreads);

}  // namespace detail
}  // namespace quill
