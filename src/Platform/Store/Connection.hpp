#pragma once

// One SQLite connection with its prepared-statement cache. Used by one executor at a time;
// the mutex only keeps ModelContainer::close() from pulling the handle out from under a
// running statement. It is recursive because a context may be used again from inside one of
// its own calls (a query's row callback).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Platform/Store/SqlValue.hpp"
#include "Platform/Time/Date.hpp"

// SQLite's handles; only the connection's own source sees SQLite's header.
struct sqlite3;
struct sqlite3_stmt;

namespace quill {

// Which rows of which tables a commit changed (inserted, updated or deleted), by row id.
struct StoreChanges {
    std::map<std::string, std::set<std::int64_t>, std::less<>> rowsByTable;

    bool empty() const { return rowsByTable.empty(); }
    bool contains(std::string_view table) const { return rowsByTable.find(table) != rowsByTable.end(); }
    void merge(const StoreChanges& other);
};

class Connection;

// A prepared statement borrowed from the connection's cache; reset and unbound when it goes.
class Statement {
public:
    // A cached statement goes back to the cache; an uncached one is finalised.
    Statement(Connection& connection, sqlite3_stmt* stmt, bool* inUse)
        : connection_(&connection), stmt_(stmt), inUse_(inUse) {}
    Statement(Statement&& other) noexcept
        : connection_(other.connection_),
          stmt_(std::exchange(other.stmt_, nullptr)),
          inUse_(std::exchange(other.inUse_, nullptr)) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1.
    void bind(int index, const SqlValue& value);
    void bind(int index, std::nullptr_t);
    void bind(int index, std::int64_t value);
    void bind(int index, double value);
    // The text must stay alive until the statement has run.
    void bindText(int index, std::string_view text);
    // Copies the text: for values that do not outlive the call.
    void bindTextCopy(int index, std::string_view text);

    // Binds values to parameters from `first` on; answers the next free index.
    int bindAll(int first, const std::vector<SqlValue>& values);

    // Runs one step: true when a row is ready.
    bool step();
    // Runs to completion, ignoring any rows.
    void run();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::string_view textView(int column) const;

private:
    Connection* connection_;
    sqlite3_stmt* stmt_;
    bool* inUse_;
};

class Connection {
public:
    // Opens (and creates when missing) the database file; sets the busy timeout and turns
    // foreign keys on. Throws StoreError.
    explicit Connection(const std::filesystem::path& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Borrows the prepared statement for `sql`, preparing it once per connection.
    Statement prepare(std::string_view sql);
    // Runs SQL without parameters (pragmas, transaction control, schema).
    void exec(const std::string& sql);
    // The same for clean-up paths that must not throw (a rollback while an error is on its
    // way): false when the SQL failed or the connection is closed.
    bool execQuietly(const char* sql) noexcept;

    // Throws StoreError for a failed result code, with SQLite's text and `what`.
    [[noreturn]] void fail(int rc, std::string_view what) const;
    // fail() unless `rc` is a success, a row or done.
    void check(int rc, std::string_view what) const;

    [[noreturn]] void failMissingRow(std::string_view table, std::int64_t rowId) const;

    bool inTransaction() const;
    // Rows changed by the last statement.
    std::int64_t changes() const;
    std::int64_t lastInsertRowId() const;

    // The rows changed since the last take; the caller takes them after a commit and
    // discards them after a rollback.
    StoreChanges takeChanges();
    void discardChanges() { changes_ = {}; }

    // Finalises every statement and closes the handle; later use throws StoreError.
    void close();
    bool isClosed() const { return db_ == nullptr; }
    std::recursive_mutex& mutex() { return mutex_; }
    // How long a statement waits for another connection's lock before failing with
    // SQLITE_BUSY (10 s unless set).
    void setBusyTimeout(int milliseconds);
    const std::filesystem::path& path() const { return path_; }

private:
    static void updateHook(void* self, int op, const char* database, const char* table, long long rowId);
    void ensureOpen() const;

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    // Node-based: the entries' addresses stay put while borrowed.
    std::unordered_map<std::string, Cached, Hash, std::equal_to<>> statements_;
    StoreChanges changes_;
};

}  // namespace quill
