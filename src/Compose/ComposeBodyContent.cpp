#include "Compose/ComposeBodyContent.hpp"

#include <algorithm>
#include <utility>

#include "Shared/HTMLText.hpp"

namespace quill {

namespace {

constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";  // U+FFFC
constexpr std::string_view kImageStyle = "max-width:100%; height:auto;";

std::string withoutObjectCharacters(std::string text) {
    for (std::size_t at = text.find(kObjectReplacement); at != std::string::npos; at = text.find(kObjectReplacement, at))
        text.erase(at, kObjectReplacement.size());
    return text;
}

// MARK: Reading HTML back

bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Tag {
    std::string name;  // lower case
    bool closing = false;
    std::vector<std::pair<std::string, std::string>> attributes;  // names in lower case, values decoded

    const std::string* attribute(std::string_view wanted) const {
        for (const auto& [name, value] : attributes)
            if (name == wanted) return &value;
        return nullptr;
    }
};

// The tag that starts at `at` ("<" then a letter, or "</" then a letter); the index past its
// ">", or npos when the text ends inside it.
std::size_t readTag(std::string_view html, std::size_t at, Tag& tag) {
    const std::size_t n = html.size();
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
        if (html[i] == '>') return i + 1;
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
                if (close == std::string_view::npos) return std::string_view::npos;
                value = html.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                start = i;
                while (i < n && !isHTMLSpace(html[i]) && html[i] != '>') ++i;
                value = html.substr(start, i - start);
            }
        }
        tag.attributes.emplace_back(std::move(name), unescapedHTML(value));
    }
    return std::string_view::npos;
}

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Calls onText with each run of text (still escaped), onTag with each tag, and onOther for
// what holds neither (comments, declarations, the content of script and style elements).
// One pass, linear in the input.
template <class OnText, class OnTag, class OnOther>
void scanHTML(std::string_view html, OnText onText, OnTag onTag, OnOther onOther) {
    const std::size_t n = html.size();
    std::size_t i = 0, textStart = 0;
    auto flushText = [&](std::size_t end) {
        if (end > textStart) onText(html.substr(textStart, end - textStart));
    };
    while (i < n) {
        std::size_t open = html.find('<', i);
        if (open == std::string_view::npos || open + 1 >= n) break;
        char next = html[open + 1];
        if (next == '!' || next == '?') {
            flushText(open);
            std::size_t end = html.substr(open).starts_with("<!--") ? html.find("-->", open + 4) : html.find('>', open + 2);
            end = end == std::string_view::npos ? n : end + (html[end] == '-' ? 3 : 1);
            onOther();
            i = textStart = end;
            continue;
        }
        bool startsTag = isASCIILetter(next) || (next == '/' && open + 2 < n && isASCIILetter(html[open + 2]));
        if (!startsTag) {
            i = open + 1;  // a "<" that is text
            continue;
        }
        flushText(open);
        Tag tag;
        std::size_t end = readTag(html, open, tag);
        if (end == std::string_view::npos) {
            onOther();
            return;
        }
        i = textStart = end;
        onTag(tag);
        // Their content is no text of the message.
        if (!tag.closing && (tag.name == "script" || tag.name == "style" || tag.name == "title" || tag.name == "textarea" ||
                             tag.name == "xmp")) {
            std::string closing = "</" + tag.name;
            std::size_t close = i;
            while ((close = html.find("</", close)) != std::string_view::npos &&
                   lowercasedASCII(html.substr(close, closing.size())) != closing)
                close += 2;
            if (close > i) onOther();
            i = textStart = close == std::string_view::npos ? n : close;
        }
    }
    flushText(n);
}

bool isBlockElement(const std::string& name) {
    static const std::set<std::string, std::less<>> blocks = {
        "address", "article", "aside",  "blockquote", "caption", "center", "dd",     "div",     "dl",   "dt",
        "fieldset", "figcaption", "figure", "footer", "form",   "h1",     "h2",     "h3",      "h4",   "h5",
        "h6",      "header",  "hr",     "li",         "main",    "nav",    "ol",     "p",       "pre",  "section",
        "table",   "tbody",   "tfoot",  "thead",      "tr",      "ul"};
    return blocks.count(name) > 0;
}

// The inline attachment an <img> shows; nothing for any other picture.
std::optional<UUID> pictureAttachment(const Tag& tag, const std::map<std::string, UUID, std::less<>>& byContentID) {
    const std::string* source = tag.attribute("src");
    if (!source || source->size() < 4 || lowercasedASCII(source->substr(0, 4)) != "cid:") return std::nullopt;
    auto found = byContentID.find(source->substr(4));
    if (found == byContentID.end()) return std::nullopt;
    return found->second;
}

// HTML as the editor writes it: escaped text without line feeds, "<br>", and the pictures of
// known inline attachments with the editor's own attributes. False at anything else.
bool readEditorHTML(std::string_view html, const std::map<std::string, UUID, std::less<>>& byContentID,
                    std::vector<ComposeBodyContent::Segment>& segments) {
    bool exact = true;
    std::string run;
    auto flush = [&] {
        if (!run.empty()) segments.push_back(ComposeBodyContent::Segment::textRun(std::move(run)));
        run.clear();
    };
    scanHTML(
        html,
        [&](std::string_view text) {
            if (text.find_first_of("\r\n") != std::string_view::npos) exact = false;
            run += unescapedHTML(text);
        },
        [&](const Tag& tag) {
            if (tag.name == "br" && !tag.closing && tag.attributes.empty()) {
                run += '\n';
                return;
            }
            std::optional<UUID> picture = tag.name == "img" && !tag.closing ? pictureAttachment(tag, byContentID) : std::nullopt;
            const std::string* style = tag.attribute("style");
            bool ownAttributes = std::all_of(tag.attributes.begin(), tag.attributes.end(), [](const auto& attribute) {
                return attribute.first == "src" || attribute.first == "alt" || attribute.first == "style";
            });
            if (!picture || !ownAttributes || (style && *style != kImageStyle)) {
                exact = false;
                return;
            }
            flush();
            segments.push_back(ComposeBodyContent::Segment::object(*picture));
        },
        [&] { exact = false; });
    flush();
    return exact;
}

// Any other HTML, read as a browser lays out its text: white space folded, a line break at
// each "<br>" and around each block, the head and scripts left out.
std::vector<ComposeBodyContent::Segment> readOtherHTML(std::string_view html,
                                                       const std::map<std::string, UUID, std::less<>>& byContentID) {
    std::vector<ComposeBodyContent::Segment> segments;
    std::string run;
    bool atLineStart = true, pendingSpace = false, inHead = false;
    auto lineBreak = [&] {
        run += '\n';
        atLineStart = true;
        pendingSpace = false;
    };
    scanHTML(
        html,
        [&](std::string_view text) {
            if (inHead) return;
            std::string folded;
            for (char c : text) {
                if (isHTMLSpace(c)) {
                    pendingSpace = true;
                    continue;
                }
                if (pendingSpace && !atLineStart) folded += ' ';
                pendingSpace = false;
                atLineStart = false;
                folded += c;
            }
            run += unescapedHTML(folded);
        },
        [&](const Tag& tag) {
            if (tag.name == "head") inHead = !tag.closing;
            if (tag.name == "body") inHead = false;
            if (inHead) return;
            if (tag.name == "br" && !tag.closing) {
                lineBreak();
            } else if (isBlockElement(tag.name)) {
                if (!atLineStart) lineBreak();
                pendingSpace = false;
            } else if (tag.name == "td" || tag.name == "th") {
                pendingSpace = true;
            } else if (tag.name == "img" && !tag.closing) {
                if (std::optional<UUID> picture = pictureAttachment(tag, byContentID)) {
                    if (pendingSpace && !atLineStart) run += ' ';
                    if (!run.empty()) segments.push_back(ComposeBodyContent::Segment::textRun(std::move(run)));
                    run.clear();
                    segments.push_back(ComposeBodyContent::Segment::object(*picture));
                    atLineStart = pendingSpace = false;
                }
            }
        },
        [] {});
    // The line breaks that close the last blocks end nothing.
    while (!run.empty() && (run.back() == '\n' || run.back() == ' ')) run.pop_back();
    if (!run.empty()) segments.push_back(ComposeBodyContent::Segment::textRun(std::move(run)));
    return segments;
}

}  // namespace

bool ComposeBodyContent::Restored::placesPictures() const {
    return std::any_of(segments.begin(), segments.end(), [](const Segment& s) { return s.isObject; });
}

ComposeBodyContent::Restored ComposeBodyContent::restore(std::string_view html,
                                                         const std::vector<ComposeAttachment>& inlineAttachments) {
    std::map<std::string, UUID, std::less<>> byContentID;
    for (const ComposeAttachment& attachment : inlineAttachments)
        if (attachment.isInline() && attachment.contentID && !attachment.contentID->empty())
            byContentID.emplace(*attachment.contentID, attachment.id);
    Restored restored;
    if (readEditorHTML(html, byContentID, restored.segments)) return restored;
    restored.segments = readOtherHTML(html, byContentID);
    restored.dropsFormatting = true;
    return restored;
}

ComposeBodyContent ComposeBodyContent::serialize(const std::vector<Segment>& segments,
                                                 const std::map<UUID, ComposeAttachment>& attachmentsByID) {
    ComposeBodyContent content;
    std::string html;
    bool hasImage = false;
    for (const Segment& segment : segments) {
        if (segment.isObject) {
            if (!segment.attachmentID) continue;
            auto found = attachmentsByID.find(*segment.attachmentID);
            if (found == attachmentsByID.end()) continue;
            const ComposeAttachment& attachment = found->second;
            if (!attachment.contentID || attachment.contentID->empty()) continue;
            content.activeInlineAttachmentIDs.insert(attachment.id);
            hasImage = true;
            content.plainText += "[Image: " + attachment.filename + "]";
            html += "<img src=\"cid:" + escapedHTML(*attachment.contentID) + "\" alt=\"" +
                    escapedHTML(attachment.filename) + "\" style=\"" + std::string(kImageStyle) + "\">";
            continue;
        }
        std::string text = withoutObjectCharacters(segment.text);
        content.plainText += text;
        html += escapedHTMLWithLineBreaks(text);
    }
    if (hasImage) content.html = std::move(html);
    return content;
}

ComposeBodyContent::Size ComposeBodyContent::displaySize(double width, double height) {
    double w = std::max(width, 1.0), h = std::max(height, 1.0);
    if (w <= kMaximumImageWidth) return {width, height};
    return {kMaximumImageWidth, kMaximumImageWidth / w * h};
}

}  // namespace quill
