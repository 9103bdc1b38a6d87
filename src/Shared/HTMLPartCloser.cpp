#include "Shared/HTMLPartCloser.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/UTF8.hpp"

namespace quill {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The parser's own name characters: what it reads as an element or attribute name.
bool isParserNameStart(char c) { return isASCIIAlpha(c) || c == '_' || c == ':' || c == '.'; }
bool isParserNameCharacter(char c) { return isParserNameStart(c) || isASCIIDigit(c) || c == '-'; }

struct MarkupCount {
    std::size_t tags = 0;
    std::size_t attributes = 0;
    std::size_t mostAttributesInATag = 0;
};

// The tags and attributes of `html`, counted before it is parsed, in one pass: every "<" counts
// as a tag, and every start tag's attributes as the parser reads them (a quoted value runs to
// its closing quote, or to the end of the text when there is none). Text the parser reads as
// raw (a comment, a script) may be counted too: the counts are never below the parser's.
MarkupCount countedMarkup(std::string_view html) {
    MarkupCount count;
    count.tags = static_cast<std::size_t>(std::count(html.begin(), html.end(), '<'));
    std::size_t i = 0;
    const std::size_t n = html.size();
    while (i < n) {
        std::size_t open = html.find('<', i);
        if (open == std::string_view::npos || open + 1 >= n) break;
        i = open + 1;
        if (!isParserNameStart(html[i])) continue;
        while (i < n && isParserNameCharacter(html[i])) ++i;
        std::size_t attributes = 0;
        while (i < n) {
            while (i < n && isBlank(html[i])) ++i;
            if (i >= n || html[i] == '>' || (html[i] == '/' && i + 1 < n && html[i + 1] == '>')) break;
            ++attributes;
            std::size_t start = i;
            while (i < n && !isBlank(html[i]) && html[i] != '=' && html[i] != '>') ++i;
            if (i == start) ++i;  // a lone "=": read over it
            while (i < n && isBlank(html[i])) ++i;
            if (i >= n || html[i] != '=') continue;
            ++i;
            while (i < n && isBlank(html[i])) ++i;
            if (i < n && (html[i] == '"' || html[i] == '\'')) {
                std::size_t close = html.find(html[i], i + 1);
                i = close == std::string_view::npos ? n : close + 1;
            } else {
                while (i < n && !isBlank(html[i]) && html[i] != '>') ++i;
            }
        }
        count.attributes += attributes;
        count.mostAttributesInATag = std::max(count.mostAttributesInATag, attributes);
    }
    return count;
}

// The part as the parser reported it: elements with their attributes, and text.
struct Node {
    std::string name;  // empty for text
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<std::size_t> children;
    // Written without its tags, its content kept: the paragraph the parser makes around text
    // that has no element to go into, which the engine does not make.
    bool transparent = false;
};

class TreeBuilder {
public:
    TreeBuilder() {
        nodes_.push_back({});  // the head
        nodes_.push_back({});  // the body
    }

    static constexpr std::size_t kHead = 0;
    static constexpr std::size_t kBody = 1;

    const std::vector<Node>& nodes() const { return nodes_; }
    const std::vector<std::pair<std::string, std::string>>& htmlAttributes() const { return htmlAttributes_; }
    bool failed() const { return failed_; }

    void parse(std::string_view html) {
        htmlParserCtxtPtr context = htmlCreateMemoryParserCtxt(html.data(), static_cast<int>(html.size()));
        if (!context) {
            failed_ = true;
            return;
        }
        auto* sax = static_cast<htmlSAXHandler*>(xmlMalloc(sizeof(htmlSAXHandler)));
        if (!sax) {
            htmlFreeParserCtxt(context);
            failed_ = true;
            return;
        }
        std::memset(sax, 0, sizeof(htmlSAXHandler));
        sax->startElement = &TreeBuilder::startElement;
        sax->endElement = &TreeBuilder::endElement;
        sax->characters = &TreeBuilder::characters;
        sax->ignorableWhitespace = &TreeBuilder::characters;
        sax->cdataBlock = &TreeBuilder::characters;
        xmlFree(context->sax);
        context->sax = sax;
        // The text is UTF-8 whatever it declares; undeclared, the parser would guess Latin-1.
        if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8")) {
            xmlSwitchToEncoding(context, utf8);
            if (context->input->encoding) xmlFree(const_cast<xmlChar*>(context->input->encoding));
            context->input->encoding = xmlStrdup(BAD_CAST "UTF-8");
        }
        context->_private = this;
        context_ = context;
        htmlCtxtUseOptions(context, HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                        HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC);
        htmlParseDocument(context);
        context_ = nullptr;
        htmlFreeParserCtxt(context);
    }

private:
    static TreeBuilder& of(void* context) {
        return *static_cast<TreeBuilder*>(static_cast<htmlParserCtxtPtr>(context)->_private);
    }

    // Where the parser is in the text; a buffer it moves keeps this the same.
    std::size_t position() const {
        const xmlParserInput* input = context_->input;
        return static_cast<std::size_t>(input->consumed) + static_cast<std::size_t>(input->cur - input->base);
    }

    std::size_t current() const { return open_.empty() ? kBody : open_.back().node; }

    // A paragraph started with no attributes is the parser's own when the text it was made for
    // follows with nothing read in between.
    void settlePendingParagraph(bool text) {
        if (pendingParagraph_ && text && position() == pendingPosition_) nodes_[*pendingParagraph_].transparent = true;
        pendingParagraph_.reset();
    }

    static void startElement(void* context, const xmlChar* name, const xmlChar** attributes) {
        auto& self = of(context);
        self.settlePendingParagraph(false);
        if (self.failed_) return;
        std::string_view tag(reinterpret_cast<const char*>(name));
        std::vector<std::pair<std::string, std::string>> attributeList;
        for (std::size_t i = 0; attributes && attributes[i]; i += 2) {
            const char* value = reinterpret_cast<const char*>(attributes[i + 1]);
            attributeList.emplace_back(reinterpret_cast<const char*>(attributes[i]), value ? value : "");
        }
        if (attributeList.size() > HTMLPartCloser::kMaxAttributesPerTag || self.open_.size() >= HTMLPartCloser::kMaxDepth) {
            self.fail();
            return;
        }
        std::size_t node;
        if (tag == "html") {
            if (self.htmlAttributes_.empty()) self.htmlAttributes_ = std::move(attributeList);
            node = kBody;
        } else if (tag == "head") {
            node = kHead;
        } else if (tag == "body") {
            if (self.nodes_[kBody].attributes.empty()) self.nodes_[kBody].attributes = std::move(attributeList);
            node = kBody;
        } else {
            node = self.nodes_.size();
            self.nodes_.push_back({lowercasedASCII(tag), std::move(attributeList), {}, {}, false});
            self.nodes_[self.current()].children.push_back(node);
            if (tag == "p" && !attributes) {
                self.pendingParagraph_ = node;
                self.pendingPosition_ = self.position();
            }
        }
        self.open_.push_back({std::string(tag), node});
    }

    static void endElement(void* context, const xmlChar* name) {
        auto& self = of(context);
        self.settlePendingParagraph(false);
        std::string_view tag(reinterpret_cast<const char*>(name));
        auto match = std::find_if(self.open_.rbegin(), self.open_.rend(), [&](const Open& o) { return o.name == tag; });
        if (match != self.open_.rend()) self.open_.erase(std::prev(match.base()), self.open_.end());
    }

    static void characters(void* context, const xmlChar* text, int length) {
        auto& self = of(context);
        self.settlePendingParagraph(true);
        if (self.failed_ || length <= 0) return;
        Node& parent = self.nodes_[self.current()];
        std::string_view piece(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        if (!parent.children.empty() && self.nodes_[parent.children.back()].name.empty()) {
            self.nodes_[parent.children.back()].text += piece;
        } else {
            std::size_t node = self.nodes_.size();
            self.nodes_.push_back({{}, {}, std::string(piece), {}, false});
            self.nodes_[self.current()].children.push_back(node);
        }
    }

    void fail() {
        failed_ = true;
        xmlStopParser(context_);
    }

    struct Open {
        std::string name;
        std::size_t node;
    };
    std::vector<Node> nodes_;
    std::vector<Open> open_;
    std::vector<std::pair<std::string, std::string>> htmlAttributes_;
    std::optional<std::size_t> pendingParagraph_;
    std::size_t pendingPosition_ = 0;
    htmlParserCtxtPtr context_ = nullptr;
    bool failed_ = false;
};

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements left out with their content: scripts, and SVG and MathML, where the engine reads
// markup by other rules (CDATA sections, elements that end its foreign content) and where its
// HTML5 parser and others disagree most. Mail readers commonly leave them out too.
bool isLeftOut(std::string_view name) { return isOneOf(name, {"script", "svg", "math", "frame"}); }

// Elements the engine never gives content: what the parser put in one follows it.
bool isVoid(std::string_view name) {
    return isOneOf(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
                          "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Elements whose content the engine never shows (it reads it as raw text): left empty.
bool hidesItsContent(std::string_view name) { return isOneOf(name, {"iframe", "noembed", "noframes"}); }

// Elements that hold only text in the engine's reading: their descendants' text, escaped.
bool holdsOnlyText(std::string_view name) { return isOneOf(name, {"title", "textarea"}); }

// What a head may hold that the engine keeps in a head.
bool belongsInHead(std::string_view name) { return isOneOf(name, {"title", "style", "meta", "link", "base"}); }

// The name of an element that stands for one the engine would read otherwise: a name no
// parser knows, which both nest and close as they do any such name, and the engine draws as a
// span.
constexpr std::string_view kStandIn = "x-span";

// The element's name as written out: its own, or the stand-in's, with the same attributes and
// content. Empty for the parser's own paragraph, whose tags are left out.
std::string_view writtenName(const Node& node) {
    std::string_view name = node.name;
    if (node.transparent) return {};
    if (name == "xmp") return "pre";  // raw text that could not be closed again; both end a paragraph
    if (name.empty() || !isASCIIAlpha(name.front())) return kStandIn;
    if (!std::all_of(name.begin(), name.end(), [](char c) {
            return isASCIIAlphanumeric(c) || c == '-' || c == '_' || c == '.' || c == ':';
        }))
        return kStandIn;
    // Written out, these would read as the wrappers, or (a frameset) replace the body. A scan
    // for a wrapper's tag that takes any character but a letter or digit after the name would
    // also read "<body-x>" as one.
    if (isOneOf(name, {"html", "head", "body", "frameset"})) return kStandIn;
    for (std::string_view wrapper : {"html", "head", "body"})
        if (name.starts_with(wrapper) && !isASCIIAlphanumeric(name[wrapper.size()]) && name[wrapper.size()] != '_')
            return kStandIn;
    return name;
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

// A style sheet's text with no "<": the engine reads a style element's text as markup where it
// is not raw text (inside SVG or MathML). CSS ignores "<!--" between rules, and reads the
// escape "\3c " as "<" in strings, the one place a "<" means anything.
void appendStyleSheet(std::string& out, std::string_view css) {
    for (std::size_t i = 0; i < css.size(); ++i) {
        if (css[i] != '<') {
            out += css[i];
        } else if (css.substr(i, 4) == "<!--") {
            i += 3;
        } else {
            out += "\\3c ";
        }
    }
}

void appendAttributes(std::string& out, const std::vector<std::pair<std::string, std::string>>& attributes) {
    for (const auto& [name, value] : attributes) {
        // The parser's names are letters, digits and "-_.:"; anything else is not written.
        if (name.empty() || !std::all_of(name.begin(), name.end(), isParserNameCharacter)) continue;
        out += ' ';
        out += name;
        out += "=\"";
        appendEscaped(out, value, true);
        out += '"';
    }
}

class Writer {
public:
    explicit Writer(const std::vector<Node>& nodes) : nodes_(nodes) {}

    // The descendants' text of `node`, depth first without recursion: the tree may nest as
    // deep as the part has tags.
    std::string text(std::size_t node) const {
        std::string out;
        std::vector<std::pair<std::size_t, std::size_t>> stack{{node, 0}};
        while (!stack.empty()) {
            auto& [at, next] = stack.back();
            const Node& n = nodes_[at];
            if (next == n.children.size()) {
                stack.pop_back();
                continue;
            }
            std::size_t child = n.children[next++];
            if (nodes_[child].name.empty())
                out += nodes_[child].text;
            else if (!isLeftOut(nodes_[child].name))
                stack.push_back({child, 0});
        }
        return out;
    }

    // Writes the children of `parent`, depth first without recursion.
    void appendChildren(std::string& out, std::size_t parent, bool inHead) const {
        struct Frame {
            std::size_t node;
            std::size_t next;
            std::string_view endTag;
        };
        std::vector<Frame> stack{{parent, 0, {}}};
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const Node& container = nodes_[frame.node];
            if (frame.next == container.children.size()) {
                if (!frame.endTag.empty()) {
                    out += "</";
                    out += frame.endTag;
                    out += '>';
                }
                stack.pop_back();
                continue;
            }
            std::size_t index = container.children[frame.next++];
            const Node& node = nodes_[index];
            if (node.name.empty()) {
                if (!inHead) appendEscaped(out, node.text, false);
                continue;
            }
            if (isLeftOut(node.name)) continue;
            if (inHead && stack.size() == 1 && !belongsInHead(node.name)) continue;
            std::string_view name = writtenName(node);
            if (node.name == "plaintext") {
                // Raw text to the end that could not be closed again, and which leaves a
                // paragraph open around it: its text is kept as written.
                name = kStandIn;
                out += "<x-span style=\"white-space: pre-wrap\">";
            } else if (!name.empty()) {
                out += '<';
                out += name;
                appendAttributes(out, node.attributes);
                out += '>';
            }
            if (isVoid(name)) {
                stack.push_back({index, 0, {}});
            } else if (hidesItsContent(name)) {
                out += "</";
                out += name;
                out += '>';
            } else if (holdsOnlyText(name) || name == "style") {
                std::string content = text(index);
                if (name == "style")
                    appendStyleSheet(out, content);
                else
                    appendEscaped(out, content, false);
                out += "</";
                out += name;
                out += '>';
            } else {
                stack.push_back({index, 0, name});
            }
        }
    }

private:
    const std::vector<Node>& nodes_;
};

// The text as the parser should read it: valid UTF-8 (it would take other bytes for Latin-1),
// no NUL (it would end the text there).
std::string parserInput(std::string_view html) {
    std::string out = validUTF8(html);
    for (std::size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at)) out.replace(at, 1, "\xEF\xBF\xBD");
    return out;
}

}  // namespace

std::optional<std::string> HTMLPartCloser::closed(std::string_view html) {
    MarkupCount count = countedMarkup(html);
    if (count.tags > tagsLeft_ || count.attributes > attributesLeft_ || count.mostAttributesInATag > kMaxAttributesPerTag)
        return std::nullopt;
    tagsLeft_ -= count.tags;
    attributesLeft_ -= count.attributes;

    static std::once_flag initialized;
    std::call_once(initialized, [] { xmlInitParser(); });

    TreeBuilder tree;
    if (!html.empty()) tree.parse(parserInput(html));
    if (tree.failed()) return std::nullopt;
    Writer writer(tree.nodes());

    std::string out;
    out.reserve(html.size() + 64);
    if (!tree.htmlAttributes().empty()) {
        out += "<html";
        appendAttributes(out, tree.htmlAttributes());
        out += '>';
    }
    std::string head;
    writer.appendChildren(head, TreeBuilder::kHead, true);
    if (!head.empty()) out += "<head>" + head + "</head>";
    out += "<body";
    appendAttributes(out, tree.nodes()[TreeBuilder::kBody].attributes);
    out += '>';
    writer.appendChildren(out, TreeBuilder::kBody, false);
    out += "</body>";
    return out;
}

}  // namespace quill
