/*
 * Converts a message body between the editor's sequence of text and picture segments and its
 * stored plain text and HTML. Restoring tries a strict reader first, which accepts only markup of
 * the kind serialization writes, and falls back to a lenient reader that lays the text out in
 * lines. The heading lookup uses the lenient reader alone and stops it early. The strict reader
 * and the serializer share the picture style and the set of picture attributes, so a change to the
 * markup written must be matched where it is read back.
 */
#include "Compose/ComposeBodyContent.hpp"

#include <algorithm>
#include <utility>

#include "Compose/HTMLTag.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Shared/HTMLText.hpp"

namespace quill {

namespace {

constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";  // U+FFFC
// Compared byte for byte when HTML is read back: with another value here, a body stored with the
// old one no longer counts as the editor's own and comes back with `dropsFormatting` set.
constexpr std::string_view kImageStyle = "max-width:100%; height:auto;";

std::string withoutObjectCharacters(std::string text) {
    // The search resumes where the erasure was, because the following bytes have moved there: in
    // "a", two object characters and "b", both are erased at offset 1, leaving "ab".
    for (std::size_t at = text.find(kObjectReplacement); at != std::string::npos; at = text.find(kObjectReplacement, at))
        text.erase(at, kObjectReplacement.size());
    return text;
}

// MARK: Reading HTML back

bool isBlockElement(const std::string& name) {
    // Built on the first call and never freed, so no destructor runs for it at exit. The
    // transparent comparator allows lookups without a temporary string.
    static const auto& blocks = *new std::set<std::string, std::less<>>{
        "address", "article", "aside",  "blockquote", "caption", "center", "dd",     "div",     "dl",   "dt",
        "fieldset", "figcaption", "figure", "footer", "form",   "h1",     "h2",     "h3",      "h4",   "h5",
        "h6",      "header",  "hr",     "li",         "main",    "nav",    "ol",     "p",       "pre",  "section",
        "table",   "tbody",   "tfoot",  "thead",      "tr",      "ul"};
    return blocks.count(name) > 0;
}

// The inline attachment an <img> shows; nothing for any other picture.
std::optional<UUID> pictureAttachment(const HTMLTag& tag, const std::map<std::string, UUID, std::less<>>& byContentID) {
    const std::string* source = tag.attribute("src");
    // The scheme matches in any case, the id after it only exactly: "CID:a1" finds "a1", "cid:A1"
    // does not.
    if (!source || source->size() < 4 || lowercasedASCII(source->substr(0, 4)) != "cid:") return std::nullopt;
    auto found = byContentID.find(source->substr(4));
    if (found == byContentID.end()) return std::nullopt;
    return found->second;
}

// HTML as the editor writes it: escaped text without line feeds, "<br>", and the pictures of
// known inline attachments with the editor's own attributes. False at anything else.
bool readEditorHTML(std::string_view html, const std::map<std::string, UUID, std::less<>>& byContentID,
                    std::vector<ComposeBodyContent::Segment>& segments) {
    // Goes from true to false only. Reading carries on after that, so on a false result `segments`
    // still holds a partial reading that the caller must replace.
    bool exact = true;
    std::string run;
    // Text and line breaks gather in one run, which ends at a picture or at the end of the HTML.
    // An empty run adds no segment.
    auto flush = [&] {
        if (!run.empty()) segments.push_back(ComposeBodyContent::Segment::textRun(std::move(run)));
        run.clear();
    };
    scanHTML(
        html,
        [&](std::string_view text) {
            // The serializer writes each line break as "<br>", so a raw one means the HTML came
            // from elsewhere.
            if (text.find_first_of("\r\n") != std::string_view::npos) exact = false;
            run += unescapedHTML(text);
        },
        [&](const HTMLTag& tag) {
            // A closing "</br>" or a "<br>" with attributes falls through to the picture test
            // below, which fails and clears `exact`.
            if (tag.name == "br" && !tag.closing && tag.attributes.empty()) {
                run += '\n';
                return;
            }
            std::optional<UUID> picture = tag.name == "img" && !tag.closing ? pictureAttachment(tag, byContentID) : std::nullopt;
            const std::string* style = tag.attribute("style");
            bool ownAttributes = std::all_of(tag.attributes.begin(), tag.attributes.end(), [](const auto& attribute) {
                return attribute.first == "src" || attribute.first == "alt" || attribute.first == "style";
            });
            // A missing style is accepted, a different one is not: restoring would lose it.
            if (!picture || !ownAttributes || (style && *style != kImageStyle)) {
                exact = false;
                return;
            }
            // The text before the picture must go in first to keep the order.
            flush();
            segments.push_back(ComposeBodyContent::Segment::object(*picture));
        },
        [&] { exact = false; });
    flush();
    return exact;
}

// How much of the HTML is read.
enum class Extent { whole, toTheFirstLine };

// Any other HTML, read as a browser lays out its text: white space folded, a line break at
// each "<br>" and around each block, the head and scripts left out. To the first line, the
// reading stops at the end of the first line that holds more than white space.
std::vector<ComposeBodyContent::Segment> readOtherHTML(std::string_view html,
                                                       const std::map<std::string, UUID, std::less<>>& byContentID,
                                                       Extent extent = Extent::whole) {
    std::vector<ComposeBodyContent::Segment> segments;
    std::string run;
    // White space is held in `pendingSpace` until a later character shows it is needed, and is
    // dropped at the start of a line. Both flags outlive one piece of text, so the space in "a
    // <b>b</b>" survives the tag between.
    bool atLineStart = true, pendingSpace = false, inHead = false, done = false;
    // Where the line being read starts in `run`: each line is looked at once.
    std::size_t lineStart = 0;
    // In first-line mode a line with content sets `done` at its end; a blank line lets the reading
    // go on.
    auto lineBreak = [&] {
        if (extent == Extent::toTheFirstLine && !unicode::trimmed(std::string_view(run).substr(lineStart)).empty())
            done = true;
        run += '\n';
        lineStart = run.size();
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
            // Unescaping comes after folding, so characters written as entities are not folded as
            // white space.
            run += unescapedHTML(folded);
        },
        [&](const HTMLTag& tag) {
            if (tag.name == "head") inHead = !tag.closing;
            // Ends the skipping also for a head that was never closed.
            if (tag.name == "body") inHead = false;
            if (inHead) return;
            // Breaks even on an empty line, so "a<br><br>b" keeps its blank line.
            if (tag.name == "br" && !tag.closing) {
                lineBreak();
            } else if (isBlockElement(tag.name)) {
                // Opening and closing tags both come here but break only a line that has content:
                // "<div><p>a</p></div><p>b</p>" gives "a", one break and "b", with no blank line
                // between.
                if (!atLineStart) lineBreak();
                pendingSpace = false;
            } else if (tag.name == "td" || tag.name == "th") {
                // Neighbouring cells are parted by a space: "<td>a</td><td>b</td>" reads as "a b".
                pendingSpace = true;
            } else if (tag.name == "img" && !tag.closing) {
                if (std::optional<UUID> picture = pictureAttachment(tag, byContentID)) {
                    if (pendingSpace && !atLineStart) run += ' ';
                    if (!run.empty()) segments.push_back(ComposeBodyContent::Segment::textRun(std::move(run)));
                    run.clear();
                    // An offset into `run`, which has just been emptied.
                    lineStart = 0;
                    segments.push_back(ComposeBodyContent::Segment::object(*picture));
                    // The picture counts as content of its line, so a block after it starts a new
                    // one.
                    atLineStart = pendingSpace = false;
                }
            }
        },
        [] {}, [&done] { return done; });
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
    // When two attachments share a content id, the first in the list is used, as `emplace` does
    // not overwrite.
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

std::string ComposeBodyContent::firstLine(std::string_view html) {
    // With no known content ids a picture never becomes an object, so only text comes back.
    std::string text;
    for (const Segment& segment : readOtherHTML(html, {}, Extent::toTheFirstLine)) text += segment.text;
    std::string_view rest = unicode::trimmed(text);
    // Trimming first skips leading blank lines, so the first line feed left ends the wanted line.
    // With none left, `find` gives npos and the whole rest is taken.
    return std::string(unicode::trimmed(rest.substr(0, rest.find('\n'))));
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
    // A body without pictures leaves `html` unset, as the plain text then holds all of it.
    if (hasImage) content.html = std::move(html);
    return content;
}

ComposeBodyContent::Size ComposeBodyContent::displaySize(double width, double height) {
    // The floor of 1 serves the comparison and the division only; a size within the limit is
    // returned as given. 1040 by 300 becomes 520 by 150.
    double w = std::max(width, 1.0), h = std::max(height, 1.0);
    if (w <= kMaximumImageWidth) return {width, height};
    return {kMaximumImageWidth, kMaximumImageWidth / w * h};
}

}  // namespace quill
