#include "Platform/Store/ModelContext.hpp"

#include "Platform/Store/StoreError.hpp"

namespace quill {

ModelContext::ModelContext(ModelContainer& container)
    : core_(container.core()),
      connection_(core_->openConnection()),
      executor_(currentExecutor()),
      thread_(std::this_thread::get_id()) {}

ModelContext::~ModelContext() {
    std::lock_guard lock(connection_->mutex());
    rollbackQuietly();
}

void ModelContext::checkExecutor() const {
    bool here = executor_ ? executor_->isCurrent() : std::this_thread::get_id() == thread_;
    if (!here) throw std::logic_error("a model context was used outside the executor that created it");
}

void ModelContext::beginIfNeeded() {
    if (!connection_->inTransaction()) connection_->exec("BEGIN IMMEDIATE");
}

void ModelContext::rollbackQuietly() {
    if (connection_->inTransaction()) sqlite3_exec(connection_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    connection_->discardChanges();
}

void ModelContext::save() {
    checkExecutor();
    StoreChanges changes;
    {
        std::lock_guard lock(connection_->mutex());
        if (!connection_->inTransaction()) return;
        try {
            connection_->exec("COMMIT");
        } catch (...) {
            rollbackQuietly();
            throw;
        }
        changes = connection_->takeChanges();
    }
    core_->postChanges(std::move(changes));
}

void ModelContext::rollback() {
    checkExecutor();
    std::lock_guard lock(connection_->mutex());
    rollbackQuietly();
}

bool ModelContext::hasChanges() const {
    std::lock_guard lock(connection_->mutex());
    return connection_->inTransaction();
}

}  // namespace quill
