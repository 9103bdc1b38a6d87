#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/ExecutorGate.hpp"

namespace quill {

// Somewhere jobs run. A coroutine chain remembers the executor it started on and every
// await in this layer resumes it there.
class Executor {
public:
    using Job = std::function<void()>;
    // Ends the chains still bound here (see SerialExecutor) unless the derived class did so
    // already, as it should while its threads can still run their queued jobs.
    virtual ~Executor();
    // Queues the job; never runs it inline.
    virtual void post(Job job) = 0;
    // True when the calling thread is running this executor's jobs.
    virtual bool isCurrent() const = 0;
    // True when jobs run one at a time, in order.
    virtual bool isSerial() const { return true; }

    // How jobs reach this executor from threads that may outlive it: refused once it is going.
    const std::shared_ptr<detail::ExecutorGate>& gate() const { return gate_; }

protected:
    // `livesForTheProcess`: never destroyed, so nothing needs to be ended when it goes.
    explicit Executor(bool livesForTheProcess = false);

private:
    std::shared_ptr<detail::ExecutorGate> gate_;
};

// The executor whose jobs the calling thread runs, or nullptr on a plain thread.
Executor* currentExecutor();

// The main actor: jobs run on the default GLib main context (the GTK main loop), from
// the thread that called initMainActor().
class MainActor final : public Executor {
public:
    void post(Job job) override;
    bool isCurrent() const override;

private:
    friend MainActor& mainActor();
    MainActor() : Executor(true) {}
    static int dispatch(void* self);
    std::mutex mutex_;
    std::deque<Job> queue_;
    bool scheduled_ = false;
};

MainActor& mainActor();
// Binds the calling thread as the main thread. Called once by the application's and the
// tests' entry points before the main loop runs.
void initMainActor();
bool isMainThread();

namespace detail {
// A job queue served by threads of its own (the actors' and the worker pool's).
class JobQueue {
public:
    void push(Executor::Job job);
    // Runs jobs on the calling thread, marking it as `owner`'s, until stop() and the queue is empty.
    void serve(Executor* owner);
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Executor::Job> queue_;
    bool stopping_ = false;
};
}  // namespace detail

// A thread with one queue: the executor of an actor. Its owner destroys it (last member
// first), and with it what runs on it: destruction abandons every chain bound to it, runs the
// jobs already queued (a queued step of an abandoned chain destroys it instead of running),
// joins the thread, and then destroys the frames of the chains still waiting for something
// elsewhere. Their callers resume with Cancelled; whatever those chains waited for finds the
// actor gone when it comes back and resumes nothing. So what such a chain hands to another
// executor must not refer to its frame: it passes values, as everything crossing executors does.
class SerialExecutor final : public Executor {
public:
    explicit SerialExecutor(std::string name);
    ~SerialExecutor() override;
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(Job job) override;
    bool isCurrent() const override;
    const std::string& name() const { return name_; }

    // co_await actor.run(fn): runs fn (a plain function or one returning a Task) on this
    // actor and resumes the caller on its own executor. Defined in Task.hpp.
    template <class F>
    auto run(F fn);

private:
    std::string name_;
    detail::JobQueue queue_;
    std::thread thread_;
};

// The shared pool for blocking work (transfers, file I/O, large encodes). It has more
// threads than cores because most of its jobs wait on the network or the disk.
class WorkerPool final : public Executor {
public:
    // `livesForTheProcess`: the shared pool; another pool ends its chains as an actor does.
    explicit WorkerPool(unsigned threads, bool livesForTheProcess = false);
    ~WorkerPool() override;
    void post(Job job) override;
    bool isCurrent() const override;
    bool isSerial() const override { return false; }

private:
    detail::JobQueue queue_;
    std::vector<std::thread> threads_;
};

WorkerPool& workerPool();

namespace detail {
void setCurrentExecutor(Executor* executor);
}

// Work handed to another thread whose result comes back as a job on the caller's executor
// (a worker job, a transfer). Counted from construction until finish() or the last copy
// goes, so that a test driving a fake clock can tell "idle" from "waiting for a result".
class PendingWork {
public:
    PendingWork();
    void finish() { token_.reset(); }
    // Pieces of work counted and not finished, process-wide.
    static std::size_t inFlight();

private:
    std::shared_ptr<void> token_;
};

}  // namespace quill
