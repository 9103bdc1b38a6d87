// Makes a document of a message whose first inline part is the fuzzed HTML, followed by a plain
// part: the message is made into a document, the HTML part closed, on any input. Beyond not
// crashing, two properties are checked:
// - the plain part after the fuzzed one is shown text in the page the message view builds
//   (read by an HTML5 parser): a div of the body holding its words, not inside a comment, raw
//   text, select, template, foreign element or anything the fuzzed part left open;
// - the closed part is a fixed point of closing: closing it again gives the same bytes.
// Several HTML parts can be given, split by a line "--part--"; they share the message's bounds.

#include <gumbo.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "API/EmailDocument.hpp"
#include "Shared/Base64URL.hpp"
#include "Shared/HTMLPartCloser.hpp"
#include "ThreadDetail/EmailHTMLDocumentEnvelope.hpp"

using namespace quill;

namespace {

constexpr std::string_view kSentinel = "QUILLSENTINEL";
constexpr std::string_view kSentinelBody = "\n<body><div style=\"white-space: pre-wrap\">QUILLSENTINEL</div></body>";

[[noreturn]] void fail(const char* what, std::string_view html) {
    std::fprintf(stderr, "%s\n--- joined document ---\n%.*s\n---\n", what, static_cast<int>(html.size()), html.data());
    std::abort();
}

MessagePayloadDTO leaf(std::string type, std::string_view text) {
    MessagePayloadDTO part;
    part.mimeType = std::move(type);
    part.body = MessageBodyDTO{std::nullopt, static_cast<std::int64_t>(text.size()), base64URLEncodedString(text)};
    return part;
}

std::vector<std::string_view> htmlParts(std::string_view input) {
    std::vector<std::string_view> out;
    constexpr std::string_view separator = "\n--part--\n";
    for (std::size_t at = input.find(separator); at != std::string_view::npos; at = input.find(separator)) {
        out.push_back(input.substr(0, at));
        input.remove_prefix(at + separator.size());
    }
    out.push_back(input);
    return out;
}

bool isHTML(const GumboNode* node, GumboTag tag) {
    return node && node->type == GUMBO_NODE_ELEMENT && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
           node->v.element.tag == tag;
}

// Where a node is: its ancestors' names, innermost first.
std::string ancestors(const GumboNode* node) {
    std::string out;
    for (const GumboNode* at = node->parent; at && at->type != GUMBO_NODE_DOCUMENT; at = at->parent) {
        if (at->type != GUMBO_NODE_ELEMENT && at->type != GUMBO_NODE_TEMPLATE) continue;
        const GumboElement& e = at->v.element;
        const char* space = e.tag_namespace == GUMBO_NAMESPACE_SVG      ? "svg:"
                            : e.tag_namespace == GUMBO_NAMESPACE_MATHML ? "math:"
                                                                        : "";
        std::string name = e.tag == GUMBO_TAG_UNKNOWN ? std::string(e.original_tag.data, e.original_tag.length)
                                                      : gumbo_normalized_tagname(e.tag);
        out += std::string(" < ") + space + name;
    }
    return out;
}

const GumboNode* child(const GumboNode* element, GumboTag tag) {
    const GumboVector& children = element->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        auto* node = static_cast<const GumboNode*>(children.data[i]);
        if (isHTML(node, tag)) return node;
    }
    return nullptr;
}

// The deepest last node under `node`, for telling where the plain part went.
const GumboNode* lastLeaf(const GumboNode* node) {
    while ((node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) && node->v.element.children.length > 0)
        node = static_cast<const GumboNode*>(node->v.element.children.data[node->v.element.children.length - 1]);
    return node;
}

// The plain part is shown where it was put: the body's last node (but white space) is its div,
// holding its words alone. Anything the fuzzed part left open would hold the div, or the words
// (an element opened again), or put them out of the body; a comment or raw text left open
// would take them in. (The fuzzed part may hold the same words: only the last div counts.)
void checkSentinelShown(const std::string& page) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    const GumboNode* body = output->root ? child(output->root, GUMBO_TAG_BODY) : nullptr;
    if (!body) fail("the page has no body", page);
    const GumboVector& children = body->v.element.children;
    const GumboNode* last = nullptr;
    for (unsigned i = children.length; i-- > 0;) {
        last = static_cast<const GumboNode*>(children.data[i]);
        if (last->type != GUMBO_NODE_WHITESPACE) break;
    }
    auto fails = [&](const char* what) {
        std::string where = std::string(what) + "; the body's last node is at" + (last ? ancestors(lastLeaf(last)) : "");
        fail(where.c_str(), page);
    };
    if (!isHTML(last, GUMBO_TAG_DIV) || last->v.element.children.length != 1) fails("the plain part's div is not last");
    const GumboAttribute* style = gumbo_get_attribute(&last->v.element.attributes, "style");
    if (!style || std::string_view(style->value) != "white-space: pre-wrap") fails("the last div is not the plain part's");
    auto* text = static_cast<const GumboNode*>(last->v.element.children.data[0]);
    if (text->type != GUMBO_NODE_TEXT || std::string_view(text->v.text.text) != kSentinel)
        fails("the plain part's words are not alone in its div");
    gumbo_destroy_output(&kGumboDefaultOptions, output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto parts = htmlParts(input);
    MessagePayloadDTO mixed;
    mixed.mimeType = "multipart/mixed";
    mixed.parts.emplace();
    for (auto part : parts) mixed.parts->push_back(leaf("text/html; charset=utf-8", part));
    mixed.parts->push_back(leaf("text/plain; charset=utf-8", kSentinel));

    EmailDocument document = EmailDocument::make(mixed);
    if (!document.html) fail("no HTML body", "");
    const std::string& joined = *document.html;
    if (!joined.ends_with(kSentinelBody)) fail("the plain part is not written last, closed", joined);

    // Each part closed is a fixed point of closing. With one part, the whole of what precedes
    // the plain part is that part closed (or its words, past the bounds).
    if (parts.size() == 1) {
        std::string closed = joined.substr(0, joined.size() - kSentinelBody.size());
        if (auto again = HTMLPartCloser().closed(closed); again && *again != closed)
            fail(("closing again changes the part:\n" + *again).c_str(), closed);
    }

    checkSentinelShown(EmailHTMLDocumentEnvelope(joined).wrappedHTML(false));
    return 0;
}
