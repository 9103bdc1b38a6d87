/*
 * Writes strings and string lists as JSON text and reads such lists back. Both encoders go through
 * appendEscaped, so a string has the same bytes alone as inside a list. GmailThread searches
 * stored label text for those bytes, so a change to the escaping would keep it from finding labels
 * already stored.
 */
#include "Data/JSONListColumn.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Text/UTF8.hpp"

namespace quill {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the control
        // character test below.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xf];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

}  // namespace

std::optional<std::string> encodeJSONString(std::string_view text) {
    if (!isValidUTF8(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size() + 2);
    appendEscaped(out, text);
    return out;
}

std::optional<std::string> encodeJSONStringList(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        // One invalid string fails the whole list, so no shortened list is returned.
        if (!isValidUTF8(list[i])) return std::nullopt;
        if (i) out += ',';
        appendEscaped(out, list[i]);
    }
    out += ']';
    return out;
}

std::vector<std::string> decodeJSONStringList(std::string_view text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> list;
    if (json.is_discarded() || !json.is_array()) return list;
    list.reserve(json.size());
    for (auto& element : json) {
        // A single other element empties the result: ["a", 1] gives no strings, just as [] does.
        if (!element.is_string()) return {};
        list.push_back(std::move(element.get_ref<std::string&>()));
    }
    return list;
}

}  // namespace quill
