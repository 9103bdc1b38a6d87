#include "Compose/BalancedHTML.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Text/UTF8.hpp"
#include "Shared/HTMLText.hpp"

namespace quill {

namespace {

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view candidate : names)
        if (name == candidate) return true;
    return false;
}

// Nothing of these is written: what a recipient's reader never shows, runs as a program, keeps
// as raw text up to an end tag, or lets one part change the links of the others.
bool isLeftOut(std::string_view name) {
    return isOneOf(name, {"script", "iframe", "noembed", "noframes", "base", "frame"});
}

// Only the content of these: a page's frame, or what a reader without scripts shows as markup
// and one with scripts keeps as raw text.
bool isUnwrapped(std::string_view name) {
    return isOneOf(name, {"html", "head", "body", "frameset", "noscript"});
}

// Elements an HTML5 parser closes as soon as it opens them.
bool isVoid(std::string_view name) {
    return isOneOf(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "hr", "img", "image", "input",
                          "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A name an HTML5 parser reads back as written, ending where it ends.
bool isPlainName(std::string_view name, bool tag) {
    if (name.empty()) return false;
    if (tag && !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || isSpace(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' ||
            c == '\'')
            return false;
    return true;
}

void appendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default: out += c;
        }
    }
}

// A style sheet's text with no "</" in it: nothing in it can end the element early.
void appendStyleText(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') out += '\\';
    }
}

std::string_view nameOf(const xmlNode* node) { return node->name ? reinterpret_cast<const char*>(node->name) : ""; }

struct XmlText {
    xmlChar* text;
    ~XmlText() { xmlFree(text); }
    std::string_view view() const { return text ? reinterpret_cast<const char*>(text) : ""; }
};

void appendStartTag(std::string& out, std::string_view name, const xmlNode* node) {
    out += '<';
    out += name;
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        std::string_view attributeName = attribute->name ? reinterpret_cast<const char*>(attribute->name) : "";
        if (!isPlainName(attributeName, false)) continue;
        out += ' ';
        out += attributeName;
        if (!attribute->children) continue;
        XmlText value{xmlNodeListGetString(node->doc, attribute->children, 1)};
        out += "=\"";
        appendEscaped(out, value.view(), true);
        out += '"';
    }
    out += '>';
}

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

struct ContextFree {
    void operator()(htmlParserCtxt* context) const { htmlFreeParserCtxt(context); }
};

// The parser keeps only what follows a prefix ("o:p" becomes "p"): the element keeps its whole
// name, so that Word's empty "o:p" stays no paragraph.
void startElementKeepingItsPrefix(void* context, const xmlChar* name, const xmlChar** attributes) {
    xmlSAX2StartElement(context, name, attributes);
    auto* parser = static_cast<htmlParserCtxt*>(context);
    if (parser->node && name && xmlStrchr(name, ':') && !xmlStrEqual(parser->node->name, name))
        xmlNodeSetName(parser->node, name);
}

class Writer {
public:
    std::string write(xmlNode* root) {
        // Depth first over the parser's own links, so that no nesting is too deep for it.
        xmlNode* node = root;
        while (true) {
            bool opened = enter(node);
            if (opened && node->children) {
                node = node->children;
                continue;
            }
            if (opened) leave();
            while (node != root && !node->next) {
                node = node->parent;
                leave();
            }
            if (node == root) break;
            node = node->next;
        }
        return std::move(out_);
    }

private:
    struct Open {
        std::string_view closing;
        bool foreign;
    };

    // Writes what comes before the node's content; whether it opened something that its content
    // goes in, closed by `leave`.
    bool enter(xmlNode* node) {
        switch (node->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                appendEscaped(out_, reinterpret_cast<const char*>(node->content ? node->content : BAD_CAST ""),
                              false);
                return false;
            case XML_ELEMENT_NODE: break;
            default: return false;  // comments, processing instructions, declarations
        }
        std::string_view name = nameOf(node);
        if (isLeftOut(name)) return false;
        if (isUnwrapped(name) || !isPlainName(name, true)) {
            open_.push_back({{}, false});
            return true;
        }
        bool foreign = inForeign() || name == "svg" || name == "math";
        if ((name == "style" && !foreign) || name == "title" || name == "textarea" || name == "xmp" ||
            name == "listing" || name == "plaintext") {
            std::string_view written = name == "style" || name == "title" || name == "textarea" ? name : "pre";
            appendStartTag(out_, written, node);
            XmlText text{xmlNodeGetContent(node)};
            if (name == "style")
                appendStyleText(out_, text.view());
            else
                appendEscaped(out_, text.view(), false);
            out_ += "</";
            out_ += written;
            out_ += '>';
            return false;
        }
        appendStartTag(out_, name, node);
        open_.push_back({isVoid(name) ? std::string_view() : name, foreign});
        return true;
    }

    void leave() {
        if (open_.empty()) return;
        Open open = open_.back();
        open_.pop_back();
        if (open.closing.empty()) return;
        out_ += "</";
        out_ += open.closing;
        out_ += '>';
    }

    bool inForeign() const { return !open_.empty() && open_.back().foreign; }

    std::string out_;
    std::vector<Open> open_;
};

// The part with at most `kMostAttributes` attributes in each start tag, as the message view keeps
// them: the parser checks each attribute of a tag against all before it, so that one tag of
// 100,000 takes it minutes. What reads as a tag here only bounds the parser's work; what is
// written is made of what the parser reads all the same.
constexpr std::size_t kMostAttributes = 1000;

std::string withAttributesBounded(std::string_view in) {
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        if (in[i] != '<' || i + 1 >= n || !isLetter(in[i + 1])) {
            out += in[i++];
            continue;
        }
        std::size_t start = i;
        i += 2;
        while (i < n && !isSpace(in[i]) && in[i] != '/' && in[i] != '>') ++i;
        out.append(in, start, i - start);
        std::size_t attributes = 0;
        while (i < n && in[i] != '>') {
            start = i;
            while (i < n && (isSpace(in[i]) || in[i] == '/')) ++i;
            if (i < n && in[i] != '>') {
                ++i;  // a name may start with "="
                while (i < n && !isSpace(in[i]) && in[i] != '/' && in[i] != '>' && in[i] != '=') ++i;
                std::size_t afterName = i;
                while (i < n && isSpace(in[i])) ++i;
                if (i < n && in[i] == '=') {
                    ++i;
                    while (i < n && isSpace(in[i])) ++i;
                    if (i < n && (in[i] == '"' || in[i] == '\'')) {
                        std::size_t close = in.find(in[i], i + 1);
                        i = close == std::string_view::npos ? n : close + 1;
                    } else {
                        while (i < n && !isSpace(in[i]) && in[i] != '>') ++i;
                    }
                } else {
                    i = afterName;
                }
                ++attributes;
            }
            if (attributes <= kMostAttributes) out.append(in, start, i - start);
        }
    }
    return out;
}

}  // namespace

std::string BalancedHTML::fromPart(std::string_view part) {
    std::string input;
    input.reserve(part.size());
    for (char c : part)
        if (c != '\0') input += c;
    input = withAttributesBounded(validUTF8(input));
    if (input.empty() || input.size() > INT_MAX) return {};

    static std::once_flag initialized;
    std::call_once(initialized, [] { xmlInitParser(); });
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                        HTML_PARSE_NODEFDTD | HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT;
    std::unique_ptr<htmlParserCtxt, ContextFree> parser(htmlNewParserCtxt());
    if (!parser || !parser->sax) return {};
    parser->sax->startElement = startElementKeepingItsPrefix;
    std::unique_ptr<xmlDoc, DocumentFree> document(
        htmlCtxtReadMemory(parser.get(), input.data(), static_cast<int>(input.size()), nullptr, "UTF-8", options));
    // The parser stops past 256 nested elements or at a text of more than 10 MB: beyond that its
    // work would grow faster than the part. Such a part goes as its words.
    if (!document || parser->disableSAX) return escapedHTML(strippingHTML(input));
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root) return {};
    return Writer().write(root);
}

}  // namespace quill
