#pragma once

// An executor that holds the jobs posted to it until the test runs them, on the test's thread.

#include <deque>
#include <mutex>

#include "Platform/Concurrency/Executor.hpp"

namespace quill::test {

class HeldExecutor final : public Executor {
public:
    void post(Job job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    bool isCurrent() const override { return false; }
    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }
    void runAll() {
        std::deque<Job> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
    }

private:
    std::mutex mutex_;
    std::deque<Job> jobs_;
};

}  // namespace quill::test
