#include "Shared/HTMLFragmentSerializer.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace quill {

namespace {

// Gumbo's memory, freed all at once: its own freeing walks the tree recursively, which a body of
// deeply nested elements would take beyond the stack. Its freeing of single blocks is ignored.
class GumboArena {
public:
    GumboOptions options() {
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = &GumboArena::allocate;
        options.deallocator = &GumboArena::deallocate;
        options.userdata = this;
        // Errors are not read; recording them costs time and memory on broken markup.
        options.max_errors = 0;
        return options;
    }

private:
    static constexpr std::size_t kAlignment = alignof(std::max_align_t);
    // In aligned units: 128 KiB.
    static constexpr std::size_t kBlockSize = 8 * 1024;
    using Block = std::unique_ptr<std::max_align_t[]>;

    static void* allocate(void* userdata, std::size_t size) {
        return static_cast<GumboArena*>(userdata)->take((size + kAlignment - 1) / kAlignment);
    }
    static void deallocate(void*, void*) {}

    // `units` aligned units; a large request gets a block of its own.
    void* take(std::size_t units) {
        if (units > kBlockSize / 4) return large_.emplace_back(new std::max_align_t[units]).get();
        if (blocks_.empty() || used_ + units > kBlockSize) {
            blocks_.emplace_back(new std::max_align_t[kBlockSize]);
            used_ = 0;
        }
        void* at = blocks_.back().get() + used_;
        used_ += units;
        return at;
    }

    std::vector<Block> blocks_;
    std::vector<Block> large_;
    std::size_t used_ = 0;
};

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isTagSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Whether `text` holds an end tag of `name` as the tokenizer reads one in raw text: "</", the name
// in any letter case, then white space, "/" or ">".
bool holdsEndTag(std::string_view text, std::string_view name) {
    for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 1)) {
        std::size_t end = at + 2 + name.size();
        if (end >= text.size()) return false;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) same = lowered(text[at + 2 + i]) == name[i];
        if (same && (isTagSpace(text[end]) || text[end] == '/' || text[end] == '>')) return true;
    }
    return false;
}

// A name the tokenizer reads back whole: a letter first (for a tag), and nothing that ends a name.
bool isWritableName(std::string_view name, bool tag) {
    if (name.empty()) return false;
    if (tag && !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (isTagSpace(c) || c == '/' || c == '>' || c == '\0' || (c == '=' && (tag || i > 0))) return false;
    }
    return true;
}

bool isHTML(const GumboElement& element, GumboTag tag) {
    return element.tag_namespace == GUMBO_NAMESPACE_HTML && element.tag == tag;
}

// The elements the fragment serialisation writes the text of unescaped.
bool holdsRawText(const GumboElement& element) {
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
    switch (element.tag) {
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
            return true;
        default:
            return false;
    }
}

bool isVoid(const GumboElement& element) {
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
    switch (element.tag) {
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_BASEFONT:
        case GUMBO_TAG_BGSOUND:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_META:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
        case GUMBO_TAG_WBR:
            return true;
        default:
            return false;
    }
}

// The element's name as the tree has it: lower case, an SVG element's in its mixed case.
std::string elementName(const GumboElement& element) {
    std::string name;
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        name = gumbo_normalized_tagname(element.tag);
    } else {
        GumboStringPiece original = element.original_tag;
        if (original.data && original.length > 0) gumbo_tag_from_original_text(&original);
        if (original.data) name.assign(original.data, original.length);
        std::transform(name.begin(), name.end(), name.begin(), lowered);
    }
    // Shown as a pre element: nothing ends a plaintext element once it is open.
    if (isHTML(element, GUMBO_TAG_PLAINTEXT)) return "pre";
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
        GumboStringPiece piece{name.data(), name.size()};
        if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) name = adjusted;
    }
    return name;
}

std::string attributeName(const GumboAttribute& attribute) {
    std::string local = attribute.name;
    switch (attribute.attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK: return "xlink:" + local;
        case GUMBO_ATTR_NAMESPACE_XML: return "xml:" + local;
        case GUMBO_ATTR_NAMESPACE_XMLNS: return local == "xmlns" ? local : "xmlns:" + local;
        case GUMBO_ATTR_NAMESPACE_NONE: break;
    }
    return local;
}

// "&", the no-break space, "<" and ">" escaped, and in an attribute value the quotation mark too
// (the serialisation escapes "<" and ">" in text only; current engines escape them in values as
// well, which keeps a value from reading as markup to anyone).
void appendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"' && attribute) {
            out += "&quot;";
        } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += "&nbsp;";
            ++i;
        } else {
            out += c;
        }
    }
}

const GumboVector& childrenOf(const GumboNode& node) {
    return node.type == GUMBO_NODE_DOCUMENT ? node.v.document.children : node.v.element.children;
}

// Writes nodes, each element opened and closed, with an explicit stack of the elements being
// written in place of recursion.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    // The node's children; the node itself is not written.
    void writeChildren(const GumboNode& parent) {
        std::size_t base = stack_.size();
        stack_.push_back(Frame{&parent, 0, {}, out_.size(), out_.size(), false});
        run(base);
    }

    void writeElement(const GumboNode& element) {
        std::size_t base = stack_.size();
        open(element);
        run(base);
    }

private:
    struct Frame {
        const GumboNode* node;
        unsigned next;
        std::string endTag;
        // Where the element's start tag and its content begin in the output.
        std::size_t start;
        std::size_t contentStart;
        // A noscript element holding another: the inner one's end tag would end it early for a
        // reader running scripts.
        bool holdsNoscript;
    };

    static bool isNoscript(const GumboNode& node) {
        return node.type != GUMBO_NODE_DOCUMENT && isHTML(node.v.element, GUMBO_TAG_NOSCRIPT);
    }

    void run(std::size_t base) {
        while (stack_.size() > base) {
            Frame& frame = stack_.back();
            const GumboVector& children = childrenOf(*frame.node);
            if (frame.next == children.length) {
                close();
                continue;
            }
            const GumboNode& parent = *frame.node;  // `frame` moves when an element is opened
            const GumboNode& child = *static_cast<const GumboNode*>(children.data[frame.next++]);
            switch (child.type) {
                case GUMBO_NODE_TEXT:
                case GUMBO_NODE_WHITESPACE:
                case GUMBO_NODE_CDATA:
                    writeText(parent, child.v.text.text);
                    break;
                case GUMBO_NODE_COMMENT:
                    writeComment(child.v.text.text);
                    break;
                case GUMBO_NODE_ELEMENT:
                case GUMBO_NODE_TEMPLATE:
                    open(child);
                    break;
                case GUMBO_NODE_DOCUMENT:
                    break;
            }
        }
    }

    void writeText(const GumboNode& parent, std::string_view text) {
        if (parent.type != GUMBO_NODE_DOCUMENT && holdsRawText(parent.v.element)) {
            // The parser ended this text at the element's end tag; text that still held one
            // would end the element early.
            if (!holdsEndTag(text, gumbo_normalized_tagname(parent.v.element.tag))) out_ += text;
        } else {
            appendEscaped(out_, text, false);
        }
    }

    void writeComment(std::string_view data) {
        // Data that ends a comment early would let what follows it out as markup.
        if (data.find("-->") != std::string_view::npos || data.find("--!>") != std::string_view::npos ||
            data.starts_with(">") || data.starts_with("->"))
            return;
        out_ += "<!--";
        out_ += data;
        out_ += "-->";
    }

    void open(const GumboNode& node) {
        const GumboElement& element = node.v.element;
        // Never run by a reader of mail, and a script's text may hold an escape that reads on
        // past its end tag. A base element would change the addresses of the whole page.
        if (isHTML(element, GUMBO_TAG_SCRIPT) || isHTML(element, GUMBO_TAG_BASE)) return;
        std::string name = elementName(element);
        if (!isWritableName(name, true)) {
            // Not a name a tag can carry: its content goes in its place.
            stack_.push_back(Frame{&node, 0, {}, out_.size(), out_.size(), false});
            return;
        }
        // The end tag of any element of that name ends an enclosing noscript for such a reader.
        if (name == "noscript" && !openNoscripts_.empty()) stack_[openNoscripts_.back()].holdsNoscript = true;
        std::size_t start = out_.size();
        out_ += '<';
        out_ += name;
        const GumboVector& attributes = element.attributes;
        for (unsigned i = 0; i < attributes.length; ++i) {
            const auto& attribute = *static_cast<const GumboAttribute*>(attributes.data[i]);
            std::string attributeText = attributeName(attribute);
            if (!isWritableName(attributeText, false)) continue;
            out_ += ' ';
            out_ += attributeText;
            out_ += "=\"";
            appendEscaped(out_, attribute.value, true);
            out_ += '"';
        }
        out_ += '>';
        if (isVoid(element)) return;
        // The parser drops a line feed that directly follows these start tags.
        if (name == "pre" || isHTML(element, GUMBO_TAG_TEXTAREA) || isHTML(element, GUMBO_TAG_LISTING)) {
            const GumboVector& children = element.children;
            auto* first = children.length > 0 ? static_cast<const GumboNode*>(children.data[0]) : nullptr;
            if (first && (first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                first->v.text.text[0] == '\n')
                out_ += '\n';
        }
        if (isNoscript(node)) openNoscripts_.push_back(stack_.size());
        stack_.push_back(Frame{&node, 0, "</" + name + ">", start, out_.size(), false});
    }

    void close() {
        const Frame& frame = stack_.back();
        if (isNoscript(*frame.node)) {
            openNoscripts_.pop_back();
            // A reader running scripts reads the content as text up to the first end tag of it:
            // a noscript holding one goes.
            if (frame.holdsNoscript || holdsEndTag(std::string_view(out_).substr(frame.contentStart), "noscript")) {
                out_.resize(frame.start);
                stack_.pop_back();
                return;
            }
        }
        out_ += frame.endTag;
        stack_.pop_back();
    }

    std::string& out_;
    std::vector<Frame> stack_;
    // Where the noscript elements being written stand in `stack_`.
    std::vector<std::size_t> openNoscripts_;
};

const GumboNode* childElement(const GumboNode& parent, GumboTag tag) {
    const GumboVector& children = childrenOf(parent);
    for (unsigned i = 0; i < children.length; ++i) {
        auto* node = static_cast<const GumboNode*>(children.data[i]);
        if (node->type == GUMBO_NODE_ELEMENT && isHTML(node->v.element, tag)) return node;
    }
    return nullptr;
}

}  // namespace

std::string HTMLFragmentSerializer::balancedBody(std::string_view html) {
    GumboArena arena;
    GumboOptions options = arena.options();
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    std::string out;
    if (!output || !output->root) return out;
    const GumboNode* body = childElement(*output->root, GUMBO_TAG_BODY);
    if (!body) return out;
    Writer writer(out);
    // The head's style elements keep the part's look; nothing else there is shown.
    if (const GumboNode* head = childElement(*output->root, GUMBO_TAG_HEAD)) {
        const GumboVector& children = head->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            auto* node = static_cast<const GumboNode*>(children.data[i]);
            if (node->type == GUMBO_NODE_ELEMENT && isHTML(node->v.element, GUMBO_TAG_STYLE)) writer.writeElement(*node);
        }
    }
    writer.writeChildren(*body);
    return out;
}

}  // namespace quill
