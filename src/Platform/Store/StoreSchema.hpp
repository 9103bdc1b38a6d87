#pragma once

#include <string>
#include <vector>

#include "Platform/Store/PersistentModel.hpp"

namespace quill {

// The tables of a store, in creation order (owners before their children), and its version.
struct StoreSchema {
    int major = 1;
    int minor = 0;
    int patch = 0;
    std::vector<EntityDescription> entities;

    // Kept in PRAGMA user_version.
    int userVersion() const { return major * 10000 + minor * 100 + patch; }
    std::string versionString() const;

    template <PersistentModel... Ms>
    static StoreSchema make(int major, int minor, int patch) {
        return StoreSchema{major, minor, patch, {describeEntity<Ms>()...}};
    }
};

// The statements that create `entity` with its constraints and indexes (an index on every
// link column too); all use IF NOT EXISTS.
std::vector<std::string> createStatements(const EntityDescription& entity);

// The columns of each index the entity declares (an index on every link column too), and the
// name such an index has in the file.
std::vector<std::vector<std::string>> indexColumns(const EntityDescription& entity);
std::string indexName(const EntityDescription& entity, const std::vector<std::string>& columns);

// The column as it stands in CREATE TABLE or ALTER TABLE … ADD COLUMN.
std::string columnDefinition(const ColumnDescription& column);

}  // namespace quill
