#pragma once

// Where a text stands in a page as an HTML5 parser reads it (gumbo: the tree the browser engine
// builds): for each text node holding it, the names of the elements around it, nearest first.
// Text inside a comment is not text of the page. Test-only.

#include <gumbo.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill::test {

// Calls `found` with each text node of the page and the names of the elements around it,
// nearest first, in document order.
inline void forEachPageText(std::string_view page,
                            const std::function<void(std::string_view, const std::vector<std::string>&)>& found) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    // Depth first without recursion: a page may nest deeply.
    std::vector<std::pair<const GumboNode*, unsigned>> stack;
    if (output->root) stack.emplace_back(output->root, 0);
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        const GumboVector& children = node->v.element.children;
        if (next == children.length) {
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(children.data[next++]);
        if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) {
            stack.emplace_back(child, 0);
        } else if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
                   child->type == GUMBO_NODE_CDATA) {
            std::vector<std::string> around;
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
                const GumboElement& element = it->first->v.element;
                std::string name = gumbo_normalized_tagname(element.tag);
                if (element.tag == GUMBO_TAG_UNKNOWN) {
                    GumboStringPiece original = element.original_tag;
                    gumbo_tag_from_original_text(&original);
                    name.assign(original.data, original.length);
                }
                around.push_back(std::move(name));
            }
            found(child->v.text.text, around);
        }
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
}

inline std::vector<std::vector<std::string>> textPlacements(std::string_view page, std::string_view text) {
    std::vector<std::vector<std::string>> found;
    forEachPageText(page, [&](std::string_view node, const std::vector<std::string>& around) {
        if (node.find(text) != std::string_view::npos) found.push_back(around);
    });
    return found;
}

// The words of the page's body a reader sees (none of a style sheet, script, template or
// title), white space left out.
inline std::string pageWords(std::string_view page) {
    std::string words;
    forEachPageText(page, [&](std::string_view node, const std::vector<std::string>& around) {
        if (around.size() < 2 || around[around.size() - 2] != "body") return;
        for (const std::string& name : around)
            if (name == "style" || name == "script" || name == "template" || name == "title") return;
        for (char c : node)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') words += c;
    });
    return words;
}

}  // namespace quill::test
