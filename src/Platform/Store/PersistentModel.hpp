#pragma once

// How a model type is stored: a value record with a row id and a list of fields, each
// stored in the column of its name. A model type M declares its storage by specialising
// ModelTraits<M>:
//
//   template <> struct ModelTraits<Draft> {
//       static constexpr std::string_view entityName = "Draft";
//       static constexpr auto fields = std::make_tuple(field("draftId", &Draft::draftId), …);
//       static EntityOptions options() { return {.uniques = {{"draftId", "account"}}}; }
//   };
//
// and carries `PersistentID<M> id` (zero until the row is inserted). Its default
// constructor is the store's materialising initialiser: the declared defaults, which the
// stored values then replace.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Platform/Store/Connection.hpp"
#include "Platform/Time/Date.hpp"

namespace quill {

// The store's identifier of one row of M's table: its row id. Identity of a stored model is
// this, not any field.
template <class M>
struct PersistentID {
    std::int64_t rowId = 0;

    bool isStored() const { return rowId != 0; }
    friend bool operator==(PersistentID, PersistentID) = default;
    friend auto operator<=>(PersistentID, PersistentID) = default;
};

template <class M>
struct ModelTraits;

enum class DeleteRule {
    cascade,  // deleting the owner deletes the row
    nullify   // deleting the owner clears the link
};

// A stored field: the column name, the member, and for a field with a declared default the
// SQL literal a row without the column reads as (optional fields default to NULL anyway).
template <class M, class V>
struct Field {
    std::string_view name;
    V M::*member;
    std::string_view defaultSQL{};
    DeleteRule deleteRule = DeleteRule::cascade;
};

template <class M, class V>
constexpr Field<M, V> field(std::string_view name, V M::*member, std::string_view defaultSQL = {}) {
    return {name, member, defaultSQL};
}

// A to-one link: the child's column holding the owner's row id.
template <class M, class O>
constexpr Field<M, std::optional<PersistentID<O>>> link(std::string_view name, std::optional<PersistentID<O>> M::*member,
                                                        DeleteRule ownerDeleted) {
    return {name, member, {}, ownerDeleted};
}

struct EntityOptions {
    std::vector<std::vector<std::string>> uniques;  // composite UNIQUE constraints
    std::vector<std::string> indexes;               // one-column indexes
    std::vector<std::vector<std::string>> compositeIndexes;  // named after their columns, in order
};

struct ColumnDescription {
    std::string name;
    std::string declaration;  // type and constraints, without the name
    std::string defaultSQL;   // empty: none
    bool nullable = false;
    std::string references;   // owner table of a link
};

struct EntityDescription {
    std::string name;
    std::vector<ColumnDescription> columns;
    EntityOptions options;
};

// MARK: column codecs

template <class V>
struct ColumnCodec;

template <>
struct ColumnCodec<std::string> {
    static constexpr std::string_view declaration = "TEXT NOT NULL";
    static constexpr bool nullable = false;
    static void bind(Statement& s, int i, const std::string& v) { s.bindText(i, v); }
    static std::string read(const Statement& s, int c) { return s.text(c); }
};

template <>
struct ColumnCodec<std::optional<std::string>> {
    static constexpr std::string_view declaration = "TEXT";
    static constexpr bool nullable = true;
    static void bind(Statement& s, int i, const std::optional<std::string>& v) {
        if (v)
            s.bindText(i, *v);
        else
            s.bind(i, nullptr);
    }
    static std::optional<std::string> read(const Statement& s, int c) {
        if (s.isNull(c)) return std::nullopt;
        return s.text(c);
    }
};

template <>
struct ColumnCodec<bool> {
    static constexpr std::string_view declaration = "INTEGER NOT NULL";
    static constexpr bool nullable = false;
    static void bind(Statement& s, int i, bool v) { s.bind(i, std::int64_t(v ? 1 : 0)); }
    static bool read(const Statement& s, int c) { return s.integer(c) != 0; }
};

template <>
struct ColumnCodec<std::int64_t> {
    static constexpr std::string_view declaration = "INTEGER NOT NULL";
    static constexpr bool nullable = false;
    static void bind(Statement& s, int i, std::int64_t v) { s.bind(i, v); }
    static std::int64_t read(const Statement& s, int c) { return s.integer(c); }
};

// Nanoseconds since 1970, so a date reads back exactly as it was written.
template <>
struct ColumnCodec<Date> {
    static constexpr std::string_view declaration = "INTEGER NOT NULL";
    static constexpr bool nullable = false;
    static void bind(Statement& s, int i, Date v) { s.bind(i, std::int64_t(v.time_since_epoch().count())); }
    static Date read(const Statement& s, int c) { return Date(Date::duration(s.integer(c))); }
};

// A list of strings kept whole in one column (JSON array text).
template <>
struct ColumnCodec<std::vector<std::string>> {
    static constexpr std::string_view declaration = "TEXT NOT NULL";
    static constexpr bool nullable = false;
    static void bind(Statement& s, int i, const std::vector<std::string>& v);
    static std::vector<std::string> read(const Statement& s, int c);
};

template <class O>
struct ColumnCodec<std::optional<PersistentID<O>>> {
    static constexpr std::string_view declaration = "INTEGER";
    static constexpr bool nullable = true;
    static void bind(Statement& s, int i, const std::optional<PersistentID<O>>& v) {
        if (v && v->isStored())
            s.bind(i, v->rowId);
        else
            s.bind(i, nullptr);
    }
    static std::optional<PersistentID<O>> read(const Statement& s, int c) {
        if (s.isNull(c)) return std::nullopt;
        return PersistentID<O>{s.integer(c)};
    }
};

template <class T>
struct IsLink : std::false_type {};
template <class O>
struct IsLink<std::optional<PersistentID<O>>> : std::true_type {
    using Owner = O;
};

// MARK: per-model plumbing

template <class M>
concept PersistentModel = requires(M m) {
    { ModelTraits<M>::entityName } -> std::convertible_to<std::string_view>;
    ModelTraits<M>::fields;
    { m.id } -> std::convertible_to<PersistentID<M>>;
} && std::default_initializable<M>;

template <PersistentModel M, class F>
void forEachField(F&& fn) {
    std::apply([&](const auto&... f) { (fn(f), ...); }, ModelTraits<M>::fields);
}

inline std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

template <PersistentModel M>
EntityDescription describeEntity() {
    EntityDescription entity;
    entity.name = std::string(ModelTraits<M>::entityName);
    forEachField<M>([&](const auto& f) {
        using V = std::decay_t<decltype(std::declval<M>().*(f.member))>;
        ColumnDescription column;
        column.name = std::string(f.name);
        column.declaration = std::string(ColumnCodec<V>::declaration);
        column.defaultSQL = std::string(f.defaultSQL);
        column.nullable = ColumnCodec<V>::nullable;
        if constexpr (IsLink<V>::value) {
            column.references = std::string(ModelTraits<typename IsLink<V>::Owner>::entityName);
            column.declaration += " REFERENCES " + quoteIdentifier(column.references) + "(\"id\") ON DELETE " +
                                  (f.deleteRule == DeleteRule::cascade ? "CASCADE" : "SET NULL");
        }
        entity.columns.push_back(std::move(column));
    });
    if constexpr (requires { ModelTraits<M>::options(); }) entity.options = ModelTraits<M>::options();
    return entity;
}

// Binds every field of `model` from parameter `first` on; answers the next free index.
template <PersistentModel M>
int bindFields(Statement& statement, const M& model, int first) {
    forEachField<M>([&](const auto& f) {
        using V = std::decay_t<decltype(model.*(f.member))>;
        ColumnCodec<V>::bind(statement, first++, model.*(f.member));
    });
    return first;
}

// Reads a row laid out as id, then the fields in order.
template <PersistentModel M>
M readModel(const Statement& statement) {
    M model;  // the declared defaults, then the stored values
    model.id = PersistentID<M>{statement.integer(0)};
    int column = 1;
    forEachField<M>([&](const auto& f) {
        using V = std::decay_t<decltype(model.*(f.member))>;
        model.*(f.member) = ColumnCodec<V>::read(statement, column++);
    });
    return model;
}

}  // namespace quill

template <class M>
struct std::hash<quill::PersistentID<M>> {
    std::size_t operator()(quill::PersistentID<M> id) const { return std::hash<std::int64_t>{}(id.rowId); }
};
