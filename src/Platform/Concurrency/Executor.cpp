/*
 * Jobs posted from any thread reach the main actor through a GLib idle source, and reach serial
 * executors and the pool through a mutex-guarded queue that their own threads drain. A
 * thread-local pointer records whose jobs a thread is running, which is how the threaded executors
 * answer isCurrent(); the main actor compares thread ids instead. Threaded executors close their
 * gate before they stop their queue and join.
 */
#include "Platform/Concurrency/Executor.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>

namespace quill {

namespace {
thread_local Executor* tlsCurrent = nullptr;
// Holds the id of no thread until initMainActor() runs, so isMainThread() is false everywhere
// before that.
std::thread::id mainThreadId;
}  // namespace

namespace detail {
void setCurrentExecutor(Executor* executor) { tlsCurrent = executor; }
}  // namespace detail

namespace {
std::atomic<std::size_t> pendingWork{0};
}

// The deleter runs even for a null pointer, once the last copy is gone, so three copies still
// count as one.
PendingWork::PendingWork() : token_(nullptr, [](void*) { --pendingWork; }) { ++pendingWork; }

std::size_t PendingWork::inFlight() { return pendingWork.load(); }

Executor* currentExecutor() { return tlsCurrent; }

Executor::Executor(bool livesForTheProcess)
    : gate_(std::make_shared<detail::ExecutorGate>(*this, !livesForTheProcess)) {}

Executor::~Executor() {
    // Finds no work left if a derived destructor has already closed the gate.
    detail::closeExecutor(*gate_, [] {});
}

// MARK: main actor

MainActor& mainActor() {
    static MainActor* actor = new MainActor();  // never destroyed: jobs may be posted at exit
    return *actor;
}

void initMainActor() {
    mainThreadId = std::this_thread::get_id();
    detail::setCurrentExecutor(&mainActor());
}

bool isMainThread() { return std::this_thread::get_id() == mainThreadId; }

void MainActor::post(Job job) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        if (!scheduled_) {
            scheduled_ = true;
            schedule = true;
        }
    }
    if (schedule) {
        // One source drains the whole queue: cheaper than a source per job, and jobs keep
        // their order.
        GSource* source = g_idle_source_new();
        // Idle sources default to a lower priority, which would hold jobs back behind ordinary
        // events.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &MainActor::dispatch, this, nullptr);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }
}

int MainActor::dispatch(void* self) {
    auto* actor = static_cast<MainActor*>(self);
    std::deque<Job> jobs;
    {
        std::lock_guard lock(actor->mutex_);
        jobs.swap(actor->queue_);
        // Cleared together with the swap: a job posted while this batch runs schedules a new
        // source instead of being stranded.
        actor->scheduled_ = false;
    }
    Executor* previous = tlsCurrent;
    tlsCurrent = actor;
    for (auto& job : jobs) job();
    tlsCurrent = previous;
    return G_SOURCE_REMOVE;
}

bool MainActor::isCurrent() const { return isMainThread(); }

// MARK: job queue

namespace detail {
void JobQueue::push(Executor::Job job) {
    // Notified under the lock: once the job is visible the serving thread may run it, let its
    // owner finish and destroy this queue, so nothing of the queue is touched after unlocking.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    wake_.notify_one();
}

void JobQueue::serve(Executor* owner) {
    tlsCurrent = owner;
    for (;;) {
        Executor::Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Reached with an empty queue only after stop(), so jobs queued before it still run.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

void JobQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}
}  // namespace detail

// MARK: serial executor

SerialExecutor::SerialExecutor(std::string name) : name_(std::move(name)) {
    thread_ = std::thread([this] { queue_.serve(this); });
}

SerialExecutor::~SerialExecutor() {
    // Done here because the base destructor runs after queue_ and thread_ are gone.
    detail::closeExecutor(*gate(), [this] {
        queue_.stop();
        if (thread_.joinable()) thread_.join();
    });
}

void SerialExecutor::post(Job job) { queue_.push(std::move(job)); }

bool SerialExecutor::isCurrent() const { return tlsCurrent == this; }

// MARK: worker pool

WorkerPool& workerPool() {
    // hardware_concurrency() may be 0, which gives 16 threads; 4 cores also give 16, and 12 give
    // 24.
    static WorkerPool* pool = new WorkerPool(std::max(16u, 2 * std::thread::hardware_concurrency()), true);
    return *pool;
}

WorkerPool::WorkerPool(unsigned threads, bool livesForTheProcess) : Executor(livesForTheProcess) {
    // Jobs are taken in order but may overlap, since all threads share one queue.
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { queue_.serve(this); });
}

WorkerPool::~WorkerPool() {
    detail::closeExecutor(*gate(), [this] {
        queue_.stop();
        for (auto& t : threads_) t.join();
    });
}

void WorkerPool::post(Job job) { queue_.push(std::move(job)); }

bool WorkerPool::isCurrent() const { return tlsCurrent == this; }

}  // namespace quill
