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

// The text nodes holding the sentinel, without recursion.
std::vector<const GumboNode*> sentinelTexts(const GumboNode* root) {
    std::vector<const GumboNode*> out, stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA || node->type == GUMBO_NODE_WHITESPACE) {
            if (std::string_view(node->v.text.text).find(kSentinel) != std::string_view::npos) out.push_back(node);
        } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE || node->type == GUMBO_NODE_DOCUMENT) {
            const GumboVector& children =
                node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i) stack.push_back(static_cast<const GumboNode*>(children.data[i]));
        }
    }
    return out;
}

// Where a node is: its ancestors' names, innermost first.
std::string ancestors(const GumboNode* node) {
    std::string out;
    for (const GumboNode* at = node->parent; at && at->type != GUMBO_NODE_DOCUMENT; at = at->parent) {
        if (at->type != GUMBO_NODE_ELEMENT && at->type != GUMBO_NODE_TEMPLATE) continue;
        const GumboElement& e = at->v.element;
        const char* space = e.tag_namespace == GUMBO_NAMESPACE_SVG ? "svg:" : e.tag_namespace == GUMBO_NAMESPACE_MATHML ? "math:" : "";
        std::string name = e.tag == GUMBO_TAG_UNKNOWN ? std::string(e.original_tag.data, e.original_tag.length) : gumbo_normalized_tagname(e.tag);
        out += std::string(" < ") + space + name;
    }
    return out;
}

// The sentinel is shown: one text node, all of it, in a div that is a child of the body.
void checkSentinelShown(const std::string& page) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    auto texts = sentinelTexts(output->document);
    if (texts.size() != 1) fail("the plain part is not one shown text", page);
    const GumboNode* text = texts.front();
    const GumboNode* div = text->parent;
    if (text->type != GUMBO_NODE_TEXT || std::string_view(text->v.text.text) != kSentinel)
        fail("the plain part's text is not alone", page);
    if (!isHTML(div, GUMBO_TAG_DIV) || !isHTML(div->parent, GUMBO_TAG_BODY) || !isHTML(div->parent->parent, GUMBO_TAG_HTML))
        fail(("the plain part is not in a div of the body: text" + ancestors(text)).c_str(), page);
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
