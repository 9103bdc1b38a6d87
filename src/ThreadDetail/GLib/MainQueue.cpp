#include "ThreadDetail/GLib/MainQueue.hpp"

#include "Platform/Concurrency/Executor.hpp"

namespace quill {

void MainQueue::post(std::function<void()> job) const { mainActor().post(std::move(job)); }

MainQueue::Id MainQueue::schedule(std::chrono::duration<double> delay, std::function<void()> job) const {
    auto ns = std::chrono::duration_cast<Clock::Duration>(delay);
    // The clock fires on a thread of its own; the block always runs on the main loop.
    return clock_->schedule(ns, [job = std::move(job)]() mutable { mainActor().post(std::move(job)); });
}

void MainQueue::cancel(Id id) const { clock_->cancel(id); }

void PendingBlock::schedule(const MainQueue& queue, std::chrono::duration<double> delay, std::function<void()> job) {
    cancel();
    queue_ = &queue;
    live_ = std::make_shared<bool>(true);
    std::weak_ptr<bool> live = live_;
    id_ = queue.schedule(delay, [live, job = std::move(job)] {
        // A block cancelled after its timer fired, but before the main loop ran it, stays
        // cancelled.
        auto flag = live.lock();
        if (!flag || !*flag) return;
        *flag = false;
        job();
    });
}

void PendingBlock::cancel() {
    if (queue_ && *live_) queue_->cancel(id_);
    *live_ = false;
}

}  // namespace quill
