/*
 * Builds the scripts that mark the matches of a query in a message page, and reads back their
 * answer. A find first takes out the previous marks, then wraps each match in a new one and
 * returns the count with the place of the active match, which resultFromScript turns into a
 * result. The marks are kept in the page's tools, which is how a later run finds them. The script
 * pieces are joined inside one function and their order matters: the find part uses `marks` and
 * `selection`, which the clearing part declares, and both need `t`.
 */
#include "ThreadDetail/MessageBodyFind.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Text/UnicodeText.hpp"
#include "ThreadDetail/MessagePageScripts.hpp"

namespace quill::MessageBodyFind {
namespace {

// Both run with `t`, the page's tools (a message's named elements answer the document's own
// properties), and take out the highlights the last find put in, found through the tools:
// a message's own elements of the highlight's class are left alone.
const char* const kClearBody = R"JS(
    const marks = t.findMarks;
    while (marks.length > 0) {
        const mark = marks.pop();
        const parent = t.parentNode(mark);
        if (!parent) { continue; }
        t.replaceChild(parent, t.createTextNode(t.document, t.textContent(mark)), mark);
        t.normalize(parent);
    }
    const selection = t.getSelection();
    if (selection) { t.removeAllRanges(selection); }
)JS";

// The highlights are drawn by the application's own style sheet (MessagePageScripts).
const char* const kFindBody = R"JS(
    if (!query) {
        return { matchCount: 0, activeY: null, activeHeight: 0 };
    }
    const doc = t.document;
    const excluded = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEXTAREA", "INPUT", "SELECT", "OPTION"]);
    const root = t.body(doc) || t.documentElement(doc);
    if (!root) { return { matchCount: 0, activeY: null, activeHeight: 0 }; }
    const walker = t.createTreeWalker(doc, root, 4 /* SHOW_TEXT */, function (node) {
        const value = t.nodeValue(node);
        if (!value || !value.trim()) { return 2 /* FILTER_REJECT */; }
        const parent = t.parentElement(node);
        if (!parent || excluded.has(t.tagName(parent))) { return 2; }
        return 1 /* FILTER_ACCEPT */;
    });
    const nodes = [];
    let node;
    while ((node = t.nextNode(walker))) { nodes.push(node); }
    const needle = query.toLocaleLowerCase();
    nodes.forEach(function (textNode) {
        const text = t.nodeValue(textNode);
        const haystack = text.toLocaleLowerCase();
        let position = haystack.indexOf(needle, 0);
        if (position < 0) { return; }
        const fragment = t.createDocumentFragment(doc);
        let cursor = 0;
        while (position >= 0) {
            if (position > cursor) { t.appendChild(fragment, t.createTextNode(doc, text.slice(cursor, position))); }
            const mark = t.createElement(doc, "mark");
            t.setAttribute(mark, "class", "gmail-client-find-highlight");
            t.setTextContent(mark, text.slice(position, position + query.length));
            t.appendChild(fragment, mark);
            marks.push(mark);
            cursor = position + query.length;
            position = haystack.indexOf(needle, cursor);
        }
        if (cursor < text.length) { t.appendChild(fragment, t.createTextNode(doc, text.slice(cursor))); }
        t.replaceChild(t.parentNode(textNode), fragment, textNode);
    });
    const count = marks.length;
    if (count === 0) { return { matchCount: 0, activeY: null, activeHeight: 0 }; }
    if (activeIndex === null) { return { matchCount: count, activeY: null, activeHeight: 0 }; }
    const active = marks[((activeIndex % count) + count) % count];
    t.setAttribute(active, "class", "gmail-client-find-highlight gmail-client-find-highlight-current");
    const range = t.createRange(doc);
    t.selectNodeContents(range, active);
    if (selection) { t.removeAllRanges(selection); t.addRange(selection, range); }
    const rect = t.getBoundingClientRect(active);
    return { matchCount: count, activeY: rect.top + t.scrollY(), activeHeight: rect.height };
)JS";

// Binds `t`; a page without the tools has nothing to find or clear.
std::string withTools(const char* empty) {
    // `empty` is a JavaScript expression and has to have the shape the caller expects as an
    // answer. The early return works only because the text is placed inside a function.
    return std::string("\n    const t = ") + MessagePageScripts::kTools + ";\n    if (!t) { return " + empty + "; }";
}

}  // namespace

// A JSON string is also a JavaScript literal: quotes, backslashes and line breaks in the query are
// escaped, so they cannot end the literal early.
std::string javaScriptStringLiteral(std::string_view text) {
    try {
        return nlohmann::json(std::string(text)).dump();
    } catch (const nlohmann::json::exception&) {
        // The JSON library throws when the text is not valid UTF-8; the caller then gets a literal
        // instead of an exception.
        return "''";
    }
}

// Takes no input, so it is built once and the reference stays good for the rest of the run.
const std::string& clearFindHighlightsScript() {
    static const std::string script = std::string("(function () {") + withTools("null") + kClearBody + "})();";
    return script;
}

// Matches are looked for within one text node at a time, so one that runs across an element
// boundary is not found, and they do not overlap: "aa" is found once in "aaa". The index wraps
// both ways: with 3 matches, 3 selects the first and -1 the last. Without an index the matches are
// marked and counted but none is made active.
std::string findHighlightScript(std::string_view query, std::optional<int> activeIndex) {
    return "(function () {\n    const query = " + javaScriptStringLiteral(query) +
           ";\n    const activeIndex = " + (activeIndex ? std::to_string(*activeIndex) : std::string("null")) + ";" +
           withTools("{ matchCount: 0, activeY: null, activeHeight: 0 }") + kClearBody + kFindBody + "})();";
}

MessageBodyFindResult resultFromScript(const std::string& messageId, const std::optional<std::string>& json) {
    MessageBodyFindResult result{messageId, 0, std::nullopt, 0};
    if (!json) return result;
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends in the empty result below.
    nlohmann::json value = nlohmann::json::parse(*json, nullptr, false);
    if (!value.is_object()) return result;
    // Read as a double first, so a count that arrives as 3.0 is accepted as well as 3. A field
    // that is missing or not a number keeps its default, so a null activeY stays none.
    if (auto it = value.find("matchCount"); it != value.end() && it->is_number())
        result.matchCount = static_cast<int>(it->get<double>());
    if (auto it = value.find("activeY"); it != value.end() && it->is_number()) result.activeMatchY = it->get<double>();
    if (auto it = value.find("activeHeight"); it != value.end() && it->is_number())
        result.activeMatchHeight = it->get<double>();
    return result;
}

// findHighlightScript uses its query as given, so trimming is a separate step for the caller.
std::string trimmedQuery(std::string_view query) { return std::string(unicode::trimmed(query)); }

}  // namespace quill::MessageBodyFind
