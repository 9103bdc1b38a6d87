/*
 * Linear header lookup that answers a copy of the value, or nullopt when nothing matches.
 */
#include "Platform/Http/HttpTransport.hpp"

namespace quill {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringASCIICase(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace quill
