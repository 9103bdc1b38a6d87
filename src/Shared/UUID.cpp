/*
 * Wraps libuuid in a value type that holds the 16 raw bytes. The free text functions go through
 * that type, so checking and upper-casing accept exactly what parse accepts.
 */
#include "Shared/UUID.hpp"

#include <uuid/uuid.h>

#include <cstring>

namespace quill {

std::string makeUUIDString() { return UUID::random().string(); }

bool isUUIDString(std::string_view text) { return UUID::parse(text).has_value(); }

std::string upperCaseUUIDString(std::string_view text) {
    std::optional<UUID> id = UUID::parse(text);
    return id ? id->string() : std::string();
}

UUID UUID::random() {
    UUID id;
    uuid_generate_random(id.bytes_.data());
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    // uuid_parse reads a NUL-terminated text and accepts only the 36-character form.
    if (text.size() != 36) return std::nullopt;
    // 36 characters plus the terminator, which a string_view does not guarantee.
    char buffer[37];
    std::memcpy(buffer, text.data(), 36);
    buffer[36] = '\0';
    UUID id;
    if (uuid_parse(buffer, id.bytes_.data()) != 0) return std::nullopt;
    return id;
}

std::string UUID::string() const {
    // uuid_unparse_upper writes 36 characters and a NUL.
    char text[37];
    uuid_unparse_upper(bytes_.data(), text);
    return text;
}

}  // namespace quill
