/*
 * Walks the attribute text once from left to right, cutting out one name and optional value per
 * round and appending each accepted pair to the output in its source order. The value is consumed
 * before the name is judged, so the text of a dropped attribute is never reread as further
 * attributes. For example, `A=1 a=2 b='x"y'` becomes `a="1" b="x&quot;y"`.
 */
#include "ThreadDetail/StartTagAttributes.hpp"

#include <set>

namespace quill {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Takes an unsigned char because a plain char may be signed, and the bytes of a multi-byte UTF-8
// character would then fail the 0x80 test.
bool isNameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.' || c >= 0x80;
}

bool isUsableName(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!isNameChar(c)) return false;
    return true;
}

}  // namespace

std::string reserializedStartTagAttributes(std::string_view text) {
    std::string out;
    std::set<std::string> seen;
    std::size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && (isSpace(text[i]) || text[i] == '/')) ++i;
        if (i >= n) break;
        // The attribute name runs to white space, "/", ">" or "="; a leading "=" belongs to it.
        std::size_t start = i;
        if (text[i] == '=') ++i;
        while (i < n && !isSpace(text[i]) && text[i] != '/' && text[i] != '>' && text[i] != '=') ++i;
        std::string name(text.substr(start, i - start));
        // Lower-casing comes before the duplicate check, so `HREF` and `href` count as one name.
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Looks ahead with `j` and leaves `i` after the name: in `a b` no "=" follows, so `b` is
        // read next as its own attribute.
        std::size_t j = i;
        while (j < n && isSpace(text[j])) ++j;
        std::string value;
        bool hasValue = false;
        if (j < n && text[j] == '=') {
            hasValue = true;
            ++j;
            while (j < n && isSpace(text[j])) ++j;
            if (j < n && (text[j] == '"' || text[j] == '\'')) {
                char quote = text[j++];
                std::size_t end = text.find(quote, j);
                // A value whose quotation mark is never closed takes the rest of the text.
                if (end == std::string_view::npos) end = n;
                value = std::string(text.substr(j, end - j));
                j = end < n ? end + 1 : n;
            } else {
                std::size_t vstart = j;
                while (j < n && !isSpace(text[j]) && text[j] != '>') ++j;
                value = std::string(text.substr(vstart, j - vstart));
            }
            i = j;
        }
        // Without this step the loop would never get past a ">", which yields an empty name.
        if (i == start) ++i;  // a lone ">" or similar: step over it
        if (!isUsableName(name) || !seen.insert(name).second) continue;
        if (!out.empty()) out += ' ';
        out += name;
        if (hasValue) {
            out += "=\"";
            for (char c : value) {
                if (c == '"') out += "&quot;";
                else if (c == '<') out += "&lt;";
                else if (c == '>') out += "&gt;";
                else out += c;
            }
            out += '"';
        }
    }
    return out;
}

}  // namespace quill
