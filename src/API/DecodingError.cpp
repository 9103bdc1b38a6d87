/*
 * Builds the decoding errors and provides the checked access to JSON objects that record decoding
 * uses. An error starts with a reason alone; as it travels outwards, each enclosing list or object
 * prepends its index or key, so the path grows from the inside out. Every change rebuilds the
 * stored text that what() returns. JSONFields only borrows the JSON value it reads, so that value
 * must outlive it.
 */
#include "API/DecodingError.hpp"

namespace quill {

DecodingError::DecodingError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {
    refresh();
}

// A dot goes in only before a key, never before an index: "threadId", then index 1, then
// "messages" gives "threadId", "[1].threadId", "messages[1].threadId".
void DecodingError::prependKey(std::string_view key) {
    std::string joined(key);
    if (!path_.empty() && path_.front() != '[') joined += '.';
    path_ = joined + path_;
    refresh();
}

void DecodingError::prependIndex(std::size_t index) {
    std::string joined = "[" + std::to_string(index) + "]";
    if (!path_.empty() && path_.front() != '[') joined += '.';
    path_ = joined + path_;
    refresh();
}

// Must run after each change of path_, because what() is noexcept and only hands out this finished
// text.
void DecodingError::refresh() {
    description_ = path_.empty() ? reason_ : reason_ + " at " + path_;
    description_ += '.';
}

namespace detail {

const char* jsonTypeName(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a Boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::number_integer: return "an integer";
    case nlohmann::json::value_t::number_unsigned: return "an integer";
    case nlohmann::json::value_t::number_float: return "a non-integer number";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::binary: return "binary data";
    case nlohmann::json::value_t::discarded: return "nothing";
    }
    return "an unknown value";
}

void throwTypeMismatch(const char* expected, const nlohmann::json& found) {
    std::string reason = std::string("Expected ") + expected + " but found ";
    // Integers above the signed 64-bit range are the one integer form that fails.
    reason += std::string_view(expected) == "an integer" && found.is_number_unsigned() ? "an integer out of range"
                                                                                        : jsonTypeName(found);
    throw DecodingError(DecodingError::Kind::typeMismatch, std::move(reason));
}

}  // namespace detail

JSONFields::JSONFields(const nlohmann::json& object) : object_(object) {
    if (!object.is_object()) detail::throwTypeMismatch("an object", object);
}

// The pointer refers into the borrowed object and lasts no longer than it. Missing and null look
// the same here; required() tells them apart.
const nlohmann::json* JSONFields::find(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

// The key is prepended here because these failures arise before member() runs, which otherwise
// adds it.
DecodingError JSONFields::missing(DecodingError::Kind kind, const char* key) {
    DecodingError error(kind, kind == DecodingError::Kind::keyNotFound ? "Missing required key" : "Required value is null");
    error.prependKey(key);
    return error;
}

nlohmann::json parseJSONReply(std::string_view body) {
    // Without exceptions from the parser: a malformed body is one kind of decoding failure.
    nlohmann::json value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded()) throw DecodingError(DecodingError::Kind::dataCorrupted, "The given data was not valid JSON");
    return value;
}

}  // namespace quill
