#pragma once

// Random (version 4) UUIDs: as text, and as a value (identity of compose requests, states
// and attachments).

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// A fresh random (version 4) UUID in its canonical upper-case text form.
std::string makeUUIDString();

// True when `text` is a UUID in canonical form (36 characters with hyphens), in upper or
// lower case.
bool isUUIDString(std::string_view text);

// The canonical upper-case form of a UUID text, or the empty string when it is none.
std::string upperCaseUUIDString(std::string_view text);

class UUID {
public:
    // A new random UUID.
    static UUID random();
    // The standard 36-character form in either letter case; nothing for any other text.
    static std::optional<UUID> parse(std::string_view text);

    // The standard 36-character form in upper case.
    std::string string() const;

    bool operator==(const UUID&) const = default;
    auto operator<=>(const UUID&) const = default;
    const std::array<unsigned char, 16>& bytes() const { return bytes_; }

private:
    UUID() = default;
    std::array<unsigned char, 16> bytes_{};
};

}  // namespace quill

template <>
struct std::hash<quill::UUID> {
    std::size_t operator()(const quill::UUID& id) const noexcept {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(id.bytes().data()), id.bytes().size()));
    }
};
