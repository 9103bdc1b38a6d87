#pragma once

// A unit of work on the store: one connection, used only on the executor that created the
// context (the main actor, one SerialExecutor actor, or the worker pool inside one job).
// Using it anywhere else throws std::logic_error.
//
// Writes (insert, update, remove, execute) open a transaction at the first write; save()
// commits it and announces the changed rows. Any failing call rolls back everything since
// the last save and rethrows, so nothing half-done is committed by a later save; dropping
// the context drops its unsaved changes. Keep a unit of work short: the write lock is held
// from the first write until save.
//
// The main thread never waits for the write lock: a context made on the main actor (the
// main context among them) fails at once with SQLITE_BUSY where another would wait, so its
// units of work start with `co_await context.beginWriting()`, which waits as a task.
//
// A context may be used again from inside its own query's row callback (reads, writes or a
// save); rows the nested call changes may or may not show up in the running query.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/PersistentModel.hpp"

namespace quill {

template <class M>
struct FetchDescriptor {
    Predicate predicate;
    std::vector<SortDescriptor> sortBy;
    std::optional<std::int64_t> fetchLimit;
    std::int64_t fetchOffset = 0;
};

class ModelContext {
public:
    explicit ModelContext(ModelContainer& container);
    ~ModelContext();
    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;

    // Stores a new row for `model` and sets its id. A unique-constraint conflict is refused
    // with StoreError (and rolls back); look the row up first and update it instead.
    template <PersistentModel M>
    void insert(M& model);

    // Writes every field of a stored model back to its row. A row deleted meanwhile (by
    // another context, or by a cascade) is a StoreError, so the change is not lost silently.
    template <PersistentModel M>
    void update(const M& model);

    // Deletes the row; its children go with it where the schema says cascade.
    template <PersistentModel M>
    void remove(const M& model) {
        remove(model.id);
    }
    template <PersistentModel M>
    void remove(PersistentID<M> id);

    template <PersistentModel M>
    std::vector<M> fetch(const FetchDescriptor<M>& descriptor = {});
    template <PersistentModel M>
    std::int64_t fetchCount(const Predicate& predicate = {});
    template <PersistentModel M>
    std::optional<M> model(PersistentID<M> id);

    // A write of the program's own (bulk updates, deletes by condition) inside the unit of work.
    template <class... Args>
    void execute(SqlText sql, Args&&... args) {
        Predicate statement(sql, std::forward<Args>(args)...);
        write([&] {
            auto s = connection().prepare(statement.sql());
            s.bindAll(1, statement.arguments());
            s.run();
        });
    }

    // A read of the program's own; `row` is called for each result row.
    template <class Row, class... Args>
    void query(SqlText sql, Row&& row, Args&&... args) {
        query(Predicate(sql, std::forward<Args>(args)...), std::forward<Row>(row));
    }
    // The same for a statement made of constant pieces and conditions (Predicate::enclosing).
    template <class Row>
    void query(const Predicate& statement, Row&& row) {
        read([&] {
            auto s = connection().prepare(statement.sql());
            s.bindAll(1, statement.arguments());
            while (s.step()) row(static_cast<const Statement&>(s));
        });
    }

    // Takes the write lock for the next unit of work, unless this context holds it already.
    // Never blocks the calling thread: while another connection holds the lock it tries
    // again in later turns, for up to the busy timeout (10 s), then fails with SQLITE_BUSY.
    // On the main actor await it before the first write of a unit of work; elsewhere it is
    // optional (the first write waits for the lock itself).
    Task<void> beginWriting();
    // Takes the write lock now, as the unit of work's first write would (off the main actor it
    // waits for it), so that what the unit reads next stays as read until it saves or rolls
    // back; both let the lock go, also when nothing was written.
    void lockForWriting();

    // Commits the writes since the last save; a failure rolls them back and is thrown.
    void save();
    // Drops the writes since the last save.
    void rollback();
    bool hasChanges() const;

    const std::shared_ptr<detail::StoreCore>& core() const { return core_; }

private:
    Connection& connection() { return *connection_; }
    void checkExecutor() const;
    void beginIfNeeded();
    void rollbackQuietly();

    // Runs fn under the connection's lock on this context's executor; a failure rolls back.
    template <class F>
    void read(F&& fn) {
        checkExecutor();
        std::lock_guard lock(connection_->mutex());
        try {
            fn();
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }
    template <class F>
    void write(F&& fn) {
        read([&] {
            beginIfNeeded();
            fn();
        });
    }

    template <PersistentModel M>
    struct Sql;

    std::shared_ptr<detail::StoreCore> core_;
    std::shared_ptr<Connection> connection_;
    Executor* executor_;
    std::thread::id thread_;
    bool mayWaitForLock_ = true;  // false on the main actor
};

// MARK: generated SQL per model type

template <PersistentModel M>
struct ModelContext::Sql {
    std::string table = quoteIdentifier(ModelTraits<M>::entityName);
    std::string columns;
    std::string insert;
    std::string update;
    std::string remove;
    std::string select;
    std::string byId;
    std::string count;

    Sql() {
        std::string placeholders;
        std::string assignments;
        forEachField<M>([&](const auto& f) {
            bool first = columns.empty();
            columns += (first ? "" : ", ") + quoteIdentifier(f.name);
            placeholders += first ? "?" : ", ?";
            assignments += (first ? "" : ", ") + quoteIdentifier(f.name) + " = ?";
        });
        insert = "INSERT INTO " + table + " (" + columns + ") VALUES (" + placeholders + ")";
        update = "UPDATE " + table + " SET " + assignments + " WHERE \"id\" = ?";
        remove = "DELETE FROM " + table + " WHERE \"id\" = ?";
        select = "SELECT \"id\", " + columns + " FROM " + table;
        byId = select + " WHERE \"id\" = ?";
        count = "SELECT count(*) FROM " + table;
    }
    static const Sql& shared() {
        static const Sql& sql = *new Sql;
        return sql;
    }
};

template <PersistentModel M>
void ModelContext::insert(M& model) {
    const auto& sql = Sql<M>::shared();
    write([&] {
        if (model.id.isStored()) throw std::logic_error("insert of a model that is already stored");
        auto s = connection().prepare(sql.insert);
        bindFields(s, model, 1);
        s.run();
        model.id = PersistentID<M>{connection().lastInsertRowId()};
    });
}

template <PersistentModel M>
void ModelContext::update(const M& model) {
    const auto& sql = Sql<M>::shared();
    write([&] {
        if (!model.id.isStored()) throw std::logic_error("update of a model that was never inserted");
        auto s = connection().prepare(sql.update);
        int next = bindFields(s, model, 1);
        s.bind(next, model.id.rowId);
        s.run();
        if (connection().changes() == 0) connection().failMissingRow(ModelTraits<M>::entityName, model.id.rowId);
    });
}

template <PersistentModel M>
void ModelContext::remove(PersistentID<M> id) {
    const auto& sql = Sql<M>::shared();
    write([&] {
        auto s = connection().prepare(sql.remove);
        s.bind(1, id.rowId);
        s.run();
    });
}

template <PersistentModel M>
std::vector<M> ModelContext::fetch(const FetchDescriptor<M>& descriptor) {
    const auto& sql = Sql<M>::shared();
    std::string text = sql.select;
    if (!descriptor.predicate.empty()) text += " WHERE " + descriptor.predicate.sql();
    for (std::size_t i = 0; i < descriptor.sortBy.size(); ++i) {
        text += i ? ", " : " ORDER BY ";
        text += descriptor.sortBy[i].column.view();
        text += descriptor.sortBy[i].ascending ? " ASC" : " DESC";
    }
    if (descriptor.fetchLimit || descriptor.fetchOffset) text += " LIMIT ? OFFSET ?";
    std::vector<M> models;
    read([&] {
        auto s = connection().prepare(text);
        int next = s.bindAll(1, descriptor.predicate.arguments());
        if (descriptor.fetchLimit || descriptor.fetchOffset) {
            s.bind(next++, descriptor.fetchLimit ? *descriptor.fetchLimit : std::int64_t(-1));
            s.bind(next++, descriptor.fetchOffset);
        }
        while (s.step()) models.push_back(readModel<M>(s));
    });
    return models;
}

template <PersistentModel M>
std::int64_t ModelContext::fetchCount(const Predicate& predicate) {
    const auto& sql = Sql<M>::shared();
    std::string text = predicate.empty() ? sql.count : sql.count + " WHERE " + predicate.sql();
    std::int64_t count = 0;
    read([&] {
        auto s = connection().prepare(text);
        s.bindAll(1, predicate.arguments());
        if (s.step()) count = s.integer(0);
    });
    return count;
}

template <PersistentModel M>
std::optional<M> ModelContext::model(PersistentID<M> id) {
    const auto& sql = Sql<M>::shared();
    std::optional<M> found;
    read([&] {
        auto s = connection().prepare(sql.byId);
        s.bind(1, id.rowId);
        if (s.step()) found = readModel<M>(s);
    });
    return found;
}

}  // namespace quill
