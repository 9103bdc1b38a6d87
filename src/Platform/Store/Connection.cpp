/*
 * Runs SQL over one SQLite handle. SQL text goes to prepare(), which lends a statement from a
 * cache keyed by that text; the caller binds values and steps through rows, and the Statement's
 * destructor makes the entry free again. Failed result codes become a StoreError carrying the
 * handle's own message. Meanwhile the update hook gathers changed row ids in changes_ across
 * statements, so whoever ends a transaction must take or discard them, or they leak into the next
 * one's notice.
 */
#include "Platform/Store/Connection.hpp"

#include <sqlite3.h>

#include <type_traits>

#include "Platform/Store/StoreError.hpp"

namespace quill {

// A union per table: rows {3, 5} merged with {5, 9} give {3, 5, 9}, and a table missing here gains
// an entry.
void StoreChanges::merge(const StoreChanges& other) {
    for (const auto& [table, rows] : other.rowsByTable) rowsByTable[table].insert(rows.begin(), rows.end());
}

// MARK: statement

Statement::~Statement() {
    // A moved-from statement holds null and must not touch the handle its successor now owns.
    if (!stmt_) return;
    // The reset ends a read left half-way, which would otherwise stay open on the connection. Its
    // result is ignored because step() has already reported the error.
    sqlite3_reset(stmt_);
    // Bindings survive a reset, so without this the cached statement would keep pointers to text
    // that bindText() never copied.
    sqlite3_clear_bindings(stmt_);
    if (inUse_)
        *inUse_ = false;
    else
        sqlite3_finalize(stmt_);
}

void Statement::bind(int index, std::nullptr_t) {
    connection_->check(sqlite3_bind_null(stmt_, index), "binding a parameter");
}

void Statement::bind(int index, std::int64_t value) {
    connection_->check(sqlite3_bind_int64(stmt_, index, value), "binding a parameter");
}

void Statement::bind(int index, double value) {
    connection_->check(sqlite3_bind_double(stmt_, index, value), "binding a parameter");
}

void Statement::bindText(int index, std::string_view text) {
    connection_->check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8),
                       "binding a parameter");
}

void Statement::bindTextCopy(int index, std::string_view text) {
    connection_->check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
                       "binding a parameter");
}

void Statement::bind(int index, const SqlValue& value) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // Strings take the uncopied path, so `value` has to outlive the run; the other
            // alternatives pick their overload by type.
            if constexpr (std::is_same_v<V, std::string>)
                bindText(index, v);
            else
                bind(index, v);
        },
        value.storage());
}

// Three values from `first` = 1 fill parameters 1, 2 and 3 and return 4; an empty vector returns
// `first` unchanged.
int Statement::bindAll(int first, const std::vector<SqlValue>& values) {
    for (const auto& value : values) bind(first++, value);
    return first;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    connection_->fail(rc, sqlite3_sql(stmt_));
}

void Statement::run() {
    while (step()) {
    }
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view Statement::textView(int column) const {
    // The text is fetched before its length because the fetch may convert the value, and the byte
    // count has to describe the converted form. The view lasts until the next step, reset or
    // conversion of that column.
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!text) return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::string Statement::text(int column) const { return std::string(textView(column)); }

// MARK: connection

Connection::Connection(const std::filesystem::path& path) : path_(path) {
    // NOMUTEX leaves out SQLite's own locking of the handle, so callers must keep two threads from
    // using it at once.
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed; both are read before the close destroys them.
        std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        int extended = db_ ? sqlite3_extended_errcode(db_) : rc;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw StoreError("Could not open the store at " + path.string() + ": " + text + " (SQLite error " +
                             std::to_string(rc) + ")",
                         rc, extended, text);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Another connection's commit holds the write lock only briefly; wait for it.
    sqlite3_busy_timeout(db_, 10000);
    // SQLite keeps the raw `this`, so the object must stay at its address while the handle is
    // open.
    sqlite3_update_hook(db_, &Connection::updateHook, this);
    try {
        // WAL with NORMAL sync cannot corrupt the file; a power cut may lose the last commits.
        exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL");
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handle is released here.
        close();
        throw;
    }
}

Connection::~Connection() { close(); }

void Connection::setBusyTimeout(int milliseconds) {
    ensureOpen();
    sqlite3_busy_timeout(db_, milliseconds);
}

// Can be called repeatedly. Cached statements are finalised first; an uncached one still alive
// makes close_v2 put off freeing the handle until that one is finalised too.
void Connection::close() {
    if (!db_) return;
    for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.stmt);
    statements_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Connection::ensureOpen() const {
    if (!db_) throw StoreError("The store is closed", SQLITE_MISUSE);
}

// With extended codes on, `rc` may carry detail in its upper bits: a unique conflict arrives as
// 2067, and 2067 & 0xff gives the primary code 19. The message is read from the handle, so no
// other SQLite call may come between the failure and this one.
void Connection::fail(int rc, std::string_view what) const {
    std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    int extended = db_ ? sqlite3_extended_errcode(db_) : rc;
    throw StoreError(text + " (SQLite error " + std::to_string(rc & 0xff) + ") while running: " + std::string(what),
                     rc & 0xff, extended, text);
}

Statement Connection::prepare(std::string_view sql) {
    ensureOpen();
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        sqlite3_stmt* stmt = nullptr;
        // Only the first statement in `sql` is compiled, since the tail is not asked for; several
        // at once belong in exec().
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    nullptr);
        // Failing before the emplace keeps SQL that does not compile out of the cache.
        if (rc != SQLITE_OK) fail(rc, sql);
        found = statements_.emplace(std::string(sql), Cached{stmt, false}).first;
    }
    if (found->second.inUse) {
        // The same statement is running further up the stack: this use gets its own.
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
        if (rc != SQLITE_OK) fail(rc, sql);
        return Statement(*this, stmt, nullptr);
    }
    // The returned Statement points at this flag and clears it when destroyed.
    found->second.inUse = true;
    return Statement(*this, found->second.stmt, &found->second.inUse);
}

void Connection::exec(const std::string& sql) {
    ensureOpen();
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    // The message copy is not needed, as fail() reads the same text from the handle; freeing null
    // does nothing.
    sqlite3_free(error);
    if (rc != SQLITE_OK) fail(rc, sql);
}

bool Connection::execQuietly(const char* sql) noexcept {
    return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void Connection::check(int rc, std::string_view what) const {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc, what);
}

void Connection::failMissingRow(std::string_view table, std::int64_t rowId) const {
    throw StoreError("The " + std::string(table) + " row " + std::to_string(rowId) + " no longer exists", SQLITE_NOTFOUND);
}

// An UPDATE that matches no row gives 0, which is how a caller can tell that the row is gone. Rows
// changed by cascades or triggers are not counted.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// Asks SQLite instead of keeping a flag, because some errors make SQLite roll back by itself.
bool Connection::inTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

std::int64_t Connection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

StoreChanges Connection::takeChanges() { return std::exchange(changes_, {}); }

static_assert(std::is_same_v<sqlite3_int64, long long>, "the update hook's row id is a long long");

// Runs inside sqlite3_step(), so it may only record and must not use the connection.
void Connection::updateHook(void* self, int, const char* database, const char* table, long long rowId) {
    // Skips temporary and attached databases.
    if (std::string_view(database) != "main") return;
    auto& changes = static_cast<Connection*>(self)->changes_.rowsByTable;
    // Looking up by view builds a string only for a table's first change. Inserting and then
    // updating row 7 leaves one entry.
    auto found = changes.find(std::string_view(table));
    if (found == changes.end()) found = changes.emplace(table, std::set<std::int64_t>{}).first;
    found->second.insert(rowId);
}

}  // namespace quill
