/*
 * Turns a list of strings into JSON array text for one column and back.
 */
#include "Platform/Store/PersistentModel.hpp"

#include <nlohmann/json.hpp>

namespace quill {

void ColumnCodec<std::vector<std::string>>::bind(Statement& s, int i, const std::vector<std::string>& v) {
    // Invalid UTF-8 is written as U+FFFD; dump's default handler would throw.
    s.bindTextCopy(i, nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::vector<std::string> ColumnCodec<std::vector<std::string>>::read(const Statement& s, int c) {
    auto json = nlohmann::json::parse(s.textView(c), nullptr, false);
    std::vector<std::string> list;
    // Malformed text parses to a discarded value, not an array, so it reads as empty.
    if (!json.is_array()) return list;
    for (const auto& element : json)
        if (element.is_string()) list.push_back(element.get<std::string>());
    return list;
}

}  // namespace quill
