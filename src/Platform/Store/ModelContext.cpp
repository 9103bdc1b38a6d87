/*
 * Runs each unit of work as one transaction. The first write or beginWriting() opens it with a
 * savepoint inside, later writes join it, and save() commits and passes the changed rows on to
 * observers. Failures go through rollbackQuietly(), which undoes the rows yet tries to keep their
 * ids from being reused. Whether a unit is open is asked of SQLite, not stored here.
 */
#include "Platform/Store/ModelContext.hpp"

#include <chrono>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Store/StoreError.hpp"

namespace quill {

ModelContext::ModelContext(ModelContainer& container)
    : core_(container.core()),
      connection_(core_->openConnection()),
      executor_(currentExecutor()),
      thread_(std::this_thread::get_id()),
      mayWaitForLock_(executor_ != &mainActor()) {
    // With no timeout a locked database fails at once instead of blocking the main thread.
    if (!mayWaitForLock_) connection_->setBusyTimeout(0);
}

ModelContext::~ModelContext() {
    std::lock_guard lock(connection_->mutex());
    rollbackQuietly();
}

void ModelContext::checkExecutor() const {
    // Without an executor at creation, the creating thread stands in for it.
    bool here = executor_ ? executor_->isCurrent() : std::this_thread::get_id() == thread_;
    if (!here) throw std::logic_error("a model context was used outside the executor that created it");
}

namespace {

// Marks every row id up to the highest of `dropped` as used in each table, so no later row is
// given an id that a model of the dropped work still carries.
void keepRowIdsUsed(Connection& connection, const StoreChanges& dropped) {
    // If rows 41 and 42 were dropped, a sequence at 40 rises to 42, while one at 50 stays. The
    // sets are ordered and never empty, so rbegin() is the highest id.
    for (const auto& [table, rows] : dropped.rowsByTable) {
        auto raise = connection.prepare("UPDATE sqlite_sequence SET seq = ?1 WHERE name = ?2 AND seq < ?1");
        raise.bind(1, *rows.rbegin());
        raise.bindText(2, table);
        raise.run();
        // The rollback also removes a sequence entry that the dropped work created, and the UPDATE
        // finds nothing to raise then.
        auto add = connection.prepare(
            "INSERT INTO sqlite_sequence (name, seq) SELECT ?2, ?1 "
            "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?2)");
        add.bind(1, *rows.rbegin());
        add.bindText(2, table);
        add.run();
    }
}

}  // namespace

// The savepoint lets a failure undo the work while the transaction, and with it the write
// lock, is kept for recording the ids the work used.
void ModelContext::beginIfNeeded() {
    if (connection_->inTransaction()) return;
    try {
        // IMMEDIATE takes the write lock here, so a conflict shows before any row is touched. If
        // BEGIN fails, exec stops and no savepoint is made.
        connection_->exec("BEGIN IMMEDIATE; SAVEPOINT unit");
    } catch (const StoreError& error) {
        if (mayWaitForLock_ || !error.isBusy()) throw;
        throw StoreError("The store is being written by another context; on the main actor a unit of work starts with "
                         "co_await beginWriting()",
                         error.code(), error.extendedCode(), error.sqliteMessage());
    }
}

Task<void> ModelContext::beginWriting() {
    checkExecutor();
    constexpr auto kGiveUpAfter = std::chrono::seconds(10);
    auto start = std::chrono::steady_clock::now();
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        {
            std::lock_guard lock(connection_->mutex());
            if (connection_->inTransaction()) co_return;
            // Without a busy timeout this fails at once while another connection writes.
            connection_->setBusyTimeout(0);
            try {
                connection_->exec("BEGIN IMMEDIATE; SAVEPOINT unit");
                if (mayWaitForLock_) connection_->setBusyTimeout(10000);
                co_return;
            } catch (const StoreError& error) {
                if (mayWaitForLock_) connection_->setBusyTimeout(10000);
                // Checked only after a failed try, so at least one attempt is made.
                if (!error.isBusy() || std::chrono::steady_clock::now() - start > kGiveUpAfter) throw;
            }
        }
        // The mutex is released before suspending, because it must be unlocked by the thread that
        // locked it.
        co_await sleepFor(pause);
        // Pauses run 1, 2, 4, 8, 16 and then 20 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

void ModelContext::lockForWriting() {
    write([] {});
}

void ModelContext::rollbackQuietly() {
    StoreChanges dropped = connection_->takeChanges();
    if (!connection_->inTransaction()) return;
    // ROLLBACK TO undoes the rows but keeps the transaction open, so the COMMIT below stores just
    // the raised sequences.
    if (!dropped.empty() && connection_->execQuietly("ROLLBACK TO unit")) {
        try {
            keepRowIdsUsed(*connection_, dropped);
            connection_->execQuietly("COMMIT");
        } catch (const StoreError&) {
        }
    }
    // Reached with a transaction still open when no rows had changed or a step above failed; then
    // everything is dropped.
    if (connection_->inTransaction()) connection_->execQuietly("ROLLBACK");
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
            // A failed COMMIT can leave the transaction open, and a later save would then commit
            // this work.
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

// Also true after beginWriting() or lockForWriting() with no row written.
bool ModelContext::hasChanges() const {
    std::lock_guard lock(connection_->mutex());
    return connection_->inTransaction();
}

}  // namespace quill
