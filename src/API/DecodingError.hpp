#pragma once

// Strict decoding of the services' JSON replies into wire records, and the encoding of
// request bodies.
//
// Every record type T offers `static T fromJSON(const nlohmann::json&)`, throwing
// DecodingError; request bodies offer `nlohmann::json toJSON() const`. The rules:
// a required key must be present and not null; an optional key may be missing or null;
// a present value of the wrong JSON type fails (a number where text is expected, a
// fraction or an out-of-range number where an integer is, a Boolean anywhere); keys not
// listed are ignored; any failure inside a nested record or list fails the whole reply.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill {

class DecodingError : public std::exception {
public:
    enum class Kind { dataCorrupted, keyNotFound, valueNotFound, typeMismatch };

    DecodingError(Kind kind, std::string reason);

    Kind kind() const { return kind_; }
    // The coding path of the failing value, outermost first ("messages[1].threadId").
    const std::string& codingPath() const { return path_; }
    // The reason alone, without the path.
    const std::string& reason() const { return reason_; }
    // Reason and path in one text; what the request pipeline shows as the decoding error.
    const char* what() const noexcept override { return description_.c_str(); }

    // Prefix the path with the key or list index of an enclosing container.
    void prependKey(std::string_view key);
    void prependIndex(std::size_t index);

private:
    void refresh();

    Kind kind_;
    std::string reason_;
    std::string path_;
    std::string description_;
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class U>
struct IsVector<std::vector<U>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

[[noreturn]] void throwTypeMismatch(const char* expected, const nlohmann::json& found);
const char* jsonTypeName(const nlohmann::json& value);

}  // namespace detail

// Decodes one JSON value as T: text, a signed 64-bit integer, a list, or a record.
template <class T>
T decodeJSONValue(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) detail::throwTypeMismatch("a string", value);
        return value.template get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (value.is_number_integer() && !value.is_number_unsigned()) return value.template get<std::int64_t>();
        if (value.is_number_unsigned()) {
            auto u = value.template get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        }
        detail::throwTypeMismatch("an integer", value);
    } else if constexpr (detail::IsVector<T>::value) {
        if (!value.is_array()) detail::throwTypeMismatch("an array", value);
        T out;
        out.reserve(value.size());
        std::size_t index = 0;
        for (const auto& element : value) {
            try {
                out.push_back(decodeJSONValue<typename T::value_type>(element));
            } catch (DecodingError& e) {
                e.prependIndex(index);
                throw;
            }
            ++index;
        }
        return out;
    } else {
        return T::fromJSON(value);
    }
}

// The members of one JSON object, read under the wire rules.
class JSONFields {
public:
    // Fails with a type mismatch when the value is not an object.
    explicit JSONFields(const nlohmann::json& object);

    template <class T>
    T required(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end()) throw missing(DecodingError::Kind::keyNotFound, key);
        if (it->is_null()) throw missing(DecodingError::Kind::valueNotFound, key);
        return member<T>(*it, key);
    }

    template <class T>
    std::optional<T> optional(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return std::nullopt;
        return member<T>(*it, key);
    }

    // The raw member, or nullptr when missing or null; for values decoded by hand.
    const nlohmann::json* find(const char* key) const;

    template <class T>
    static T member(const nlohmann::json& value, const char* key) {
        try {
            return decodeJSONValue<T>(value);
        } catch (DecodingError& e) {
            e.prependKey(key);
            throw;
        }
    }

private:
    static DecodingError missing(DecodingError::Kind kind, const char* key);

    const nlohmann::json& object_;
};

// Parses a reply body; text that is not JSON fails with dataCorrupted.
nlohmann::json parseJSONReply(std::string_view body);

// Decodes a whole reply body as T. For std::optional<T> a JSON null gives no value.
template <class T>
T decodeRecord(std::string_view body) {
    nlohmann::json value = parseJSONReply(body);
    if constexpr (detail::IsOptional<T>::value) {
        if (value.is_null()) return std::nullopt;
        return decodeJSONValue<typename T::value_type>(value);
    } else {
        if (value.is_null())
            throw DecodingError(DecodingError::Kind::valueNotFound, "Expected a value but found null");
        return decodeJSONValue<T>(value);
    }
}

// Compact JSON text of a request body. Text that is not valid UTF-8 throws (nothing is sent).
template <class T>
std::string encodeRecord(const T& record) {
    return record.toJSON().dump();
}

}  // namespace quill
