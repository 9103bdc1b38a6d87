#pragma once

// The parts a message page carries, as an HTML5 parser reads the page (gumbo: the tree the
// browser engine builds): the text of each carrier in the page's body, in order. Test-only.

#include <gumbo.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::test {

struct CarriedParts {
    std::vector<std::string> texts;
    // What is wrong when the body holds anything but hidden carriers of text (and white space).
    std::optional<std::string> fault;
};

inline const GumboNode* childElement(const GumboNode* element, GumboTag tag) {
    const GumboVector& children = element->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        auto* node = static_cast<const GumboNode*>(children.data[i]);
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag) return node;
    }
    return nullptr;
}

inline CarriedParts carriedParts(std::string_view page) {
    CarriedParts carried;
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    const GumboNode* body = output->root ? childElement(output->root, GUMBO_TAG_BODY) : nullptr;
    if (!body) carried.fault = "the page has no body";
    const GumboVector* children = body ? &body->v.element.children : nullptr;
    for (unsigned i = 0; children && i < children->length && !carried.fault; ++i) {
        auto* node = static_cast<const GumboNode*>(children->data[i]);
        if (node->type == GUMBO_NODE_WHITESPACE) continue;
        if (node->type != GUMBO_NODE_ELEMENT || node->v.element.tag != GUMBO_TAG_TEXTAREA ||
            !gumbo_get_attribute(&node->v.element.attributes, "data-quillpost-part") ||
            !gumbo_get_attribute(&node->v.element.attributes, "hidden")) {
            carried.fault = "the page's body holds something that is not a carrier";
            break;
        }
        std::string text;
        const GumboVector& inside = node->v.element.children;
        for (unsigned k = 0; k < inside.length; ++k) {
            auto* piece = static_cast<const GumboNode*>(inside.data[k]);
            if (piece->type != GUMBO_NODE_TEXT && piece->type != GUMBO_NODE_WHITESPACE) {
                carried.fault = "a carrier holds an element";
                break;
            }
            text += piece->v.text.text;
        }
        carried.texts.push_back(std::move(text));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return carried;
}

}  // namespace quill::test
