#include "Shared/UUID.hpp"

#include <uuid/uuid.h>

namespace quill {

std::string makeUUIDString() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

bool isUUIDString(std::string_view text) {
    if (text.size() != 36) return false;
    std::string copy(text);
    uuid_t id;
    return uuid_parse(copy.c_str(), id) == 0;
}

std::string upperCaseUUIDString(std::string_view text) {
    if (!isUUIDString(text)) return {};
    std::string copy(text);
    uuid_t id;
    uuid_parse(copy.c_str(), id);
    char out[37];
    uuid_unparse_upper(id, out);
    return out;
}

}  // namespace quill
