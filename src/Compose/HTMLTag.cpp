/*
 * Reads one tag with an index that only moves forward, then answers questions about the attributes
 * it collected. scanHTML calls the reader at each tag it recognises and ends its scan when the
 * reader reports failure.
 */
#include "Compose/HTMLTag.hpp"

#include "Shared/HTMLText.hpp"

namespace quill {

// The comparison is exact, so the wanted name must be lower case. Among duplicates the first wins;
// the pointer is into this tag's own vector.
const std::string* HTMLTag::attribute(std::string_view wanted) const {
    for (const auto& [name, value] : attributes)
        if (name == wanted) return &value;
    return nullptr;
}

bool HTMLTag::hasClass(std::string_view name) const {
    const std::string* classes = attribute("class");
    if (!classes) return false;
    std::string_view rest = *classes;
    while (!rest.empty()) {
        std::size_t start = 0;
        while (start < rest.size() && isHTMLSpace(rest[start])) ++start;
        std::size_t end = start;
        while (end < rest.size() && !isHTMLSpace(rest[end])) ++end;
        if (end > start && rest.substr(start, end - start) == name) return true;
        rest.remove_prefix(end);
    }
    return false;
}

// Appends to the tag without resetting it, so pass a fresh one; after false it is left partly
// filled. The index after `at` must lie inside the text.
bool HTMLTag::read(std::string_view html, std::size_t at, HTMLTag& tag) {
    const std::size_t n = html.size();
    tag.begin = at;
    std::size_t i = at + 1;
    if (html[i] == '/') {
        tag.closing = true;
        ++i;
    }
    std::size_t start = i;
    while (i < n && !isHTMLSpace(html[i]) && html[i] != '/' && html[i] != '>') ++i;
    tag.name = lowercasedASCII(html.substr(start, i - start));
    while (i < n) {
        while (i < n && (isHTMLSpace(html[i]) || html[i] == '/')) ++i;
        if (i >= n) break;
        if (html[i] == '>') {
            tag.end = i + 1;
            return true;
        }
        // Takes the first character whatever it is, so a stray "=" or quote starts a name and the
        // loop still advances.
        start = i++;
        while (i < n && !isHTMLSpace(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
        std::string name = lowercasedASCII(html.substr(start, i - start));
        while (i < n && isHTMLSpace(html[i])) ++i;
        std::string_view value;
        if (i < n && html[i] == '=') {
            ++i;
            while (i < n && isHTMLSpace(html[i])) ++i;
            if (i < n && (html[i] == '"' || html[i] == '\'')) {
                std::size_t close = html.find(html[i], i + 1);
                if (close == std::string_view::npos) return false;
                value = html.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                // An unquoted value may contain slashes: href=a/b> gives "a/b".
                start = i;
                while (i < n && !isHTMLSpace(html[i]) && html[i] != '>') ++i;
                value = html.substr(start, i - start);
            }
        }
        tag.attributes.emplace_back(std::move(name), unescapedHTML(value));
    }
    return false;
}

}  // namespace quill
