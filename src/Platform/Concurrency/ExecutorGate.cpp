#include "Platform/Concurrency/ExecutorGate.hpp"

#include <algorithm>

#include "Platform/Concurrency/Executor.hpp"

namespace quill::detail {

ExecutorGate::ExecutorGate(Executor& executor, bool tracksWork) : executor_(&executor), tracksWork_(tracksWork) {}

bool ExecutorGate::post(Job& job) {
    std::shared_lock lock(mutex_);
    if (!executor_) return false;
    executor_->post(std::move(job));
    return true;
}

bool ExecutorGate::admit(const std::shared_ptr<BoundWork>& work, Job& job) {
    std::shared_lock lock(mutex_);
    if (!executor_) return false;
    if (tracksWork_) {
        std::lock_guard workLock(workMutex_);
        if (work_.size() >= pruneAt_) {
            std::erase_if(work_, [](const auto& weak) { return weak.expired(); });
            pruneAt_ = 2 * work_.size() + 8;
        }
        work_.push_back(work);
    }
    executor_->post(std::move(job));
    return true;
}

bool ExecutorGate::isCurrent() const {
    std::shared_lock lock(mutex_);
    return executor_ && executor_->isCurrent();
}

bool ExecutorGate::isCurrentSerial() const {
    std::shared_lock lock(mutex_);
    return executor_ && executor_->isSerial() && executor_->isCurrent();
}

std::vector<std::shared_ptr<BoundWork>> ExecutorGate::close() {
    {
        std::unique_lock lock(mutex_);
        executor_ = nullptr;
    }
    std::vector<std::weak_ptr<BoundWork>> admitted;
    {
        std::lock_guard workLock(workMutex_);
        admitted.swap(work_);
    }
    std::vector<std::shared_ptr<BoundWork>> alive;
    for (auto& weak : admitted)
        if (auto work = weak.lock()) alive.push_back(std::move(work));
    return alive;
}

void closeExecutor(ExecutorGate& gate, const std::function<void()>& stopThreads) {
    auto work = gate.close();
    // Cancelled first, so that the jobs still queued destroy their frames instead of resuming
    // code whose owner is being destroyed.
    for (auto& w : work) w->abandon();
    stopThreads();
    // Only the calling thread is left to touch these frames: their executor's threads have
    // stopped, and a late resumption is refused by the gate.
    for (auto& w : work) w->destroyRoot();
}

}  // namespace quill::detail
