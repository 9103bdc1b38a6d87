#include "ThreadDetail/MessageBodyFind.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Text/UnicodeText.hpp"

namespace quill::MessageBodyFind {
namespace {

const char* const kClearBody = R"JS(
    var highlights = document.querySelectorAll("mark.gmail-client-find-highlight");
    for (var i = 0; i < highlights.length; i++) {
        var mark = highlights[i];
        var parent = mark.parentNode;
        if (!parent) { continue; }
        parent.replaceChild(document.createTextNode(mark.textContent || ""), mark);
        parent.normalize();
    }
    var selection = window.getSelection ? window.getSelection() : null;
    if (selection) { selection.removeAllRanges(); }
)JS";

const char* const kFindBody = R"JS(
    if (!query) {
        return { matchCount: 0, activeY: null, activeHeight: 0 };
    }
    if (!document.getElementById("gmail-client-find-highlight-style")) {
        var style = document.createElement("style");
        style.id = "gmail-client-find-highlight-style";
        style.textContent =
            ".gmail-client-find-highlight { background: rgba(255, 214, 10, 0.45) !important; color: inherit !important; " +
            "border-radius: 2px !important; box-decoration-break: clone !important; " +
            "-webkit-box-decoration-break: clone !important; }\n" +
            ".gmail-client-find-highlight.gmail-client-find-highlight-current { background: rgba(255, 149, 0, 0.9) !important; " +
            "color: #000 !important; outline: 1px solid rgba(120, 80, 0, 0.55) !important; }";
        (document.head || document.documentElement).appendChild(style);
    }
    var excluded = { SCRIPT: true, STYLE: true, NOSCRIPT: true, TEXTAREA: true, INPUT: true, SELECT: true, OPTION: true };
    var root = document.body || document.documentElement;
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
        acceptNode: function (node) {
            if (!node.nodeValue || !node.nodeValue.trim()) { return NodeFilter.FILTER_REJECT; }
            var parent = node.parentElement;
            if (!parent || excluded[parent.tagName]) { return NodeFilter.FILTER_REJECT; }
            if (parent.closest && parent.closest(".gmail-client-find-highlight")) { return NodeFilter.FILTER_REJECT; }
            return NodeFilter.FILTER_ACCEPT;
        }
    });
    var nodes = [];
    var node;
    while ((node = walker.nextNode())) { nodes.push(node); }
    var needle = query.toLocaleLowerCase();
    var marks = [];
    nodes.forEach(function (textNode) {
        var text = textNode.nodeValue;
        var haystack = text.toLocaleLowerCase();
        var position = haystack.indexOf(needle, 0);
        if (position < 0) { return; }
        var fragment = document.createDocumentFragment();
        var cursor = 0;
        while (position >= 0) {
            if (position > cursor) { fragment.appendChild(document.createTextNode(text.slice(cursor, position))); }
            var mark = document.createElement("mark");
            mark.className = "gmail-client-find-highlight";
            mark.textContent = text.slice(position, position + query.length);
            fragment.appendChild(mark);
            marks.push(mark);
            cursor = position + query.length;
            position = haystack.indexOf(needle, cursor);
        }
        if (cursor < text.length) { fragment.appendChild(document.createTextNode(text.slice(cursor))); }
        textNode.parentNode.replaceChild(fragment, textNode);
    });
    var count = marks.length;
    if (count === 0) { return { matchCount: 0, activeY: null, activeHeight: 0 }; }
    if (activeIndex === null) { return { matchCount: count, activeY: null, activeHeight: 0 }; }
    var active = marks[((activeIndex % count) + count) % count];
    active.classList.add("gmail-client-find-highlight-current");
    var range = document.createRange();
    range.selectNodeContents(active);
    var selection = window.getSelection ? window.getSelection() : null;
    if (selection) { selection.removeAllRanges(); selection.addRange(range); }
    var rect = active.getBoundingClientRect();
    return { matchCount: count, activeY: rect.top + (window.scrollY || window.pageYOffset || 0), activeHeight: rect.height };
)JS";

}  // namespace

std::string javaScriptStringLiteral(std::string_view text) {
    try {
        return nlohmann::json(std::string(text)).dump();
    } catch (const nlohmann::json::exception&) {
        return "''";
    }
}

const std::string& clearFindHighlightsScript() {
    static const std::string script = std::string("(function () {") + kClearBody + "})();";
    return script;
}

std::string findHighlightScript(std::string_view query, std::optional<int> activeIndex) {
    return "(function () {\n    const query = " + javaScriptStringLiteral(query) +
           ";\n    const activeIndex = " + (activeIndex ? std::to_string(*activeIndex) : std::string("null")) + ";" +
           kClearBody + kFindBody + "})();";
}

MessageBodyFindResult resultFromScript(const std::string& messageId, const std::optional<std::string>& json) {
    MessageBodyFindResult result{messageId, 0, std::nullopt, 0};
    if (!json) return result;
    nlohmann::json value = nlohmann::json::parse(*json, nullptr, false);
    if (!value.is_object()) return result;
    if (auto it = value.find("matchCount"); it != value.end() && it->is_number())
        result.matchCount = static_cast<int>(it->get<double>());
    if (auto it = value.find("activeY"); it != value.end() && it->is_number()) result.activeMatchY = it->get<double>();
    if (auto it = value.find("activeHeight"); it != value.end() && it->is_number())
        result.activeMatchHeight = it->get<double>();
    return result;
}

std::string trimmedQuery(std::string_view query) { return std::string(unicode::trimmed(query)); }

}  // namespace quill::MessageBodyFind
