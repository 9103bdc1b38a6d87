/*
 * Turns an entity description into the SQL that creates its table and indexes. createStatements
 * builds the table from columnDefinition, then takes each index's columns from indexColumns and
 * its name from indexName. The table's statement comes first, since the indexes refer to it.
 */
#include "Platform/Store/StoreSchema.hpp"

namespace quill {

std::string StoreSchema::versionString() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string columnDefinition(const ColumnDescription& column) {
    std::string sql = quoteIdentifier(column.name) + " " + column.declaration;
    // Pasted in as raw SQL, so a text default must carry its own quotes.
    if (!column.defaultSQL.empty()) sql += " DEFAULT " + column.defaultSQL;
    return sql;
}

// AUTOINCREMENT: a deleted row's id is never handed to a new row (nor, see ModelContext, the
// id of a dropped insert), so a stale identifier can only miss, never name another row.
std::vector<std::string> createStatements(const EntityDescription& entity) {
    std::string table = quoteIdentifier(entity.name);
    std::string create = "CREATE TABLE IF NOT EXISTS " + table + " (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& column : entity.columns) create += ", " + columnDefinition(column);
    for (const auto& unique : entity.options.uniques) {
        create += ", UNIQUE(";
        // {"draftId", "account"} gives UNIQUE("draftId", "account"): the pair must be unique, not
        // each column.
        for (std::size_t i = 0; i < unique.size(); ++i) create += (i ? ", " : "") + quoteIdentifier(unique[i]);
        create += ")";
    }
    create += ")";

    std::vector<std::string> statements{create};
    for (const auto& columns : indexColumns(entity)) {
        std::string list;
        for (const auto& column : columns) list += (list.empty() ? "" : ", ") + quoteIdentifier(column);
        statements.push_back("CREATE INDEX IF NOT EXISTS " + quoteIdentifier(indexName(entity, columns)) + " ON " +
                             table + " (" + list + ")");
    }
    return statements;
}

std::vector<std::vector<std::string>> indexColumns(const EntityDescription& entity) {
    std::vector<std::vector<std::string>> indexes;
    for (const auto& column : entity.options.indexes) indexes.push_back({column});
    for (const auto& columns : entity.options.compositeIndexes) indexes.push_back(columns);
    // Deleting an owner makes SQLite look up its children by this column, a full table scan
    // without an index. A link also listed in `indexes` appears twice, but under one name, so IF
    // NOT EXISTS skips the second.
    for (const auto& column : entity.columns)
        if (!column.references.empty()) indexes.push_back({column.name});
    return indexes;
}

std::string indexName(const EntityDescription& entity, const std::vector<std::string>& columns) {
    std::string name = entity.name;
    // Order counts: Draft with draftId, account gives Draft_draftId_account.
    for (const auto& column : columns) name += "_" + column;
    return name;
}

}  // namespace quill
