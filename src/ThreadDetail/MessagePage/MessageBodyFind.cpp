/*
 * Builds the scripts that find and highlight text in a message page, and turns what they return
 * into a result. A find script is one immediately invoked function put together in a fixed order:
 * the query and active index as constants, the page's tools as `t`, the clearing of old
 * highlights, then the search. The order matters because the search uses `t` and the `selection`
 * that the clearing part declares. The script's return value comes back as JSON text, which is
 * read leniently, so a failed script counts as no match.
 */
#include "ThreadDetail/MessagePage/MessageBodyFind.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Text/UnicodeText.hpp"
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"

namespace quill::MessageBodyFind {
namespace {

// Both run with `t`, the page's tools (a message's named elements answer the document's own
// properties), and take away the highlights the last find drew.
const char* const kClearBody = R"JS(
    t.highlight("quillpost-find", null);
    t.highlight("quillpost-find-current", null);
    const selection = t.getSelection();
    if (selection) { t.removeAllRanges(selection); }
)JS";

// The matches are drawn as highlights of the document (the application's own style sheet in
// MessagePageScripts says how): the page's elements stay as they are.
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
    const needle = query.toLocaleLowerCase();
    const matches = [];
    let node;
    while ((node = t.nextNode(walker))) {
        const text = t.nodeValue(node);
        const haystack = text.toLocaleLowerCase();
        for (let position = haystack.indexOf(needle, 0); position >= 0;
             position = haystack.indexOf(needle, position + query.length)) {
            if (position >= text.length) { break; }
            const range = t.createRange(doc);
            t.setStart(range, node, position);
            t.setEnd(range, node, Math.min(position + query.length, text.length));
            matches.push(range);
        }
    }
    const count = matches.length;
    if (count === 0) { return { matchCount: 0, activeY: null, activeHeight: 0 }; }
    t.highlight("quillpost-find", matches, 0);
    if (activeIndex === null) { return { matchCount: count, activeY: null, activeHeight: 0 }; }
    const active = matches[((activeIndex % count) + count) % count];
    t.highlight("quillpost-find-current", [active], 1);
    if (selection) { t.removeAllRanges(selection); t.addRange(selection, active); }
    const rect = t.rangeRect(active);
    return { matchCount: count, activeY: rect.top + t.scrollY(), activeHeight: rect.height };
)JS";

// Binds `t`; a page without the tools has nothing to find or clear.
std::string withTools(const char* empty) {
    // `empty` is the script expression returned early, so it must have the shape that the script's
    // reader expects.
    return std::string("\n    const t = ") + MessagePageScripts::kTools + ";\n    if (!t) { return " + empty + "; }";
}

}  // namespace

// Quotes, backslashes and line breaks in the text are escaped, so a query such as a"b stays inside
// its literal instead of ending it.
std::string javaScriptStringLiteral(std::string_view text) {
    try {
        return nlohmann::json(std::string(text)).dump();
    } catch (const nlohmann::json::exception&) {
        // Dumping throws on invalid UTF-8; the script still gets a literal here and so still
        // parses.
        return "''";
    }
}

const std::string& clearFindHighlightsScript() {
    // Built once and never destroyed, so the returned reference stays valid even while the program
    // exits.
    static const auto& script = *new std::string(std::string("(function () {") + withTools("null") + kClearBody + "})();");
    return script;
}

// Each text node is searched on its own, so a match never spans two elements. The search resumes
// after each match: "aa" is found twice in "aaaa", at 0 and 2. The active index wraps around in
// both directions: with 3 matches, 3 selects the first and -1 gives (-1 + 3) % 3 = 2, the last.
// Without an index all matches are highlighted and none is active.
std::string findHighlightScript(std::string_view query, std::optional<int> activeIndex) {
    return "(function () {\n    const query = " + javaScriptStringLiteral(query) +
           ";\n    const activeIndex = " + (activeIndex ? std::to_string(*activeIndex) : std::string("null")) + ";" +
           withTools("{ matchCount: 0, activeY: null, activeHeight: 0 }") + kClearBody + kFindBody + "})();";
}

MessageBodyFindResult resultFromScript(const std::string& messageId, const std::optional<std::string>& json) {
    MessageBodyFindResult result{messageId, 0, std::nullopt, 0};
    if (!json) return result;
    // With exceptions off, malformed text gives a discarded value, which is not an object and ends
    // in the empty result below.
    nlohmann::json value = nlohmann::json::parse(*json, nullptr, false);
    if (!value.is_object()) return result;
    if (auto it = value.find("matchCount"); it != value.end() && it->is_number())
        result.matchCount = static_cast<int>(it->get<double>());
    // A null activeY is not a number and leaves the position unset: a count of 3 with a null
    // activeY means three matches, none of them active.
    if (auto it = value.find("activeY"); it != value.end() && it->is_number()) result.activeMatchY = it->get<double>();
    if (auto it = value.find("activeHeight"); it != value.end() && it->is_number())
        result.activeMatchHeight = it->get<double>();
    return result;
}

std::string trimmedQuery(std::string_view query) { return std::string(unicode::trimmed(query)); }

}  // namespace quill::MessageBodyFind
