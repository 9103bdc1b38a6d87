#include "Shared/HTMLPartCloser.hpp"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/Text/ASCII.hpp"

namespace quill {

namespace {

// Everything the parser allocates comes from here and goes at once when the parse is done:
// freeing its tree node by node recurses as deep as the tree, which hostile nesting makes
// deeper than a thread's stack. Over the budget, the parse is abandoned by a jump back to
// `parsed`: the parser holds nothing that is not in the arena.
class ParserArena {
public:
    explicit ParserArena(std::size_t budget) : budget_(budget) {}
    ParserArena(const ParserArena&) = delete;
    ParserArena& operator=(const ParserArena&) = delete;
    ~ParserArena() {
        while (blocks_) {
            Block* next = blocks_->next;
            std::free(blocks_);
            blocks_ = next;
        }
    }

    // The tree of `html`, or null when the parser went over the budget.
    GumboOutput* parsed(std::string_view html) {
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = &ParserArena::allocate;
        options.deallocator = &ParserArena::deallocate;
        options.userdata = this;
        options.max_errors = 0;  // errors are not read: none are kept
        if (setjmp(overBudget_) != 0) return nullptr;
        return gumbo_parse_with_options(&options, html.data(), html.size());
    }

private:
    struct Block {
        Block* next;
        std::size_t size;
    };
    static constexpr std::size_t kAlignment = alignof(std::max_align_t);
    static constexpr std::size_t kHeader = (sizeof(Block) + kAlignment - 1) / kAlignment * kAlignment;
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // Called from the parser's C code: holds no object with a destructor when it jumps.
    static void* allocate(void* userdata, std::size_t size) {
        auto* arena = static_cast<ParserArena*>(userdata);
        size = std::max<std::size_t>((size + kAlignment - 1) / kAlignment * kAlignment, kAlignment);
        if (size > arena->left_) {
            std::size_t blockSize = std::max(kBlockSize, size);
            if (arena->taken_ + blockSize > arena->budget_) std::longjmp(arena->overBudget_, 1);
            auto* block = static_cast<Block*>(std::malloc(kHeader + blockSize));
            if (!block) std::longjmp(arena->overBudget_, 1);
            arena->taken_ += blockSize;
            block->next = arena->blocks_;
            block->size = blockSize;
            arena->blocks_ = block;
            if (blockSize > kBlockSize) {
                // A large request gets a block of its own; the current block keeps its room.
                return reinterpret_cast<std::byte*>(block) + kHeader;
            }
            arena->next_ = reinterpret_cast<std::byte*>(block) + kHeader;
            arena->left_ = blockSize;
        }
        void* out = arena->next_;
        arena->next_ += size;
        arena->left_ -= size;
        return out;
    }
    static void deallocate(void*, void*) {}

    std::size_t budget_;
    std::size_t taken_ = 0;
    Block* blocks_ = nullptr;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::jmp_buf overBudget_;
};

bool isHTML(const GumboElement& e, GumboTag tag) { return e.tag_namespace == GUMBO_NAMESPACE_HTML && e.tag == tag; }

bool isVoid(const GumboElement& e) {
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
    switch (e.tag) {
        case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
        case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME: case GUMBO_TAG_HR:
        case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
        case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
            return true;
        default:
            return false;
    }
}

// Elements whose text the engine never shows: their content is left out.
bool hidesItsText(const GumboElement& e) {
    return isHTML(e, GUMBO_TAG_IFRAME) || isHTML(e, GUMBO_TAG_NOEMBED) || isHTML(e, GUMBO_TAG_NOFRAMES);
}

// Raw text elements that could not be closed again: their text is shown as a pre element's.
bool becomesPre(const GumboElement& e) { return isHTML(e, GUMBO_TAG_PLAINTEXT) || isHTML(e, GUMBO_TAG_XMP); }

// A parser drops one line feed right after these start tags.
bool dropsLeadingLineFeed(const GumboElement& e) {
    return isHTML(e, GUMBO_TAG_PRE) || isHTML(e, GUMBO_TAG_TEXTAREA) || isHTML(e, GUMBO_TAG_LISTING) || becomesPre(e);
}

bool isNameCharacter(char c) { return isASCIIAlphanumeric(c) || c == '-' || c == '_' || c == '.' || c == ':'; }

// The element's name as written out, or empty when its tags are left out.
std::string elementName(const GumboElement& e) {
    if (becomesPre(e)) return "pre";
    std::string name;
    GumboStringPiece original = e.original_tag;
    if (original.data && original.length > 0) gumbo_tag_from_original_text(&original);
    if (e.tag != GUMBO_TAG_UNKNOWN)
        name = gumbo_normalized_tagname(e.tag);
    else if (original.data)
        name = lowercasedASCII(std::string_view(original.data, original.length));
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG && original.data && original.length > 0)
        if (const char* adjusted = gumbo_normalize_svg_tagname(&original)) name = adjusted;
    if (name.empty() || !isASCIIAlpha(name.front()) || !std::all_of(name.begin(), name.end(), isNameCharacter))
        return {};
    // The parser makes these only as the document's own, but for names inside SVG or MathML
    // and some parse errors there; none is shown, and written out they would read as the
    // wrappers.
    if (name == "html" || name == "head" || name == "body") return {};
    return name;
}

std::string attributeName(const GumboAttribute& a) {
    std::string name = a.name;
    switch (a.attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK: return "xlink:" + name;
        case GUMBO_ATTR_NAMESPACE_XML: return "xml:" + name;
        case GUMBO_ATTR_NAMESPACE_XMLNS: return name == "xmlns" ? name : "xmlns:" + name;
        default: return name;
    }
}

void appendEscaped(std::string& out, std::string_view text, bool inAttribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"' && inAttribute)
            out += "&quot;";
        else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += "&nbsp;";
            ++i;
        } else
            out += c;
    }
}

// A style sheet's text as it stands, but for a "<" that starts an html, head or body tag
// name: CSS reads the escape "\3c " as "<" in strings, and nowhere else has such a "<".
void appendStyleSheet(std::string& out, std::string_view css) {
    for (std::size_t i = 0; i < css.size(); ++i) {
        if (css[i] == '<') {
            std::string_view rest = css.substr(i + 1);
            if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            bool tagName = false;
            for (std::string_view name : {"html", "head", "body"})
                tagName = tagName || startsWithIgnoringASCIICase(rest, name);
            if (tagName) {
                out += "\\3c ";
                continue;
            }
        }
        out += css[i];
    }
}

void appendAttributes(std::string& out, const GumboVector& attributes) {
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto& a = *static_cast<const GumboAttribute*>(attributes.data[i]);
        std::string name = attributeName(a);
        // Such a name is no attribute any style or engine reads; written out, it would read as a tag.
        if (name.empty() || name.find('<') != std::string::npos) continue;
        out += ' ';
        out += name;
        out += "=\"";
        appendEscaped(out, a.value, true);
        out += '"';
    }
}

const GumboNode* child(const GumboNode& node, unsigned index) {
    return static_cast<const GumboNode*>(node.v.element.children.data[index]);
}

// Writes the children of `parent` (an element or template), depth first without recursion:
// the tree may nest as deep as the part has tags.
void appendChildren(std::string& out, const GumboNode& parent) {
    struct Frame {
        const GumboNode* node;
        unsigned next;
        std::string endTag;
    };
    std::vector<Frame> stack;
    stack.push_back({&parent, 0, {}});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboElement& container = frame.node->v.element;
        if (frame.next == container.children.length) {
            out += frame.endTag;
            stack.pop_back();
            continue;
        }
        const GumboNode& node = *child(*frame.node, frame.next++);
        switch (node.type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                if (isHTML(container, GUMBO_TAG_STYLE))
                    appendStyleSheet(out, node.v.text.text);
                else
                    appendEscaped(out, node.v.text.text, false);
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboElement& e = node.v.element;
                if (e.tag == GUMBO_TAG_SCRIPT) break;
                std::string name = elementName(e);
                std::string endTag;
                if (!name.empty()) {
                    out += '<' + name;
                    appendAttributes(out, e.attributes);
                    out += '>';
                    if (isVoid(e)) break;
                    endTag = "</" + name + ">";
                }
                if (hidesItsText(e)) {
                    out += endTag;
                    break;
                }
                if (dropsLeadingLineFeed(e) && e.children.length > 0) {
                    const GumboNode& first = *child(node, 0);
                    if (first.type == GUMBO_NODE_TEXT && first.v.text.text[0] == '\n') out += '\n';
                }
                stack.push_back({&node, 0, std::move(endTag)});
                break;
            }
            case GUMBO_NODE_COMMENT:
            case GUMBO_NODE_DOCUMENT:
                break;
        }
    }
}

const GumboNode* childElement(const GumboNode& parent, GumboTag tag) {
    for (unsigned i = 0; i < parent.v.element.children.length; ++i) {
        const GumboNode* node = child(parent, i);
        if (node->type == GUMBO_NODE_ELEMENT && isHTML(node->v.element, tag)) return node;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> HTMLPartCloser::closed(std::string_view html) {
    std::size_t tags = static_cast<std::size_t>(std::count(html.begin(), html.end(), '<'));
    if (tags > tagsLeft_) return std::nullopt;
    tagsLeft_ -= tags;

    ParserArena arena(kMemoryAllowance + kMemoryPerByte * html.size());
    GumboOutput* output = arena.parsed(html);
    if (!output || !output->root) return std::nullopt;
    const GumboNode& root = *output->root;

    std::string out;
    out.reserve(html.size() + 64);
    if (root.v.element.attributes.length > 0) {
        out += "<html";
        appendAttributes(out, root.v.element.attributes);
        out += '>';
    }
    if (const GumboNode* head = childElement(root, GUMBO_TAG_HEAD)) {
        std::string content;
        appendChildren(content, *head);
        if (!content.empty()) out += "<head>" + content + "</head>";
    }
    out += "<body";
    const GumboNode* body = childElement(root, GUMBO_TAG_BODY);
    if (body) appendAttributes(out, body->v.element.attributes);
    out += '>';
    if (body) appendChildren(out, *body);
    out += "</body>";
    return out;
}

}  // namespace quill
