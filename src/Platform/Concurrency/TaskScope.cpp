/*
 * Binds a scope to its executor and applies abandon, cancel or a count to the chains still alive.
 */
#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

TaskScope::TaskScope() : executor_(currentExecutor() ? currentExecutor() : &mainActor()) {}

TaskScope::TaskScope(Executor& executor) : executor_(&executor) {}

TaskScope::~TaskScope() {
    for (auto& chain : liveChains()) chain->abandon();
}

// Takes strong references and drops the mutex before callers act on them: a chain that ends locks
// the same mutex to erase its entry.
std::vector<std::shared_ptr<detail::ChainContext>> TaskScope::liveChains() const {
    std::vector<std::shared_ptr<detail::ChainContext>> chains;
    std::lock_guard lock(state_->mutex);
    for (auto& [key, weak] : state_->chains)
        if (auto chain = weak.lock()) chains.push_back(std::move(chain));
    return chains;
}

void TaskScope::cancelAll() {
    for (auto& chain : liveChains()) chain->token.cancel();
}

std::size_t TaskScope::activeCount() const {
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (auto& entry : state_->chains) count += entry.second.expired() ? 0 : 1;
    return count;
}

}  // namespace quill
