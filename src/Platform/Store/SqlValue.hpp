#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Time/Date.hpp"

namespace quill {

// SQL text that is part of the program, never built from outside input: the constructor
// only accepts constants, so values can reach a statement only as bound parameters.
class SqlText {
public:
    consteval SqlText(const char* text) : text_(text) {}
    const char* c_str() const { return text_; }
    std::string_view view() const { return text_; }

private:
    const char* text_;
};

// One bound parameter. Dates are bound as nanoseconds since 1970, as the store keeps them.
class SqlValue {
public:
    using Storage = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

    SqlValue() : value_(nullptr) {}
    SqlValue(std::nullptr_t) : value_(nullptr) {}
    SqlValue(bool v) : value_(std::int64_t(v ? 1 : 0)) {}
    SqlValue(int v) : value_(std::int64_t(v)) {}
    SqlValue(long v) : value_(std::int64_t(v)) {}
    SqlValue(long long v) : value_(std::int64_t(v)) {}
    SqlValue(double v) : value_(v) {}
    SqlValue(const char* v) : value_(std::string(v)) {}
    SqlValue(std::string_view v) : value_(std::string(v)) {}
    SqlValue(std::string v) : value_(std::move(v)) {}
    SqlValue(Date v) : value_(std::int64_t(v.time_since_epoch().count())) {}
    template <class T>
    SqlValue(const std::optional<T>& v) : SqlValue(v ? SqlValue(*v) : SqlValue()) {}

    const Storage& storage() const { return value_; }

private:
    Storage value_;
};

// A WHERE condition: constant SQL with `?` placeholders and the values bound to them.
class Predicate {
public:
    Predicate() = default;
    template <class... Args>
    Predicate(SqlText sql, Args&&... args) : sql_(sql.view()) {
        (arguments_.emplace_back(std::forward<Args>(args)), ...);
    }

    bool empty() const { return sql_.empty(); }
    const std::string& sql() const { return sql_; }
    const std::vector<SqlValue>& arguments() const { return arguments_; }

    // Both hold; an empty side is left out.
    Predicate operator&&(const Predicate& other) const { return combine(other, " AND "); }
    // Either holds; an empty side is left out.
    Predicate operator||(const Predicate& other) const { return combine(other, " OR "); }
    // `inner` between two constant pieces of SQL (a subquery's condition, say); its values bind
    // where it stands.
    static Predicate enclosing(SqlText before, const Predicate& inner, SqlText after);

private:
    Predicate combine(const Predicate& other, std::string_view op) const;
    std::string sql_;
    std::vector<SqlValue> arguments_;
};

inline Predicate Predicate::combine(const Predicate& other, std::string_view op) const {
    if (empty()) return other;
    if (other.empty()) return *this;
    Predicate result;
    result.sql_ = "(" + sql_ + ")" + std::string(op) + "(" + other.sql_ + ")";
    result.arguments_ = arguments_;
    result.arguments_.insert(result.arguments_.end(), other.arguments_.begin(), other.arguments_.end());
    return result;
}

inline Predicate Predicate::enclosing(SqlText before, const Predicate& inner, SqlText after) {
    Predicate result;
    result.sql_ = std::string(before.view()) + "(" + inner.sql_ + ")" + std::string(after.view());
    result.arguments_ = inner.arguments_;
    return result;
}

// One ORDER BY key: a constant column expression and its direction.
struct SortDescriptor {
    SqlText column;
    bool ascending = true;
};

}  // namespace quill
