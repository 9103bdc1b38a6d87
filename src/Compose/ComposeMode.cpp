/*
 * Converts a compose mode to its JSON object and back. Both directions take the member name from
 * the same function, so the spellings cannot drift apart.
 */
#include "Compose/ComposeMode.hpp"

#include <optional>

#include "API/DecodingError.hpp"

namespace quill {

namespace {
// Decoding tries only these, so a new mode must be added here too or it would encode but not
// decode.
constexpr ComposeMode kModes[] = {ComposeMode::new_, ComposeMode::reply, ComposeMode::replyAll, ComposeMode::forward};
}

std::string_view caseName(ComposeMode mode) {
    switch (mode) {
    case ComposeMode::new_: return "new";
    case ComposeMode::reply: return "reply";
    case ComposeMode::replyAll: return "replyAll";
    case ComposeMode::forward: return "forward";
    }
    return "new";
}

nlohmann::ordered_json encodeComposeMode(ComposeMode mode) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object[std::string(caseName(mode))] = nlohmann::ordered_json::object();
    return object;
}

ComposeMode decodeComposeMode(const nlohmann::json& value) {
    JSONFields fields(value);
    std::optional<ComposeMode> found;
    int count = 0;
    for (ComposeMode mode : kModes) {
        if (value.contains(std::string(caseName(mode)))) {
            found = mode;
            ++count;
        }
    }
    // Catches none as well as several: an object with both "reply" and "forward" counts 2. Past
    // this check a mode is certain to be set.
    if (count != 1)
        throw DecodingError(DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
    std::string key(caseName(*found));
    const nlohmann::json& member = value.at(key);
    if (!member.is_object()) {
        try {
            detail::throwTypeMismatch("an object", member);
        } catch (DecodingError& e) {
            // Caught by reference, so the rethrown error carries the added key.
            e.prependKey(key);
            throw;
        }
    }
    return *found;
}

}  // namespace quill
