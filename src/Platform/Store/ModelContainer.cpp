#include "Platform/Store/ModelContainer.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Platform/Store/StoreError.hpp"

namespace quill {

namespace detail {

std::shared_ptr<Connection> StoreCore::openConnection() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw StoreError("The store is closed", SQLITE_MISUSE);
    }
    auto connection = std::make_shared<Connection>(path_);
    std::lock_guard lock(mutex_);
    if (closed_) throw StoreError("The store is closed", SQLITE_MISUSE);
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(connection);
    return connection;
}

void StoreCore::close() {
    std::vector<std::weak_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        connections.swap(connections_);
    }
    for (auto& weak : connections) {
        if (auto connection = weak.lock()) {
            std::lock_guard lock(connection->mutex());
            connection->close();
        }
    }
}

bool StoreCore::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void StoreCore::postChanges(StoreChanges changes) {
    if (changes.empty()) return;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        pending_.merge(changes);
        schedule = !std::exchange(deliveryScheduled_, true);
    }
    if (schedule) mainActor().post([weak = weak_from_this()] {
        if (auto core = weak.lock()) core->deliver();
    });
}

void StoreCore::deliver() {
    StoreChanges changes;
    {
        std::lock_guard lock(mutex_);
        changes.rowsByTable.swap(pending_.rowsByTable);
        deliveryScheduled_ = false;
    }
    changed_.emit(changes);
}

}  // namespace detail

namespace {

std::set<std::string> existingTables(Connection& connection) {
    std::set<std::string> tables;
    auto s = connection.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
    while (s.step()) tables.insert(s.text(0));
    return tables;
}

std::set<std::string> existingColumns(Connection& connection, const std::string& table) {
    std::set<std::string> columns;
    auto s = connection.prepare("SELECT name FROM pragma_table_info(?)");
    s.bindText(1, table);
    while (s.step()) columns.insert(s.text(0));
    return columns;
}

// The indexes an older build made on `entity`'s table that the schema no longer declares. Every
// write keeps an index up, so one that nothing reads any more only costs. SQLite's own (those
// of UNIQUE constraints) have no SQL and stay.
std::vector<std::string> retiredIndexes(Connection& connection, const EntityDescription& entity) {
    std::set<std::string> declared;
    for (const auto& columns : indexColumns(entity)) declared.insert(indexName(entity, columns));
    std::vector<std::string> retired;
    auto s = connection.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL");
    s.bindText(1, entity.name);
    while (s.step())
        if (!declared.count(s.text(0))) retired.push_back(s.text(0));
    return retired;
}

// Brings the file up to `schema` inside one transaction: new tables and indexes, the defaulted
// columns a table from an older build lacks, and no index the schema stopped declaring.
void applySchema(Connection& connection, const StoreSchema& schema, const std::filesystem::path& path) {
    connection.exec("BEGIN IMMEDIATE");
    try {
        int stored = 0;
        {
            // Finished before any DROP: SQLite drops nothing while a read is under way.
            auto version = connection.prepare("PRAGMA user_version");
            if (version.step()) stored = static_cast<int>(version.integer(0));
        }
        if (stored > schema.userVersion())
            throw StoreError("The store at " + path.string() + " was written by a newer version of the schema (" +
                                 std::to_string(stored) + ", this build knows " + schema.versionString() + ")",
                             SQLITE_ERROR);
        std::set<std::string> tables = existingTables(connection);
        for (const auto& entity : schema.entities) {
            if (tables.count(entity.name)) {
                std::set<std::string> columns = existingColumns(connection, entity.name);
                for (const auto& column : entity.columns) {
                    if (columns.count(column.name)) continue;
                    if (!column.nullable && column.defaultSQL.empty())
                        throw StoreError("The store at " + path.string() + " lacks the column " + entity.name + "." +
                                             column.name + ", which has no default",
                                         SQLITE_ERROR);
                    connection.exec("ALTER TABLE " + quoteIdentifier(entity.name) + " ADD COLUMN " +
                                    columnDefinition(column));
                }
                for (const auto& index : retiredIndexes(connection, entity))
                    connection.exec("DROP INDEX " + quoteIdentifier(index));
            }
            for (const auto& statement : createStatements(entity)) connection.exec(statement);
        }
        if (stored != schema.userVersion())
            connection.exec("PRAGMA user_version = " + std::to_string(schema.userVersion()));
        connection.exec("COMMIT");
    } catch (...) {
        if (connection.inTransaction()) connection.execQuietly("ROLLBACK");
        throw;
    }
}

// The database and its journals are the user's alone: the file is made 0600 before SQLite
// opens it (SQLite gives new "-wal" and "-shm" files the database's mode) and existing files
// with a wider mode are narrowed. A symbolic link is left as it is.
void makePrivate(const std::filesystem::path& path) {
    auto narrow = [](const std::string& file, bool create) {
        int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
        int fd = ::open(file.c_str(), flags, 0600);
        if (fd < 0) return;  // absent, a link, or not ours to open: SQLite reports what matters
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077)) ::fchmod(fd, st.st_mode & 0700);
        ::close(fd);
    };
    narrow(path.string(), true);
    narrow(path.string() + "-wal", false);
    narrow(path.string() + "-shm", false);
}

}  // namespace

std::shared_ptr<ModelContainer> ModelContainer::open(const std::filesystem::path& path, const StoreSchema& schema) {
    auto core = std::make_shared<detail::StoreCore>(path);
    makePrivate(path);
    {
        Connection connection(path);
        // The first read of a file that is not a database fails here (SQLITE_NOTADB).
        connection.prepare("SELECT count(*) FROM sqlite_master").run();
        {
            auto mode = connection.prepare("PRAGMA journal_mode = WAL");
            if (!mode.step() || mode.textView(0) != "wal")
                throw StoreError("The store at " + path.string() + " could not be switched to WAL mode", SQLITE_ERROR);
        }
        applySchema(connection, schema, path);
    }
    return std::shared_ptr<ModelContainer>(new ModelContainer(std::move(core), schema));
}

ModelContainer::ModelContainer(std::shared_ptr<detail::StoreCore> core, StoreSchema schema)
    : core_(std::move(core)), schema_(std::move(schema)) {}

ModelContainer::~ModelContainer() {
    mainContext_.reset();
    core_->close();
}

ModelContext& ModelContainer::mainContext() {
    if (!isMainThread()) throw std::logic_error("the main context is for the main actor only");
    if (!mainContext_) mainContext_ = std::make_unique<ModelContext>(*this);
    return *mainContext_;
}

void ModelContainer::close() { core_->close(); }

}  // namespace quill
